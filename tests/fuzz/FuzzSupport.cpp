#include "tests/fuzz/FuzzSupport.h"

#include "run/RunState.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <unistd.h>

namespace kirvo::fuzz {
namespace {
std::ostream silent(nullptr);
} // namespace

void enterScratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kirvo_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    std::filesystem::current_path(pattern);
    // The folder goes when the fuzzer ends normally; a crash leaves it for inspection.
    static const std::string folder = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
    logStream = &silent;
    consoleStream = &silent;
}

std::vector<std::string> splitParts(const std::uint8_t* data, std::size_t size,
                                    std::size_t files) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\0' && parts.size() < files) {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    return parts;
}

void writeFiles(const std::vector<std::string>& names, const std::vector<std::string>& parts) {
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::error_code ec;
        if (k >= parts.size()) {
            std::filesystem::remove(names[k], ec);
            continue;
        }
        std::ofstream out(names[k], std::ios::binary | std::ios::trunc);
        out << parts[k];
        if (!out) {
            std::abort(); // the scratch folder must take every input
        }
    }
}

} // namespace kirvo::fuzz
