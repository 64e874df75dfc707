#pragma once
// Ties one boundary face to the volume element it bounds.

namespace kirvo {

class femRezedi;

// Finds the element among those of the face's first node that has a face holding all three
// nodes of boundary face `face`; on success stores it in faceElement[face] and the unit normal
// into it in faceNormals[face] and returns true. Both vectors must hold an entry for the face;
// on false they keep what they held.
bool MatchBoundaryFace(femRezedi& model, int face);

} // namespace kirvo
