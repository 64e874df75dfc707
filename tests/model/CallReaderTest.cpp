#include "model/CallReader.h"
#include "model/CallKeys.h"
#include "model/ModelState.h"
#include "model/TimeTable.h"
#include "model/femRezedi.h"
#include "run/RunState.h"
#include "tests/harness/SwitchReset.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

using namespace kirvo;

namespace {

class CallReader : public test::SwitchResetTest {
protected:
    // Builds the model from `text` as rezedi.call and reads it with `handlers`.
    femRezedi& read(const std::string& text, const CallKeyHandlers& handlers) {
        dir.write("rezedi.call", text);
        model = std::make_unique<femRezedi>(-1);
        readCallFile(*model, handlers);
        return *model;
    }
    test::ScopedWorkDir dir;
    test::ScopedLogCapture log;
    std::unique_ptr<femRezedi> model;
};

// Every key records "key@line" when it takes a line.
CallKeyHandlers recordingHandlers(std::vector<std::string>& calls) {
    CallKeyHandlers h;
    for (const auto& k : callKeys()) {
        std::string key(k.text);
        h.on(k.text, [&calls, key](CallLine& l) {
            calls.push_back(key + "@" + std::to_string(l.number()));
        });
    }
    return h;
}

struct MatchCase {
    const char* name;
    std::string text;
    std::vector<std::string> calls;
};

TEST_F(CallReader, CommentMatchingAndOrderRules) {
    const std::vector<MatchCase> cases = {
        {"empty file", "", {}},
        {"comment after the values", "Intervals = 5 # five stages\n", {}},
        {"comment before the key", "# Intervals = 5\n", {}},
        {"no spaces around the equals sign", "MinVol=True\n", {}},
        {"single spaces", "MinVol = True\n", {"MinVol = True@1"}},
        {"keys are case-sensitive", "intervals = 5\nSIZES = 1\n", {}},
        {"line numbers count every line",
         "title\nIntervals = 1\n\n# x\nSizes = 2",
         {"Intervals@2", "Sizes@5"}},
        {"line ends with a carriage return",
         "Intervals = 5\r\nSizes = 1\r\n",
         {"Intervals@1", "Sizes@2"}},
        {"PIC_Body fails the Body guard", "PIC_Body 1 = Reflect 1 0\n", {"PIC_Body@1"}},
        {"Fluid_Body fails the Body guard", "1 Fluid_Body 1 = 1 1 1 1 1 -1\n", {"Fluid_Body@1"}},
        {"Body", "Body 1 = 1 1\n", {"Body@1"}},
        {"Heating is not Heat", "Heating\n", {}},
        {"Joule Heating is a fluid key", "Joule Heating = True\n", {"Joule Heating = True@1"}},
        {"Heat", "Source 3 = Heat 5\n", {"Heat@1"}},
        {"Fluid Cycles = Coupled is no Coupled source",
         "Fluid Cycles = Coupled\n",
         {"Fluid Cycles = Coupled@1"}},
        {"earlier key takes a boundary line", "Boundary 1 = Coupled\n", {"Coupled@1"}},
        {"Nonlinear Tolerance before Tolerance",
         "Nonlinear Tolerance = 1e-3\n",
         {"Nonlinear Tolerance@1"}},
        {"Boundary", "Boundary 2 = Regular 5\n", {"Boundary@1"}},
        {"Vector fails the Boundary guard",
         "Vector Boundary X 1 = Regular 0\n",
         {"Vector Boundary X@1"}},
        {"Velocity fails the Boundary guard",
         "1 Velocity Boundary Y 2 = Regular 0\n",
         {"Velocity Boundary Y@1"}},
        {"SEY Boundary", "SEY Boundary 1 = 3\n", {"SEY Boundary@1"}},
        {"SYC Boundary", "SYC Boundary 4\n", {"SYC Boundary@1"}},
        {"Field Import boundary", "Field Import 2 = f.dat 1\n", {"Field Import@1"}},
        {"Material", "Material 1 = 2.5 1e-14 2e7 1e-16 1 1\n", {"Material@1"}},
        {"Fluid Material fails the Material guard",
         "1 Fluid Material 1 = 1e-5 1e-6\n",
         {"Fluid Material@1"}},
        {"PIC_Source_Hist is no PIC_Source", "PIC_Source_Hist = 1 0\n", {"PIC_Source_Hist@1"}},
        {"PIC_Source", "Source 1 = PIC_Source\n", {"PIC_Source@1"}},
        {"a line with Sizes and Output extends only the sizes",
         "Sizes = 1 Output = 2\n",
         {"Sizes@1"}},
        {"exclusive key hides the shared block",
         "PIC_Background Ex = 5 PIC_Max_Iterations = 3\n",
         {"PIC_Background Ex@1"}},
        {"every shared key acts",
         "PIC_Smoothing = True SLPIC = True\n",
         {"PIC_Smoothing = True@1", "SLPIC = True@1"}},
        {"both shared groups act in order",
         "LORENZ = True PIC_Fixed_DT = 1 LORENZ = False\n",
         {"PIC_Fixed_DT@1", "LORENZ = True@1", "LORENZ = False@1"}},
        {"keys of the constructor's scan match nothing",
         "FullWave = True\nFieldsOff = True\nPIC_Legacy Format = True\nPIC_Temp_Replacement = "
         "True\n"
         "PIC_Soft_Reflect = True\nPIC_Average_Source = True\nFluidComps = 2\n"
         "Timestep Controls A 1\nTimestep Controls B 2\nArcStep Size 3\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> calls;
        const CallKeyHandlers handlers = recordingHandlers(calls);
        read(c.text, handlers);
        EXPECT_EQ(calls, c.calls);
        EXPECT_FALSE(model->errorFlag);
    }
}

// A line no key matches is not used, but named; blank lines, comments and the lines of the
// file's other readers are not. A long line is cut in the message.
TEST_F(CallReader, UnmatchedLinesAreNamed) {
    std::vector<std::string> calls;
    const CallKeyHandlers handlers = recordingHandlers(calls);
    const std::string longLine(100000, 'x');
    read("Intervalls = 5\n\n  \t\n# Sizes = 1\nFluidComps = 2\nTimestep Controls A 1\n" + longLine +
             "\nIntervals = 1\n",
         handlers);
    EXPECT_EQ(calls, std::vector<std::string>{"Intervals@8"});
    EXPECT_FALSE(model->errorFlag);
    const std::string text = log.text();
    EXPECT_NE(text.find("Warning: rezedi.call line 1: no key matches the line; it is not used: "
                        "Intervalls = 5\n"),
              std::string::npos);
    EXPECT_NE(text.find("Warning: rezedi.call line 7: no key matches the line; it is not used: " +
                        std::string(120, 'x') + " ...\n"),
              std::string::npos);
    EXPECT_EQ(text.find("line 2:"), std::string::npos);
    EXPECT_EQ(text.find("line 5:"), std::string::npos);
    EXPECT_EQ(text.find("line 6:"), std::string::npos);
    EXPECT_LT(text.size(), 2000u);
}

// Handlers that store values the way the key groups do, to test the value rules.
CallKeyHandlers valueHandlers() {
    CallKeyHandlers h;
    h.on("Intervals", [](CallLine& l) {
        l.skip(2);
        l.list(l.model().intervals);
    });
    h.on("Sizes", [](CallLine& l) {
        l.skip(2);
        l.list(l.model().sizes);
    });
    h.on("Output", [](CallLine& l) {
        l.skip(2);
        l.list(l.model().outputs, CallLine::OnBad::EndList);
    });
    h.on("Tolerance", [](CallLine& l) {
        l.skip(2);
        l.value(l.model().share.tolerance);
    });
    h.on("MaxIter", [](CallLine& l) {
        l.skip(2);
        int v = 7;
        if (l.read(v) == CallLine::Read::Bad) {
            l.model().share.maxIterations = -1; // the handler decides about a bad word
        } else {
            l.model().share.maxIterations = v;
        }
    });
    return h;
}

struct ValueCase {
    const char* name;
    std::string text;
    std::vector<int> intervals;
    std::vector<double> sizes;
    std::vector<int> outputs;
    double tolerance;
    int maxIterations;
    std::string badReport; // empty: no report and no error flag
};

TEST_F(CallReader, ValueRules) {
    const std::vector<ValueCase> cases = {
        {"lists accumulate over lines",
         "Intervals = 5 10\nIntervals = 20\n",
         {5, 10, 20},
         {},
         {},
         1e-10,
         100,
         ""},
        {"words are counted, not compared", "Intervals: 5 10\n", {10}, {}, {}, 1e-10, 100, ""},
        {"a word ends the list and is reported",
         "Sizes = 1e-6 abc 2e-6\n",
         {},
         {1e-6},
         {},
         1e-10,
         100,
         "rezedi.call line 1: 'abc' is not a number"},
        {"the longest prefix is taken",
         "Intervals = 12abc 3\n",
         {12},
         {},
         {},
         1e-10,
         100,
         "rezedi.call line 1: 'abc' is not a number"},
        {"an integer list stops at a fraction",
         "\nIntervals = 1.5\n",
         {1},
         {},
         {},
         1e-10,
         100,
         "rezedi.call line 2: '.5' is not a number"},
        {"a list may end at a word silently", "Output = 5 x 6\n", {}, {}, {5}, 1e-10, 100, ""},
        {"a bad single value keeps the default",
         "Tolerance = abc\n",
         {},
         {},
         {},
         1e-10,
         100,
         "rezedi.call line 1: 'abc' is not a number for \"Tolerance\"; it and the rest of the "
         "line are not used: Tolerance = abc"},
        {"a missing single value keeps the default", "Tolerance =\n", {}, {}, {}, 1e-10, 100, ""},
        {"text after a single value is not read",
         "Tolerance = 1e-5 of the residual\n",
         {},
         {},
         {},
         1e-5,
         100,
         ""},
        {"read leaves bad words to the handler", "MaxIter = many\n", {}, {}, {}, 1e-10, -1, ""},
        {"read gives a missing value as missing", "MaxIter =\n", {}, {}, {}, 1e-10, 7, ""},
    };
    const CallKeyHandlers handlers = valueHandlers();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        femRezedi& m = read(c.text, handlers);
        EXPECT_EQ(m.intervals, c.intervals);
        EXPECT_EQ(m.sizes, c.sizes);
        EXPECT_EQ(m.outputs, c.outputs);
        EXPECT_DOUBLE_EQ(m.share.tolerance, c.tolerance);
        EXPECT_EQ(m.share.maxIterations, c.maxIterations);
        EXPECT_EQ(m.errorFlag, !c.badReport.empty());
        if (!c.badReport.empty()) {
            EXPECT_NE(log.text().find(c.badReport), std::string::npos) << log.text();
        }
    }
}

TEST_F(CallReader, FormatErrorEndsTheReader) {
    dir.write("rezedi_nodal.conductor", "1\n2\n");
    CallKeyHandlers h = valueHandlers();
    int imports = 0;
    h.on("Fluid_Body",
         [](CallLine& l) { l.formatError("Incorrect Format: Fluid_Body (rezedi.call)"); });
    h.atEnd(CallEndStep::FieldImport, [&imports](femRezedi&) { ++imports; });
    femRezedi& m = read("Intervals = 1\nIntervals = 2\n3 Fluid_Body 1 = 1\nIntervals = 4\n", h);
    EXPECT_EQ(m.intervals, (std::vector<int>{1, 2}));
    EXPECT_TRUE(m.errorFlag);
    EXPECT_TRUE(m.conductorNodes.empty());
    EXPECT_FALSE(m.timeDependentSources);
    EXPECT_EQ(imports, 0);
    EXPECT_NE(log.text().find(std::string("\n") + starLine +
                              "\nIncorrect Format: Fluid_Body (rezedi.call)\n" + starLine +
                              "\n\nrezedi.call line 3: 3 Fluid_Body 1 = 1\n"),
              std::string::npos)
        << log.text();
}

// A "Heat" handler of the volume-source form: file kind when the table file opens, else
// the failure kind with value 0.
TEST_F(CallReader, TableFileOfALineIsReadOrReportedWithTheLine) {
    dir.write("heat.dat", "t q\n0 1\n10 3\n");
    CallKeyHandlers h;
    h.on("Heat", [](CallLine& l) {
        femRezedi& m = l.model();
        m.sourceTables.emplace_back();
        l.skip(4);
        std::string word;
        l.word(word);
        if (namesTimeTableFile(word)) {
            const bool read = l.readTable(word, m.sourceTables.back(), "Error opening source ");
            m.sourceKinds.push_back({{read ? "HFile" : "Heat", 0.0}});
        }
    });
    femRezedi& m = read("Source 1 = Heat heat.dat\nSource 2 = Heat gone.dat\n", h);
    ASSERT_EQ(m.sourceKinds.size(), 2u);
    EXPECT_EQ(m.sourceKinds[0], (femRezedi::KindMap{{"HFile", 0.0}}));
    EXPECT_EQ(m.sourceKinds[1], (femRezedi::KindMap{{"Heat", 0.0}}));
    EXPECT_DOUBLE_EQ(femRezedi::TimeTableValue(5, m.sourceTables[0]), 2.0);
    EXPECT_TRUE(m.sourceTables[1].empty());
    EXPECT_TRUE(m.errorFlag);
    EXPECT_NE(log.text().find(std::string(starLine) +
                              "\nError opening source data file: gone.dat\n" + starLine +
                              "\n\nrezedi.call line 2: Source 2 = Heat gone.dat\n"),
              std::string::npos)
        << log.text();
}

TEST_F(CallReader, EmptyFileRunsTheEndSteps) {
    fluidOn = true;
    CallKeyHandlers h;
    int imports = 0;
    h.atEnd(CallEndStep::FieldImport, [&imports](femRezedi&) { ++imports; });
    femRezedi& m = read("", h);
    EXPECT_FALSE(m.errorFlag);
    EXPECT_TRUE(m.timeDependentSources);
    EXPECT_EQ(imports, 1);
    EXPECT_TRUE(m.fluidIntervals.empty());
    ASSERT_EQ(m.fluidParticleMass.size(), 1u);
    EXPECT_DOUBLE_EQ(m.fluidParticleMass[0], 5.1e-26);
    EXPECT_DOUBLE_EQ(m.fluidParticleRezedi[0], 0.0);
    EXPECT_NE(log.text().find("Fluid Particle Mass/Rezedi Component 1: 5.10e-26 (kg)/0.00e+00 (e)"),
              std::string::npos)
        << log.text();
}

TEST_F(CallReader, MissingOrUnreadableCallFile) {
    dir.write("rezedi_nodal.conductor", "4\n");
    for (bool asFolder : {false, true}) {
        SCOPED_TRACE(asFolder ? "a folder" : "missing");
        std::filesystem::remove_all(dir.path() / "rezedi.call");
        if (asFolder) {
            std::filesystem::create_directory(dir.path() / "rezedi.call");
        }
        log.clear();
        femRezedi m(-1);
        EXPECT_TRUE(m.errorFlag);
        m.errorFlag = false;
        readCallFile(m, CallKeyHandlers{});
        EXPECT_TRUE(m.errorFlag);
        EXPECT_EQ(log.text(), "Error opening rezedi.call -1\nError opening rezedi.call -1\n");
        EXPECT_TRUE(m.timeDependentSources);
        EXPECT_EQ(m.conductorNodes, (std::unordered_set<int>{4}));
    }
}

TEST_F(CallReader, ConductorNodesTakeOneIntegerPerLine) {
    dir.write("rezedi_nodal.conductor", "3\n  7 extra\nabc\n12abc\n\n0\n");
    femRezedi& m = read("", CallKeyHandlers{});
    EXPECT_EQ(m.conductorNodes, (std::unordered_set<int>{0, 3, 7, 12}));
    EXPECT_FALSE(m.errorFlag);
}

TEST_F(CallReader, GaugeStartsFromFullWaveAndParticleSourcesForceIt) {
    CallKeyHandlers h;
    h.on("PIC_Source", [](CallLine& l) { l.model().picSource = true; });
    h.on("Fluid_Source", [](CallLine& l) { l.model().fluidSource = true; });
    h.on("LORENZ = False", [](CallLine&) { lorenzGauge = false; });
    struct Case {
        const char* name;
        bool fullWave;
        std::string text;
        bool gauge;
        bool notice;
    };
    const std::vector<Case> cases = {
        {"quasistatic start", false, "", false, false},
        {"full-wave start", true, "", true, false},
        {"PIC source turns it on", false, "Source 1 = PIC_Source\n", true, true},
        {"fluid source overrides LORENZ = False", false,
         "Source 1 = Fluid_Source\nLORENZ = False\n", true, true},
        {"already on: no notice", true, "Source 1 = PIC_Source\n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        lorenzGauge = !c.fullWave; // the reader does not keep an earlier value
        dir.write("rezedi.call", c.text);
        femRezedi m(-1);
        fullWave = c.fullWave;
        readCallFile(m, h);
        EXPECT_EQ(lorenzGauge, c.gauge);
        EXPECT_EQ(log.text().find("Using LORENZ Gauge") != std::string::npos, c.notice);
    }
}

TEST_F(CallReader, BackgroundFieldReport) {
    CallKeyHandlers h;
    h.on("PIC_Background Ex", [](CallLine& l) {
        picBackgroundOn = true;
        l.skip(3);
        l.value(picBackgroundValues[0]);
    });
    h.on("PIC_Background Bz", [](CallLine&) { picBackgroundOn = true; });
    struct Case {
        const char* name;
        std::string text;
        std::string report; // empty: no report
    };
    const std::vector<Case> cases = {
        {"no background", "", ""},
        {"files only", "PIC_Background Bz = bz.dat\n", "PIC Background Fields: Data File(s)"},
        {"a value", "PIC_Background Ex = 100\nPIC_Background Bz = bz.dat\n",
         "PIC Background Fields: 100 0 0 0 0 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetModelSwitches();
        log.clear();
        read(c.text, h);
        const std::string text = log.text();
        if (c.report.empty()) {
            EXPECT_EQ(text.find("PIC Background Fields"), std::string::npos);
        } else {
            EXPECT_NE(text.find(std::string(starLine) + "\n" + c.report + "\n" + starLine + "\n\n"),
                      std::string::npos)
                << text;
        }
    }
}

// "Material" and "Fluid Material" handlers that store their numbers unconverted.
CallKeyHandlers materialHandlers() {
    CallKeyHandlers h;
    h.on("Material", [](CallLine& l) {
        l.skip(3);
        std::vector<double> row;
        l.list(row);
        l.model().materials.push_back(row);
    });
    h.on("Fluid Material", [](CallLine& l) {
        int c = -1;
        l.read(c);
        l.skip(4);
        std::array<double, 2> row = {1e-5, 1e-6};
        l.read(row[0]);
        l.read(row[1]);
        l.model().fluidMaterials[static_cast<std::size_t>(c - 1)].push_back(row);
    });
    return h;
}

TEST_F(CallReader, MaterialReportLeavesTheLogScientific) {
    femRezedi& m =
        read("Material 1 = 2.2135e-11 1e-14 2e7 1e-16 1 1.25663706212e-6\n", materialHandlers());
    ASSERT_EQ(m.materials.size(), 1u);
    *logStream << 0.5 << std::endl;
    EXPECT_NE(log.text().find(std::string("\n") + starLine +
                              "\nMaterial Definition Intepreted 2.21e-11 1.00e-14 2.00e+07 "
                              "1.00e-16 1.00e+00 1.26e-06\n" +
                              starLine + "\n\n5.00e-01\n"),
              std::string::npos)
        << log.text();
}

TEST_F(CallReader, FluidMaterialAveragesAndTheirLimits) {
    struct Case {
        const char* name;
        std::string text;
        double thermal;
        double kinematic;
        std::vector<std::string> logHas;
    };
    const std::vector<Case> cases = {
        {"two components",
         "FluidComps = 2\n1 Fluid Material 1 = 1e-5 2e-5\n2 Fluid Material 1 = 3e-5 4e-5\n",
         3e-5,
         2e-5,
         {"Fluid Material Definition Intepreted: Component 1 1.00e-05 2.00e-05\n",
          "Fluid Material Definition Intepreted: Component 2 3.00e-05 4.00e-05\n"}},
        {"start values of a row", "1 Fluid Material 1 =\n", 1e-6, 1e-5, {}},
        {"out of range",
         "1 Fluid Material 1 = -1 20\n",
         1e-4,
         1e-4,
         {std::string(starLine) +
              "\nProblem in Thermal Averaging: 2.00e+01\nUsing default value of "
              "1.0e-04\n" +
              starLine + "\n\n",
          "Problem in Kinematic Averaging: -1.00e+00\n"}},
        {"no rows", "", 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        femRezedi& m = read(c.text, materialHandlers());
        EXPECT_DOUBLE_EQ(m.thermalAverage, c.thermal);
        EXPECT_DOUBLE_EQ(m.kinematicAverage, c.kinematic);
        for (const auto& s : c.logHas) {
            EXPECT_NE(log.text().find(s), std::string::npos) << s << "\n" << log.text();
        }
    }
}

TEST_F(CallReader, FluidScheduleDefaultsToTheStageLists) {
    CallKeyHandlers h = valueHandlers();
    h.on("FluidInter", [](CallLine& l) {
        l.skip(2);
        l.list(l.model().fluidIntervals);
    });
    h.on("FluidStep", [](CallLine& l) {
        l.skip(2);
        l.list(l.model().fluidSizes);
    });
    const std::string stages = "Intervals = 10 20\nSizes = 1e-9 1e-8\nOutput = 5 10\n";

    femRezedi& off = read(stages, h);
    EXPECT_TRUE(off.fluidIntervals.empty());

    fluidOn = true;
    femRezedi& copied = read(stages + "FluidStep = 1\n", h);
    EXPECT_EQ(copied.fluidIntervals, (std::vector<int>{10, 20}));
    EXPECT_EQ(copied.fluidSizes, (std::vector<double>{1e-9, 1e-8}));
    EXPECT_EQ(copied.fluidOutputs, (std::vector<int>{5, 10}));

    femRezedi& own = read(stages + "FluidInter = 3\n", h);
    EXPECT_EQ(own.fluidIntervals, (std::vector<int>{3}));
    EXPECT_TRUE(own.fluidSizes.empty());
    EXPECT_TRUE(own.fluidOutputs.empty());
}

TEST_F(CallReader, ComponentTablesAreSizedBeforeTheFirstLine) {
    std::size_t seen = 0;
    CallKeyHandlers h;
    h.on("Intervals", [&seen](CallLine& l) { seen = l.model().fluidBodies.size(); });
    femRezedi& m = read("FluidComps = 3\nIntervals = 1\n", h);
    EXPECT_EQ(seen, 3u);
    for (std::size_t n : {m.fluidMaterials.size(), m.temperatureBoundaryKinds.size(),
                          m.temperatureBoundaryTables.size(), m.densityBoundaryKinds.size(),
                          m.densityBoundaryTables.size(), m.velocityBoundaryKindsX.size(),
                          m.velocityBoundaryKindsZ.size(), m.velocityBoundaryTablesY.size(),
                          m.velocityBoundaryIndexX.size(), m.velocityNodeIndexZ.size(),
                          m.fluidParticleMass.size(), m.fluidParticleRezedi.size()}) {
        EXPECT_EQ(n, 3u);
    }
    EXPECT_EQ(m.fluidInitialValues.size(), 6u);
}

TEST_F(CallReader, KeyWithoutHandlerIsNamedInTheLog) {
    femRezedi& m = read("Intervals = 5\n", CallKeyHandlers{});
    EXPECT_FALSE(m.errorFlag);
    EXPECT_TRUE(m.intervals.empty());
    EXPECT_NE(log.text().find("rezedi.call line 1: no reader for the key 'Intervals'"),
              std::string::npos);
}

TEST(CallKeyHandlersTable, RejectsUnknownAndDoubleKeys) {
    CallKeyHandlers h;
    EXPECT_THROW(h.on("Intervalz", [](CallLine&) {}), std::logic_error);
    h.on("Intervals", [](CallLine&) {});
    EXPECT_THROW(h.on("Intervals", [](CallLine&) {}), std::logic_error);
    h.atEnd(CallEndStep::FieldImport, [](femRezedi&) {});
    EXPECT_THROW(h.atEnd(CallEndStep::FieldImport, [](femRezedi&) {}), std::logic_error);
    EXPECT_NO_THROW(standardCallKeyHandlers());
}

TEST(CallKeyTable, HasEveryGroupInOrderWithTheFiveGuards) {
    const auto& keys = callKeys();
    EXPECT_EQ(keys.front().text, "PIC_Thermionic_Surface");
    EXPECT_EQ(keys.back().text, "LORENZ = False");
    int group = 1;
    int guarded = 0;
    for (const auto& k : keys) {
        EXPECT_TRUE(k.group == group || k.group == group + 1) << k.text;
        group = k.group;
        guarded += k.unless.empty() ? 0 : 1;
        EXPECT_EQ(callKeyIndex(k.text), static_cast<std::size_t>(&k - keys.data())) << k.text;
    }
    EXPECT_EQ(group, 18);
    EXPECT_EQ(guarded, 5);
}

} // namespace
