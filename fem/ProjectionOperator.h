#pragma once
// The right-hand sides of the field and charge-density projections as one operator over the
// potential, built once per mesh: per assembled row, every element contribution (column,
// gradient integrals, Laplace integral, element) in the order the element loop adds them,
// so the product gives the element loop's sums to the bit. Duplicate columns are kept apart
// on purpose: merging them would change the rounding of the sums.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kirvo {
class femRezedi;
}

namespace kirvo::detail {

class ProjectionOperator {
public:
    // Builds the operator over the rows flagged in assembled, with each element's
    // permittivity (kept: the operator is rebuilt when the materials change).
    void Build(const femRezedi& m, const std::vector<char>& assembled,
               std::vector<double> permittivity);
    // Drops the operator; the next use builds it again.
    void Invalidate() {
        built_ = false;
        rowStart_.clear();
        columns_.clear();
        elementOf_.clear();
        coefficients_.clear();
        permittivity_.clear();
        rowStart_.shrink_to_fit();
        columns_.shrink_to_fit();
        elementOf_.shrink_to_fit();
        coefficients_.shrink_to_fit();
        permittivity_.shrink_to_fit();
    }
    // Built, and for a mesh of this many nodes and elements.
    bool Matches(std::size_t nodes, std::size_t elements) const {
        return built_ && nodes_ == nodes && elements_ == elements;
    }
    // out[0..2][r] = sum of gradient integrals times phi, out[3][r] = sum of eps phi times the
    // Laplace integral, over the assembled rows; the other rows are set to 0.
    void Apply(const std::vector<double>& phi, std::vector<std::vector<double>>& out) const;
    // Bytes held by this process.
    std::size_t Bytes() const;

private:
    bool built_ = false;
    std::size_t nodes_ = 0;
    std::size_t elements_ = 0;
    std::vector<std::int64_t> rowStart_;     // n + 1 offsets into the entries
    std::vector<std::int32_t> columns_;      // per entry
    std::vector<std::int32_t> elementOf_;    // per entry
    std::vector<double> coefficients_;       // per entry: gradient x, y, z, Laplace
    std::vector<double> permittivity_;       // per element
};

} // namespace kirvo::detail
