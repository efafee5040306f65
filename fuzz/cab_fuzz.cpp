// Cabinet sets: the input is up to three cabinets separated by the line
// "--next-cabinet--", written as a.cab, b.cab and c.cab in a directory of
// this process (the seeds' cabinets name their successors so). Detection,
// the listing of the whole set and the extraction of every member of every
// cabinet into the null sink run over them; inputs that detection gives to
// another format are left to that format's target.
#include "FuzzSupport.h"

#include "archive/Archive.h"
#include "archive/Error.h"
#include "formats/ArchiveHandle.h"
#include "formats/Detection.h"
#include "platform/Text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kSeparator[] = "--next-cabinet--";

const std::string& directory()
{
    static const std::string path = [] {
        std::string p = "/dev/shm/quib-fuzz-cab-" + std::to_string(getpid());
        mkdir(p.c_str(), 0700);
        QuibFuzz::removeAtExit(p);
        for (const char* name : {"a.cab", "b.cab", "c.cab"})
            QuibFuzz::removeAtExit(p + "/" + name);
        return p;
    }();
    return path;
}

void writePart(const std::string& name, const uint8_t* data, size_t size)
{
    std::string path = directory() + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const kNames[] = {"a.cab", "b.cab", "c.cab"};
    const size_t separator = sizeof kSeparator - 1;
    size_t start = 0;
    for (int part = 0; part < 3; ++part) {
        size_t end = size;
        if (part < 2)
            for (size_t i = start; i + separator <= size; ++i)
                if (std::memcmp(data + i, kSeparator, separator) == 0) {
                    end = i;
                    break;
                }
        if (start > size) {
            unlink((directory() + "/" + kNames[part]).c_str());
            continue;
        }
        writePart(kNames[part], data + start, end - start);
        start = end + separator;
    }

    Lk::ArchiveHandle handle;
    try {
        Lk::FormatId formatId = Lk::FormatId::None;
        if (!handle.open(Lk::Platform::fromNativePath(directory() + "/a.cab"), formatId))
            return 0;
        if (formatId != Lk::FormatId::Cab)
            return 0; // another format's probe took it (they have targets of their own)
        for (int extra = 0; extra < 4; ++extra) {
            try {
                if (!handle.openNextVolume())
                    break;
            } catch (const Lk::Exception::RuntimeError&) {
                break;
            }
        }
        if (!handle.prepareExtractor())
            return 0;
        const Lk::Archive& archive = handle.archive();
        for (uint32_t v = 0; v < archive.volumes.size(); ++v)
            for (uint32_t e = 0; e < archive.volumes[v].entries.size(); ++e) {
                try {
                    handle.test(v, e);
                } catch (const Lk::Exception::RuntimeError&) {
                }
            }
    } catch (const Lk::Exception::RuntimeError&) {
    }
    return 0;
}
