#include "surface/SurfaceRezediBase.h"

#include <boost/math/tools/roots.hpp>

#include <cmath>

namespace kirvo {

bool BuildTimeSteps(std::vector<double>& steps, double a, double b, int n, double duration) {
    if (!(a > 0.0) || !(b > 0.0) || !std::isfinite(a) || !std::isfinite(b) || n <= 0) {
        return n <= 0;
    }
    const double count = static_cast<double>(n);
    if (duration > count * b) {
        steps.insert(steps.end(), static_cast<std::size_t>(n), b);
        return true;
    }
    // Span of k steps growing from a to b.
    auto span = [&](int k) { return a * (b / a - 1.0) / (std::pow(b / a, 1.0 / k) - 1.0); };
    int growing = n;
    double target = duration;
    if (duration > span(n)) {
        growing = 0;
        for (int held = 1; held <= n; ++held) {
            const int k = n - held;
            const double reach = (k > 0 ? span(k) : 0.0) + held * b;
            if (duration < reach) {
                growing = k;
                target = duration - held * b;
                break;
            }
        }
    }
    double m = 0.0;
    if (growing > 0) {
        const double g = static_cast<double>(growing);
        auto f = [&](double x) {
            if (x == 0.0) {
                return -1.0;
            }
            return a * (std::exp(g * x) - 1.0) / (std::exp(x) - 1.0) - target;
        };
        if (f(10.0) > 0.0) {
            auto narrow = [](double lo, double hi) { return hi - lo < 1e-8; };
            const auto bracket = boost::math::tools::bisect(f, 0.0, 10.0, narrow);
            m = 0.5 * (bracket.first + bracket.second);
        } else {
            // No sign change: every midpoint lies below the root, so the search ends at the top.
            m = 10.0;
        }
    }
    for (int k = 0; k < growing; ++k) {
        steps.push_back(a * std::exp(static_cast<double>(k) * m));
    }
    steps.insert(steps.end(), static_cast<std::size_t>(n - growing), b);
    return true;
}

} // namespace kirvo
