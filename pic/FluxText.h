#pragma once
// Flux block text written straight into a buffer. A flux block holds a value per node and row
// (millions on large meshes); the stream's per-value formatting dominated the output step.
#include <charconv>
#include <cstddef>
#include <string>

namespace kirvo::fluxtext {

// v as `std::left << std::setw(15) << std::scientific << std::setprecision(6) << v` writes it.
inline void AppendValue(std::string& out, double v) {
    char text[48];
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, 6);
    const auto n = static_cast<std::size_t>(r.ptr - text);
    out.append(text, n);
    if (n < 15) {
        out.append(15 - n, ' ');
    }
}

// n as `std::left << std::setw(width) << n` writes it.
inline void AppendIndex(std::string& out, std::size_t n, std::size_t width) {
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, n);
    const auto k = static_cast<std::size_t>(r.ptr - text);
    out.append(text, k);
    if (k < width) {
        out.append(width - k, ' ');
    }
}

} // namespace kirvo::fluxtext
