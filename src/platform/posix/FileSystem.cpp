// POSIX implementation of the core's file-system operations.
//
// Paths arrive as core paths and are converted once, here, by toNativePath.
// Attributes are derived the way a Windows user would read them: a file
// without any write permission for its owner is read-only, a name starting
// with a dot is hidden, and every regular file carries the archive bit.
#include "platform/FileSystem.h"

#include "archive/Error.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Lk::Platform {
namespace {

constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr int64_t kEpochSeconds = 11644473600ll; // 1601-01-01 to 1970-01-01

FileTime toFileTime(const struct timespec& ts)
{
    int64_t seconds = ts.tv_sec + kEpochSeconds;
    if (seconds < 0)
        return 0;
    return static_cast<uint64_t>(seconds) * kTicksPerSecond + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

struct timespec fromFileTime(FileTime t)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(t / kTicksPerSecond) - kEpochSeconds);
    ts.tv_nsec = static_cast<long>(t % kTicksPerSecond) * 100;
    return ts;
}

std::string baseName(const std::string& native)
{
    size_t slash = native.find_last_of('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

uint32_t attributesOf(const struct stat& st, const std::string& name)
{
    uint32_t a = 0;
    if (S_ISDIR(st.st_mode))
        a |= Attr::Directory;
    else
        a |= Attr::Archive;
    if ((st.st_mode & S_IWUSR) == 0)
        a |= Attr::ReadOnly;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        a |= Attr::Hidden;
    return a;
}

// The two times of utimensat, the zero ones left alone; false when both are.
bool accessAndWriteTimes(FileTime lastAccess, FileTime lastWrite, struct timespec times[2])
{
    times[0] = lastAccess ? fromFileTime(lastAccess) : timespec{0, UTIME_OMIT};
    times[1] = lastWrite ? fromFileTime(lastWrite) : timespec{0, UTIME_OMIT};
    return lastAccess || lastWrite;
}

// The permission bits with the read-only attribute applied: no write bit
// for anyone, or the owner's write bit back.
mode_t withReadOnly(mode_t mode, uint32_t attributes)
{
    mode &= 07777;
    if (attributes & Attr::ReadOnly)
        return mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    return mode | S_IWUSR;
}

uint8_t foldAscii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

// Length of the UTF-8 character at s (1 for a stray byte), so that '?'
// stands for one character as it does on Windows.
size_t utf8Length(const char* s)
{
    uint8_t b = static_cast<uint8_t>(*s);
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    for (size_t k = 1; k < len; ++k)
        if ((static_cast<uint8_t>(s[k]) & 0xC0) != 0x80)
            return 1;
    return len;
}

// Windows wildcards over native names: '*' is any run, '?' one character,
// every other byte (brackets and backslashes included) stands for itself,
// ASCII letters compared without case. Iterative with one backtrack point.
bool wildcardMatch(const char* pattern, const char* name)
{
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name != 0) {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?') {
            ++pattern;
            name += utf8Length(name);
        } else if (*pattern != 0 && foldAscii(static_cast<uint8_t>(*pattern)) == foldAscii(static_cast<uint8_t>(*name))) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            name = starName += utf8Length(starName);
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

class PosixDirectorySearch : public DirectorySearch {
public:
    PosixDirectorySearch(std::string directory, std::vector<std::string> names)
        : m_directory(std::move(directory)), m_names(std::move(names))
    {
    }
    bool next(FindData& data) override
    {
        while (m_index < m_names.size()) {
            const std::string& name = m_names[m_index++];
            struct stat st;
            std::string full = m_directory + "/" + name;
            if (lstat(full.c_str(), &st) != 0)
                continue; // vanished since the listing
            bool link = S_ISLNK(st.st_mode);
            if (link && stat(full.c_str(), &st) != 0)
                continue; // a dangling link is not a file to extract
            data.isLink = link;
            data.name = fromNativePath(name);
            data.attributes = attributesOf(st, name);
            data.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
            data.creationTime = toFileTime(st.st_ctim);
            data.lastAccessTime = toFileTime(st.st_atim);
            data.lastWriteTime = toFileTime(st.st_mtim);
            return true;
        }
        return false;
    }

private:
    std::string m_directory;
    std::vector<std::string> m_names;
    size_t m_index = 0;
};

} // namespace

Query queryAttributes(const std::string& path, uint32_t& attributes)
{
    std::string native = toNativePath(path);
    struct stat st;
    if (stat(native.c_str(), &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? Query::NotFound : Query::Failed;
    attributes = attributesOf(st, baseName(native));
    return Query::Ok;
}

Query queryFileSize(const std::string& path, uint64_t& size)
{
    std::string native = toNativePath(path);
    struct stat st;
    if (stat(native.c_str(), &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? Query::NotFound : Query::Failed;
    if (S_ISDIR(st.st_mode))
        return Query::Failed;
    size = static_cast<uint64_t>(st.st_size);
    return Query::Ok;
}

bool setAttributes(const std::string& path, uint32_t attributes)
{
    std::string native = toNativePath(path);
    struct stat st;
    if (stat(native.c_str(), &st) != 0)
        return false;
    mode_t mode = withReadOnly(st.st_mode, attributes);
    return mode == (st.st_mode & 07777) || chmod(native.c_str(), mode) == 0;
}

bool setFileTimes(const std::string& path, FileTime, FileTime lastAccess, FileTime lastWrite)
{
    // Linux keeps no settable creation time.
    struct timespec times[2];
    if (!accessAndWriteTimes(lastAccess, lastWrite, times))
        return true;
    return utimensat(AT_FDCWD, toNativePath(path).c_str(), times, 0) == 0;
}

bool createDirectory(const std::string& path)
{
    std::string native = toNativePath(path);
    if (mkdir(native.c_str(), 0777) == 0)
        return true;
    struct stat st;
    return errno == EEXIST && stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool deleteFile(const std::string& path) { return unlink(toNativePath(path).c_str()) == 0; }

std::string currentDirectory()
{
    std::vector<char> buffer(PATH_MAX);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return fromNativePath(buffer.data());
}

std::string currentDrive() { return std::string(); }

std::FILE* openFileForWriting(const std::string& path)
{
    return std::fopen(toNativePath(path).c_str(), "wb");
}

bool seekFile(std::FILE* file, uint64_t offset)
{
    static_assert(sizeof(off_t) >= 8, "64-bit file offsets");
    return offset <= static_cast<uint64_t>(INT64_MAX) && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool queryFileIdentity(const std::string& path, uint64_t& volume, uint64_t& file)
{
    struct stat st;
    if (stat(toNativePath(path).c_str(), &st) != 0)
        return false;
    volume = static_cast<uint64_t>(st.st_dev);
    file = static_cast<uint64_t>(st.st_ino);
    return true;
}

std::unique_ptr<DirectorySearch> findFiles(const std::string& pattern)
{
    std::string native = toNativePath(pattern);
    size_t slash = native.find_last_of('/');
    std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
    std::string wanted = slash == std::string::npos ? native : native.substr(slash + 1);
    bool wildcard = wanted.find_first_of("*?") != std::string::npos;
    std::vector<std::string> names;
    if (!wildcard) {
        // An exact name is looked up directly; the case-blind scan below is
        // only the fallback for a name typed in another letter case.
        struct stat st;
        if (lstat((directory + "/" + wanted).c_str(), &st) == 0)
            return std::make_unique<PosixDirectorySearch>(directory, std::vector<std::string>{wanted});
    }
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr)
        return nullptr;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (wanted == "*" || wanted == "*.*" || wildcardMatch(wanted.c_str(), name.c_str()))
            names.push_back(std::move(name));
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return std::make_unique<PosixDirectorySearch>(directory, std::move(names));
}

bool localTimeToFileTime(int year, int month, int day, int hour, int minute, int second, FileTime& result)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    time_t seconds = mktime(&t);
    if (seconds == static_cast<time_t>(-1) && !(t.tm_year == 69 && t.tm_mon == 11 && t.tm_mday == 31))
        return false;
    struct timespec ts = {seconds, 0};
    result = toFileTime(ts);
    return true;
}

} // namespace Lk::Platform

// ---- Writing members below a destination ------------------------------------
//
// Every directory below the root is reached by openat(O_NOFOLLOW) from its
// parent's descriptor, and the descriptors are kept in a cache for the rest
// of the archive: a member costs one openat for its file, and a new directory
// one mkdirat and one openat. Member files are created with O_EXCL|O_NOFOLLOW
// after whatever was at the name has been unlinked (the link itself, never
// its target), so neither a symbolic nor a hard link is ever written through.
namespace Lk::Platform {
namespace {

// Few enough that the process stays within the kernel's first descriptor
// table (64): growing it in a process with threads waits for an RCU grace
// period, some 40 ms each time. Archives list a directory's members
// together, so a small cache hits nearly always.
constexpr size_t kDirectoryCacheLimit = 24;

// The process umask, read once: from /proc when it says (no window in which
// another thread could create a file with a cleared umask), else by the
// classic set-and-restore.
mode_t processUmask()
{
    static const mode_t mask = [] {
        if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned value = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, f) != nullptr)
                found = std::sscanf(line, "Umask: %o", &value) == 1;
            std::fclose(f);
            if (found)
                return static_cast<mode_t>(value & 0777);
        }
        mode_t old = umask(022);
        umask(old);
        return old;
    }();
    return mask;
}

mode_t permittedMode(uint32_t mode) { return static_cast<mode_t>(mode & 0777) & ~processUmask(); }

bool applyReadOnly(int fd, uint32_t attributes)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    mode_t mode = withReadOnly(st.st_mode, attributes);
    return mode == (st.st_mode & 07777) || fchmod(fd, mode) == 0;
}

bool applyTimes(int fd, FileTime lastAccess, FileTime lastWrite)
{
    struct timespec times[2];
    return !accessAndWriteTimes(lastAccess, lastWrite, times) || futimens(fd, times) == 0;
}

// Splits "a/b/c" into its parent "a/b" and its last name "c".
void splitLast(const std::string& native, std::string& parent, std::string& name)
{
    size_t slash = native.find_last_of('/');
    parent = slash == std::string::npos ? std::string() : native.substr(0, slash);
    name = slash == std::string::npos ? native : native.substr(slash + 1);
}

std::string trimSlashes(std::string native)
{
    while (!native.empty() && native.back() == '/')
        native.pop_back();
    return native;
}

bool acceptableRelative(const std::string& native)
{
    if (!native.empty() && native[0] == '/')
        return false;
    size_t start = 0;
    while (start <= native.size()) {
        size_t end = native.find('/', start);
        if (end == std::string::npos)
            end = native.size();
        std::string part = native.substr(start, end - start);
        if (part == "." || part == ".." || (part.empty() && end != native.size()))
            return false;
        start = end + 1;
    }
    return true;
}

class PosixOutputDirectory;

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// A directory descriptor of the cache, kept open by the files made later in
// it after the cache has let it go.
struct DirectoryHandle {
    explicit DirectoryHandle(int descriptor) : fd(descriptor) {}
    ~DirectoryHandle() { close(fd); }
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    int fd;
};

class PosixOutputFile : public OutputFile {
public:
    PosixOutputFile(std::string path, int fd, PosixOutputDirectory& directory, std::string parent, std::string name)
        : m_fd(fd), m_directory(directory), m_parent(std::move(parent)), m_name(std::move(name))
    {
        m_path = std::move(path);
    }
    // A file created by its first use, in `in`.
    PosixOutputFile(std::string path, std::shared_ptr<DirectoryHandle> in, PosixOutputDirectory& directory,
                    std::string parent, std::string name)
        : PosixOutputFile(std::move(path), -1, directory, std::move(parent), std::move(name))
    {
        m_createIn = std::move(in);
    }
    ~PosixOutputFile() override
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    std::FILE* openStream() override
    {
        if (!created())
            return nullptr;
        int fd = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return nullptr;
        std::FILE* stream = fdopen(fd, "wb");
        if (stream == nullptr)
            close(fd);
        return stream;
    }
    bool writeAll(const void* data, size_t count) override
    {
        if (!created())
            return false;
        const uint8_t* next = static_cast<const uint8_t*>(data);
        while (count != 0) {
            ssize_t n = ::write(m_fd, next, count);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            next += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }
    bool setFileTimes(FileTime, FileTime lastAccess, FileTime lastWrite) override
    {
        return created() && applyTimes(m_fd, lastAccess, lastWrite);
    }
    bool setAttributes(uint32_t attributes) override { return created() && applyReadOnly(m_fd, attributes); }
    bool setUnixMode(uint32_t mode) override
    {
        // A new file already has 0666 less the umask: most members need no call.
        mode_t wanted = permittedMode(mode);
        return created() && (wanted == permittedMode(0666) || fchmod(m_fd, wanted) == 0);
    }
    bool discard() override;

private:
    // Creates a file made later, once; false when it could not be.
    bool created()
    {
        if (m_fd < 0 && m_createIn) {
            m_fd = openat(m_createIn->fd, m_name.c_str(), kCreateFlags, 0666);
            m_createIn.reset();
        }
        return m_fd >= 0;
    }

    int m_fd;
    std::shared_ptr<DirectoryHandle> m_createIn; // set until a file made later is created
    PosixOutputDirectory& m_directory;
    std::string m_parent; // native, relative to the root
    std::string m_name;
};

class PosixOutputDirectory : public OutputDirectory {
public:
    PosixOutputDirectory(std::string root, int fd, bool made)
        : m_rootHandle(std::make_shared<DirectoryHandle>(fd)), m_rootFd(fd), m_rootMade(made)
    {
        m_root = std::move(root);
    }
    ~PosixOutputDirectory() override { dropCache(); }

    Walk makeDirectories(const std::string& relativeDirectory) override
    {
        int fd = -1;
        return directory(trimSlashes(toNativePath(relativeDirectory)), true, fd);
    }

    Walk inspect(const std::string& relativeName, ExistingEntry& existing) override
    {
        existing = ExistingEntry();
        std::string parent, name;
        splitLast(trimSlashes(toNativePath(relativeName)), parent, name);
        int fd = -1;
        Walk walk = directory(parent, false, fd);
        if (walk != Walk::Ok || name.empty())
            return walk == Walk::Failed ? Walk::Ok : walk; // a missing directory holds nothing
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? Walk::Ok : Walk::Failed;
        existing.kind = S_ISLNK(st.st_mode)   ? ExistingEntry::Kind::Link
                        : S_ISDIR(st.st_mode) ? ExistingEntry::Kind::Directory
                                              : ExistingEntry::Kind::File;
        existing.links = static_cast<uint32_t>(st.st_nlink);
        existing.attributes = attributesOf(st, name);
        existing.lastWriteTime = toFileTime(st.st_mtim);
        return Walk::Ok;
    }

    Walk createFile(const std::string& relativeName, bool replace, std::unique_ptr<OutputFile>& file) override
    {
        std::string native = trimSlashes(toNativePath(relativeName));
        std::string parent, name;
        splitLast(native, parent, name);
        if (name.empty())
            return Walk::Refused;
        int directoryFd = -1;
        Walk walk = directory(parent, true, directoryFd);
        if (walk != Walk::Ok)
            return walk;
        int fd = openat(directoryFd, name.c_str(), kCreateFlags, 0666);
        if (fd < 0 && errno == EEXIST) {
            struct stat st;
            if (fstatat(directoryFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
                return Walk::Failed;
            if (!replace)
                return Walk::Exists;
            // The link itself goes, never what it points to.
            if (unlinkat(directoryFd, name.c_str(), 0) != 0 && errno != ENOENT)
                return Walk::Failed;
            fd = openat(directoryFd, name.c_str(), kCreateFlags, 0666);
        }
        if (fd < 0)
            return Walk::Failed;
        m_files.insert(native);
        std::string core = m_root + "\\" + relativeName;
        file = std::make_unique<PosixOutputFile>(std::move(core), fd, *this, parent, name);
        return Walk::Ok;
    }

    Walk createFileLater(const std::string& relativeName, std::unique_ptr<OutputFile>& file) override
    {
        std::string native = trimSlashes(toNativePath(relativeName));
        std::string parent, name;
        splitLast(native, parent, name);
        int directoryFd = -1;
        if (name.empty() || name.size() > NAME_MAX || directory(parent, true, directoryFd) != Walk::Ok ||
            !madeHere(parent) || m_made.count(native) != 0 || !m_files.insert(native).second)
            return createFile(relativeName, false, file);
        std::string core = m_root + "\\" + relativeName;
        file = std::make_unique<PosixOutputFile>(std::move(core), handleOf(parent), *this, parent, name);
        return Walk::Ok;
    }

    // Removes `name` in `parent` if it is still the file open as fd.
    bool removeIfSame(const std::string& parent, const std::string& name, int fd)
    {
        if (fd < 0)
            return true; // never created
        int directoryFd = -1;
        struct stat mine, there;
        if (directory(parent, false, directoryFd) != Walk::Ok || fstat(fd, &mine) != 0)
            return false;
        if (fstatat(directoryFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;
        if (there.st_dev != mine.st_dev || there.st_ino != mine.st_ino)
            return true; // the name is someone else's file now: ours is already gone
        return unlinkat(directoryFd, name.c_str(), 0) == 0 || errno == ENOENT;
    }

    bool setDirectoryTimes(const std::string& relativeDirectory, FileTime, FileTime lastAccess,
                           FileTime lastWrite) override
    {
        int fd = -1;
        return directory(trimSlashes(toNativePath(relativeDirectory)), false, fd) == Walk::Ok &&
               applyTimes(fd, lastAccess, lastWrite);
    }

    bool setDirectoryUnixMode(const std::string& relativeDirectory, uint32_t mode) override
    {
        int fd = -1;
        // A directory keeps its owner's rights, or the members after it
        // could not be written; one made with the usual rights needs no call.
        mode_t wanted = permittedMode(mode) | S_IRWXU;
        if (wanted == (permittedMode(0777) | S_IRWXU))
            return true;
        return directory(trimSlashes(toNativePath(relativeDirectory)), false, fd) == Walk::Ok &&
               fchmod(fd, wanted) == 0;
    }

    bool setDirectoryAttributes(const std::string& relativeDirectory, uint32_t) override
    {
        int fd = -1;
        return directory(trimSlashes(toNativePath(relativeDirectory)), false, fd) == Walk::Ok;
    }

private:
    // Nothing but this object's own work can be in `native`: it made that
    // directory, or it is the root, made by this run or found empty.
    bool madeHere(const std::string& native)
    {
        if (!native.empty())
            return m_made.count(native) != 0;
        if (!m_rootChecked) {
            m_rootChecked = true;
            if (!m_rootMade)
                m_rootMade = isEmptyDirectory(m_rootFd);
        }
        return m_rootMade;
    }

    static bool isEmptyDirectory(int fd)
    {
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
        if (dir == nullptr) {
            if (copy >= 0)
                close(copy);
            return false;
        }
        bool empty = true;
        while (struct dirent* e = readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                empty = false;
        closedir(dir);
        return empty;
    }

    // The cached handle of a directory just walked to (empty: the root).
    std::shared_ptr<DirectoryHandle> handleOf(const std::string& native)
    {
        if (native.empty())
            return m_rootHandle;
        return m_directories.at(native);
    }

    // Closes every cached directory but the ancestors of `native`: its
    // siblings, coming next in most archives, then still find their parent.
    void keepAncestorsOf(const std::string& native)
    {
        for (auto it = m_directories.begin(); it != m_directories.end();) {
            const std::string& key = it->first;
            bool ancestor = key.size() < native.size() && native.compare(0, key.size(), key) == 0 &&
                            native[key.size()] == '/';
            if (ancestor) {
                ++it;
                continue;
            }
            it = m_directories.erase(it);
        }
    }

    void dropCache() { m_directories.clear(); }

    // The descriptor of `native` ("a/b", empty for the root), opened or made
    // component by component from the nearest known ancestor.
    Walk directory(const std::string& native, bool create, int& fd)
    {
        if (native.empty()) {
            fd = m_rootFd;
            return Walk::Ok;
        }
        if (auto found = m_directories.find(native); found != m_directories.end()) {
            fd = found->second->fd;
            return Walk::Ok;
        }
        if (!acceptableRelative(native))
            return Walk::Refused;
        std::string parent, name;
        splitLast(native, parent, name);
        int parentFd = -1;
        Walk walk = directory(parent, create, parentFd);
        if (walk != Walk::Ok)
            return walk;
        bool made = false;
        walk = openChild(parentFd, name, create, fd, made);
        if (walk != Walk::Ok)
            return walk;
        if (made)
            m_made.insert(native);
        if (m_directories.size() >= kDirectoryCacheLimit)
            keepAncestorsOf(native);
        m_directories.emplace(native, std::make_shared<DirectoryHandle>(fd));
        return Walk::Ok;
    }

    static Walk openChild(int parentFd, const std::string& name, bool create, int& fd, bool& made)
    {
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // Made first when it may be new (known ones come from the cache), so
        // a new directory costs no failed open. mkdirat never follows a link
        // at the name: it fails with EEXIST and the open below refuses it.
        if (create) {
            made = mkdirat(parentFd, name.c_str(), 0777) == 0;
            if (!made && errno != EEXIST)
                return Walk::Failed;
        }
        fd = openat(parentFd, name.c_str(), kFlags);
        if (fd >= 0)
            return Walk::Ok;
        made = false;
        struct stat st;
        if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Walk::Failed;
        if (S_ISLNK(st.st_mode))
            return Walk::LinkInPath;
        return S_ISDIR(st.st_mode) ? Walk::Failed : Walk::NotDirectory;
    }

    std::shared_ptr<DirectoryHandle> m_rootHandle;
    int m_rootFd;
    bool m_rootMade;          // made by this run (by openOutputDirectory)
    bool m_rootChecked = false;
    std::unordered_map<std::string, std::shared_ptr<DirectoryHandle>> m_directories;
    // What this object made: directories (native, relative) and file names;
    // a name in neither, in a directory it made, is free.
    std::unordered_set<std::string> m_made;
    std::unordered_set<std::string> m_files;
};

bool PosixOutputFile::discard() { return m_directory.removeIfSame(m_parent, m_name, m_fd); }

// mkdir -p through links: the root is the run's choice.
bool makeRoot(const std::string& native)
{
    for (size_t i = 1; i <= native.size(); ++i) {
        if (i != native.size() && native[i] != '/')
            continue;
        std::string prefix = native.substr(0, i);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

std::unique_ptr<OutputDirectory> openOutputDirectory(const std::string& root)
{
    std::string core = root;
    while (core.size() > 1 && core.back() == '\\')
        core.pop_back();
    std::string native = toNativePath(core);
    if (native.empty())
        native = ".";
    int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && makeRoot(native))
        fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_unique<PosixOutputDirectory>(core, fd, false);
}

} // namespace Lk::Platform
