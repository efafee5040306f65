// Writing members below a destination on Windows (platform/FileSystem.h).
//
// Each directory below the root is opened without following a reparse
// point (FILE_FLAG_OPEN_REPARSE_POINT): one that is a link of any kind,
// junctions included, is never entered. The handles of the directories
// opened stay open for the life of the object and do not share delete
// access, so no directory on the way can be renamed, removed or replaced by
// a link while members are written below it. A member file is created
// exclusively (CREATE_NEW, not following a reparse point at its name) and
// its times, attributes and removal go through its own handle.
#include "platform/FileSystem.h"

#include "Application/Path.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <map>
#include <vector>

namespace Lk::Platform {
namespace {

using Win32::toWide;

// Splits the 64-bit time into its two 32-bit halves: 0x100000005 becomes high 1, low 5.
FILETIME toFiletime(FileTime t)
{
    FILETIME f;
    f.dwLowDateTime = static_cast<DWORD>(t);
    f.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return f;
}

// Works on an open handle rather than a path, so the times reach the very object that was opened.
// A zero time is passed as null, which leaves that time unchanged; three zeros succeed without a
// call.
bool setTimes(HANDLE h, FileTime creation, FileTime lastAccess, FileTime lastWrite)
{
    if (!creation && !lastAccess && !lastWrite)
        return true;
    FILETIME c = toFiletime(creation), a = toFiletime(lastAccess), w = toFiletime(lastWrite);
    return SetFileTime(h, creation ? &c : nullptr, lastAccess ? &a : nullptr, lastWrite ? &w : nullptr) != 0;
}

// Sets the given attribute bits (of `mask`) through a handle, the others as they are.
bool setAttributeBits(HANDLE h, uint32_t attributes, uint32_t mask)
{
    FILE_BASIC_INFO info = {};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info))
        return false;
    // Bits outside the mask keep their current value. With current 0x20 (archive), attributes 0x3
    // (read-only, hidden) and a read-only mask of 0x1, the result is 0x21: hidden is ignored.
    DWORD wanted = (info.FileAttributes & ~mask) | (attributes & mask);
    if (wanted == info.FileAttributes)
        return true;
    // In this structure 0 attributes would mean "no change", so clearing the last bit has to be
    // written as FILE_ATTRIBUTE_NORMAL.
    info.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
    info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = info.LastWriteTime.QuadPart = 0;
    info.ChangeTime.QuadPart = 0; // zero: left as they are
    return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
}

// The components of a relative core name, or false when it is not one
// (rooted, with a drive, or with "." or ".." components).
bool splitRelative(const std::string& name, std::vector<std::string>& parts)
{
    // An empty name is valid and has no components: it stands for the root. Callers that need a
    // file name check for empty parts themselves.
    if (name.empty())
        return true;
    // The colon test refuses alternate stream names such as "a:b" along with drives.
    if (name[0] == '\\' || findChar(name, ':') != npos)
        return false;
    size_t start = 0;
    // Steps by whole characters, since the second byte of a multi-byte character may equal a
    // backslash. The loop runs one step past the end, so that the last component is handled like
    // the others.
    for (size_t i = 0; i <= name.size(); i += i < name.size() ? charLength(name, i) : 1) {
        if (i < name.size() && !(name[i] == '\\' && charLength(name, i) == 1))
            continue;
        std::string part = name.substr(start, i - start);
        if (part == "." || part == "..")
            return false;
        // Empty components are skipped, so doubled or trailing backslashes do no more than
        // separate: "a\\b\" gives "a" and "b".
        if (!part.empty())
            parts.push_back(part);
        start = i + 1;
    }
    return true;
}

