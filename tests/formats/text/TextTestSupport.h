// Helpers of the text-format tests: a scratch directory, files written and
// read back, peer tools run at test time, and archives opened through the
// handle the way the driver opens them.
#pragma once

#include "archive/Archive.h"
#include "archive/Error.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

namespace TextTest {

class ScratchDir {
public:
    ScratchDir()
    {
        char pattern[] = "/tmp/quib-text-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_native = made ? made : "/tmp";
    }
    ~ScratchDir() { std::system(("rm -rf '" + m_native + "'").c_str()); }
    std::string native(const std::string& name) const { return m_native + "/" + name; }
    std::string core(const std::string& name) const { return Lk::Platform::fromNativePath(native(name)); }
    const std::string& root() const { return m_native; }

private:
    std::string m_native;
};

inline void writeFile(const std::string& native, const std::string& bytes)
{
    std::ofstream(native, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& native)
{
    std::ifstream in(native, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool toolPresent(const char* tool)
{
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

inline int shell(const std::string& command) { return std::system(command.c_str()); }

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
    return readFile(dir.native(name));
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

inline std::string testData(const std::string& relative) { return std::string(QUIB_TEST_DATA) + "/" + relative; }

inline std::string sha256(const std::string& native)
{
    std::string command = "sha256sum '" + native + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    char digest[65] = {};
    if (pipe) {
        if (std::fread(digest, 1, 64, pipe) != 64)
            digest[0] = 0;
        pclose(pipe);
    }
    return digest;
}

} // namespace TextTest
