// Position advance and relocation of moved particles, and the geometric helpers: segment and
// triangle, the element walk and random points in elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "model/ModelState.h"
#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "pic/MotionKernels.h"
#include "pic/PicState.h"
#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;
using Vec3 = femPIC::Vec3;

struct MeshRun {
    MeshRun(int kind, const std::string& grid)
        : run(test::cubeMesh(kind, 1.0), "PIC_Body 1 = Reflect 1 0\nFieldsOff = True\n",
              test::environmentsFile(grid, 10000, {1e6})) {
        run.pic->Initialize();
    }
    femPIC& pic() { return *run.pic; }
    PicRun run;
};

int treeFind(const Vec3& x) { return find_element(elementTree.get(), x[0], x[1], x[2]); }

// Slot 0 at x moving with v for one step of dt, no force terms.
void placeMoving(femPIC& pic, const Vec3& x, const Vec3& v, double dt) {
    auto& st = pic.store;
    pic.rankParticles.insert(0);
    (*st.onoff)[0] = 1;
    (*st.kenv)[0] = 0;
    (*st.elemnow)[0] = treeFind(x);
    (*st.densFrac)[0] = 1.0;
    (*st.mass)[0] = motion::electronMass;
    (*st.beta)[0] = 1.0;
    (*st.xpos)[0] = x[0];
    (*st.ypos)[0] = x[1];
    (*st.zpos)[0] = x[2];
    (*st.xvel)[0] = v[0];
    (*st.yvel)[0] = v[1];
    (*st.zvel)[0] = v[2];
    for (auto* f : {st.xforce1, st.xforce2, st.xforce3, st.yforce1, st.yforce2, st.yforce3,
                    st.zforce1, st.zforce2, st.zforce3}) {
        (*f)[0] = 0.0;
    }
    pic.slotCount = 1;
    pic.rangeBegin = 0;
    pic.rangeEnd = 1;
    pic.activeEnvironments.assign(pic.environments.size(), true);
    picEnvironmentTimeSteps.assign(pic.environments.size(), dt);
}

