// Sun cosines of the surface elements for the current illumination period, with shading rays.
#include "numerics/CommHelpers.h"
#include "run/RunState.h"
#include "surface/SurfaceGeometry.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"

#include <mpi.h>

namespace kirvo {

namespace {

// Serves twice: as the intensity below which a whole period counts as dark, and as the value
// stored for unlit elements. Lit cosines are zero or negative, so the sign tells the two apart.
constexpr double darkValue = 1e-6;
constexpr double shadingRayLength = 10000.0;

} // namespace

// Collective over the host communicator: every process must call it, and each ends up with the
// full set of values. A period index out of range throws from the at() calls.
void SurfacePotentials::DetermineIllum() {
    MPI_Comm comm = share.hostComm;
    detail::barrierOn(comm);
    const int h = static_cast<int>(elementMaterials.size());
    const int processes = share.hostSize > 0 ? share.hostSize : 1;
    const int me = hostRankIndex();
    const auto p = static_cast<std::size_t>(illumination.period);
    const Point3 sun{illumination.sunX.at(p), illumination.sunY.at(p), illumination.sunZ.at(p)};
    const bool dark = illumination.periodIntensity.at(p) < darkValue;

    std::vector<std::vector<Vec>> triangles;
    if (shadingOn && !dark) {
        triangles.reserve(static_cast<std::size_t>(h));
        for (int j = 0; j < h; ++j) {
            const surface::Triangle t = surface::vertices(nodes, elements[static_cast<std::size_t>(j)]);
            triangles.push_back({surface::toVec(t[0]), surface::toVec(t[1]), surface::toVec(t[2])});
        }
    }
    // Owned values; the others stay 0 so one sum over the processes gives every value.
    std::vector<double> values(static_cast<std::size_t>(h), 0.0);
    // Elements are dealt out in turn: with 4 processes and 10 elements, process 1 takes 1, 5 and
    // 9. No index has two owners, which the later sum relies on.
    for (int i = me; i < h; i += processes) {
        auto& record = elementRecords.at(static_cast<std::size_t>(i));
        double c = record.normal[0] * sun[0] + record.normal[1] * sun[1] + record.normal[2] * sun[2];
        // The sun vector points along the light's travel, so normal (0,0,1) with sun (0,0,-1)
        // gives -1, fully lit.
        if (c > 0.0 || dark) {
            c = darkValue;
        }
        // In a dark period c equals darkValue and fails this strict test, so the triangle list,
        // left empty then, is not indexed.
        if (c < darkValue && shadingOn) {
            const Point3 origin =
                surface::centroid(surface::vertices(nodes, elements[static_cast<std::size_t>(i)]));
            const Vec from = surface::toVec(origin);
            // Minus the sun vector leads from the centroid back towards the sun.
            const Vec to{origin[0] - shadingRayLength * sun[0], origin[1] - shadingRayLength * sun[1],
                         origin[2] - shadingRayLength * sun[2]};
            Vec hit;
            for (int j = 0; j < h; ++j) {
                if (j != i && RayTriangleIntersect(from, to, triangles[static_cast<std::size_t>(j)], hit)) {
                    c = darkValue;
                    break;
                }
            }
        }
        values[static_cast<std::size_t>(i)] = c;
    }
    if (comm != MPI_COMM_NULL && detail::commSize(comm) > 1) {
        MPI_Allreduce(MPI_IN_PLACE, values.data(), h, MPI_DOUBLE, MPI_SUM, comm);
    }
    for (int i = 0; i < h; ++i) {
        elementRecords[static_cast<std::size_t>(i)].illumination = values[static_cast<std::size_t>(i)];
    }
    detail::barrierOn(comm);
}

} // namespace kirvo
