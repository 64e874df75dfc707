// The layered mesh written back to rezedi.elmt and rezedi.pts by the root, and the mesh tables
// of every process rebuilt from them.
#include <mpi.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "mesh/MeshSupport.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "numerics/CommHelpers.h"
#include "numerics/SharedTypes.h"
#include "run/RunState.h"

namespace kirvo {
namespace {

int rankIn(MPI_Comm comm) {
    int rank = 0;
    if (comm != MPI_COMM_NULL) {
        MPI_Comm_rank(comm, &rank);
    }
    return rank;
}

// Whether ok holds on every process of comm, known to all of them. Point-to-point to rank 0
// and a broadcast back, in keeping with the exchanges of the numerics (no reductions).
bool everyProcess(MPI_Comm comm, bool ok) {
    const int size = detail::commSize(comm);
    if (size <= 1) {
        return ok;
    }
    int flag = ok ? 1 : 0;
    if (rankIn(comm) == 0) {
        for (int q = 1; q < size; ++q) {
            int other = 0;
            MPI_Recv(&other, 1, MPI_INT, q, 0, comm, MPI_STATUS_IGNORE);
            flag = flag != 0 && other != 0 ? 1 : 0;
        }
    } else {
        MPI_Send(&flag, 1, MPI_INT, 0, 0, comm);
    }
    MPI_Bcast(&flag, 1, MPI_INT, 0, comm);
    return flag != 0;
}

void appendElementLine(std::string& out, int number, const std::vector<int>& list) {
    const char* code = list.size() == 9 ? " 808 " : list.size() == 7 ? " 706 " : " 504 ";
    out += "  ";
    out += std::to_string(number);
    out += ' ';
    out += std::to_string(list.back() + 1);
    out += code;
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += std::to_string(list[i] + 1);
    }
    out += '\n';
}

void appendNodeLine(std::string& out, int number, const std::vector<double>& x) {
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%10d -1    %.6e    %.6e    %.6e\n", number,
                                x[0], x[1], x[2]);
    out.append(line, static_cast<std::size_t>(n));
}

// Writes text to name through a temporary file that replaces it only when complete; false
// after logging why, with name left as it was.
bool writeTemporary(const std::string& name, const std::string& text, std::string& temporary) {
    temporary = name + ".tmp";
    std::ofstream out(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) {
        *logStream << "Error opening " << temporary << " for writing (Adapt)" << std::endl;
        return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out || !meshdetail::syncToDisk(temporary)) {
        *logStream << "Error writing " << temporary << " (Adapt)" << std::endl;
        std::error_code ec;
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

// With adaptive meshing, later runs start again from the copies of the mesh as first read;
// replacing the live files without both copies complete on disk would make the next run adapt
// the adapted mesh.
bool origCopiesComplete(const femRezedi& m) {
    if (!adaptMesh) {
        return true;
    }
    const struct {
        const char* copy;
        const char* live;
        bool fromCopy;
    } files[] = {{"rezedi_orig.pts", "rezedi.pts", m.readOrigNodes},
                 {"rezedi_orig.elmt", "rezedi.elmt", m.readOrigElements}};
    for (const auto& f : files) {
        std::string problem;
        if (!meshdetail::origCopyComplete(f.copy, f.live, f.fromCopy, problem)) {
            *logStream << "rezedi.pts and rezedi.elmt are not rewritten (Adapt): " << problem
                       << "; the mesh as first read must be kept in rezedi_orig.pts and "
                       << "rezedi_orig.elmt first" << std::endl;
            return false;
        }
    }
    return true;
}

// The root's part: both files complete under temporary names before either replaces the
// live one, so a failure leaves the old mesh whole.
bool writeMeshFiles(const femRezedi& m) {
    if (!origCopiesComplete(m)) {
        return false;
    }
    std::string elements;
    int number = 0;
    for (const auto& list : m.elements) {
        ++number;
        if (list.size() == 9 || list.size() == 7 || list.size() == 5) {
            appendElementLine(elements, number, list);
        }
    }
    std::string nodes;
    nodes.reserve(m.nodes.size() * 60);
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        appendNodeLine(nodes, static_cast<int>(i + 1), m.nodes[i]);
    }
    std::string elementTemporary;
    std::string nodeTemporary;
    if (!writeTemporary("rezedi.elmt", elements, elementTemporary)) {
        return false;
    }
    std::error_code ec;
    if (!writeTemporary("rezedi.pts", nodes, nodeTemporary)) {
        std::filesystem::remove(elementTemporary, ec);
        return false;
    }
    std::filesystem::rename(elementTemporary, "rezedi.elmt", ec);
    if (ec) {
        *logStream << "Error replacing rezedi.elmt (Adapt): " << ec.message() << std::endl;
        std::filesystem::remove(elementTemporary, ec);
        std::filesystem::remove(nodeTemporary, ec);
        return false;
    }
    std::filesystem::rename(nodeTemporary, "rezedi.pts", ec);
    if (ec) {
        *logStream << "Error replacing rezedi.pts (Adapt): " << ec.message()
                   << "; rezedi.elmt already holds the new elements" << std::endl;
        std::filesystem::remove(nodeTemporary, ec);
        return false;
    }
    return true;
}

} // namespace

bool femRezedi::WriteLayeredMesh(const std::vector<int>& changed, const std::vector<int>& added,
                                 bool relinkFaces) {
    const MPI_Comm comm = femComm;
    const int rank = rankIn(comm);

    detail::barrierOn(comm);
    bool written = true;
    if (rank == 0) {
        written = writeMeshFiles(*this);
    }
    written = detail::rootSucceeded(comm, written);
    detail::barrierOn(comm);
    if (!written) {
        *logStream << "The layered mesh could not be written to rezedi.elmt and rezedi.pts"
                   << std::endl;
        return false;
    }

    // The file must give back what was written; anything else (a file replaced or unreadable
    // on this process's host) would leave the processes with different meshes.
    std::vector<std::vector<int>> writtenElements;
    writtenElements.reserve(elements.size());
    for (const auto& list : elements) {
        if (list.size() == 9 || list.size() == 7 || list.size() == 5) {
            writtenElements.push_back(list);
        }
    }
    const bool earlierError = errorFlag;
    errorFlag = false;
    fillElementsAdapt();
    bool readBack = !errorFlag && elements == writtenElements;
    errorFlag = errorFlag || earlierError;
    if (!readBack) {
        *logStream << "rezedi.elmt read back does not hold the elements written (Adapt)"
                   << std::endl;
    }
    if (!everyProcess(comm, readBack)) {
        *logStream << "The layered mesh could not be read back on every process" << std::endl;
        return false;
    }
    if (relinkFaces) {
        RelinkBoundaryFaces();
    }
    RebuildTopology(changed, added);
    detail::barrierOn(comm);

    share.rowCount = static_cast<int>(nodes.size());
    share.sharedLength = static_cast<int>(nodes.size());
    share.secondBlockCount = static_cast<int>(elements.size());
    share.PartitionOwners(false);
    bool roomForNodes = true;
    if (worldSize > 1 && comm != MPI_COMM_NULL && worldRank == rootRank &&
        share.sharedValues != nullptr) {
        try {
            share.sharedValues->resize(nodes.size(), 0.0);
        } catch (const std::exception& e) {
            *logStream << "Shared memory segment " << share.segmentName << " has no room for "
                       << nodes.size() << " node values: " << e.what() << std::endl;
            roomForNodes = false;
        }
    }
    return detail::rootSucceeded(comm, roomForNodes);
}

} // namespace kirvo
