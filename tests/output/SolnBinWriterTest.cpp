// The HDF5 results file read back through the library, as any reader without this program
// would see it.
#include "output/SolnBinWriter.h"

#include "tests/harness/TestSupport.h"

#include <H5Cpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kirvo::test {
namespace {

// Node numbers go up in twos, so a writer that stored the list position instead would be noticed.
// Record 2 with a potential of 10 has node 4, potential 12 and arcNode 0.
std::vector<NodeSolutionRecord> records(int n, double potential) {
    std::vector<NodeSolutionRecord> list;
    for (int i = 0; i < n; ++i) {
        NodeSolutionRecord r;
        r.node = 2 * i;
        r.x = 0.1 * i;
        r.y = 0.2 * i;
        r.z = 0.3 * i;
        r.potential = potential + i;
        r.ex = 1, r.ey = 2, r.ez = 3;
        r.bx = 99, r.by = 99, r.bz = 99; // never stored
        r.jx = 4, r.jy = 5, r.jz = 6;
        r.sigma = 7;
        r.arcNode = i % 2;
        r.energyDensity = 8;
        r.chargeDensity = 9;
        list.push_back(r);
    }
    return list;
}

// Expects a flat, one-dimensional set stored as native doubles; the extent array has room for just
// that one dimension.
std::vector<double> readSet(const H5::H5File& file, const std::string& name) {
    H5::DataSet set = file.openDataSet(name);
    H5::DataSpace space = set.getSpace();
    EXPECT_EQ(space.getSimpleExtentNdims(), 1);
    hsize_t extent[1] = {0};
    space.getSimpleExtentDims(extent);
    EXPECT_EQ(set.getDataType(), H5::PredType::NATIVE_DOUBLE);
    std::vector<double> data(extent[0]);
    set.read(data.data(), H5::PredType::NATIVE_DOUBLE);
    return data;
}

TEST(SolnBinWriterTest, DatasetPerOutputTimeAndCloseTimesStayDistinct) {
    ScopedWorkDir dir;
    ScopedLogCapture log;
    {
        // The inner block ends the writer's life before the file is opened again for reading.
        SolnBinWriter writer(true);
        EXPECT_EQ(writer.fileName(), "femREZEDI_results.h5");
        writer.Open();
        writer.WriteStep(0.00025, false, records(3, 10.0));
        writer.WriteStep(1.5, true, records(2, 20.0));
        // 0.1 microseconds apart: both print as 0.000000 with six decimals.
        writer.WriteStep(0.0, false, records(1, 30.0));
        writer.WriteStep(1e-7, false, records(1, 40.0));
        writer.WriteStep(2e-7, false, records(1, 50.0));
        EXPECT_FALSE(writer.failed());
    }
    H5::H5File file("femREZEDI_results.h5", H5F_ACC_RDONLY);
    // One dataset for each of the five steps, so steps whose times print alike have not replaced
    // one another.
    ASSERT_EQ(file.getNumObjs(), 5u);
    const std::vector<double> first = readSet(file, "TimeStep_0.000250");
    // Each node takes 15 consecutive values, so value k of record i is at 15 * i + k.
    ASSERT_EQ(first.size(), 15u * 3u);
    // Record 2: node, position, potential, the e and j vectors, sigma, arcNode, energy density and
    // charge density. The b values of 99 do not appear.
    const double expect[15] = {4, 0.2, 0.4, 0.6, 12, 1, 2, 3, 4, 5, 6, 7, 0, 8, 9};
    for (int k = 0; k < 15; ++k) {
        EXPECT_DOUBLE_EQ(first[15 * 2 + k], expect[k]) << "element " << k;
    }
    // Value 12 is arcNode, which is 1 for odd records; record 2 above could only show the 0.
    EXPECT_EQ(first[15 * 1 + 12], 1.0);
    EXPECT_EQ(readSet(file, "TimeStep_1.500000").size(), 30u);
    // Index 4 is the potential of the first record, which differs from step to step and so tells
    // which one a dataset holds. Steps with the same printed time get _1 and _2 in writing order.
    EXPECT_EQ(readSet(file, "TimeStep_0.000000")[4], 30.0);
    EXPECT_EQ(readSet(file, "TimeStep_0.000000_1")[4], 40.0);
    EXPECT_EQ(readSet(file, "TimeStep_0.000000_2")[4], 50.0);
    EXPECT_NE(log.text().find("stored as TimeStep_0.000000_1"), std::string::npos) << log.text();
}

TEST(SolnBinWriterTest, UnopenedWriterTouchesNoFile) {
    ScopedWorkDir dir;
    {
        SolnBinWriter writer(true);
        // Without Open() a step is dropped quietly: no file appears and it does not count as a
        // failure.
        writer.WriteStep(1.0, false, records(2, 0.0));
        EXPECT_FALSE(writer.failed());
    }
    EXPECT_FALSE(std::filesystem::exists("femREZEDI_results.h5"));
}

TEST(SolnBinWriterTest, LibraryFailureIsReportedNotThrown) {
    ScopedWorkDir dir;
    ScopedLogCapture log;
    // A folder of the same name blocks the file, which makes the library fail inside Open().
    std::filesystem::create_directory("femREZEDI_results.h5"); // the file cannot be created
    SolnBinWriter writer(true);
    EXPECT_NO_THROW(writer.Open());
    EXPECT_TRUE(writer.failed());
    EXPECT_NE(writer.failure().find("femREZEDI_results.h5"), std::string::npos);
    // The same message must be kept in failure() and written to the log.
    EXPECT_NE(log.text().find(writer.failure()), std::string::npos);
    // After a failed Open() the caller can go on writing steps without handling exceptions.
    EXPECT_NO_THROW(writer.WriteStep(1.0, false, records(2, 0.0)));
}

} // namespace
} // namespace kirvo::test
