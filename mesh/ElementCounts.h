#pragma once
// Node counts of the element and face types; an element list is its node indices followed by
// its volume (or boundary) number minus one, so its length minus one tells the type.

namespace kirvo {

inline constexpr int TriangleNodeCount = 3;
inline constexpr int QuadNodeCount = 4;
inline constexpr int TetNodeCount = 4;
inline constexpr int PyramidNodeCount = 5;
inline constexpr int WedgeNodeCount = 6;
inline constexpr int HexNodeCount = 8;

// Type codes of the mesh and result files.
inline constexpr int TriangleTypeCode = 303;
inline constexpr int QuadTypeCode = 404;
inline constexpr int TetTypeCode = 504;
inline constexpr int WedgeTypeCode = 706;
inline constexpr int HexTypeCode = 808;

} // namespace kirvo
