#pragma once
// What every reader harness shares: a private scratch folder as the working directory, a
// silent log, and the split of one input into the texts of the reader's files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kirvo::fuzz {

// Enters a fresh scratch folder under the temporary directory and sends the log and the
// console nowhere. Called once, from LLVMFuzzerInitialize.
void enterScratch();

// The input split at NUL bytes: part k is the text of the k-th file of the reader. Parts past
// `files` are joined to the last one.
std::vector<std::string> splitParts(const std::uint8_t* data, std::size_t size, std::size_t files);

// Writes part k under names[k]; a file without a part is removed, so no input sees the files
// of the one before.
void writeFiles(const std::vector<std::string>& names, const std::vector<std::string>& parts);

} // namespace kirvo::fuzz
