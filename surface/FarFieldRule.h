#pragma once
// The pair integrals of well-separated triangles by the seven-point rule of degree 5 on each
// source triangle: one reciprocal square root per node, laid out node by node so that a whole
// row of sources is summed with vector instructions. Beyond farFieldRatio source radii (centroid
// to farthest vertex) the rule agrees with the closed-form-and-Simpson integrals of
// TriangleIntegralPair to about 1e-8 of the entry's scale (area / d and area / d^2), which the
// tests check; nearer pairs keep those integrals. Pure functions: no MPI, no I/O.
#include "surface/TriangleIntegrals.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kirvo {

// A pair is far when the field point lies more than this many source radii from the source's
// centroid.
inline constexpr double farFieldRatio = 10.0;
// Squared distances (in the mesh's units) beyond this take the exact integrals too: the rule's
// reciprocal square root starts from a single-precision estimate.
inline constexpr double farthest = 1e36;

// Each triangle split at its edge midpoints into four half-size triangles (corners a, b, c,
// then the middle one), at 4 j .. 4 j + 3 for triangle j: with the rule on the pieces a point
// half as far away keeps the rule's accuracy.
std::vector<std::array<Point3, 3>>
quarterTriangles(const std::vector<std::array<Point3, 3>>& triangles);

// Source j's vertices, for tables filled without a table of every triangle.
using TriangleOf = std::function<std::array<Point3, 3>(std::size_t)>;

class FarFieldSources {
public:
    FarFieldSources() = default;
    explicit FarFieldSources(const std::vector<std::array<Point3, 3>>& triangles);
    // The doubles of the tables of count sources, for storage held elsewhere.
    static std::size_t StorageSize(std::size_t count) { return (4 * nodes + 4) * count; }
    // Tables in storage (StorageSize(triangles.size()) doubles, which must outlive this),
    // filled here for the sources [first, last) only: processes that share storage each fill
    // a part, and every part must be filled before the tables are read.
    FarFieldSources(const std::vector<std::array<Point3, 3>>& triangles, double* storage,
                    std::size_t first, std::size_t last);
    // The same for count sources given one at a time.
    FarFieldSources(std::size_t count, const TriangleOf& triangle, double* storage,
                    std::size_t first, std::size_t last);
    FarFieldSources(const FarFieldSources&) = delete;
    FarFieldSources& operator=(const FarFieldSources&) = delete;

    std::size_t size() const { return count_; }
    // True when p is far from source j (and the rule stands for the integrals).
    bool Far(const Point3& p, std::size_t j) const {
        const double dx = p[0] - cx_[j];
        const double dy = p[1] - cy_[j];
        const double dz = p[2] - cz_[j];
        const double d2 = dx * dx + dy * dy + dz * dz;
        return d2 > reach2_[j] && d2 < farthest;
    }
    // True when p lies well within half of source j's reach, so within the reach of the
    // middle one of its four pieces (whose centroid is the source's and whose radius half the
    // source's): PieceRule::Entry is then false for j, and need not fetch the pieces.
    bool WithinMiddlePiece(const Point3& p, std::size_t j) const {
        const double dx = p[0] - cx_[j];
        const double dy = p[1] - cy_[j];
        const double dz = p[2] - cz_[j];
        const double d2 = dx * dx + dy * dy + dz * dz;
        return d2 < (0.25 - 1e-6) * reach2_[j];
    }
    // far[j - first] = Far(p, j) for the sources [first, last), in one pass the compiler
    // vectorises.
    void FarFlags(const Point3& p, std::size_t first, std::size_t last, unsigned char* far) const;
    // int dA / |p - X| and int (p - X).n / |p - X|^3 dA over sources [first, last) by the rule,
    // into potential[j - first] and field[j - first], whether far or not.
    void Row(const Point3& p, const Point3& n, std::size_t first, std::size_t last,
             double* potential, double* field) const;

