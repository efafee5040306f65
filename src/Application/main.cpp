// A small listing and extraction driver over the archive framework, until
// the full program's entry point takes its place.
//
//   quib -l ARCHIVE...            list the members
//   quib [-sd DIR] ARCHIVE...     extract into DIR (default: the current directory)
// -p PASSWORD sets the password; -i- and -c- of the full program are accepted
// and change nothing here.
#include "Application/Path.h"
#include "archive/Archive.h"
#include "archive/Error.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace Lk;

namespace {

void say(const std::string& coreText) { std::printf("%s\n", Platform::toNativeText(coreText).c_str()); }

int extractArchive(ArchiveHandle& handle, const std::string& destination, bool listOnly)
{
    int problems = 0;
    const Archive& archive = handle.archive();
    for (uint32_t v = 0; v < archive.volumes.size(); ++v) {
        const ArchiveVolume& volume = archive.volumes[v];
        for (uint32_t e = 0; e < volume.entries.size(); ++e) {
            const ArchiveEntry& entry = volume.entries[e];
            if (listOnly) {
                std::printf("%10u  %s\n", entry.originalSize, Platform::toNativePath(entry.name).c_str());
                continue;
            }
            if (entry.flags & (EntryFlag::HardLink | EntryFlag::SymbolicLink | EntryFlag::ContinuedFromPrevious))
                continue;
            std::string target = combinePath(destination, entry.name);
            try {
                if (entry.isDirectory()) {
                    createDirectoryTree(target + "\\");
                    continue;
                }
                createDirectoryTree(target);
                handle.extract(v, e, target);
                Platform::setFileTimes(target, entry.creationTime, entry.lastAccessTime, entry.lastWriteTime);
                if (entry.attributes & Attr::ReadOnly)
                    Platform::setAttributes(target, entry.attributes);
            } catch (const Exception::RuntimeError& error) {
                say(volume.path + ": " + entry.name + ": " + error.what());
                ++problems;
            }
        }
    }
    return problems;
}

} // namespace

int main(int argc, char** argv)
{
    bool listOnly = false;
    std::string destination = makeAbsolute(".");
    std::vector<std::string> archives;
    std::optional<std::string> password;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-l")
            listOnly = true;
        else if (arg == "-i-" || arg == "-c-")
            continue;
        else if (arg == "-p" && i + 1 < argc)
            password = Platform::fromNativeText(argv[++i]);
        else if (arg == "-sd" && i + 1 < argc)
            destination = makeAbsolute(Platform::fromNativePath(argv[++i]));
        else
            archives.push_back(makeAbsolute(Platform::fromNativePath(arg)));
    }
    if (archives.empty()) {
        std::fprintf(stderr, "usage: quib [-l] [-sd DIR] ARCHIVE...\n");
        return 2;
    }
    int problems = 0;
    ArchiveHandle handle;
    for (const std::string& path : archives) {
        try {
            int formatId = 0;
            if (!handle.open(path, formatId)) {
                say(path + ": 未知のファイル形式のためスキップしました");
                ++problems;
                continue;
            }
            while (handle.openNextVolume()) {
            }
            handle.prepareExtractor();
            if (password)
                handle.setPassword(*password);
            problems += extractArchive(handle, destination, listOnly);
        } catch (const Exception::RuntimeError& error) {
            say(path + ": " + error.what());
            ++problems;
        }
        handle.close();
    }
    return problems == 0 ? 0 : 1;
}
