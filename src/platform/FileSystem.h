// The file-system operations the portable core needs, one declaration each.
//
// Every path given to or returned by these functions is a core path: CP932
// bytes with '\' as the only separator. Each platform layer converts at its
// own boundary (see platform/Text.h) and implements these in
// platform/<name>/FileSystem.cpp.
#pragma once

#include "platform/Types.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// ---- Writing members below a destination ----------------------------------
//
// An OutputDirectory stands for the destination directory that the run chose
// for an archive. That directory is opened once, through whatever links lead
// to it (the user chose it), and every member is then created *relative to
// it*, so that nothing an archive or another user put below it can redirect
// a write:
//
// - Relative names are core paths below the root: no leading separator, no
//   drive, no "." or ".." components (name repair guarantees this; a layer
//   refuses such a name with Walk::Refused all the same).
// - Every directory component below the root is opened without following
//   links: a component that is a link (a symbolic link; on Windows a reparse
//   point of any kind, junctions included) is never entered, and the member
//   is refused (Walk::LinkInPath). A missing component is created; one that
//   exists as something other than a directory gives Walk::NotDirectory.
//   The folder made for an archive and the folders of a kept hierarchy are
//   components like any other: they are part of the relative name.
// - Directories opened or created are remembered (open, or known) for the
//   life of the object, so a tree of thousands of members costs one open or
//   create per directory, not one check per prefix per member.
// - No check-then-use: each component is opened relative to the handle of
//   its parent (openat, or NtCreateFile with a root directory), so swapping
//   a directory for a link between two calls cannot redirect a write.
//
// An OutputFile is a member file created by createFile, held open by its own
// handle until destroyed; it must not outlive the OutputDirectory that made
// it. Its times, read-only bit and mode are set through that handle, never
// through the name, and discard() removes exactly the file it created (the
// name is removed only while it still refers to that file).

// What is at a final name, seen without following a link there.
struct ExistingEntry {
    enum class Kind { None, File, Directory, Link } kind = Kind::None;
    uint32_t links = 0;         // hard-link count of a file (more than 1: a hard link)
    uint32_t attributes = 0;    // Attr::* of the object itself
    FileTime lastWriteTime = 0; // of the object itself
};

class OutputFile {
public:
    virtual ~OutputFile() = default; // closes the handle; the file stays
    // The core path of the file, for messages.
    const std::string& path() const { return m_path; }
    // A new buffered stream positioned at the start of the file; the caller
    // owns and closes it (closing it leaves this object's handle open).
    // Null on failure.
    virtual std::FILE* openStream() = 0;
    // Writes count bytes at the start of a file nothing was written to yet;
    // false on failure (a file made later is created first, even for none). May be called on another thread than the one that
    // made the file (one thread at a time).
    virtual bool writeAll(const void* data, size_t count)
    {
        if (count == 0)
            return true;
        std::FILE* stream = openStream();
        if (stream == nullptr)
            return false;
        bool written = std::fwrite(data, 1, count, stream) == count;
        return std::fclose(stream) == 0 && written;
    }
    // Nonzero times are set; a platform ignores those it cannot store.
    virtual bool setFileTimes(FileTime creation, FileTime lastAccess, FileTime lastWrite) = 0;
    // Applies the read-only bit (Attr::ReadOnly); other bits are ignored.
    virtual bool setAttributes(uint32_t attributes) = 0;
    // Applies Unix permission bits (0777 only, masked by the process umask;
    // setuid, setgid and sticky are never set). A platform without such
    // modes returns true and does nothing.
    virtual bool setUnixMode(uint32_t mode) = 0;
    // Removes the file this object created, if its name still refers to it;
    // true when it is gone (or was already). The handle stays valid.
    virtual bool discard() = 0;

protected:
    std::string m_path;
};

class OutputDirectory {
public:
    enum class Walk { Ok, LinkInPath, NotDirectory, Refused, Exists, Failed };

    virtual ~OutputDirectory() = default;
    // The root as a core path, without a trailing separator.
    const std::string& root() const { return m_root; }