TEST(PicRelocate, MovedParticleEndsWhereTheTreeSays) {
    struct Case {
        const char* name;
        const char* grid;
        Vec3 from, v;
        int changed;
    };
    // Cells of 0.25 m cut into tetrahedra: 0.1 -> 0.85 along x crosses at least three.
    const Case cases[] = {
        {"grid on, across several elements", "10 10 10", {0.1, 0.13, 0.17}, {7.5e5, 0, 0}, 1},
        {"grid off, across several elements", "-1 10 10", {0.1, 0.13, 0.17}, {7.5e5, 1e4, 0}, 1},
        {"grid off, stays in its element", "-1 10 10", {0.1, 0.13, 0.17}, {1e3, 0, 0}, -1},
        {"grid off, leaves through an outer face", "-1 10 10", {0.1, 0.13, 0.17}, {-5e5, 0, 0}, 1},
        {"grid on, leaves the mesh", "10 10 10", {0.1, 0.13, 0.17}, {-5e5, 0, 0}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MeshRun r(1, k.grid);
        femPIC& pic = r.pic();
        placeMoving(pic, k.from, k.v, 1e-6);
        const int start = (*pic.store.elemnow)[0];
        ASSERT_GE(start, 0);
        pic.AdvancePositions();
        const Vec3 to{(*pic.store.xpos)[0], (*pic.store.ypos)[0], (*pic.store.zpos)[0]};
        for (std::size_t a = 0; a < 3; ++a) {
            EXPECT_NEAR(to[a], k.from[a] + k.v[a] * 1e-6, 1e-15);
            EXPECT_EQ((*pic.store.x1pos)[0] * (a == 0) + (*pic.store.y1pos)[0] * (a == 1) +
                          (*pic.store.z1pos)[0] * (a == 2),
                      k.from[a]);
        }
        pic.LocateParticles();
        EXPECT_EQ((*pic.store.elemnow)[0], treeFind(to));
        EXPECT_EQ((*pic.store.elemwas)[0], start);
        EXPECT_EQ((*pic.store.elem2was)[0], (*pic.store.elemnow)[0]);
        EXPECT_EQ(pic.elementChanged[0], k.changed);
    }
}

// The sub-step's one visit per slot (move, then locate) leaves every slot as the two passes
// do, bit for bit: positions before and after, elements and change flags, with the grid on and
// off, on the three element kinds, for particles leaving the mesh, switched off or of an
// environment outside the pass.
TEST(PicRelocate, OneVisitMoveAndLocateMatchesTheTwoPasses) {
    for (const char* grid : {"20 20 20", "-1 10 10"}) {
        for (const int kind : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "grid " << grid << ", mesh kind " << kind);
            MeshRun r(kind, grid);
            femPIC& pic = r.pic();
            auto& st = pic.store;
            constexpr std::uint64_t n = 3000;
            std::mt19937_64 g(23);
            std::uniform_real_distribution<double> u(0.0, 1.0);
            std::uniform_real_distribution<double> vel(-8e5, 8e5);
            std::uniform_real_distribution<double> f(-1e-19, 1e-19);
            for (std::uint64_t s = 0; s < n; ++s) {
                const auto i = static_cast<std::size_t>(s);
                const Vec3 x{u(g), u(g), u(g)};
                pic.rankParticles.insert(s);
                (*st.onoff)[i] = s % 17 == 0 ? 0 : 1;
                (*st.kenv)[i] = s % 13 == 0 ? 1 : 0;
                (*st.elemnow)[i] = treeFind(x);
                (*st.mass)[i] = motion::electronMass;
                (*st.beta)[i] = s % 5 == 0 ? 0.5 : 1.0;
                (*st.xpos)[i] = x[0];
                (*st.ypos)[i] = x[1];
                (*st.zpos)[i] = x[2];
                (*st.xvel)[i] = vel(g);
                (*st.yvel)[i] = vel(g);
                (*st.zvel)[i] = vel(g);
                for (auto* a : {st.xforce1, st.xforce2, st.xforce3, st.yforce1, st.yforce2,
                                st.yforce3, st.zforce1, st.zforce2, st.zforce3}) {
                    (*a)[i] = f(g);
                }
            }
            pic.slotCount = n;
            pic.rangeBegin = 0;
            pic.rangeEnd = n;
            // Environment 1 sits out the pass.
            pic.activeEnvironments.assign(2, false);
            pic.activeEnvironments[0] = true;
            picEnvironmentTimeSteps.assign(2, 2e-8);
            using Ints = std::vector<int>;
            using Reals = std::vector<double>;
            const auto ints = {st.elemnow, st.elemwas, st.elem2was};
            const auto reals = {st.xpos, st.ypos, st.zpos, st.x1pos, st.y1pos, st.z1pos,
                                st.x2pos, st.y2pos, st.z2pos};
            const auto save = [&](std::vector<Ints>& I, std::vector<Reals>& R) {
                I.clear();
                R.clear();
                for (auto* a : ints) {
                    I.emplace_back(a->begin(), a->begin() + static_cast<std::ptrdiff_t>(n));
                }
                for (auto* a : reals) {
                    R.emplace_back(a->begin(), a->begin() + static_cast<std::ptrdiff_t>(n));
                }
            };
            const auto restore = [&](const std::vector<Ints>& I, const std::vector<Reals>& R) {
                std::size_t k = 0;
                for (auto* a : ints) {
                    std::copy(I[k].begin(), I[k].end(), a->begin());
                    ++k;
                }
                k = 0;
                for (auto* a : reals) {
                    std::copy(R[k].begin(), R[k].end(), a->begin());
                    ++k;
                }
            };
            std::vector<Ints> I0, I1, I2;
            std::vector<Reals> R0, R1, R2;
            save(I0, R0);
            pic.elementChanged.assign(n, 0);
            pic.AdvancePositions();
            pic.LocateParticles();
            save(I1, R1);
            const std::vector<std::int64_t> changed1(pic.elementChanged.begin(),
                                                     pic.elementChanged.begin() + n);
            // The boundary pass visits the located slots whose element changed, in slot order:
            // the slots a pass over every slot would take.
            std::vector<std::uint64_t> flagged;
            for (std::uint64_t s = 0; s < n; ++s) {
                if (changed1[static_cast<std::size_t>(s)] == 1) {
                    flagged.push_back(s);
                }
            }
            EXPECT_EQ(pic.changedSlots, flagged);
            restore(I0, R0);
            pic.elementChanged.assign(n, 0);
            pic.MoveAndLocate();
            save(I2, R2);
            EXPECT_EQ(I1, I2);
            EXPECT_EQ(R1, R2);
            EXPECT_EQ(changed1, std::vector<std::int64_t>(pic.elementChanged.begin(),
                                                          pic.elementChanged.begin() + n));
            EXPECT_EQ(pic.changedSlots, flagged);
            int moved = 0, lost = 0;
            for (std::size_t i = 0; i < n; ++i) {
                moved += I1[0][i] != I0[0][i] && I1[0][i] >= 0 ? 1 : 0;
                lost += I1[0][i] == -1 && I0[0][i] >= 0 ? 1 : 0;
            }
            EXPECT_GT(moved, 100);
            EXPECT_GT(lost, 10);
        }
    }
}

