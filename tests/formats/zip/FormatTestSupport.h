// Helpers of the ZIP, gzip and compress tests: a scratch directory, running
// the peer tools that make archives, and opening and extracting through the
// ArchiveHandle the way the driver does.
#pragma once

#include "archive/Archive.h"
#include "archive/Error.h"
#include "formats/ArchiveHandle.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "support/Scratch.h"
#include "support/System.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace QuibTest {

using Bytes = std::vector<uint8_t>;

// Paths here are native paths of the platform the tests run on (UTF-8 on
// Windows); the archive layer takes them through Platform::fromNativePath.
inline std::string dataPath(const std::string& relative)
{
    return Lk::Platform::toNativePath(Lk::TestSupport::testData(relative));
}

inline Bytes readFile(const std::string& nativePath)
{
    std::string bytes = Lk::TestSupport::readCoreFile(Lk::Platform::fromNativePath(nativePath));
    return Bytes(bytes.begin(), bytes.end());
}

inline void writeFile(const std::string& nativePath, const Bytes& bytes)
{
    Lk::TestSupport::writeCoreFile(Lk::Platform::fromNativePath(nativePath), std::string(bytes.begin(), bytes.end()));
}

inline bool haveTool(const std::string& name)
{
    return Lk::TestSupport::canRunShell() && Lk::TestSupport::runShell("command -v " + name + " >/dev/null 2>&1") == 0;
}

// Runs a shell command in dir; true when it exits with 0.
inline bool run(const std::string& dir, const std::string& command)
{
    return Lk::TestSupport::runShell("cd '" + dir + "' && ( " + command + " ) >/dev/null 2>&1") == 0;
}

// Text that compresses like real files: words from a small vocabulary with
// some random bytes mixed in.
inline Bytes sampleData(size_t size, unsigned seed)
{
    static const char* const kWords[] = {"archive ", "member ", "window ", "deflate ", "\n", "0123456789 ",
                                         "table ", "code ", "length ", "distance "};
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size + 16);
    while (out.size() < size) {
        if (rng() % 8 == 0) {
            out.push_back(static_cast<uint8_t>(rng()));
            continue;
        }
        for (const char* w = kWords[rng() % 10]; *w; ++w)
            out.push_back(static_cast<uint8_t>(*w));
    }
    out.resize(size);
    return out;
}

// A fresh directory under the temporary directory, removed afterwards.
class ScratchDir {
public:
    ScratchDir() : m_path(Lk::Platform::toNativePath(m_dir.core())) {}
    const std::string& path() const { return m_path; }
    // name is native too ("sub/deeper/f" on POSIX).
    std::string file(const std::string& name) const
    {
#ifdef _WIN32
        return m_path + "\\" + name;
#else
        return m_path + "/" + name;
#endif
    }

private:
    Lk::TestSupport::ScratchDir m_dir;
    std::string m_path;
};

// The error code an action throws, 0 when it does not throw.
inline uint32_t errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Lk::Exception::RuntimeError& error) {
        return error.code();
    }
    return 0;
}

// The outcome of one entry: its bytes or the error code.
struct Outcome {
    uint32_t error = 0;
    Bytes data;
};

// An archive opened by detection, as the driver opens it.
class OpenedArchive {
public:
    explicit OpenedArchive(const std::string& nativePath, const std::string& password = {})
    {
        Lk::FormatId formatId = Lk::FormatId::None;
        m_openError = errorOf([&] { m_opened = m_handle.open(Lk::Platform::fromNativePath(nativePath), formatId); });
        m_formatId = static_cast<int>(formatId);
        if (m_opened) {
            m_handle.prepareExtractor();
            if (!password.empty())
                m_handle.setPassword(password);
        }
    }
    bool opened() const { return m_opened; }
    uint32_t openError() const { return m_openError; }
    int formatId() const { return m_formatId; }
    const Lk::Archive& archive() const { return m_handle.archive(); }
    const std::vector<Lk::ArchiveEntry>& entries() const { return m_handle.archive().volumes.at(0).entries; }
    void setPassword(const std::string& password) { m_handle.setPassword(password); }
    void clearPassword() { m_handle.clearPassword(); }

    // Extracts one entry into scratch and reads it back.
    Outcome extract(uint32_t index, const ScratchDir& scratch)
    {
        Outcome outcome;
        std::string native = scratch.file("out-" + std::to_string(index));
        try {
            m_handle.extract(0, index, Lk::Platform::fromNativePath(native));
            outcome.data = readFile(native);
        } catch (const Lk::Exception::RuntimeError& error) {
            outcome.error = error.code();
        }
        Lk::Platform::deleteFile(Lk::Platform::fromNativePath(native));
        return outcome;
    }
    // The error code of extracting an entry to a file that stays.
    uint32_t extractTo(uint32_t index, const std::string& nativePath)
    {
        return errorOf([&] { m_handle.extract(0, index, Lk::Platform::fromNativePath(nativePath)); });
    }
    // The error code of testing an entry, 0 when it passes.
    uint32_t test(uint32_t index)
    {
        try {
            m_handle.test(0, index);
        } catch (const Lk::Exception::RuntimeError& error) {
            return error.code();
        }
        return 0;
    }
    // Index of the entry with this (core) name.
    std::optional<uint32_t> find(const std::string& name) const
    {
        for (uint32_t i = 0; i < entries().size(); ++i)
            if (entries()[i].name == name)
                return i;
        return std::nullopt;
    }

private:
    Lk::ArchiveHandle m_handle;
    bool m_opened = false;
    uint32_t m_openError = 0;
    int m_formatId = 0;
};

} // namespace QuibTest
