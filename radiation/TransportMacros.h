#pragma once
// Macro files and master-macro blocks applied to the transport engine on every process of the
// world. Every line is checked against the allow-list first (with the geometry macro that a
// line may execute), so a refused line stops the set-up before any command has run; the stop
// is combined over the world, so every process ends together (status 2).
#include <string>
#include <vector>

#include "radiation/engine/GdmlModel.h"
#include "radiation/engine/TransportEngine.h"

namespace kirvo {

void ExecuteTransportMacro(TransportEngine& engine, const std::string& path);
// source names the lines in messages (for example "mast_kirvo_int.in block 3").
void ApplyTransportBlock(TransportEngine& engine, const std::vector<std::string>& lines,
                         const std::string& source);

// Reads the transport geometry on every process; a file that cannot be read or names a
// material that is neither defined nor known stops the set-up on every process together.
GdmlModel ReadTransportGeometry(const std::string& path);

} // namespace kirvo
