// The normal electric field at the elements from their potentials, and the element lengths of
// the field charge limit.
#include "numerics/MatrixOps.h"
#include "run/RunState.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kirvo {

namespace {

double clampLength(double length) {
    return std::clamp(length, 0.3, 2.0);
}

} // namespace

double SurfacePotentials::NormalEField(int row) const {
    if (normalFields.empty()) {
        return 0.0;
    }
    const std::size_t n = normalFields[0].size();
    if (n == 0) {
        return 0.0;
    }
    const auto r = static_cast<std::size_t>(row);
    // An object built without matrices (the whole vehicle of separate chassis) has no field.
    if (elementPotentials.size() < n) {
        return 0.0;
    }
    double sum = 0.0;
    if (!sharedMatrixMode() || fullFieldMatrix > 0.0) {
        if (r >= normalFieldDense.rows() || normalFieldDense.cols() < n) {
            return 0.0;
        }
        const double* m = normalFieldDense.row(r);
        for (std::size_t i = 0; i < n; ++i) {
            sum += m[i] * elementPotentials[i];
        }
        return sum;
    }
    if (sharedSurfaceMatrix) {
        for (std::size_t i = 0; i < n; ++i) {
            sum += normalFieldMatrix.Get(row, static_cast<int>(i), 0) * elementPotentials[i];
        }
        return sum;
    }
    return normalFieldMatrix.Get(row, row, 0) * elementPotentials[r];
}

void SurfacePotentials::NormalEFields() {
    const auto slotNew = static_cast<std::size_t>(fieldSlotNew);
    const auto slotOld = static_cast<std::size_t>(fieldSlotOld);
    const std::size_t n = normalFields.empty() ? 0 : normalFields[0].size();
    for (std::size_t i = 0; i < n; ++i) {
        normalFields[slotOld][i] = normalFields[slotNew][i];
    }
    allFieldsNegative = 1;
    std::vector<double>& fields = normalFields[slotNew];
    std::size_t i = 0;
    // A full matrix: eight rows at a time, each summed in its own order as NormalEField sums it
    // (the same bits), so that eight chains of additions overlap.
    const bool dense = !sharedMatrixMode() || fullFieldMatrix > 0.0;
    if (dense && n > 0 && elementPotentials.size() >= n && normalFieldDense.cols() >= n) {
        const double* p = elementPotentials.data();
        for (; i + 8 <= n && i + 8 <= normalFieldDense.rows(); i += 8) {
            std::array<const double*, 8> rows{};
            for (std::size_t r = 0; r < 8; ++r) {
                rows[r] = normalFieldDense.row(i + r);
            }
            RowBlockProduct<8>(rows, p, n, fields.data() + i);
        }
    }
    for (; i < n; ++i) {
        fields[i] = NormalEField(static_cast<int>(i));
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (!(fields[k] < 0.0)) {
            allFieldsNegative = 0;
        }
    }
}

void SurfacePotentials::FieldLengths() {
    const std::size_t h = elementRecords.size();
    fieldLength.assign(h, 0.0);
    elementLength.assign(h, 0.0);
    if (worldRank != rootRank) {
        return;
    }
    if (!sharedMatrixMode() && !femSurfaceCharging) {
        std::fill(elementPotentials.begin(), elementPotentials.end(), 1.0);
        for (std::size_t j = 0; j < h; ++j) {
            const double length = clampLength(1.0 / NormalEField(static_cast<int>(j)));
            fieldLength[j] = length;
            elementLength[j] = std::min(std::sqrt(elementRecords[j].area), length);
        }
        std::fill(elementPotentials.begin(), elementPotentials.end(), 0.0);
        return;
    }
    std::fill(elementLength.begin(), elementLength.end(), clampLength(defaultLength));
}

} // namespace kirvo
