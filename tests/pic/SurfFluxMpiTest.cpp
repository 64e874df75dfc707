// The flux step's hand-over and output against their plain forms: the surface-charging lists
// against an element-by-element gather of every process's face lists, and the flux block text
// against the stream formatting it replaced, byte for byte.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "pic/FluxText.h"
#include "pic/PicState.h"
#include "run/RunState.h"
#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;

std::string streamValue(double v) {
    std::ostringstream s;
    s << std::left << std::setw(15) << std::scientific << std::setprecision(6) << v;
    return s.str();
}

TEST(FluxText, ValuesAndIndicesMatchTheStreamFormatting) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double v : {0.0, -0.0, 1.0, -1.0, 0.1, 7.469852e+10, -3.3347551e8, 1e100, -2.5e-100,
                           9.9999995e5, 1.0000005, 2.5e-7, 4.9e-324, 2.2250738585072014e-308,
                           1.7976931348623157e308, -1.7976931348623157e308, inf, -inf, nan,
                           -nan}) {
        std::string text;
        fluxtext::AppendValue(text, v);
        EXPECT_EQ(text, streamValue(v)) << v;
    }
    for (const std::size_t n : {std::size_t{0}, std::size_t{9}, std::size_t{123456789},
                                std::size_t{1234567890123}}) {
        std::ostringstream s;
        s << std::left << std::setw(10) << n;
        std::string text;
        fluxtext::AppendIndex(text, n, 10);
        EXPECT_EQ(text, s.str()) << n;
    }
}

// What process p books on face f of element el in round r: slots and copies that differ
// everywhere, some faces without a copy per slot (the slots are read then).
struct Booking {
    std::vector<std::uint64_t> slots;
    std::vector<BookedParticle> copies;
};

Booking booking(int p, int el, int f, int r) {
    Booking b;
    const int n = (7 * el + 3 * f + 5 * p + r) % 4 - (r == 1 ? 1 : 0);
    for (int k = 0; k < n; ++k) {
        b.slots.push_back(static_cast<std::uint64_t>(100000 * p + 100 * el + 10 * f + k));
        b.copies.push_back({-1.602e-19 * (p + 1) * (k + 1), 9.1e-31 * (el + 1), 1.5e10 * (f + 1) + k,
                            0.25 * (k + 1) + p, 1e-9 * (r + 1), (el + k + p) % 3 != 0});
    }
    if ((el + f + p + r) % 5 == 0) {
        b.copies.clear();
    }
    return b;
}

TEST(PicSurfFlux, ListsAreTheElementByElementGatherInRankOrder) {
    PicRun run(test::cubeMesh(0, 1.0), "PIC_Body 1 = Reflect 1 1\nFieldsOff = True\n",
               test::environmentsFile("10 10 10", 10000, {1e6}));
    femPIC& pic = *run.pic;
    int P = 1;
    int me = 0;
    MPI_Comm_size(femComm, &P);
    MPI_Comm_rank(femComm, &me);
    const int elements = 40;
    const auto facesOf = [](int el) { return 1 + el % 3; };
    // Surface elements on faces, with records the hand-over must skip: a short record, an
    // element or a face out of range; two surface elements share one face.
    std::vector<std::vector<std::int32_t>> matches;
    for (int s = 0; s < 57; ++s) {
        const int el = (s * 11) % elements;
        matches.push_back({el, s % facesOf(el)});
    }
    matches[5] = {3};
    matches[9] = {-1, 0};
    matches[13] = {elements + 2, 0};
    matches[21] = {4, 7};
    matches[30] = matches[31];
    pic.surfaceElementMatches = matches;
    // Left over from an earlier step, longer than this one's.
    surfaceParticleLists.assign(matches.size() + 3, {424242});
    surfaceParticleCopies.assign(matches.size() + 3, {BookedParticle{1, 2, 3, 4, 5, true}});
    for (int r = 0; r < 2; ++r) {
        faceParticleLists.assign(static_cast<std::size_t>(elements), {});
        faceParticleCopies.assign(static_cast<std::size_t>(elements), {});
        for (int el = 0; el < elements; ++el) {
            for (int f = 0; f < facesOf(el); ++f) {
                const Booking b = booking(me, el, f, r);
                faceParticleLists[static_cast<std::size_t>(el)].push_back(b.slots);
                faceParticleCopies[static_cast<std::size_t>(el)].push_back(b.copies);
            }
        }
        SurfFlux(pic);
        ASSERT_EQ(surfaceParticleLists.size(), matches.size() + 3);
        ASSERT_EQ(surfaceParticleCopies.size(), surfaceParticleLists.size());
        for (std::size_t s = 0; s < surfaceParticleLists.size(); ++s) {
            Booking want;
            const bool valid = s < matches.size() && matches[s].size() == 2 && matches[s][0] >= 0 &&
                               matches[s][0] < elements && matches[s][1] < facesOf(matches[s][0]);
            for (int p = 0; valid && p < P; ++p) {
                const Booking b = booking(p, matches[s][0], matches[s][1], r);
                want.slots.insert(want.slots.end(), b.slots.begin(), b.slots.end());
                for (std::size_t k = 0; k < b.slots.size(); ++k) {
                    want.copies.push_back(b.copies.empty() ? BookedParticle{} : b.copies[k]);
                }
            }
            EXPECT_EQ(surfaceParticleLists[s], want.slots) << "round " << r << " element " << s;
            ASSERT_EQ(surfaceParticleCopies[s].size(), want.copies.size()) << "element " << s;
            for (std::size_t k = 0; k < want.copies.size(); ++k) {
                const BookedParticle& a = surfaceParticleCopies[s][k];
                const BookedParticle& b = want.copies[k];
                EXPECT_TRUE(a.rezedi == b.rezedi && a.mass == b.mass &&
                            a.speedSquared == b.speedSquared && a.weight == b.weight &&
                            a.timeStep == b.timeStep && a.booked == b.booked)
                    << "round " << r << " element " << s << " entry " << k;
            }
        }
    }
}

