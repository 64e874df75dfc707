#pragma once
// ElmerPost headers of the volume-mesh result files: the field, radiation, particle and flux
// headers, written from the mesh files at set-up, and the header of the final field file,
// written from the mesh in memory. Only the root writes; the other processes return at once.
#include <ostream>
#include <vector>

#include "output/ResultLayout.h"

namespace kirvo {

class FEMStepperBase;

// One element or face of a header: its 0-based node numbers and its volume or boundary number
// as the mesh file gives it.
struct HeaderElement {
    std::vector<int> nodes;
    int group;
};

// The element group of a header written from the mesh files, by type.
struct HeaderMeshLists {
    std::vector<HeaderElement> hexahedra;
    std::vector<HeaderElement> wedges;
    std::vector<HeaderElement> tetrahedra;
    std::vector<HeaderElement> quadrilaterals;
    std::vector<HeaderElement> triangles;
    std::size_t size() const;
};

// Reads rezedi.bnd and then rezedi.elmt from the working directory. A file that does not open
// is logged and gives no entries; a line whose type code is recognised but whose numbers are
// incomplete, not integers or outside the node table (nodeCount nodes) is logged and skipped.
HeaderMeshLists readHeaderMeshLists(std::size_t nodeCount);

// The declarations of the four headers.
std::vector<Declaration> femDeclarations(bool withMagneticField);
std::vector<Declaration> radDeclarations();
std::vector<Declaration> picDeclarations(std::size_t densityRows, bool averageSource);
std::vector<Declaration> fluxDeclarations(int entryCount);

// A whole header written from the mesh lists.
void writeHeader(std::ostream& os, const std::vector<std::vector<double>>& nodes,
                 const HeaderMeshLists& lists, long long stepCount,
                 const std::vector<Declaration>& declarations);

// femREZEDI_results.dat and, for a radiation-coupled model, radREZEDI_results.dat.
void writeElmerFem(FEMStepperBase& stepper, long long stepCount);
// picREZEDI_results.dat.
void writeElmerPic(FEMStepperBase& stepper, long long stepCount);
// fluxREZEDI<m + 1>_results.dat, m = 0, 1 or 2.
void writeElmerEBin(FEMStepperBase& stepper, long long stepCount, int m);
// The header of femREZEDI_results_final.dat from the model's elements (the adapted mesh) on
// the FEM result stream; volume elements only.
void appendElmerFem(FEMStepperBase& stepper, long long stepCount);

} // namespace kirvo
