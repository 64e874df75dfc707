#pragma once
// Wake of a vehicle drifting through a plasma: the fraction of an ambient Maxwellian that can
// reach a point, from ray tests against the surface mesh. Kernels: no MPI, no files.
#include "surface/SurfaceRezediBase.h"

#include <array>
#include <functional>
#include <vector>

namespace kirvo {

using Point3 = std::array<double, 3>;
using Triangle3 = std::array<Point3, 3>;

// The twelve triangles on the faces of the axis-aligned box around the nodes (none for no
// nodes).
std::vector<Triangle3> BoundingBoxTriangles(const std::vector<Point3>& nodes);

// 1 when the ray from p along 10000 u meets no surface triangle (the first three nodes of each
// element, 1-based into nodes), else 0. Only a ray that meets the bounding box is tested
// against the elements; hits within 1e-10 of p do not count.
double RayVisible(const Point3& p, const Point3& u, const std::vector<Triangle3>& box,
                  const std::vector<Point3>& nodes,
                  const std::vector<std::array<int, 3>>& elements);

// The visible fraction of environment k's Maxwellian at p, drifting with the object's
// globalVelocity, in [0, 1]; exactly 1 when the wake is off or k's wake digit is 0.
// `visible` answers RayVisible for a point and direction.
double WakeFactor(const SurfaceRezediBase& surface, const Point3& p, int k,
                  const std::function<double(const Point3&, const Point3&)>& visible);

} // namespace kirvo
