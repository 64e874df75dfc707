#pragma once
// Helpers shared by the tests: the run's shared-memory suffix, log capture, and a private
// working directory per test.
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>

namespace kirvo::test {

// The "--shmem" suffix this test binary was started with (already applied to the names).
const std::string& shmSuffix();

// Points logStream (and optionally consoleStream) at a string buffer for its lifetime.
class ScopedLogCapture {
public:
    explicit ScopedLogCapture(bool console = false);
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
    std::string text() const { return buffer_.str(); }
    void clear() { buffer_.str(""); }

private:
    std::ostringstream buffer_;
    std::ostream* savedLog_;
    std::ostream* savedConsole_;
    bool console_;
};

// Creates a fresh directory (one per process, or one shared by all ranks when shared is true)
// and makes it the working directory; the old one is restored and the folder removed after.
class ScopedWorkDir {
public:
    explicit ScopedWorkDir(bool shared = false);
    ~ScopedWorkDir();
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
    const std::filesystem::path& path() const { return dir_; }
    // Writes a file in the directory.
    void write(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path dir_;
    std::filesystem::path previous_;
    bool shared_;
};

std::string readFile(const std::filesystem::path& p);

} // namespace kirvo::test
