// A pipe that the program opens by name as its output file while the test
// holds the reading end: a FIFO in a directory on POSIX, a named pipe on
// Windows (which has no FIFOs in its file systems).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace Lk::TestSupport {

class NamedPipe {
public:
    // The pipe's name lies in the directory (a core path) where the platform allows it.
    explicit NamedPipe(const std::string& directoryCore);
    ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    // False when the pipe could not be made.
    bool valid() const { return m_valid; }
    // The name the writer opens, as a core path.
    const std::string& core() const { return m_core; }

    // Blocks until a writer has opened the pipe.
    bool waitForWriter();
    // Reads until the writer closes its end; `seen` is told the total after every read.
    std::string readAll(const std::function<void(size_t)>& seen = nullptr);
    // Closes the reading end at once (after waitForWriter): the writer's next writes fail.
    void closeReader();

private:
    std::string m_core;
    bool m_valid = false;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    void* m_file = nullptr; // the reading std::FILE
#endif
};

} // namespace Lk::TestSupport
