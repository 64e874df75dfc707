#pragma once
// A team of threads for one piece of work on the root's lent cores. No MPI, no files.
#include <algorithm>
#include <barrier>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace kirvo::detail {

// Runs body(true) on the caller and body(false) on up to threads - 1 more. A thread that
// cannot be started leaves sync's count (when given), so the body must deal its work from a
// shared counter: the threads that did start then finish it between them.
template <class Body>
void runOnTeam(int threads, std::barrier<>* sync, const Body& body) {
    std::vector<std::thread> team;
    team.reserve(static_cast<std::size_t>(std::max(threads - 1, 0)));
    for (int t = 1; t < threads; ++t) {
        try {
            team.emplace_back([&body] { body(false); });
        } catch (const std::system_error&) {
            if (sync != nullptr) {
                sync->arrive_and_drop();
            }
        }
    }
    body(true);
    for (std::thread& member : team) {
        member.join();
    }
}

} // namespace kirvo::detail
