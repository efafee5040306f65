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

class PosixMappedFile : public MappedFile {
public:
    PosixMappedFile(void* view, size_t length)
    {
        m_data = static_cast<const uint8_t*>(view);
        m_size = static_cast<uint32_t>(length);
        m_view = view;
        m_length = length;
    }
    ~PosixMappedFile() override
    {
        if (m_view != nullptr)
            munmap(m_view, m_length);
    }

private:
    void* m_view = nullptr;
    size_t m_length = 0;
};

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
            if (S_ISLNK(st.st_mode) && stat(full.c_str(), &st) != 0)
                continue; // a dangling link is not a file to extract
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
    mode_t mode = st.st_mode & 07777;
    if (attributes & Attr::ReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    return mode == (st.st_mode & 07777) || chmod(native.c_str(), mode) == 0;
}

bool setFileTimes(const std::string& path, FileTime, FileTime lastAccess, FileTime lastWrite)
{
    // Linux keeps no settable creation time.
    struct timespec times[2];
    times[0] = lastAccess ? fromFileTime(lastAccess) : timespec{0, UTIME_OMIT};
    times[1] = lastWrite ? fromFileTime(lastWrite) : timespec{0, UTIME_OMIT};
    if (!lastAccess && !lastWrite)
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

std::unique_ptr<MappedFile> mapFile(const std::string& path)
{
    std::string native = toNativePath(path);
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(Msg::CannotOpenFile);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        fail(Msg::MappingFailed);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        fail(S_ISDIR(st.st_mode) ? Msg::CannotOpenFile : Msg::MappingFailed);
    }
    if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) {
        close(fd);
        fail(Msg::MappingFailed); // sizes are 32-bit: never read a big file through its low half
    }
    size_t length = static_cast<size_t>(st.st_size);
    void* view = nullptr;
    if (length != 0) {
        view = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (view == MAP_FAILED) {
            close(fd);
            fail(Msg::MappingFailed);
        }
        madvise(view, length, MADV_SEQUENTIAL);
    }
    close(fd);
    return std::make_unique<PosixMappedFile>(view, length);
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
