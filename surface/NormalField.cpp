// The normal electric field at the elements from their potentials, and the element lengths of
// the field charge limit.
#include "run/RunState.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"

#include <algorithm>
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
            const double* m0 = normalFieldDense.row(i);
            const double* m1 = normalFieldDense.row(i + 1);
            const double* m2 = normalFieldDense.row(i + 2);
            const double* m3 = normalFieldDense.row(i + 3);
            const double* m4 = normalFieldDense.row(i + 4);
            const double* m5 = normalFieldDense.row(i + 5);
            const double* m6 = normalFieldDense.row(i + 6);
            const double* m7 = normalFieldDense.row(i + 7);
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                const double v = p[k];
                s0 += m0[k] * v;
                s1 += m1[k] * v;
                s2 += m2[k] * v;
                s3 += m3[k] * v;
                s4 += m4[k] * v;
                s5 += m5[k] * v;
                s6 += m6[k] * v;
                s7 += m7[k] * v;
            }
            fields[i] = s0;
            fields[i + 1] = s1;
            fields[i + 2] = s2;
            fields[i + 3] = s3;
            fields[i + 4] = s4;
            fields[i + 5] = s5;
            fields[i + 6] = s6;
            fields[i + 7] = s7;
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