    // Creates (or opens) every directory of `relativeDirectory` ("a\b" or
    // "a\b\"; empty means the root itself), following no link.
    virtual Walk makeDirectories(const std::string& relativeDirectory) = 0;
    // What is at `relativeName` (its directories must exist: makeDirectories
    // first; a missing directory reads as Kind::None).
    virtual Walk inspect(const std::string& relativeName, ExistingEntry& existing) = 0;
    // Creates a new file at `relativeName`, making its directories first.
    // Whatever is at the final name and is not a directory (a file, a link,
    // a hard link) is removed first when `replace` is set; without `replace`
    // anything at the name gives Walk::Exists (the cheap way to learn that a
    // name is free: try it). The new file is created exclusively, so a link
    // put there meanwhile makes the call fail rather than be followed. A
    // directory at the name gives Walk::Failed. `file` is set only on Ok.
    virtual Walk createFile(const std::string& relativeName, bool replace, std::unique_ptr<OutputFile>& file) = 0;
    // createFile without `replace`, except that where nothing can be at the
    // name (its directory was made by this object, which has put nothing
    // there by that name) the file may be created by its first use instead,
    // on whatever thread that is: then every use of the file fails when it
    // could not be created (a write of nothing tells).
    virtual Walk createFileLater(const std::string& relativeName, std::unique_ptr<OutputFile>& file)
    {
        return createFile(relativeName, false, file);
    }
    // Times and Unix mode of a directory below the root (empty: the root),
    // opened without following links. A platform without modes ignores mode.
    virtual bool setDirectoryTimes(const std::string& relativeDirectory, FileTime creation, FileTime lastAccess,
                                   FileTime lastWrite) = 0;
    virtual bool setDirectoryUnixMode(const std::string& relativeDirectory, uint32_t mode) = 0;
    // Applies the read-only/hidden/system bits to a directory (on POSIX only
    // a directory's read-only bit would mean anything, and it is ignored so
    // that the members after it can still be written).
    virtual bool setDirectoryAttributes(const std::string& relativeDirectory, uint32_t attributes) = 0;

protected:
    std::string m_root;
};

// Opens the root, creating it and its parents as needed (through links: the
// run chose this path). Null when it cannot be created or opened.
std::unique_ptr<OutputDirectory> openOutputDirectory(const std::string& root);

// ---- reading archives ------------------------------------------------------
//
// An archive is read through a read-only view of the whole file, but memory
// stays bounded: the reader releases the pages it has passed (release), and
// bulk reads go through the system rather than the view (readAt, copyTo).
// The file may shrink, or a page fail to read, while it is open: the view
// then reads zeros from the failed page on instead of ending the process,
// and failedFrom() tells where, so the member that reached that far is
// reported as a read error.
// The defaults below work through the view alone; a platform overrides what
// it does better (the POSIX layer all four). A platform whose files cannot
// shrink while they are mapped need only report failed reads.

enum class CopyResult { Ok, ReadFailed, WriteFailed };

class MappedFile {
public:
    virtual ~MappedFile() = default;
    const uint8_t* data() const { return m_data; }
    uint32_t size() const { return m_size; }

    // Up to count bytes from offset into buffer by a system read, not through
    // the view (no page faults, nothing left resident). Fewer when the file
    // ended early or a read failed; failedFrom() tells where after either.
    virtual uint32_t readAt(uint32_t offset, void* buffer, uint32_t count)
    {
        uint32_t n = offset < m_size ? std::min(count, m_size - offset) : 0;
        if (n != 0)
            std::memcpy(buffer, m_data + offset, n);
        return n;
    }
    // Appends count bytes from offset to the open file `to`, inside the system
    // where it can (no copy through user space). `to` is flushed first and
    // its position moves to the end of what was written.
    virtual CopyResult copyTo(uint32_t offset, uint32_t count, std::FILE* to)
    {
        uint32_t n = offset < m_size ? std::min(count, m_size - offset) : 0;
        if (n != 0 && std::fwrite(m_data + offset, 1, n, to) != n)
            return CopyResult::WriteFailed;
        return n == count ? CopyResult::Ok : CopyResult::ReadFailed;
    }
    // The pages of [offset, offset + length) may leave memory; reading them
    // again faults them back in from the file. Never changes what is read.
    virtual void release(uint32_t, uint32_t) {}
    // The offset of the first byte that could not be read, through the view
    // or by readAt/copyTo; size() while every read has succeeded.
    virtual uint32_t failedFrom() const { return m_size; }

protected:
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
};

// Opens and maps a whole file. Throws 0x1000 when it cannot be opened and
// 0x1002 when it cannot be mapped, which includes every file of 4 GiB or more:
// sizes and offsets are 32-bit throughout, so such a file is refused whole
// rather than read through its low 32 bits. An empty file maps to size 0.
std::unique_ptr<MappedFile> mapFile(const std::string& path);

// ---- end of reading archives -------------------------------------------------

// One result of a directory search.
struct FindData {
    std::string name; // file name only
    uint32_t attributes = 0;
    uint64_t size = 0;
    FileTime creationTime = 0;
    FileTime lastAccessTime = 0;
    FileTime lastWriteTime = 0;
    // The name itself is a link (a symbolic link; on Windows a reparse
    // point); the other fields describe its target.
    bool isLink = false;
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

// The identity of an existing file or directory (device and inode; on
// Windows volume serial number and file index), following links. False
// when it cannot be read.
bool queryFileIdentity(const std::string& path, uint64_t& volume, uint64_t& file);

// Null when the directory cannot be read. NotFound-type failures are told
// apart by the caller through queryAttributes.
std::unique_ptr<DirectorySearch> findFiles(const std::string& pattern);

// Local calendar time → UTC FILETIME through the platform's time zone rules.
// False when the fields do not form a valid time.
bool localTimeToFileTime(int year, int month, int day, int hour, int minute, int second, FileTime& result);

} // namespace Lk::Platform