    // Row for `targets` field points at once (the same entries, fewer passes over the sources).
    void Rows(const Point3* p, const Point3* n, int targets, std::size_t first, std::size_t last,
              double* const* potential, double* const* field) const;

private:
    static constexpr int nodes = 7;
    void place(double* storage);
    void fill(const TriangleOf& triangle, std::size_t first, std::size_t last);
    std::size_t rowsWide4(const Point3* p, const Point3* n, std::size_t first, std::size_t last,
                          double* const* potential, double* const* field) const;
    std::size_t rowWide(const Point3& p, const Point3& n, std::size_t first, std::size_t last,
                        double* potential, double* field) const;
    void rowWide1(const Point3& p, const Point3& n, std::size_t j, double* c, double* f) const;
    std::size_t count_ = 0;
    std::vector<double> owned_;
    // Node k of source j at k * count_ + j: position and weight times area.
    double* x_ = nullptr;
    double* y_ = nullptr;
    double* z_ = nullptr;
    double* w_ = nullptr;
    double* cx_ = nullptr;
    double* cy_ = nullptr;
    double* cz_ = nullptr;
    double* reach2_ = nullptr;
};

// The rule on the four pieces of quarterTriangles(triangles) for source j as a whole, where
// the point is far from every piece: Entry gives the sum of the four pieces' rule entries with
// the bits of FarFieldSources over the pieces (Row from 4 j to 4 j + 4, summed in pairs). A
// source's nodes, centroids and reaches lie together, so a pair reads one short block.
class PieceRule {
public:
    PieceRule() = default;
    explicit PieceRule(const std::vector<std::array<Point3, 3>>& triangles);
    static std::size_t StorageSize(std::size_t count) { return stride * count; }
    // As FarFieldSources: tables in storage held elsewhere, filled for sources [first, last).
    PieceRule(const std::vector<std::array<Point3, 3>>& triangles, double* storage,
              std::size_t first, std::size_t last);
    PieceRule(std::size_t count, const TriangleOf& triangle, double* storage, std::size_t first,
              std::size_t last);
    // No tables of every source: slots blocks of this object's own, each source's filled when
    // a pair asks for it and kept until it is the one of its set used longest ago and another
    // source wants the slot. The pieces serve only pairs from about 5.5 to 10 source radii, so
    // the rows of one stretch of the mesh ask for a few hundred sources again and again; the
    // entries are those of the whole tables, and the memory is slots kB whatever the mesh.
    PieceRule(TriangleOf triangle, std::size_t slots);
    PieceRule(const PieceRule&) = delete;
    PieceRule& operator=(const PieceRule&) = delete;
    // False when p is near any piece of source j (c and f then untouched); else the entries.
    bool Entry(const Point3& p, const Point3& n, std::size_t j, double& potential,
               double& field) const;

private:
    static constexpr int nodes = 7;
    // Per source: for node k, x, y, z and weight of the four pieces (16 values), then the
    // pieces' centroids x, y, z and squared reaches (16 values).
    static constexpr std::size_t stride = 16 * (nodes + 1);
    std::vector<double> owned_;
    double* data_ = nullptr;
    // The cache: sets_ sets of ways slots, source j in set j % sets_; slot s holds source
    // tags_[s] (none: the largest size_t), last used at used_[s] of clock_.
    static constexpr std::size_t ways = 4;
    std::size_t sets_ = 0;
    std::unique_ptr<double[]> cache_;
    mutable std::vector<std::size_t> tags_;
    mutable std::vector<std::uint64_t> used_;
    mutable std::uint64_t clock_ = 0;
    TriangleOf cacheTriangle_;
    const double* block(std::size_t j) const;
    void fill(const TriangleOf& triangle, std::size_t first, std::size_t last) const;
    static void fillBlock(const std::array<Point3, 3>& source, double* block);
    bool wideEntry(const double* block, const Point3& p, const Point3& n, double& c,
                   double& f) const;
};

} // namespace kirvo
