#include "numerics/DenseLu.h"
#include "numerics/ThreadTeam.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstddef>
#include <vector>

namespace kirvo::detail {

namespace {

int roundUpToAlign(int columns) {
    return (columns + luColumnAlign - 1) / luColumnAlign * luColumnAlign;
}

} // namespace

int FactorLuOnThreads(const BlasRoutines& blas, int n, double* a, int lda, int* pivots,
                      int threads) {
    if (n <= 0) {
        return 0;
    }
    threads = std::max(threads, 1);
    // The panels' first columns, and n: they depend on n alone.
    std::vector<int> starts;
    for (int k = 0; k < n; k += n - k > luTailColumns ? luPanelColumns : luTailPanelColumns) {
        starts.push_back(k);
    }
    starts.push_back(n);
    const int panels = static_cast<int>(starts.size()) - 1;
    const auto first = [&starts](int panel) { return starts[static_cast<std::size_t>(panel)]; };
    const auto at = [a, lda](int row, int column) {
        return a + row + static_cast<std::ptrdiff_t>(column) * lda;
    };
    int info = 0;
    // The lead factors the panels in order, so the first zero pivot is the first one it meets.
    const auto factor = [&](int panel) {
        const int k = first(panel);
        const int m = n - k;
        const int b = first(panel + 1) - k;
        int status = 0;
        blas.dgetrf(&m, &b, at(k, k), &lda, pivots + k, &status);
        if (status != 0 && info == 0) {
            info = status + k;
        }
        for (int i = k; i < k + b; ++i) {
            pivots[i] += k;
        }
    };
    // Columns [lo, hi) of the trailing block of a panel (counted from its first column): the
    // panel's interchanges, U12 = L11^-1 A12 and A22 -= L21 U12.
    const auto update = [&](int panel, int lo, int hi) {
        const int k = first(panel);
        const int b = first(panel + 1) - k;
        const int rest = n - k - b;
        const int width = hi - lo;
        const int top = k + 1;
        const int bottom = k + b;
        const int one = 1;
        double* columns = at(0, k + b + lo);
        blas.dlaswp(&width, columns, &lda, &top, &bottom, pivots, &one);
        blas.dtrsm(blasColMajor, blasLeft, blasLower, blasNoTrans, blasUnit, b, width, 1.0,
                   at(k, k), lda, at(k, k + b + lo), lda);
        blas.dgemm(blasColMajor, blasNoTrans, blasNoTrans, rest, width, b, -1.0, at(k + b, k),
                   lda, at(k, k + b + lo), lda, 1.0, at(k + b, k + b + lo), lda);
    };
    // One counter a panel for its update's column runs, one for the closing interchanges.
    std::vector<std::atomic<int>> taken(static_cast<std::size_t>(panels) + 1);
    // The trailing columns [next, rest) in one part a thread, dealt from the panel's counter
    // (the lead's part first, to the lead). The lead's part is narrower by its look-ahead,
    // about one and a half of the next panel's widths. Every part starts at a multiple of
    // luColumnAlign, and a last part narrower than that joins the one before it: a run of a
    // column or two goes through other library kernels.
    const auto splitColumns = [&](int next, int rest, std::vector<int>& edges) {
        const int lookAheadColumns = 3 * next / 2;
        edges.assign(static_cast<std::size_t>(threads) + 1, rest);
        edges[0] = next;
        const int share = roundUpToAlign((rest - next + lookAheadColumns) / threads);
        const int leadShare = std::max(0, share - lookAheadColumns) / luColumnAlign *
                              luColumnAlign;
        for (int p = 1; p < threads; ++p) {
            const int width = p == 1 ? leadShare : share;
            edges[static_cast<std::size_t>(p)] =
                std::min(rest, edges[static_cast<std::size_t>(p) - 1] + width);
        }
        for (int p = threads - 1; p > 0; --p) {
            const auto at = static_cast<std::size_t>(p);
            if (edges[at + 1] > edges[at]) {
                if (edges[at + 1] - edges[at] < luColumnAlign) {
                    edges[at] = edges[at + 1];
                }
                break;
            }
        }
    };
    std::barrier<> sync(threads);
    const auto work = [&](bool lead) {
        std::vector<int> edges;
        if (lead) {
            factor(0);
        }
        for (int panel = 0; panel + 1 < panels; ++panel) {
            // This panel is factored.
            sync.arrive_and_wait();
            const int rest = n - first(panel + 1);
            // The lead updates the next panel's columns and factors it while the others update
            // the rest (one step of look-ahead).
            const int next = first(panel + 2) - first(panel + 1);
            if (lead) {
                update(panel, 0, next);
                factor(panel + 1);
            }
            splitColumns(next, rest, edges);
            if (lead && edges[1] > edges[0]) {
                update(panel, edges[0], edges[1]);
            }
            std::atomic<int>& counter = taken[static_cast<std::size_t>(panel)];
            for (int p = counter.fetch_add(1) + 1; p < threads; p = counter.fetch_add(1) + 1) {
                if (edges[static_cast<std::size_t>(p) + 1] > edges[static_cast<std::size_t>(p)]) {
                    update(panel, edges[static_cast<std::size_t>(p)],
                           edges[static_cast<std::size_t>(p) + 1]);
                }
            }
        }
        sync.arrive_and_wait();
        // Each later panel's interchanges on the columns left of it, in panel order.
        const int run = threads == 1 ? n : std::max(luColumnAlign, roundUpToAlign(n / threads));
        for (;;) {
            const int lo = taken.back().fetch_add(1) * run;
            if (lo >= n) {
                break;
            }
            const int hi = std::min(n, lo + run);
            for (int panel = 1; panel < panels; ++panel) {
                const int k = first(panel);
                const int width = std::min(hi, k) - lo;
                const int top = k + 1;
                const int bottom = first(panel + 1);
                const int one = 1;
                if (width > 0) {
                    blas.dlaswp(&width, at(0, lo), &lda, &top, &bottom, pivots, &one);
                }
            }
        }
    };
    runOnTeam(threads, &sync, work);
    return info;
}

int SolveLuOnThreads(const BlasRoutines& blas, int n, int nrhs, const double* lu,
                     const int* pivots, double* b, int threads) {
    if (n <= 0 || nrhs <= 0) {
        return 0;
    }
    // A part a thread (each part's solve packs the whole factors again). Parts start at
    // multiples of luColumnAlign and the last ends at nrhs, so only the last has an edge,
    // where one solve of all columns has it.
    const int parts = std::max(threads, 1);
    const auto start = [&](int p) {
        if (p >= parts) {
            return nrhs;
        }
        const long even = static_cast<long>(p) * nrhs / parts;
        return static_cast<int>(even - even % luColumnAlign);
    };
    std::atomic<int> taken{0};
    std::atomic<int> info{0};
    const auto work = [&](bool) {
        for (int p = taken.fetch_add(1); p < parts; p = taken.fetch_add(1)) {
            const int lo = start(p);
            const int width = start(p + 1) - lo;
            if (width == 0) {
                continue;
            }
            int status = 0;
            blas.dgetrs("N", &n, &width, lu, &n, pivots, b + static_cast<std::ptrdiff_t>(lo) * n,
                        &n, &status, 1);
            if (status != 0) {
                info.store(status);
            }
        }
    };
    runOnTeam(parts, nullptr, work);
    return info.load();
}

} // namespace kirvo::detail
