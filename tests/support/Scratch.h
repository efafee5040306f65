// A scratch directory for a test, made and removed through the program's
// own platform layer, so that it behaves alike on every platform (names
// that the system's narrow functions cannot hold included).
#pragma once

#include <string>

namespace Lk::TestSupport {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The directory as a core path (CP932, '\'), without a trailing separator.
    const std::string& core() const { return m_core; }
    // A path below it: core() + '\' + relative.
    std::string operator/(const std::string& relative) const { return m_core + "\\" + relative; }

private:
    std::string m_core;
};

// Removes a file or a directory tree (read-only members included); true when it is gone.
bool removeTree(const std::string& corePath);

// Whole-file helpers on core paths; writing creates the missing directories.
bool writeCoreFile(const std::string& corePath, const std::string& bytes);
std::string readCoreFile(const std::string& corePath);
// The SHA-256 of a file's bytes in lowercase hex; empty when it cannot be read.
std::string sha256OfFile(const std::string& corePath);

// A path of the build machine (QUIB_TEST_DATA, QUIB_BINARY) as a core path
// of the platform the tests run on.
std::string buildTreePath(const std::string& path);
// A file below tests/data ("lzh/a.lzh") as a core path.
std::string testData(const std::string& relative);

} // namespace Lk::TestSupport