// The location from a particle's last element answers what the grid location answers: -1
// exactly where it gives -1, else an element holding the point, whatever the hint.
TEST(PicRelocate, LocationFromTheLastElementAgreesWithTheGrid) {
    for (const int kind : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "mesh kind " << kind);
        // 20 cells: the first cell of each axis has its centre outside the cube, so points
        // just inside a wall locate to -1.
        MeshRun r(kind, "20 20 20");
        femPIC& pic = r.pic();
        const int elements = static_cast<int>(r.run.model().elements.size());
        // The tetrahedra walk their packed records, the others the plane tables. A record
        // sends a point out by the face the tables do, points on faces and corners included.
        EXPECT_EQ(pic.walkRecordCount(), kind == 1 ? static_cast<std::size_t>(elements) : 0u);
        if (kind == 1) {
            const auto& M = r.run.model();
            std::mt19937_64 h(3);
            std::uniform_real_distribution<double> w(-0.3, 1.0);
            int exits = 0;
            for (int e = 0; e < elements; ++e) {
                const auto& el = M.elements[static_cast<std::size_t>(e)];
                for (int n = 0; n < 12; ++n) {
                    // Weights of the four corners, some of them 0 (on a face or an edge).
                    double c[4] = {w(h), w(h), w(h), 0.0};
                    for (double& x : c) {
                        x = n % 3 == 0 && x < 0.2 ? 0.0 : x;
                    }
                    c[3] = 1.0 - c[0] - c[1] - c[2];
                    Vec3 p{0.0, 0.0, 0.0};
                    for (std::size_t k = 0; k < 4; ++k) {
                        const auto& q = M.nodes[static_cast<std::size_t>(el[k])];
                        for (std::size_t a = 0; a < 3; ++a) {
                            p[a] += c[k] * q[a];
                        }
                    }
                    const int face = pic.WalkExitFace(e, p, false);
                    ASSERT_EQ(pic.WalkExitFace(e, p, true), face) << "element " << e;
                    exits += face < 4 ? 1 : 0;
                }
            }
            EXPECT_GT(exits, elements);
        }
        std::mt19937_64 g(17);
        std::uniform_real_distribution<double> u(-0.06, 1.06);
        std::normal_distribution<double> step(0.0, 0.08);
        std::uniform_real_distribution<double> wall(0.0, 0.005);
        int outside = 0, moved = 0, wallCells = 0;
        // The same points located together, in stages, give the one-point answers.
        std::vector<Vec3> points;
        std::vector<int> hints, answers;
        for (int n = 0; n < 4000; ++n) {
            Vec3 p{u(g), u(g), u(g)};
            if (n % 4 == 0) {
                p[static_cast<std::size_t>(n / 4 % 3)] = wall(g);
            }
            int hint = pic.LocateElement({p[0] + step(g), p[1] + step(g), p[2] + step(g)});
            if (hint < 0) {
                hint = static_cast<int>(g() % static_cast<std::uint64_t>(elements));
            }
            const int full = pic.LocateElement(p);
            const int near = pic.LocateElementNear(p, hint);
            points.push_back(p);
            hints.push_back(n % 50 == 0 ? -1 : hint);
            answers.push_back(n % 50 == 0 ? full : near);
            if (full == -1) {
                ++outside;
                wallCells += treeFind(p) >= 0 ? 1 : 0;
                ASSERT_EQ(near, -1) << p[0] << " " << p[1] << " " << p[2];
                continue;
            }
            ASSERT_GE(near, 0) << p[0] << " " << p[1] << " " << p[2];
            EXPECT_TRUE(BaseTree::in_element(elementTree.get(), p[0], p[1], p[2], near));
            moved += near != hint ? 1 : 0;
        }
        EXPECT_GT(outside, 100);
        EXPECT_GT(wallCells, 100);
        EXPECT_GT(moved, 100);
        // The corners and face centres of the tetrahedra at the walls, each hinted at its own
        // element: the walk mostly ends there, and where the point's cell has its centre outside
        // the mesh the cell's list decides which of the elements about the point takes it.
        std::size_t onFaces = points.size();
        if (kind == 1) {
            const auto& M = r.run.model();
            for (int e = 0; e < elements; ++e) {
                const auto& el = M.elements[static_cast<std::size_t>(e)];
                for (std::size_t f = 0; f < 8; ++f) {
                    Vec3 p{0.0, 0.0, 0.0};
                    double low = 1.0;
                    for (std::size_t k = 0; k < 4; ++k) {
                        const auto& q = M.nodes[static_cast<std::size_t>(el[k])];
                        const bool corner = f < 4 && k == f;
                        const bool face = f >= 4 && k != f - 4;
                        for (std::size_t a = 0; a < 3; ++a) {
                            p[a] += corner ? q[a] : face ? q[a] / 3.0 : 0.0;
                            low = std::min(low, q[a]);
                        }
                    }
                    if (low < 0.06) {
                        points.push_back(p);
                        hints.push_back(e);
                        answers.push_back(pic.LocateElementNear(p, e));
                    }
                }
            }
        }
        std::vector<int> together(points.size(), -2);
        pic.LocateNear(points.data(), hints.data(), points.size(), together.data());
        EXPECT_EQ(together, answers);
        // Resolved as the relocation does: a -1 takes the outside cell's list, searched once
        // and ended at the element the walk found.
        std::vector<int> resolved(points.size(), -2), expected(points.size());
        pic.LocateNear(points.data(), hints.data(), points.size(), resolved.data(), true);
        int listedBack = 0;
        for (std::size_t j = 0; j < points.size(); ++j) {
            expected[j] = together[j] == -1 ? pic.LocateInOutsideCell(points[j]) : together[j];
            listedBack += together[j] == -1 && expected[j] >= 0 ? 1 : 0;
        }
        EXPECT_EQ(resolved, expected);
        EXPECT_GT(listedBack, 100);
        int otherOwner = 0;
        for (std::size_t j = onFaces; j < points.size(); ++j) {
            otherOwner += resolved[j] >= 0 && resolved[j] != hints[j] ? 1 : 0;
        }
        if (kind == 1) {
            EXPECT_GT(otherOwner, 0);
        }
        // The relocation pass over the slots, which walks the points itself, settles those that
        // end in an interior element or in a cell whose centre is in the mesh, and hands the
        // rest to LocateNear, answers as LocateNear does.
        auto& st = pic.store;
        const std::size_t n = points.size();
        for (std::size_t j = 0; j < n; ++j) {
            pic.rankParticles.insert(j);
            (*st.onoff)[j] = 1;
            (*st.kenv)[j] = 0;
            (*st.elemnow)[j] = hints[j];
            (*st.xpos)[j] = points[j][0];
            (*st.ypos)[j] = points[j][1];
            (*st.zpos)[j] = points[j][2];
        }
        pic.slotCount = n;
        pic.rangeBegin = 0;
        pic.rangeEnd = n;
        pic.activeEnvironments.assign(pic.environments.size(), true);
        pic.elementChanged.assign(n, 0);
        pic.LocateParticles();
        const std::vector<int> swept(st.elemnow->begin(),
                                     st.elemnow->begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(swept, resolved);
    }
}

