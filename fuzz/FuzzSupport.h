// Shared body of the fuzz targets: the input becomes a file (archives are
// opened by path and mapped), detection runs on it, and every entry of
// every volume is tested into the null sink. Only crashes, hangs and
// sanitizer reports count; the program's own errors are the expected result
// of damaged input.
#pragma once

#include "archive/Archive.h"
#include "archive/Error.h"
#include "formats/ArchiveHandle.h"
#include "platform/Text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace QuibFuzz {

// Files and directories of this process, removed when it exits (newest
// first, so a directory goes after its files).
inline void removeAtExit(const std::string& path)
{
    static std::vector<std::string> paths;
    static const bool registered = std::atexit([] {
        for (auto it = paths.rbegin(); it != paths.rend(); ++it)
            std::remove(it->c_str());
    }) == 0;
    (void)registered;
    paths.push_back(path);
}

// A file name per process, so parallel fuzzing jobs do not share one.
inline const std::string& inputPath(const char* extension)
{
    static const std::string path = [&] {
        std::string p = "/dev/shm/quib-fuzz-" + std::to_string(getpid()) + extension;
        removeAtExit(p);
        return p;
    }();
    return path;
}

inline int runOne(const uint8_t* data, size_t size, const char* extension)
{
    const std::string& native = inputPath(extension);
    if (std::FILE* f = std::fopen(native.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    Lk::ArchiveHandle handle;
    try {
        Lk::FormatId formatId = Lk::FormatId::None;
        std::string path = Lk::Platform::fromNativePath(native);
        if (!handle.open(path, formatId))
            return 0;
        for (int extra = 0; extra < 8; ++extra) { // a set may name further volumes
            try {
                if (!handle.openNextVolume())
                    break;
            } catch (const Lk::Exception::RuntimeError&) {
                break;
            }
        }
        if (!handle.prepareExtractor())
            return 0;
        handle.setPassword("password");
        const Lk::Archive& archive = handle.archive();
        for (uint32_t v = 0; v < archive.volumes.size(); ++v) {
            for (uint32_t e = 0; e < archive.volumes[v].entries.size(); ++e) {
                try {
                    handle.test(v, e);
                } catch (const Lk::Exception::RuntimeError&) {
                }
            }
        }
    } catch (const Lk::Exception::RuntimeError&) {
    }
    return 0;
}

// For the formats whose state carries from one file to the next: the input
// is cut at the first "\f\f" into the first file (named with `extension`)
// and the part that follows it (the same stem with `nextExtension`).
inline int runTwoParts(const uint8_t* data, size_t size, const char* extension, const char* nextExtension)
{
    const std::string first = inputPath(extension);
    static const std::string nextPart = [&] {
        std::string p = first.substr(0, first.rfind('.') + 1) + nextExtension;
        removeAtExit(p);
        return p;
    }();
    const uint8_t* cut = static_cast<const uint8_t*>(memmem(data, size, "\f\f", 2));
    size_t firstSize = cut ? static_cast<size_t>(cut - data) : size;
    std::remove(nextPart.c_str());
    if (cut) {
        if (std::FILE* f = std::fopen(nextPart.c_str(), "wb")) {
            std::fwrite(cut + 2, 1, size - firstSize - 2, f);
            std::fclose(f);
        }
    }
    return runOne(data, firstSize, extension);
}

} // namespace QuibFuzz
