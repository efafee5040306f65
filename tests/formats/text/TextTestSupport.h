// Helpers of the text-format tests: a scratch directory, files written and
// read back, peer tools run at test time, and archives opened through the
// handle the way the driver opens them.
#pragma once

#include "archive/Archive.h"
#include "archive/Error.h"
#include "formats/ArchiveHandle.h"
#include "platform/Text.h"
#include "support/Scratch.h"
#include "support/System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

namespace TextTest {

// A scratch directory; core() names a file in it for the program and for
// the file helpers, native() the same file for a peer tool's command line.
class ScratchDir {
public:
    std::string core(const std::string& name) const { return m_dir / name; }
    std::string native(const std::string& name) const { return Lk::Platform::toNativePath(core(name)); }
    std::string root() const { return Lk::Platform::toNativePath(m_dir.core()); }

private:
    Lk::TestSupport::ScratchDir m_dir;
};

inline void writeFile(const std::string& core, const std::string& bytes) { Lk::TestSupport::writeCoreFile(core, bytes); }

inline std::string readFile(const std::string& core) { return Lk::TestSupport::readCoreFile(core); }

// Peer tools run at test time are Linux programs: present only where a shell runs them.
inline bool toolPresent(const char* tool)
{
    return Lk::TestSupport::canRunShell() &&
           Lk::TestSupport::runShell("command -v " + std::string(tool) + " >/dev/null 2>&1") == 0;
}

inline int shell(const std::string& command) { return Lk::TestSupport::runShell(command); }

// The data in base64 lines of the given width, as coreutils' base64 writes them: made by
// the tool where a shell runs it, in process elsewhere.
inline std::string base64Lines(const ScratchDir& dir, const std::string& data, int width = 76)
{
    if (Lk::TestSupport::canRunShell()) {
        writeFile(dir.core("b64-in"), data);
        shell("base64 -w " + std::to_string(width) + " '" + dir.native("b64-in") + "' > '" + dir.native("b64-out") +
              "'");
        return readFile(dir.core("b64-out"));
    }
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string coded;
    for (size_t at = 0; at < data.size(); at += 3) {
        uint32_t group = uint32_t(static_cast<unsigned char>(data[at])) << 16;
        if (at + 1 < data.size())
            group |= uint32_t(static_cast<unsigned char>(data[at + 1])) << 8;
        if (at + 2 < data.size())
            group |= static_cast<unsigned char>(data[at + 2]);
        for (size_t i = 0; i < 4; ++i)
            coded += at + i <= data.size() ? alphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
    }
    std::string out;
    for (size_t at = 0; at < coded.size(); at += static_cast<size_t>(width))
        out += coded.substr(at, static_cast<size_t>(width)) + "\n";
    return out;
}

inline std::string randomBytes(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string out(count, '\0');
    for (char& c : out)
        c = static_cast<char>(generator() & 0xFF);
    return out;
}

// Text-like data with long runs, the kind that run-length encoding shortens.
inline std::string runnyBytes(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string out;
    while (out.size() < count) {
        char c = static_cast<char>(generator() % 3 == 0 ? 0x90 : generator() & 0xFF);
        out.append(std::min<size_t>(count - out.size(), generator() % 300 + 1), c);
    }
    return out;
}

// Rewrites LF line ends as CR LF or CR.
inline std::string withEndings(const std::string& text, const std::string& ending)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += ending;
        else
            out += c;
    }
    return out;
}

// Opens a file as the driver does: detection, then every following volume.
inline void openAll(Lk::ArchiveHandle& handle, const std::string& core)
{
    Lk::FormatId formatId = Lk::FormatId::None;
    ASSERT_TRUE(handle.open(core, formatId)) << core;
    while (handle.openNextVolume()) {
    }
    ASSERT_TRUE(handle.prepareExtractor());
}

// Extracts one entry and returns its bytes.
inline std::string extracted(Lk::ArchiveHandle& handle, const ScratchDir& dir, uint32_t volume, uint32_t entry)
{
    std::string name = "out-" + std::to_string(volume) + "-" + std::to_string(entry);
    handle.extract(volume, entry, dir.core(name));
    return readFile(dir.core(name));
}

// The code of the error an operation throws (0 when it succeeds).
template <typename F>
uint32_t errorCode(F&& operation)
{
    try {
        operation();
    } catch (const Lk::Exception::RuntimeError& error) {
        return error.code();
    }
    return 0;
}

// Byte-exact comparison that reports sizes and the first difference instead of the bytes.
inline ::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << "got " << actual.size() << " bytes, expected " << expected.size()
                                         << ", first difference at " << at;
}

// A file below tests/data as a core path.
inline std::string testData(const std::string& relative) { return Lk::TestSupport::testData(relative); }

inline std::string sha256(const std::string& core) { return Lk::TestSupport::sha256OfFile(core); }

} // namespace TextTest