TEST(PicRelocate, PointsAboutAHoleLocateAsTheTreeSays) {
    // A shell of 0.1 .. 1 m: the grid's cells about both spheres straddle the boundary, and the
    // hole's points are outside the mesh though inside its box. Without the tree, every answer
    // is an element holding the point, or -1 exactly where the tree finds none.
    test::ShellSpec shell;
    shell.a = 0.1;
    shell.b = 1.0;
    shell.n = 4;
    shell.nr = 5;
    shell.geometric = true;
    for (const char* grid : {"40 40 40", "13 11 17"}) {
        SCOPED_TRACE(grid);
        PicRun run(test::hexShell(shell), "PIC_Body 1 = Reflect 1 0\nFieldsOff = True\n",
                   test::environmentsFile(grid, 1000, {1e6}));
        run.pic->Initialize();
        femPIC& pic = *run.pic;
        std::mt19937_64 g(5);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        std::uniform_real_distribution<double> near(-0.03, 0.03);
        int holes = 0, insideMinusOne = 0;
        for (int n = 0; n < 6000; ++n) {
            Vec3 d{unit(g), unit(g), unit(g)};
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // Most points within 3 cm of a sphere, the rest anywhere in the box and beyond it.
            const double r = n % 3 == 0 ? 1.1 * len : (n % 3 == 1 ? 0.1 : 1.0) + near(g);
            const Vec3 p{d[0] / len * r, d[1] / len * r, d[2] / len * r};
            const int tree = treeFind(p);
            int e = pic.LocateElement(p);
            insideMinusOne += e == -1 && tree >= 0 ? 1 : 0;
            if (e == -1) {
                e = pic.LocateInOutsideCell(p);
            }
            holes += tree == -1 && r < 0.1 ? 1 : 0;
            if (tree == -1) {
                ASSERT_EQ(e, -1) << p[0] << " " << p[1] << " " << p[2];
            } else {
                ASSERT_GE(e, 0) << p[0] << " " << p[1] << " " << p[2];
                EXPECT_TRUE(BaseTree::in_element(elementTree.get(), p[0], p[1], p[2], e));
            }
        }
        EXPECT_GT(holes, 500);
        EXPECT_GT(insideMinusOne, 20);
    }
}

