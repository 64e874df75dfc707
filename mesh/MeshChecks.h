#pragma once
// Checks of the volume mesh that the field solver needs before it assembles anything: at
// least one volume element, and every element with a positive volume and a positive Jacobian
// determinant wherever its integrals are evaluated (a negative determinant flips the sign of
// the gradient integrals, a zero one leaves the element without stiffness).
namespace kirvo {

class femRezedi;

// Runs after the element tables are built (femRezedi::NodeNeighbors). Reports every element
// that fails on the log, naming its position and nodes, and sets the model's error flag; true
// when the mesh passed. A mesh that could not be read (error flag already set) and holds no
// element is not reported again.
bool CheckVolumeElements(femRezedi& model);

} // namespace kirvo
