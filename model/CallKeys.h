#pragma once
// The key table of rezedi.call: every key the reader knows, in the order lines are tested.
#include <cstddef>
#include <string_view>
#include <vector>

namespace kirvo {

struct CallKey {
    std::string_view text; // matched as an exact, case-sensitive substring of the line
    int group;             // 1 to 18
    // The key does not match a line that holds any of these.
    std::vector<std::string_view> unless;
};

// Groups 1 to 16 are exclusive: the first key a line matches takes it. A line that reaches
// groups 17 and 18 is given to every key of theirs that it matches.
inline constexpr int firstSharedGroup = 17;

const std::vector<CallKey>& callKeys();

// Position of a key in callKeys(), or npos when the table has no such key.
inline constexpr std::size_t noCallKey = static_cast<std::size_t>(-1);
std::size_t callKeyIndex(std::string_view text);

bool callKeyMatches(const CallKey& key, std::string_view line);

} // namespace kirvo