TEST(PicRelocate, ElementMinusOneWithGridOffGoesToTheTree) {
    MeshRun r(1, "-1 10 10");
    femPIC& pic = r.pic();
    placeMoving(pic, {0.6, 0.6, 0.6}, {0, 0, 0}, 1e-6);
    (*pic.store.elemnow)[0] = -1;
    pic.LocateParticles();
    EXPECT_EQ((*pic.store.elemnow)[0], treeFind({0.6, 0.6, 0.6}));
    EXPECT_EQ(pic.elementChanged[0], 1);
}

// Grid off: a move from an element's centroid to the centroid of a second face neighbour (one
// that is no first neighbour) ends in that second neighbour, found by the neighbour search.
TEST(PicRelocate, GridOffMoveIntoASecondNeighbourEndsThere) {
    MeshRun r(1, "-1 10 10");
    femPIC& pic = r.pic();
    const femRezedi& m = r.run.model();
    const auto centroid = [&](int e) {
        const std::vector<double> c = m.ElementCentroid(e);
        return Vec3{c[0], c[1], c[2]};
    };
    int tried = 0;
    for (int a = 0; a < static_cast<int>(m.elements.size()) && tried < 40; a += 7) {
        const auto& records = m.elementFaceNeighbours[static_cast<std::size_t>(a)];
        std::set<int> first{a};
        for (const auto& rb : records) {
            first.insert(rb[0]);
        }
        for (const auto& rc : records) {
            for (const auto& rd : m.elementFaceNeighbours[static_cast<std::size_t>(rc[0])]) {
                if (first.count(rd[0]) != 0) {
                    continue;
                }
                const int d = rd[0];
                const Vec3 from = centroid(a), to = centroid(d);
                placeMoving(pic, from, {(to[0] - from[0]) * 1e6, (to[1] - from[1]) * 1e6,
                                        (to[2] - from[2]) * 1e6}, 1e-6);
                ASSERT_EQ((*pic.store.elemnow)[0], a);
                pic.AdvancePositions();
                pic.LocateParticles();
                EXPECT_EQ((*pic.store.elemnow)[0], d) << "from " << a;
                EXPECT_EQ(pic.elementChanged[0], 1);
                ++tried;
            }
        }
    }
    EXPECT_GT(tried, 10);
}

