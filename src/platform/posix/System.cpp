// POSIX system services: XDG places, local time, statfs drive kinds, xdg-open.
#include "platform/System.h"

#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/posix/NativeText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <linux/magic.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

// Answers the program's questions about the system through POSIX and Linux calls: where its
// directories are, what the time is, what a path lies on, and how files are read and written.
// Functions given a core path turn it into a native one before the system call, and paths built
// here go back through fromNativePath. The directory lookups share envDirectory and homeDirectory;
// the two disk queries share existingAncestor, so a path that does not exist yet can still be
// asked about. Failures come back as false, an empty string, a null stream or DriveType::Unknown.
extern char** environ;

namespace Lk::Platform {
namespace {

std::string homeDirectory()
{
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "/";
}

std::string envDirectory(const char* name, const std::string& fallback)
{
    // Only an absolute value counts: an unset, empty or relative one yields the fallback. The
    // caller builds the fallback even when it ends up unused.
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : fallback;
}

// XDG_DESKTOP_DIR from user-dirs.dirs, "$HOME/..." expanded.
std::string desktopFromUserDirs()
{
    std::ifstream in(envDirectory("XDG_CONFIG_HOME", homeDirectory() + "/.config") + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DESKTOP_DIR=\"";
        // An empty line already fails the compare, so back() is not reached for it. Commented-out
        // or indented entries fail it too.
        if (line.compare(0, key.size(), key) != 0 || line.back() != '"')
            continue;
        // Cuts off the 17-character key and the closing quote: for
        // XDG_DESKTOP_DIR="$HOME/Desktop", 31 characters, 31 - 17 - 1 leaves the 13 of
        // $HOME/Desktop.
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.compare(0, 5, "$HOME") == 0)
            value = homeDirectory() + value.substr(5);
        return value;
    }
    return std::string();
}

// The nearest existing directory at or above the native path.
std::string existingAncestor(std::string native)
{
    struct stat st;
    // Drops one component per failed stat: with only /a existing, /a/b/c becomes /a/b, then /a.
    // The cut at a leading slash gives "/" and not an empty string.
    while (!native.empty() && stat(native.c_str(), &st) != 0) {
        size_t slash = native.find_last_of('/');
        native = slash == std::string::npos || slash == 0 ? "/" : native.substr(0, slash);
    }
    return native.empty() ? "/" : native;
}

bool isRemovableDevice(dev_t device)
{
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(device), minor(device));
    char real[PATH_MAX];
    // File systems without a block device, such as tmpfs, have no entry here and count as not
    // removable.
    if (realpath(link, real) == nullptr)
        return false;
    std::string path = real;
    // A partition's directory has no removable file, so the read fails and the loop steps up:
    // .../block/sdb/sdb1 first, then .../block/sdb, which holds the flag.
    for (int up = 0; up < 2; ++up) { // the partition, then its disk
        std::ifstream in(path + "/removable");
        int flag = 0;
        if (in >> flag && flag == 1)
            return true;
        path = path.substr(0, path.find_last_of('/'));
    }
    return false;
}

bool toLocal(time_t seconds, LocalTime& out)
{
    struct tm t;
    if (localtime_r(&seconds, &t) == nullptr)
        return false;
    // struct tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
    out = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    return true;
}

} // namespace

std::string temporaryDirectory()
{
    std::string native = envDirectory("TMPDIR", "/tmp");
    if (native.back() != '/')
        native += '/';
    return fromNativePath(native);
}

std::string desktopDirectory()
{
    // The environment wins over user-dirs.dirs, and $HOME/Desktop is used when both give nothing.
    std::string native = envDirectory("XDG_DESKTOP_DIR", desktopFromUserDirs());
    if (native.empty())
        native = homeDirectory() + "/Desktop";
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return fromNativePath(native);
}

std::string programPath()
{
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    return fromNativePath(std::string(buffer, static_cast<size_t>(n)));
}

// No short names here: an existing path is its own short form.
std::string shortPathName(const std::string& path)
{
    return access(toNativePath(path).c_str(), F_OK) == 0 ? path : std::string();
}

std::string userDataDirectory()
{
    return fromNativePath(envDirectory("XDG_DATA_HOME", homeDirectory() + "/.local/share") + "/quib");
}

bool currentLocalTime(LocalTime& out) { return toLocal(std::time(nullptr), out); }

bool formatDateTime(const LocalTime& t, std::string& text)
{
    char buffer[64];
    // Only minutes and seconds are padded: 9:05:07 on 5 March 2024 gives 2024年3月5日 9:05:07.
    std::snprintf(buffer, sizeof buffer, "%d年%d月%d日 %d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    text = buffer;
    return true;
}

bool fileTimeToLocalTime(FileTime time, LocalTime& out)
{
    constexpr uint64_t kEpoch = 116444736000000000ull;
    // FileTime counts steps of 100 ns and kEpoch is its value at the start of Unix time. The
    // subtraction is unsigned, so an earlier time would wrap to a huge one; it is refused instead.
    // kEpoch + 15000000 gives second 1, the half being dropped.
    if (time < kEpoch)
        return false;
    return toLocal(static_cast<time_t>((time - kEpoch) / 10000000ull), out);
}

bool changeDirectory(const std::string& path) { return chdir(toNativePath(path).c_str()) == 0; }

DriveType driveType(const std::string& path)
{
    std::string native = existingAncestor(toNativePath(path));
    struct statfs fs;
    struct stat st;
    if (statfs(native.c_str(), &fs) != 0 || stat(native.c_str(), &st) != 0)
        return DriveType::Unknown;
    // The file system type is judged before the device flag, so a disc in a drive marked removable
    // is still CdRom.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42: // cifs
    case 0xFE534D42: // smb2
    case 0x65735546: // fuse (sshfs and the like)
    case CODA_SUPER_MAGIC:
    case 0x6B414653: // afs
        return DriveType::Remote;
    case ISOFS_SUPER_MAGIC:
    case 0x15013346: // udf
        return DriveType::CdRom;
    default:
        return isRemovableDevice(st.st_dev) ? DriveType::Removable : DriveType::Fixed;
    }
}