// The node lines of a flux block as the stream wrote them, value by value.
std::string streamBlock(const femPIC& pic, const femRezedi& m, bool elmer, int block, double t) {
    std::ostringstream out;
    const int R = static_cast<int>(pic.environments.size()) + 1;
    const auto value = [&](double v) {
        out << std::left << std::setw(15) << std::scientific << std::setprecision(6) << v;
    };
    if (elmer) {
        out << "#time      " << block << "     " << block << "  " << std::scientific
            << std::setprecision(9) << t << "\n";
        for (std::size_t n = 0; n < m.nodes.size(); ++n) {
            for (int r = 0; r < R; ++r) {
                value(pic.NodeFlux(static_cast<int>(n), r));
            }
            out << "\n";
        }
        return out.str();
    }
    out << "\n******************************\n***** Simulation Update ******\n"
        << "******************************\n\nCurrent time: " << std::scientific
        << std::setprecision(9) << t << "\nQuantities on the Nodes:\n";
    out << std::left << std::setw(10) << "Node" << std::setw(15) << "x-location" << std::setw(15)
        << "y-location" << std::setw(15) << "z-location";
    for (int r = 0; r < R; ++r) {
        out << std::setw(18) << ("Flux" + std::to_string(r));
    }
    out << "\n";
    for (std::size_t n = 0; n < m.nodes.size(); ++n) {
        out << std::left << std::setw(10) << n;
        for (std::size_t a = 0; a < 3; ++a) {
            value(m.nodes[n][a]);
        }
        for (int r = 0; r < R; ++r) {
            value(pic.NodeFlux(static_cast<int>(n), r));
        }
        out << "\n";
    }
    return out.str();
}

TEST(PicSurfFlux, FluxBlocksHoldTheStreamText) {
    PicRun run(test::cubeMesh(0, 1.0),
               "PIC_Body 1 = Reflect 1 1\nFieldsOff = True\nPIC_FEM_Flux = True\n",
               test::environmentsFile("10 10 10", 10000, {1e6, 1e5}));
    femPIC& pic = *run.pic;
    pic.Initialize();
    const femRezedi& m = run.model();
    const std::size_t R = pic.environments.size() + 1;
    ASSERT_EQ(R, 3u);
    nodeFluxRows.assign(R, std::vector<double>(m.nodes.size(), 0.0));
    for (std::size_t r = 0; r < R; ++r) {
        for (std::size_t n = 0; n < m.nodes.size(); ++n) {
            const double sign = (n + r) % 3 == 0 ? -1.0 : 1.0;
            nodeFluxRows[r][n] =
                n % 7 == 0 ? 0.0 : sign * 1.2345678912345 * std::pow(10.0, double(n % 41) - 20.0);
        }
    }
    if (hostRankIndex() != 0) {
        return;
    }
    for (const bool elmer : {true, false}) {
        elmerOut = elmer;
        picFluxStream.flush();
        const std::string before = [] {
            std::ifstream in("picFLUX_results.dat", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        const int block = fluxBlockCounter + 1;
        pic.stepper->time = elmer ? 2.5e-7 : 1.25e-6;
        ASSERT_TRUE(pic.WriteFluxStep());
        picFluxStream.flush();
        std::ifstream in("picFLUX_results.dat", std::ios::binary);
        const std::string after(std::istreambuf_iterator<char>(in), {});
        ASSERT_GE(after.size(), before.size());
        EXPECT_EQ(after.substr(before.size()), streamBlock(pic, m, elmer, block, pic.stepper->time))
            << (elmer ? "ElmerPost block" : "node table");
    }
    elmerOut = false;
}

} // namespace
} // namespace kirvo