// A member file being written. It owns the handle from createFile for its whole life, so times,
// attributes and removal still reach the same file after the stream from openStream is closed.
class Win32OutputFile : public OutputFile {
public:
    Win32OutputFile(HANDLE handle, std::string path) : m_handle(handle) { m_path = std::move(path); }
    ~Win32OutputFile() override { CloseHandle(m_handle); }
    std::FILE* openStream() override
    {
        // The stream gets a duplicate, because closing a stream closes its handle and m_handle
        // must outlive it. Duplicates share one file position, so it is first set back to the
        // start.
        HANDLE copy = nullptr;
        LARGE_INTEGER start = {};
        if (!SetFilePointerEx(m_handle, start, nullptr, FILE_BEGIN) ||
            !DuplicateHandle(GetCurrentProcess(), m_handle, GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return nullptr;
        // From here on the descriptor owns the duplicate: before this succeeds CloseHandle must
        // release it, afterwards _close does, and once _fdopen succeeds, fclose.
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY);
        if (fd < 0) {
            CloseHandle(copy);
            return nullptr;
        }
        std::FILE* stream = _fdopen(fd, "wb");
        if (stream == nullptr)
            _close(fd);
        return stream;
    }
    bool setFileTimes(FileTime creation, FileTime lastAccess, FileTime lastWrite) override
    {
        return setTimes(m_handle, creation, lastAccess, lastWrite);
    }
    bool setAttributes(uint32_t attributes) override
    {
        // Only the read-only bit is taken from the given attributes; the others stay as they are
        // on the new file.
        return setAttributeBits(m_handle, attributes, FILE_ATTRIBUTE_READONLY);
    }
    // Unix modes are not applied on Windows; true keeps callers from treating that as a failure.
    bool setUnixMode(uint32_t) override { return true; }
    bool discard() override
    {
        setAttributeBits(m_handle, 0, FILE_ATTRIBUTE_READONLY); // a read-only file cannot be deleted
        FILE_DISPOSITION_INFO disposition = {TRUE};
        // Only marks the file for deletion, which the DELETE access asked for in createFile
        // allows. The file goes away once its last handle is closed, the stream's duplicate
        // included.
        return SetFileInformationByHandle(m_handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    }

private:
    HANDLE m_handle;
};

// Writes members below one root. m_open holds a handle for each directory entered so far and is
// both a cache and a lock: while a handle is open, that directory cannot be renamed or deleted.
// Each file creation goes through makeDirectories first, so its parents are checked and held
// before the file is made.
class Win32OutputDirectory : public OutputDirectory {
public:
    explicit Win32OutputDirectory(std::string root) { m_root = std::move(root); }
    ~Win32OutputDirectory() override
    {
        for (auto& [name, handle] : m_open)
            CloseHandle(handle);
    }

    // Creates and opens the directories from the top down, so each one is held before the next is
    // reached through it. "a\b\c" opens "a", "a\b" and "a\b\c" in turn; those already in m_open
    // are not checked again. After a failure, the ones opened so far stay open.
    Walk makeDirectories(const std::string& relativeDirectory) override
    {
        std::vector<std::string> parts;
        if (!splitRelative(relativeDirectory, parts))
            return Walk::Refused;
        std::string prefix;
        for (const std::string& part : parts) {
            prefix += prefix.empty() ? part : "\\" + part;
            if (m_open.count(prefix))
                continue;
            if (Walk w = openDirectory(prefix); w != Walk::Ok)
                return w;
        }
        return Walk::Ok;
    }

    // Describes what is at a name without following a link there. Ok does not mean that something
    // exists: a missing entry also gives Ok, with the entry left at its defaults, which createFile
    // tells by Kind::None.
    Walk inspect(const std::string& relativeName, ExistingEntry& existing) override
    {
        std::vector<std::string> parts;
        if (!splitRelative(relativeName, parts) || parts.empty())
            return Walk::Refused;
        existing = ExistingEntry();
        // Sharing everything, delete included, and asking only for attributes lets this open
        // succeed on files that others have in use.
        HANDLE h = CreateFileW(toWide(full(relativeName)).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Walk::Ok : Walk::Failed;
        }
        BY_HANDLE_FILE_INFORMATION info;
        bool ok = GetFileInformationByHandle(h, &info) != 0;
        CloseHandle(h);
        if (!ok)
            return Walk::Failed;
        existing.attributes = info.dwFileAttributes;
        existing.links = info.nNumberOfLinks;
        existing.lastWriteTime =
            (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
        // The link test comes first, because a junction or directory link has the directory
        // attribute as well.
        existing.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? ExistingEntry::Kind::Link
                        : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? ExistingEntry::Kind::Directory
                                                                             : ExistingEntry::Kind::File;
        return Walk::Ok;
    }

    // Makes the parent directories, removes an existing entry if asked to, and then creates the
    // file. Without replace, anything already at the name gives Exists.
    Walk createFile(const std::string& relativeName, bool replace, std::unique_ptr<OutputFile>& file) override
    {
        std::vector<std::string> parts;
        if (!splitRelative(relativeName, parts) || parts.empty())
            return Walk::Refused;
        if (Walk w = makeDirectories(directoryPart(relativeName, false)); w != Walk::Ok)
            return w;
        std::wstring name = toWide(full(relativeName));
        if (replace) {
            ExistingEntry existing;
            if (Walk w = inspect(relativeName, existing); w != Walk::Ok)
                return w;
            // A real directory is never replaced, not even an empty one; a link to a directory has
            // Kind::Link and goes on to be removed below.
            if (existing.kind == ExistingEntry::Kind::Directory)
                return Walk::Failed;
            if (existing.kind != ExistingEntry::Kind::None) {
                // Windows refuses to delete a read-only file, so the bit is cleared first. A
                // failure here shows up in the removal that follows.
                if (existing.attributes & FILE_ATTRIBUTE_READONLY)
                    SetFileAttributesW(name.c_str(), existing.attributes & ~FILE_ATTRIBUTE_READONLY);
                // A link to a directory must be removed as a directory, other entries as files.
                // Both calls remove the link itself and leave its target alone.
                bool removed = (existing.attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.c_str())
                                                                                : DeleteFileW(name.c_str());
                if (!removed)
                    return Walk::Failed;
            }
        }
        // CREATE_NEW makes the check and the creation one step: an entry that appears after the
        // removal above gives Exists instead of being opened. DELETE access is needed by discard,
        // and sharing only reads keeps others from writing to or deleting the file meanwhile.
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Walk::Exists : Walk::Failed;
        }
        file = std::make_unique<Win32OutputFile>(h, full(relativeName));
        return Walk::Ok;
    }

    // Uses the handle held in m_open. Writing members into a directory changes its last write
    // time, so times set before its contents are complete do not last.
    bool setDirectoryTimes(const std::string& relativeDirectory, FileTime creation, FileTime lastAccess,
                           FileTime lastWrite) override
    {
        HANDLE h = directoryHandle(relativeDirectory);
        return h != nullptr && setTimes(h, creation, lastAccess, lastWrite);
    }
    bool setDirectoryUnixMode(const std::string&, uint32_t) override { return true; }
    // Unlike for a member file, the hidden and system bits are applied too. Bits outside these
    // three, such as archive, keep their current value.
    bool setDirectoryAttributes(const std::string& relativeDirectory, uint32_t attributes) override
    {
        HANDLE h = directoryHandle(relativeDirectory);
        constexpr uint32_t kBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        return h != nullptr && setAttributeBits(h, attributes, kBits);
    }

    // Opens the root itself (through links: the run chose it).
    bool openRoot()
    {
        HANDLE h = openHandle(m_root, false);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        // The root is kept under the empty name, so directoryHandle finds it like any other
        // directory and the destructor closes it with the rest.
        m_open[std::string()] = h;
        return true;
    }

private:
    std::string full(const std::string& relative) const { return relative.empty() ? m_root : m_root + "\\" + relative; }

    // Delete access is not shared, which is what pins the directory. FILE_WRITE_ATTRIBUTES is
    // there for the times and attributes set later through this same handle, and
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory at all.
    static HANDLE openHandle(const std::string& path, bool noLinks)
    {
        return CreateFileW(toWide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | (noLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    }

    // Creates one directory if needed, opens it and checks what was opened. The parent must
    // already be in m_open, as makeDirectories ensures by its order.
    Walk openDirectory(const std::string& relative)
    {
        std::string path = full(relative);
        std::wstring wide = toWide(path);
        // "Already exists" is also the answer when a file or link has the name; the checks on the
        // opened handle below sort those out.
        if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return Walk::Failed;
        // Opened before it is examined: the checks then apply to the object being held, not to
        // whatever the name might mean a moment later.
        HANDLE h = openHandle(path, true);
        if (h == INVALID_HANDLE_VALUE)
            return Walk::Failed;
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(h, &info)) {
            CloseHandle(h);
            return Walk::Failed;
        }
        // Wine shows a link of its Unix file system as a reparse point only
        // to a query by name, not by handle: both are asked.
        DWORD byName = GetFileAttributesW(wide.c_str());
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            (byName != INVALID_FILE_ATTRIBUTES && (byName & FILE_ATTRIBUTE_REPARSE_POINT))) {
            CloseHandle(h);
            return Walk::LinkInPath;
        }
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            CloseHandle(h);
            return Walk::NotDirectory;
        }
        // Stored only after all checks have passed, so that a name found in m_open can be used
        // without checking again.
        m_open[relative] = h;
        return Walk::Ok;
    }

    HANDLE directoryHandle(const std::string& relativeDirectory)
    {
        std::string key = relativeDirectory;
        // Keys in m_open have no trailing backslash, so "a\b\" is looked up as "a\b", and a lone
        // "\" becomes the root.
        while (!key.empty() && endsWithChar(key, '\\'))
            key.pop_back();
        // A directory not yet entered is created and opened here, so setting times or attributes
        // can bring it into being.
        if (!m_open.count(key) && makeDirectories(key) != Walk::Ok)
            return nullptr;
        return m_open[key];
    }

    std::map<std::string, HANDLE> m_open; // by relative name; "" is the root
};

} // namespace

std::unique_ptr<OutputDirectory> openOutputDirectory(const std::string& root)
{
    std::string path = root;
    // Three characters are kept so that a drive root such as "C:\" does not lose its backslash;
    // "C:\out\\" becomes "C:\out".
    while (path.size() > 3 && endsWithChar(path, '\\'))
        path.pop_back();
    // Exceptions from creating the root end here; the caller sees any failure as a null result.
    try {
        createDirectoryTree(path + "\\");
    } catch (...) {
        return nullptr;
    }
    auto directory = std::make_unique<Win32OutputDirectory>(path);
    if (!directory->openRoot())
        return nullptr;
    return directory;
}

// Two paths name the same file when both volume and file number match; the file number alone is
// unique only within its volume. Links are followed, so a link and its target compare equal. The
// outputs are written only on success.
bool queryFileIdentity(const std::string& path, uint64_t& volume, uint64_t& file)
{
    // Access 0 is enough to query information, and sharing everything avoids conflicts with a file
    // that is already open elsewhere, for instance for writing.
    HANDLE h = CreateFileW(toWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (ok) {
        volume = info.dwVolumeSerialNumber;
        file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    return ok;
}

} // namespace Lk::Platform