TEST(PicRelocate, SegmentCrossesTriangle) {
    const Vec3 T0{0, 0, 0}, T1{1, 0, 0}, T2{0, 1, 0};
    struct Case {
        const char* name;
        Vec3 A, B;
        bool crosses;
        Vec3 point;
    };
    const Case cases[] = {
        {"through the inside", {0.2, 0.3, -1}, {0.2, 0.3, 1}, true, {0.2, 0.3, 1e-12}},
        {"ends on the plane", {0.2, 0.3, -1}, {0.2, 0.3, 0}, false, {}},
        {"parallel to the triangle", {-1, 0.2, 0.5}, {1, 0.2, 0.5}, false, {}},
        {"misses beside it", {0.8, 0.8, -1}, {0.8, 0.8, 1}, false, {}},
        {"stops short", {0.2, 0.3, -1}, {0.2, 0.3, -0.5}, false, {}},
        {"a point", {0.2, 0.3, 0}, {0.2, 0.3, 0}, false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Vec3 out{9, 9, 9};
        EXPECT_EQ(motion::SegmentCrossesTriangle(k.A, k.B, T0, T1, T2, out), k.crosses);
        if (k.crosses) {
            for (std::size_t a = 0; a < 3; ++a) {
                EXPECT_NEAR(out[a], k.point[a], 1e-15);
            }
        }
    }
    // A segment along x through the plane x = 0.5: the crossing moves by +1e-12 in x.
    Vec3 out{};
    ASSERT_TRUE(motion::SegmentCrossesTriangle({0, 0.2, 0.2}, {1, 0.2, 0.2}, {0.5, 0, 0},
                                               {0.5, 1, 0}, {0.5, 0, 1}, out));
    EXPECT_EQ(out[0], 0.5 + 1e-12);
    EXPECT_EQ(out[1], 0.2);
}

TEST(PicRelocate, ElementWalkCollectsTheElementsAlongASegment) {
    MeshRun r(1, "10 10 10");
    femPIC& pic = r.pic();
    const Vec3 P{0.1, 0.13, 0.17};
    const int a = treeFind(P);
    {
        // Both ends and the midpoint in one element: nothing found.
        std::set<std::int32_t> found;
        const Vec3 Q{P[0] + 1e-4, P[1], P[2]};
        ASSERT_EQ(pic.LocateElement(Q), a);
        pic.ElementWalk(P, Q, a, a, -1, found);
        EXPECT_TRUE(found.empty());
    }
    const Vec3 Q{0.9, 0.13, 0.17};
    std::set<std::int32_t> found;
    pic.ElementWalk(P, Q, a, -1, -1, found);
    std::set<std::int32_t> sampled;
    for (int n = 1; n < 4000; ++n) {
        const double f = n / 4000.0;
        const int e = pic.LocateElement({P[0] + f * (Q[0] - P[0]), P[1], P[2]});
        if (e != a) {
            sampled.insert(e);
        }
    }
    for (int e : sampled) {
        EXPECT_TRUE(found.count(e)) << e;
    }
    EXPECT_GE(found.size(), 3u);
}

// Next to a wall the grid reports points of cells whose centre lies outside as outside. The
// walk asks the cell's element list there, as the relocation does, with or without the
// low-resolution switch, so a move out through the wall still meets the wall element whose
// boundary face it crossed.
TEST(PicRelocate, ElementWalkFindsTheElementsAtAWallWhateverTheSwitch) {
    // Slices of 1/32 along x; the grid's first cell along x (centre outside the box) holds
    // the whole first slice.
    test::SlabSpec slab;
    slab.nx = 32;
    slab.ny = slab.nz = 1;
    PicRun run(test::hexSlab(slab), "PIC_Body 1 = Reflect 1 0\nFieldsOff = True\n",
               test::environmentsFile("12 12 12", 10000, {1e6}));
    run.pic->Initialize();
    femPIC& pic = *run.pic;
    const Vec3 P{0.3, 0.4, 0.6}, Q{-0.05, 0.4, 0.6};
    const int a = treeFind(P);
    const Vec3 atWall{0.03, 0.4, 0.6};
    const int wall = treeFind(atWall);
    ASSERT_GE(wall, 0);
    ASSERT_EQ(pic.LocateElement(atWall), -1);
    std::set<std::int32_t> sampled;
    for (int n = 1; n < 4000; ++n) {
        const double f = n / 4000.0;
        const int e = treeFind({P[0] + f * (Q[0] - P[0]), P[1], P[2]});
        if (e != a && e >= 0) {
            sampled.insert(e);
        }
    }
    ASSERT_TRUE(sampled.count(wall));
    for (const bool lowResolution : {false, true}) {
        SCOPED_TRACE(lowResolution ? "low resolution" : "grid alone");
        picLowResolution = lowResolution;
        std::set<std::int32_t> found;
        pic.ElementWalk(P, Q, a, -1, -1, found);
        for (int e : sampled) {
            EXPECT_TRUE(found.count(e)) << e;
        }
    }
    picLowResolution = false;
}

TEST(PicRelocate, RandomPointsFillTheElement) {
    const int N = 4000;
    {
        MeshRun r(1, "10 10 10");
        femPIC& pic = r.pic();
        // The model seeds from the clock when it is built; a fixed seed after that keeps
        // the 3-sigma checks from failing by chance now and then.
        picRandomEngine.seed(12345);
        const int e = 7;
        const auto& el = r.run.model().elements[e];
        const auto X = [&](int k) { return r.run.model().nodes[static_cast<std::size_t>(el[static_cast<std::size_t>(k)])]; };
        // Barycentric weights by Cramer's rule on the edge vectors.
        const Vec3 e1{X(1)[0] - X(0)[0], X(1)[1] - X(0)[1], X(1)[2] - X(0)[2]};
        const Vec3 e2{X(2)[0] - X(0)[0], X(2)[1] - X(0)[1], X(2)[2] - X(0)[2]};
        const Vec3 e3{X(3)[0] - X(0)[0], X(3)[1] - X(0)[1], X(3)[2] - X(0)[2]};
        const double det = motion::dot(e1, motion::cross(e2, e3));
        double mean[4] = {};
        for (int n = 0; n < N; ++n) {
            const Vec3 p = pic.RandomPointInElement(e);
            const Vec3 d{p[0] - X(0)[0], p[1] - X(0)[1], p[2] - X(0)[2]};
            const double b1 = motion::dot(d, motion::cross(e2, e3)) / det;
            const double b2 = motion::dot(e1, motion::cross(d, e3)) / det;
            const double b3 = motion::dot(e1, motion::cross(e2, d)) / det;
            const double b[4] = {1.0 - b1 - b2 - b3, b1, b2, b3};
            for (int k = 0; k < 4; ++k) {
                EXPECT_GE(b[k], -1e-12);
                EXPECT_LE(b[k], 1.0 + 1e-12);
                mean[k] += b[k] / N;
            }
        }
        // Uniform in the tetrahedron: each weight has mean 1/4 and variance 3/80.
        for (double m : mean) {
            EXPECT_NEAR(m, 0.25, 3.0 * std::sqrt(3.0 / 80.0 / N));
        }
    }
    {
        MeshRun r(2, "10 10 10");
        femPIC& pic = r.pic();
        picRandomEngine.seed(54321);
        const int e = 9;
        const auto& el = r.run.model().elements[e];
        const auto X = [&](int k) { return r.run.model().nodes[static_cast<std::size_t>(el[static_cast<std::size_t>(k)])]; };
        // A right prism: x = X0 + a (X1 - X0) + b (X2 - X0) + (zeta + 1) / 2 (X3 - X0).
        const Vec3 e1{X(1)[0] - X(0)[0], X(1)[1] - X(0)[1], X(1)[2] - X(0)[2]};
        const Vec3 e2{X(2)[0] - X(0)[0], X(2)[1] - X(0)[1], X(2)[2] - X(0)[2]};
        const Vec3 e3{X(3)[0] - X(0)[0], X(3)[1] - X(0)[1], X(3)[2] - X(0)[2]};
        const double det = motion::dot(e1, motion::cross(e2, e3));
        double zetaMean = 0.0;
        int offSheet = 0;
        for (int n = 0; n < N; ++n) {
            const Vec3 p = pic.RandomPointInElement(e);
            const Vec3 d{p[0] - X(0)[0], p[1] - X(0)[1], p[2] - X(0)[2]};
            const double a = motion::dot(d, motion::cross(e2, e3)) / det;
            const double b = motion::dot(e1, motion::cross(d, e3)) / det;
            const double zeta = 2.0 * motion::dot(e1, motion::cross(e2, d)) / det - 1.0;
            EXPECT_GE(a, -1e-12);
            EXPECT_GE(b, -1e-12);
            EXPECT_LE(a + b, 1.0 + 1e-12);
            EXPECT_LE(std::abs(zeta), 1.0 + 1e-12);
            zetaMean += zeta / N;
            // Off the sheet 2a + b = 1 and off the element's own faces.
            if (std::abs(2.0 * a + b - 1.0) > 1e-3 && a > 1e-9 && b > 1e-9 && a + b < 1.0 - 1e-9) {
                ++offSheet;
            }
        }
        EXPECT_NEAR(zetaMean, 0.0, 3.0 * std::sqrt(1.0 / 3.0 / N));
        EXPECT_GT(offSheet, N * 99 / 100);
    }
}

} // namespace
} // namespace kirvo
