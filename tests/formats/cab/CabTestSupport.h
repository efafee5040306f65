// Shared helpers of the cabinet tests: temporary directories, opening a
// cabinet (and the rest of its set) without the driver, extracting a member
// into memory, and running the peer tools.
#pragma once

#include "CabWriter.h"
#include "archive/Checksum.h"
#include "archive/Decoder.h"
#include "archive/Error.h"
#include "formats/cab/Cab.h"
#include "platform/Text.h"
#include "support/Scratch.h"
#include "support/System.h"

#ifdef _WIN32
#include "platform/win32/Wide.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace CabTest {

inline std::vector<uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A scratch directory, as a path for the standard library's file functions
// and as core paths for the program.
class TempDir {
public:
    TempDir() : m_path(nativeOf(m_dir.core())) {}
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    std::string core(const std::string& name) const
    {
        std::string path = m_dir / name;
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    static std::filesystem::path nativeOf(const std::string& core)
    {
#ifdef _WIN32
        return Lk::Platform::Win32::toWide(core);
#else
        return Lk::Platform::toNativePath(core);
#endif
    }

    Lk::TestSupport::ScratchDir m_dir;
    std::filesystem::path m_path;
};

inline uint32_t crc32(const std::vector<uint8_t>& data) { return Lk::Crc32::compute(data.data(), data.size()); }

// Compressible test data: words, runs, random stretches and x86-like calls.
inline std::vector<uint8_t> sampleData(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    static const char* const kWords[] = {"cabinet ", "folder ", "block ", "window ", "frame\r\n", "member "};
    std::vector<uint8_t> out;
    out.reserve(size + 64);
    while (out.size() < size) {
        switch (rng() % 8) {
        case 0:
            for (int i = 0; i < 24; ++i)
                out.push_back(static_cast<uint8_t>(rng()));
            break;
        case 1: {
            out.push_back(0xE8); // a call with a small displacement
            int32_t rel = static_cast<int32_t>(rng() % 4096) - 2048;
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<uint8_t>(rel >> (8 * i)));
            break;
        }
        case 2:
            out.insert(out.end(), 40 + rng() % 300, static_cast<uint8_t>(rng() % 3));
            break;
        default: {
            const char* w = kWords[rng() % 6];
            out.insert(out.end(), w, w + std::strlen(w));
        }
        }
    }
    out.resize(size);
    return out;
}

struct Opened {
    Lk::Cab::CabinetList cabinets; // what the format's factory keeps for its archive and extractor
    std::unique_ptr<Lk::Cab::CabArchive> archive;
    std::unique_ptr<Lk::Cab::CabExtractor> extractor;
    std::vector<std::string> announced; // paths named through onVolume
};

// Opens a cabinet and reads the cabinets that follow as the set requires.
inline std::unique_ptr<Opened> openCab(const std::string& corePath, uint32_t startOffset = 0, bool followSet = true)
{
    auto opened = std::make_unique<Opened>();
    opened->archive = std::make_unique<Lk::Cab::CabArchive>(opened->cabinets);
    opened->archive->open(corePath, 0, startOffset);
    if (followSet)
        while (opened->archive->openNextVolume()) {
        }
    opened->extractor = std::make_unique<Lk::Cab::CabExtractor>(opened->cabinets);
    Opened* raw = opened.get();
    opened->extractor->attach(
        opened->archive.get(), [raw](const std::string& path) { raw->announced.push_back(path); }, nullptr);
    return opened;
}

inline std::vector<uint8_t> extractBytes(Opened& opened, uint32_t volume, uint32_t entry,
                                         Lk::CancelFlag* cancel = nullptr)
{
    TempDir dir;
    Lk::ProgressCounter progress;
    opened.extractor->extract(volume, entry, &progress, cancel, dir.core("out"));
    std::vector<uint8_t> bytes = readFile(dir / "out");
    EXPECT_EQ(progress.done.load(), bytes.size());
    return bytes;
}

// The message of the RuntimeError that fn throws ("" when it throws none).
inline std::string errorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const Lk::Exception::RuntimeError& e) {
        return e.what();
    }
    return "";
}

inline std::string text(Lk::Msg msg) { return Lk::messageText(msg); }

// Runs a peer tool's command line (false where no shell can run it: see canRunShell).
inline bool run(const std::string& command) { return Lk::TestSupport::runShell(command + " >/dev/null 2>&1") == 0; }

} // namespace CabTest
