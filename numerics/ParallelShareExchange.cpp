// Reductions and vector moves through the share's exchange vector, ordered by barriers alone.
#include "run/FatalRunError.h"
#include "numerics/ParallelShare.h"
#include "run/RunState.h"

#include <algorithm>
#include <cstddef>
#include <sstream>

namespace kirvo {

// Combines or moves values between the processes of one host by writing slots of the shared
// exchange vector before a barrier and reading them after it. The Node methods and FetchOwnedValue
// place two barriers themselves, so all processes of the host must call them in the same order.
// PublishOwned and the root-side gather and add methods place none here, so the caller has to put
// a barrier between publishing and reading. requireSlots checks the room before slots are touched;
// it lets a single process pass without a vector, which is why those barrier-free methods test for
// null again.
void ParallelShare::requireSlots(std::size_t count, const char* operation, bool collective) const {
    if (sharedValues == nullptr) {
        if (hostSize <= 1) {
            return; // one process: nothing is exchanged
        }
        std::ostringstream msg;
        msg << "ParallelShare::" << operation << ": " << hostSize
            << " processes share the host but the share has no exchange vector";
        stopRunWith(msg.str(), collective);
    }
    if (count > sharedValues->size()) {
        std::ostringstream msg;
        msg << "ParallelShare::" << operation << " needs " << count
            << " exchange slots but the shared vector holds " << sharedValues->size()
            << " (segment " << (sharedInts != nullptr ? segmentName : std::string("str_fmm_mem"))
            << ")";
        stopRunWith(msg.str(), collective);
    }
}

// Slot s carries the value of process s, and process 0 folds slots 1, 2 and so on into its own
// value, in that order whatever the order of arrival. Only process 0 gets the result: with 2, 5
// and 1 on three processes, NodeSum leaves 8, 5 and 1.
template <class Fold> void ParallelShare::reduce(double& value, const char* operation, Fold fold) {
    const std::size_t size = static_cast<std::size_t>(hostSize > 0 ? hostSize : 1);
    if (hostSize > 1) {
        requireSlots(size, operation, true);
    }
    // Keeps the writes below from overtaking a process that is still reading slots of the previous
    // call.
    barrier();
    const int me = ownIndex();
    if (hostSize > 1 && me != 0) {
        (*sharedValues)[static_cast<std::size_t>(me)] = value;
    }
    barrier();
    if (hostSize > 1 && me == 0) {
        for (std::size_t s = 1; s < size; ++s) {
            fold(value, (*sharedValues)[s]);
        }
    }
}

void ParallelShare::NodeSum(double& value) {
    reduce(value, "NodeSum", [](double& v, double slot) { v += slot; });
}

// Comparisons with a value that is not a number are false, so such a slot never replaces the
// value and such a value is never replaced.
void ParallelShare::NodeMax(double& value) {
    reduce(value, "NodeMax", [](double& v, double slot) {
        if (slot > v) {
            v = slot;
        }
    });
}

void ParallelShare::NodeMin(double& value) {
    reduce(value, "NodeMin", [](double& v, double slot) {
        if (v > slot) {
            v = slot;
        }
    });
}

void ParallelShare::NodeBroadcastDouble(double& value) {
    if (hostSize > 1) {
        requireSlots(1, "NodeBroadcastDouble", true);
    }
    barrier();
    const int me = ownIndex();
    if (hostSize > 1 && me == 0) {
        (*sharedValues)[0] = value;
    }
    barrier();
    if (hostSize > 1 && me != 0) {
        value = (*sharedValues)[0];
    }
}

void ParallelShare::NodeBroadcastInt(int& value) {
    // The int travels through its own shared vector, which requireSlots does not look at, so it is
    // checked here.
    if (hostSize > 1 && (sharedInts == nullptr || sharedInts->empty())) {
        stopRunWith("ParallelShare::NodeBroadcastInt: the share has no exchange int", true);
    }
    barrier();
    const int me = ownIndex();
    if (hostSize > 1 && me == 0) {
        (*sharedInts)[0] = value;
    }
    barrier();
    if (hostSize > 1 && me != 0) {
        value = (*sharedInts)[0];
    }
}

// The values must have the same length on all processes: each receiver copies as many slots as its
// own vector holds and does not resize it.
void ParallelShare::NodeCopyVector(std::vector<double>& values, int source) {
    if (hostSize > 1) {
        requireSlots(values.size(), "NodeCopyVector", true);
    }
    barrier();
    const int me = ownIndex();
    if (hostSize > 1 && me == source) {
        std::copy(values.begin(), values.end(), sharedValues->begin());
    }
    barrier();
    if (hostSize > 1 && me != source) {
        std::copy(sharedValues->begin(),
                  sharedValues->begin() + static_cast<std::ptrdiff_t>(values.size()),
                  values.begin());
    }
}

// Brings the value of a row from its owner to process 0; the other processes keep what they had.
// All processes must pass the same row, since each works out from it alone whether it writes,
// reads or only waits.
void ParallelShare::FetchOwnedValue(double& value, int row) {
    if (hostSize > 1) {
        requireSlots(1, "FetchOwnedValue", true);
    }
    const int me = ownIndex();
    // A row outside the partition counts as the root's: nothing moves.
    int owner = 0;
    bool mine = me == 0;
    if (row >= 0 && row < rowCount) {
        const auto it = rowOwner.find(row);
        if (it != rowOwner.end()) {
            mine = it->second == me;
            // On a process that does not own the row, -1 says that the value lies elsewhere;
            // process 0 reads the slot only then.
            owner = mine ? me : -1;
        }
    }
    barrier();
    if (hostSize > 1 && mine && me != 0) {
        (*sharedValues)[0] = value;
    }
    barrier();
    if (hostSize > 1 && me == 0 && owner == -1) {
        value = (*sharedValues)[0];
    }
}

// Each process writes just the slots of its own items, so no two writes meet if the items have one
// owner each. The kind picks the list and the slots: 0 the rows, 1 the second block from slot 0, 3
// the second block behind the first, any other value the first block.
void ParallelShare::PublishOwned(const std::vector<double>& values, int kind) {
    const std::vector<int>* items = &ownedFirstBlock;
    std::size_t offset = 0;
    std::size_t range = static_cast<std::size_t>(std::max(firstBlockCount, 0));
    if (kind == 0) {
        items = &ownedRows;
        range = static_cast<std::size_t>(std::max(rowCount, 0));
    } else if (kind == 1) {
        items = &ownedSecondBlock;
        range = static_cast<std::size_t>(std::max(secondBlockCount, 0));
    } else if (kind == 3) {
        items = &ownedSecondBlock;
        // With a first block of 4 and a second of 3, item 2 goes to slot 6 and 7 slots are
        // required.
        offset = static_cast<std::size_t>(std::max(firstBlockCount, 0));
        range = offset + static_cast<std::size_t>(std::max(secondBlockCount, 0));
    }
    // The range is the same on every process, so all of them pass or stop together.
    requireSlots(range, "PublishOwned", true);
    if (sharedValues == nullptr) {
        return;
    }
    const bool root = ownIndex() == 0;
    for (int item : *items) {
        const std::size_t slot = offset + static_cast<std::size_t>(item);
        (*sharedValues)[slot] = root ? 0.0 : values.at(slot);
    }
}

// Replaces the root's entries by the published ones, except in the rows it owns: there its slots
// hold the 0 written by PublishOwned, not the value.
void ParallelShare::GatherOwnedValues(std::vector<double>& values) {
    if (!isHostRoot()) {
        return;
    }
    // Only the host root gets this far, so the stop is not a collective one.
    requireSlots(values.size(), "GatherOwnedValues", false);
    if (sharedValues == nullptr) {
        return;
    }
    const int me = ownIndex();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto it = rowOwner.find(static_cast<int>(i));
        if (it == rowOwner.end() || it->second != me) {
            values[i] = (*sharedValues)[i];
        }
    }
}

