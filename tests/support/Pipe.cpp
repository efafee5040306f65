/*
 * Implements the reading end twice, over a Win32 pipe handle and over a FIFO opened with stdio.
 * The constructor makes the pipe, waitForWriter blocks for the other side, and readAll calls it
 * itself before reading to the end. A null handle or file means there is no open reader, so
 * closeReader can be called early and again by the destructor.
 */
#include "support/Pipe.h"

#include "platform/FileSystem.h"
#include "platform/Text.h"

#include <atomic>
#include <cstdio>

#ifdef _WIN32
#include "platform/win32/Wide.h"

#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace Lk::TestSupport {

#ifdef _WIN32

NamedPipe::NamedPipe(const std::string&)
{
    // With the process id, the counter keeps names apart, since Windows pipe names share one
    // namespace outside any directory.
    static std::atomic<unsigned> made{0};
    m_core = "\\\\.\\pipe\\quib-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(made++);
    // Small buffers, as a FIFO's: the writer is held as soon as the reader stops.
    m_handle = CreateNamedPipeW(Platform::Win32::toWide(m_core).c_str(), PIPE_ACCESS_INBOUND,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    // Failure is reported as INVALID_HANDLE_VALUE; storing null lets the other methods test for
    // null alone.
    m_valid = m_handle != INVALID_HANDLE_VALUE;
    if (!m_valid)
        m_handle = nullptr;
}

NamedPipe::~NamedPipe() { closeReader(); }

bool NamedPipe::waitForWriter()
{
    // A writer that has already come (and perhaps gone again) counts too.
    return m_handle != nullptr && (ConnectNamedPipe(m_handle, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED ||
                                   GetLastError() == ERROR_NO_DATA);
}

std::string NamedPipe::readAll(const std::function<void(size_t)>& seen)
{
    std::string received;
    if (!waitForWriter())
        return received;
    char buffer[65536];
    DWORD n = 0;
    // The handle is tested in each round because seen may call closeReader.
    while (m_handle != nullptr && ReadFile(m_handle, buffer, sizeof buffer, &n, nullptr) && n != 0) {
        received.append(buffer, n);
        if (seen)
            seen(received.size());
    }
    return received;
}

void NamedPipe::closeReader()
{
    if (m_handle == nullptr)
        return;
    // Disconnecting discards what was not yet read and makes the writer's next write fail.
    DisconnectNamedPipe(m_handle);
    CloseHandle(m_handle);
    m_handle = nullptr;
}

#else

NamedPipe::NamedPipe(const std::string& directoryCore)
{
    m_core = directoryCore + "\\pipe";
    m_valid = mkfifo(Platform::toNativePath(m_core).c_str(), 0600) == 0;
}

NamedPipe::~NamedPipe()
{
    closeReader();
    // Only a FIFO this object made is deleted, not something that already had the name.
    if (m_valid)
        Platform::deleteFile(m_core);
}

bool NamedPipe::waitForWriter()
{
    // Opens once and keeps the file, so readAll after a separate waitForWriter continues on the
    // same stream.
    if (m_file == nullptr && m_valid)
        m_file = std::fopen(Platform::toNativePath(m_core).c_str(), "rb"); // returns once a writer opened it
    return m_file != nullptr;
}

std::string NamedPipe::readAll(const std::function<void(size_t)>& seen)
{
    std::string received;
    if (!waitForWriter())
        return received;
    auto* file = static_cast<std::FILE*>(m_file);
    char buffer[65536];
    size_t n;
    // fread returns only with a full buffer or at the end, so for 100000 bytes seen hears 65536,
    // then 100000.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        received.append(buffer, n);
        if (seen)
            seen(received.size());
    }
    return received;
}

void NamedPipe::closeReader()
{
    if (m_file != nullptr)
        std::fclose(static_cast<std::FILE*>(m_file));
    m_file = nullptr;
}

#endif

} // namespace Lk::TestSupport
