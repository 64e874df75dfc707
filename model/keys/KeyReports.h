#pragma once
// Reports shared by the key groups of rezedi.call: values that a key's own rules reject, and
// notices that end with a value.
#include <sstream>
#include <string>
#include <string_view>

#include "run/RunState.h"

namespace kirvo {

class CallLine;

// A value that the line's key does not accept: a notice block naming the file, the line
// number, `problem` (which names the key and the value) and the line's text; sets the model's
// error flag. Reading goes on with the next line.
void rejectValue(CallLine& line, std::string_view problem);

// `text` followed by `value` in the number format the log has at this point.
template <class T> std::string withLogValue(std::string_view text, const T& value) {
    std::ostringstream out;
    out.copyfmt(*logStream);
    out << text << value;
    return out.str();
}

// `value` in the default number format, for messages about bad input.
template <class T> std::string plainValue(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace kirvo
