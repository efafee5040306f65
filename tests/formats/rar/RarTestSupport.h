// Helpers of the RAR tests: a scratch directory, archives written to it,
// and extraction of every member through the archive handle.
#pragma once

#include "formats/rar/RarWriter.h"

#include "archive/Archive.h"
#include "archive/Error.h"
#include "formats/ArchiveHandle.h"
#include "platform/Text.h"
#include "support/FsPath.h"
#include "support/Scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace RarTest {

namespace fs = std::filesystem;

inline std::string corePath(const fs::path& p) { return Lk::TestSupport::corePathOf(p); }

class ScratchDir {
public:
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    Lk::TestSupport::ScratchDir m_scratch;
    fs::path m_path = Lk::TestSupport::fsPath(m_scratch.core());
};

inline void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    ASSERT_TRUE(Lk::TestSupport::writeCoreFile(corePath(path), std::string(bytes.begin(), bytes.end()))) << path;
}

inline std::vector<uint8_t> readFile(const fs::path& path)
{
    std::string bytes = Lk::TestSupport::readCoreFile(corePath(path));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Writes the volumes as base.rar, base.r00, ...; returns the first.
inline fs::path writeSet(const fs::path& dir, const std::string& base, const RarWriter::Result& r)
{
    for (size_t i = 0; i < r.volumes.size(); ++i)
        writeFile(dir / RarWriter::volumeName(base, i), r.volumes[i]);
    return dir / RarWriter::volumeName(base, 0);
}

struct Extracted {
    std::string name; // core (CP932) name
    std::vector<uint8_t> data;
    std::string error; // empty on success
};

// Opens the archive with all its volumes; throws what the listing throws.
inline void openSet(Lk::ArchiveHandle& handle, const fs::path& archive)
{
    Lk::FormatId id = Lk::FormatId::None;
    if (!handle.open(corePath(archive), id))
        throw std::runtime_error("not recognised: " + corePath(archive));
    while (handle.openNextVolume()) {
    }
}

// Extracts every file member in archive order (skipping directories and
// continuation entries, as the driver does) into `out`.
inline std::vector<Extracted> extractAll(const fs::path& archive, const fs::path& out,
                                         const std::optional<std::string>& password = std::nullopt)
{
    fs::create_directories(out);
    Lk::ArchiveHandle handle;
    openSet(handle, archive);
    handle.prepareExtractor();
    if (password)
        handle.setPassword(*password);
    std::vector<Extracted> result;
    const Lk::Archive& a = handle.archive();
    unsigned n = 0;
    for (uint32_t v = 0; v < a.volumes.size(); ++v) {
        for (uint32_t e = 0; e < a.volumes[v].entries.size(); ++e) {
            const Lk::ArchiveEntry& entry = a.volumes[v].entries[e];
            if (entry.isDirectory() || (entry.flags & Lk::EntryFlag::ContinuedFromPrevious))
                continue;
            Extracted x;
            x.name = entry.name;
            fs::path target = out / ("member" + std::to_string(n++));
            try {
                handle.extract(v, e, corePath(target));
            } catch (const Lk::Exception::RuntimeError& error) {
                x.error = error.what();
            }
            x.data = readFile(target);
            result.push_back(std::move(x));
        }
    }
    return result;
}

// The message of what `f` throws, or "" when it does not throw.
template <class F> std::string messageOf(F&& f)
{
    try {
        f();
    } catch (const Lk::Exception::RuntimeError& error) {
        return error.what();
    }
    return "";
}

} // namespace RarTest
