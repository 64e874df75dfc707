#include "fem/ProjectionOperator.h"

#include "fem/ElementAccess.h"
#include "model/femRezedi.h"

namespace kirvo::detail {

void ProjectionOperator::Build(const femRezedi& m, const std::vector<char>& assembled,
                               std::vector<double> permittivity) {
    Invalidate();
    const std::size_t n = m.nodes.size();
    const auto& elements = m.elements;
    // Counted first, so every row's entries are contiguous without a second copy.
    rowStart_.assign(n + 1, 0);
    for (const auto& el : elements) {
        const std::size_t k = el.size() - 1;
        for (std::size_t i = 0; i < k; ++i) {
            const auto r = static_cast<std::size_t>(el[i]);
            if (assembled[r] != 0) {
                rowStart_[r + 1] += static_cast<std::int64_t>(k);
            }
        }
    }
    for (std::size_t r = 0; r < n; ++r) {
        rowStart_[r + 1] += rowStart_[r];
    }
    const auto total = static_cast<std::size_t>(rowStart_[n]);
    columns_.resize(total);
    elementOf_.resize(total);
    coefficients_.resize(4 * total);
    std::vector<std::int64_t> next(rowStart_.begin(), rowStart_.end() - 1);
    for (std::size_t ei = 0; ei < elements.size(); ++ei) {
        const auto& el = elements[ei];
        const int k = static_cast<int>(el.size()) - 1;
        const ElementAccess integral(m, static_cast<int>(ei));
        for (int i = 0; i < k; ++i) {
            const auto r = static_cast<std::size_t>(el[static_cast<std::size_t>(i)]);
            if (assembled[r] == 0) {
                continue;
            }
            for (int j = 0; j < k; ++j) {
                const auto at = static_cast<std::size_t>(next[r]++);
                columns_[at] = el[static_cast<std::size_t>(j)];
                elementOf_[at] = static_cast<std::int32_t>(ei);
                double* c = &coefficients_[4 * at];
                c[0] = integral.gradient(i, j, 0);
                c[1] = integral.gradient(i, j, 1);
                c[2] = integral.gradient(i, j, 2);
                c[3] = integral.laplace(i, j);
            }
        }
    }
    permittivity_ = std::move(permittivity);
    nodes_ = n;
    elements_ = elements.size();
    built_ = true;
}

void ProjectionOperator::Apply(const std::vector<double>& phi,
                               std::vector<std::vector<double>>& out) const {
    const std::size_t n = nodes_;
    for (std::size_t c = 0; c < 4; ++c) {
        out[c].assign(n, 0.0);
    }
    double* gx = out[0].data();
    double* gy = out[1].data();
    double* gz = out[2].data();
    double* q = out[3].data();
    for (std::size_t r = 0; r < n; ++r) {
        const auto first = static_cast<std::size_t>(rowStart_[r]);
        const auto last = static_cast<std::size_t>(rowStart_[r + 1]);
        // The sums start at 0 and add in the element loop's order, as that loop did.
        double sx = 0.0;
        double sy = 0.0;
        double sz = 0.0;
        double sq = 0.0;
        for (std::size_t a = first; a < last; ++a) {
            const double p = phi[static_cast<std::size_t>(columns_[a])];
            const double* c = &coefficients_[4 * a];
            sx += c[0] * p;
            sy += c[1] * p;
            sz += c[2] * p;
            sq += permittivity_[static_cast<std::size_t>(elementOf_[a])] * p * c[3];
        }
        if (first != last) {
            gx[r] = sx;
            gy[r] = sy;
            gz[r] = sz;
            q[r] = sq;
        }
    }
}

std::size_t ProjectionOperator::Bytes() const {
    return rowStart_.capacity() * sizeof(std::int64_t) +
           columns_.capacity() * sizeof(std::int32_t) +
           elementOf_.capacity() * sizeof(std::int32_t) +
           coefficients_.capacity() * sizeof(double) + permittivity_.capacity() * sizeof(double);
}

} // namespace kirvo::detail
