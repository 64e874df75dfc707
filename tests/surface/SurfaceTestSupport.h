#pragma once
// A surface object over a fixture mesh for the tests: its own tables, one material per
// element (dielectric or conductor), and a share over the processes of comm.
#include "numerics/NumericsState.h"
#include "run/RunState.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"
#include "tests/fixtures/SurfaceFixtures.h"
#include "tests/numerics/NumericsTestSupport.h"

#include <mpi.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace kirvo::test {

inline SurfaceMaterial conductorMaterial() {
    SurfaceMaterial m;
    m.name = "metal";
    m.conductor = true;
    return m;
}

inline SurfaceMaterial dielectricMaterial(double permittivity = 3.0, double thickness = 1e-4,
                                          double resistivity = 1e12) {
    SurfaceMaterial m;
    m.name = "kapton";
    m.dielectricConstant = permittivity;
    m.thickness = thickness;
    m.surfaceResistivity = resistivity;
    return m;
}

// Tables and object. comm: the processes that build (MPI_COMM_NULL on the others, which then
// hold no object). matrix: the processes of the inversion, a prefix of comm.
class SurfaceCase {
public:
    SurfaceCase(const SurfaceMesh& mesh, std::vector<SurfaceMaterial> materialList,
                std::vector<int> materialOfElement, MPI_Comm comm = femComm, int matrixMembers = -1)
        : nodes(mesh.nodes), elements(mesh.elements), materials(materialList.begin(), materialList.end()),
          savedMatrixComm_(matrixComm), savedMatrixCount_(matrixProcessCount) {
        for (int k : materialOfElement) {
            materialPointers.push_back(&materials[static_cast<std::size_t>(k)]);
        }
        records.resize(elements.size());
        if (comm == MPI_COMM_NULL) {
            matrixComm = MPI_COMM_NULL;
            return;
        }
        int size = 1;
        MPI_Comm_size(comm, &size);
        const int members = matrixMembers < 0 ? size : std::min(matrixMembers, size);
        int rank = 0;
        MPI_Comm_rank(comm, &rank);
        MPI_Comm_split(comm, rank < members ? 0 : MPI_UNDEFINED, rank, &matrixComm_);
        matrixComm = matrixComm_;
        matrixProcessCount = members;
        const int savedCount = surfaceModelCount;
        surfaceModelCount = 0;
        object = std::make_unique<SurfacePotentials>(nodes, elements, materialPointers, records);
        surfaceModelCount = savedCount;
        const int h = static_cast<int>(elements.size());
        auto& share = object->share;
        share.hostComm = comm;
        share.hostSize = size;
        share.rowCount = h;
        share.sharedLength = h;
        share.CreateSurfMatrixShare();
        MPI_Barrier(comm);
        share.AttachSurfMatrixShare();
        MPI_Barrier(comm);
        share.PartitionOwners(false);
        share.PartitionOwnersSurf();
    }
    ~SurfaceCase() {
        object.reset();
        matrixComm = savedMatrixComm_;
        matrixProcessCount = savedMatrixCount_;
        if (matrixComm_ != MPI_COMM_NULL) {
            MPI_Comm_free(&matrixComm_);
        }
        removeShareSegments();
    }
    SurfaceCase(const SurfaceCase&) = delete;
    SurfaceCase& operator=(const SurfaceCase&) = delete;

    SurfaceNodeTable nodes;
    SurfaceElementTable elements;
    std::deque<SurfaceMaterial> materials;
    std::vector<SurfaceMaterial*> materialPointers;
    std::vector<SurfaceElementRecord> records;
    std::unique_ptr<SurfacePotentials> object;

private:
    MPI_Comm matrixComm_ = MPI_COMM_NULL;
    MPI_Comm savedMatrixComm_;
    int savedMatrixCount_;
};

// Every element of one material.
inline std::vector<int> allOf(std::size_t count, int material = 0) {
    return std::vector<int>(count, material);
}

// Restores the switches the surface tests change.
class SurfaceSwitches {
public:
    // Separate chassis unless a test joins them.
    SurfaceSwitches()
        : order_(nearestNeighborOrder), fem_(femSurfaceCharging), shared_(sharedSurfaceMatrix) {
        sharedSurfaceMatrix = false;
    }
    ~SurfaceSwitches() {
        nearestNeighborOrder = order_;
        femSurfaceCharging = fem_;
        sharedSurfaceMatrix = shared_;
        resetSurfaceState();
    }
    SurfaceSwitches(const SurfaceSwitches&) = delete;
    SurfaceSwitches& operator=(const SurfaceSwitches&) = delete;

private:
    int order_;
    bool fem_;
    bool shared_;
};

} // namespace kirvo::test