bool freeDiskSpace(const std::string& path, uint64_t& bytes)
{
    struct statvfs fs;
    if (statvfs(existingAncestor(toNativePath(path)).c_str(), &fs) != 0)
        return false;
    // f_bavail counts the blocks an ordinary user may take, in units of f_frsize. Widening first
    // matters: 2000000 blocks of 4096 bytes are 8192000000, more than 32 bits hold.
    bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    return true;
}

bool openFolder(const std::string& path)
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0'))
        return true; // no desktop session to show a folder in
    std::string native = toNativePath(path);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    char program[] = "xdg-open";
    char* argv[] = {program, native.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener's output goes to /dev/null, or it would be written into the terminal's prompts
    // and status line.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself and does not report through errno, hence the
    // tests on rc.
    int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return rc == ENOENT || rc == EACCES; // no opener on this system is nothing to open
    // The file manager outlives us; the opener itself returns at once.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void notifyDirectoryCreated(const std::string&) {}

bool queryLastWriteTime(const std::string& path, FileTime& time)
{
    struct stat st;
    if (stat(toNativePath(path).c_str(), &st) != 0)
        return false;
    // Shifts Unix seconds to the FileTime start, the inverse of fileTimeToLocalTime: second 0
    // becomes 11644473600, which times 10000000 is kEpoch there. A sum still below zero cannot be
    // held unsigned and is refused.
    int64_t seconds = st.st_mtim.tv_sec + 11644473600ll;
    if (seconds < 0)
        return false;
    time = static_cast<uint64_t>(seconds) * 10000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
    return true;
}

std::string createPrivateDirectory(const std::string& parent)
{
    std::string pattern = toNativePath(parent);
    if (pattern.empty() || pattern.back() != '/')
        pattern += '/';
    // mkdtemp replaces the six X in place, so the same string then holds the created name. The
    // parent must already exist.
    pattern += "quib-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) // mode 0700, a name nobody could have prepared
        return std::string();
    return fromNativePath(pattern);
}

bool removeDirectory(const std::string& path) { return rmdir(toNativePath(path).c_str()) == 0; }

std::FILE* openFileForReading(const std::string& path) { return std::fopen(toNativePath(path).c_str(), "rb"); }

bool appendToFile(const std::string& path, const std::string& bytes)
{
    std::FILE* file = std::fopen(toNativePath(path).c_str(), "ab");
    if (file == nullptr)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose writes out what is still buffered, so its failure counts as a failed write. It stands
    // first so that the file is closed even after a short fwrite.
    return std::fclose(file) == 0 && ok;
}

bool readWholeFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(toNativePath(path), std::ios::binary);
    if (!in)
        return false;
    std::stringstream buffer;
    // For an empty file this sets the fail bit of buffer, not of in, so the result is success with
    // empty bytes.
    buffer << in.rdbuf();
    bytes = buffer.str();
    return !in.bad();
}

bool writePrivateFile(const std::string& path, const std::string& bytes)
{
    std::string native = toNativePath(path);
    std::string directory = native.substr(0, native.find_last_of('/'));
    // Creates each missing level from the top: for /a/b it tries /a, then /a/b. Results are
    // ignored because existing levels fail too; a directory that is really missing makes the open
    // below fail.
    for (size_t i = 1; i <= directory.size(); ++i)
        if (i == directory.size() || directory[i] == '/')
            mkdir(directory.substr(0, i).c_str(), 0700);
    std::string temporary = native + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The mode given to open applies only to a newly created file; a leftover .tmp keeps its old
    // mode until this call.
    fchmod(fd, 0600);
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file. A short write counts as failure.
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // rename replaces the target in one step, so a reader finds the old content or the new, and on
    // failure the old file stays.
    if (!ok || rename(temporary.c_str(), native.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool createPrivateFile(const std::string& path, const std::string& bytes)
{
    std::string native = toNativePath(path);
    // O_EXCL makes an existing name, even a symbolic link, a failure that leaves it untouched. The
    // unlink below therefore removes only a file created here.
    int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    // write may take fewer bytes than asked: if 4 of 10 are taken, the next pass offers the
    // remaining 6. An interrupted call is repeated, while a result of 0 ends the loop as failure.
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    ok = close(fd) == 0 && ok;
    if (!ok)
        unlink(native.c_str());
    return ok;
}

// The file is the user's own (mode 0600): its bytes need no second lock.
bool protectForUser(const std::string& bytes, std::string& stored)
{
    stored = bytes;
    return true;
}

bool unprotectForUser(const std::string&, std::string&) { return false; }

std::string logFileText(const std::string& coreText) { return visibleControls(toNativePath(coreText), true); }

// The way back is pathToCommandText. Prompts need that form for a path, because TerminalIo::write
// converts text and not paths.
std::string commandTextToPath(const std::string& coreText) { return fromNativePath(toNativeText(coreText)); }

std::string pathToCommandText(const std::string& corePath) { return fromNativeText(toNativePath(corePath)); }

} // namespace Lk::Platform
