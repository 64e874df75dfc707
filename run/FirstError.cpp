#include "run/FirstError.h"

namespace kirvo {
namespace {

const LineTrackingBuffer* tracker = nullptr;
std::string firstError;
bool haveFirstError = false;

bool meaningful(const std::string& line) {
    return line.find_first_not_of(" \t\r*") != std::string::npos;
}

} // namespace

void LineTrackingBuffer::take(char c) {
    if (c == '\n') {
        if (meaningful(current_)) {
            last_ = current_;
        }
        current_.clear();
    } else if (current_.size() < 4096) {
        current_.push_back(c);
    }
}

LineTrackingBuffer::int_type LineTrackingBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    if (traits_type::eq_int_type(target_->sputc(traits_type::to_char_type(c)), traits_type::eof())) {
        return traits_type::eof();
    }
    take(traits_type::to_char_type(c));
    return c;
}

std::streamsize LineTrackingBuffer::xsputn(const char* s, std::streamsize n) {
    const std::streamsize written = target_->sputn(s, n);
    for (std::streamsize k = 0; k < written; ++k) {
        take(s[k]);
    }
    return written;
}

int LineTrackingBuffer::sync() {
    return target_->pubsync();
}

void setLogLineTracker(const LineTrackingBuffer* t) {
    tracker = t;
}

void noteFirstErrorLine() {
    if (!haveFirstError && tracker != nullptr && !tracker->lastLine().empty()) {
        firstError = tracker->lastLine();
        haveFirstError = true;
    }
}

void noteFirstErrorLine(const std::string& line) {
    if (!haveFirstError && meaningful(line)) {
        firstError = line;
        haveFirstError = true;
    }
}

const std::string& firstErrorLine() {
    return firstError;
}

void clearFirstErrorLine() {
    firstError.clear();
    haveFirstError = false;
}

} // namespace kirvo
