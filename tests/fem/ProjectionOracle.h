#pragma once
#include "fem/ElementAccess.h"
#include "fem/FEMStepperQS.h"
#include "model/femRezedi.h"

#include <vector>

namespace kirvo::test {

// The projections' right-hand sides summed element by element every time, as the stepper did
// before it kept them as an operator: the oracle of that operator, every row on every rank.
inline std::vector<std::vector<double>> elementLoopGradRhs(const FEMStepperQS& s,
                                                           const femRezedi& m) {
    const std::size_t n = m.nodes.size();
    std::vector<std::vector<double>> out(4, std::vector<double>(n, 0.0));
    const std::vector<double>& phi = s.fields[0];
    for (std::size_t ei = 0; ei < m.elements.size(); ++ei) {
        const int e = static_cast<int>(ei);
        const auto& el = m.elements[ei];
        const int k = static_cast<int>(el.size()) - 1;
        const double eps = s.elementPermittivity(e);
        const detail::ElementAccess integral(m, e);
        for (int i = 0; i < k; ++i) {
            const auto r = static_cast<std::size_t>(el[static_cast<std::size_t>(i)]);
            for (int j = 0; j < k; ++j) {
                const double p = phi[static_cast<std::size_t>(el[static_cast<std::size_t>(j)])];
                out[0][r] += integral.gradient(i, j, 0) * p;
                out[1][r] += integral.gradient(i, j, 1) * p;
                out[2][r] += integral.gradient(i, j, 2) * p;
                out[3][r] += eps * p * integral.laplace(i, j);
            }
        }
    }
    return out;
}

} // namespace kirvo::test
