// The file-system operations the portable core needs, one declaration each.
//
// Every path given to or returned by these functions is a core path: CP932
// bytes with '\' as the only separator. Each platform layer converts at its
// own boundary (see platform/Text.h) and implements these in
// platform/<name>/FileSystem.cpp.
#pragma once

#include "platform/Types.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace Lk::Platform {

enum class Query { Ok, NotFound, Failed };

// The attribute bits of an existing path (Attr::*).
Query queryAttributes(const std::string& path, uint32_t& attributes);

// Size of an existing file. NotFound when absent, Failed when it cannot be opened.
Query queryFileSize(const std::string& path, uint64_t& size);

// Applies the read-only bit (the others have no meaning on every platform).
bool setAttributes(const std::string& path, uint32_t attributes);

// Sets the times that are nonzero; a platform ignores those it cannot store.
bool setFileTimes(const std::string& path, FileTime creation, FileTime lastAccess, FileTime lastWrite);

// Creates one directory; true when it exists afterwards.
bool createDirectory(const std::string& path);

bool deleteFile(const std::string& path);

// The current directory as a core path ending without a separator; empty on failure.
std::string currentDirectory();
// The current drive ("C:") where the platform has drives; empty elsewhere.
std::string currentDrive();

// A buffered C stream opened for binary writing (an existing file is truncated); null on failure.
std::FILE* openFileForWriting(const std::string& path);
// Moves a stream to an absolute offset with 64-bit arithmetic throughout
// (a C long is 32-bit on Windows); false on failure.
bool seekFile(std::FILE* file, uint64_t offset);

// A read-only view of a whole file, unmapped on destruction.
class MappedFile {
public:
    virtual ~MappedFile() = default;
    const uint8_t* data() const { return m_data; }
    uint32_t size() const { return m_size; }

protected:
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
};

// Opens and maps a whole file. Throws 0x1000 when it cannot be opened and
// 0x1002 when it cannot be mapped, which includes every file of 4 GiB or more:
// sizes and offsets are 32-bit throughout, so such a file is refused whole
// rather than read through its low 32 bits. An empty file maps to size 0.
std::unique_ptr<MappedFile> mapFile(const std::string& path);

// One result of a directory search.
struct FindData {
    std::string name; // file name only
    uint32_t attributes = 0;
    uint64_t size = 0;
    FileTime creationTime = 0;
    FileTime lastAccessTime = 0;
    FileTime lastWriteTime = 0;
};

// A search over one directory for names matching the pattern's last
// component ('*' and '?' wildcards, ASCII letters compared without case as
// the Windows file system does). Names are returned in byte order, so the
// "first match" of a wildcard is the same on every run. "." and ".." are
// never returned.
class DirectorySearch {
public:
    virtual ~DirectorySearch() = default;
    virtual bool next(FindData& data) = 0;
};

// Null when the directory cannot be read. NotFound-type failures are told
// apart by the caller through queryAttributes.
std::unique_ptr<DirectorySearch> findFiles(const std::string& pattern);

// Local calendar time → UTC FILETIME through the platform's time zone rules.
// False when the fields do not form a valid time.
bool localTimeToFileTime(int year, int month, int day, int hour, int minute, int second, FileTime& result);

} // namespace Lk::Platform