void ParallelShare::AddSharedVector(std::vector<double>& values) {
    if (!isHostRoot()) {
        return;
    }
    requireSlots(values.size(), "AddSharedVector", false);
    if (sharedValues == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] += (*sharedValues)[i];
    }
}

void ParallelShare::AddSharedSlice(std::vector<double>& values, bool offset) {
    if (!isHostRoot()) {
        return;
    }
    // The offset must match the kind published: true reads what kind 3 wrote, false what kind 1
    // wrote. With blocks of 4 and 3 these are slots 4 to 6 and slots 0 to 2.
    const std::size_t start = offset ? static_cast<std::size_t>(std::max(firstBlockCount, 0)) : 0;
    const std::size_t end = start + static_cast<std::size_t>(std::max(secondBlockCount, 0));
    requireSlots(end, "AddSharedSlice", false);
    if (sharedValues == nullptr) {
        return;
    }
    for (std::size_t i = start; i < end; ++i) {
        values.at(i) += (*sharedValues)[i];
    }
}

// Counterpart of PublishOwned for the first block; entries of values behind that block stay as
// they are.
void ParallelShare::AddSharedPrefix(std::vector<double>& values) {
    if (!isHostRoot()) {
        return;
    }
    const std::size_t end = static_cast<std::size_t>(std::max(firstBlockCount, 0));
    requireSlots(end, "AddSharedPrefix", false);
    if (sharedValues == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < end; ++i) {
        values.at(i) += (*sharedValues)[i];
    }
}

} // namespace kirvo
