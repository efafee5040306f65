// The registry as one REGEDIT4 text file: $XDG_CONFIG_HOME/quib/settings.reg.
//
// The whole store is read once into memory (a map of keys, each with its
// values in insertion order). When a handle that changed something is
// closed, the changes are replayed on the file as it is then on disk and the
// result replaces it: temporary file, fsync, rename, so that a crash never
// leaves half a file and a run that ends late never undoes what another
// process saved meanwhile. A line that cannot be read marks the store as
// damaged (the settings load then reports failure), keeps what could be
// read, and a copy of the damaged file is left beside it as
// settings.reg.damaged before anything replaces it. Text in the file is
// UTF-8; in memory it is CP932 like every core string.
#include "platform/Registry.h"

#include "Application/Path.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string_view>
#include <unordered_map>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Lk::Platform {
namespace {

struct Value {
    std::string name;
    uint32_t type = RegType::String;
    std::string data;
};

struct Key {
    std::string path; // as first written, e.g. HKEY_CURRENT_USER\Software\Larkspire\quib
    std::vector<Value> values;
    std::unordered_map<std::string, size_t> index; // upper-case name -> position in values

    Value* find(const std::string& name)
    {
        auto it = index.find(toUpperAscii(name));
        return it == index.end() ? nullptr : &values[it->second];
    }
    // Sets a value; false when it was there already with the same type and data.
    bool set(const Value& value)
    {
        if (Value* old = find(value.name)) {
            if (old->type == value.type && old->data == value.data)
                return false;
            *old = value;
            return true;
        }
        index.emplace(toUpperAscii(value.name), values.size());
        values.push_back(value);
        return true;
    }
    bool erase(const std::string& name)
    {
        auto it = index.find(toUpperAscii(name));
        if (it == index.end())
            return false;
        values.erase(values.begin() + static_cast<std::ptrdiff_t>(it->second));
        index.clear();
        for (size_t i = 0; i < values.size(); ++i)
            index.emplace(toUpperAscii(values[i].name), i);
        return true;
    }
};

// Longer key paths are not the registry's (and would cost a key per prefix).
constexpr size_t kKeyPathLimit = 1024;

using KeyMap = std::map<std::string, Key>; // by upper-case path

// One change made through a handle, replayed on the file's current text
// when it is written, so that two processes writing different values do
// not undo each other.
struct Change {
    enum Kind { CreateKey, SetValue, DeleteValue, DeleteKey } kind;
    std::string path;
    Value value;
};

struct Store {
    std::mutex mutex;
    KeyMap keys;
    std::vector<Change> journal;
    std::map<RegHandle, std::string> handles;
    RegHandle nextHandle = 1;
    bool loaded = false;
    bool failed = false;
    bool dirty = false;
};

Store& store()
{
    static Store s;
    return s;
}

std::string configDirectory()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/quib";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.config/quib";
}

std::string storeFile() { return configDirectory() + "/settings.reg"; }

void addKey(KeyMap& keys, const std::string& path)
{
    // Every ancestor exists as a key of its own, as in the real registry.
    for (size_t i = 0; i <= path.size(); i += (i < path.size() ? charLength(path, i) : 1)) {
        if (i < path.size() && !(path[i] == '\\' && charLength(path, i) == 1))
            continue;
        std::string prefix = path.substr(0, i);
        std::string upper = toUpperAscii(prefix);
        if (!prefix.empty() && !keys.count(upper))
            keys[upper].path = prefix;
    }
}

// ---- reading -----------------------------------------------------------------

bool parseQuoted(const std::string& line, size_t& pos, std::string& out)
{
    if (pos >= line.size() || line[pos] != '"')
        return false;
    out.clear();
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\' && pos + 1 < line.size() && (line[pos + 1] == '\\' || line[pos + 1] == '"'))
            c = line[++pos];
        out += c;
    }
    return false;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parseDword(const std::string& text, std::string& data)
{
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        int d = hexDigit(c);
        if (d < 0)
            return false;
        value = value << 4 | static_cast<uint32_t>(d);
    }
    data.assign(reinterpret_cast<const char*>(&value), 4);
    return true;
}

bool parseHex(const std::string& text, std::string& data)
{
    data.clear();
    std::stringstream in(text);
    std::string byte;
    while (std::getline(in, byte, ',')) {
        while (!byte.empty() && (byte.front() == ' ' || byte.front() == '\t'))
            byte.erase(0, 1);
        while (!byte.empty() && (byte.back() == ' ' || byte.back() == '\t'))
            byte.pop_back();
        if (byte.empty())
            continue;
        if (byte.size() != 2 || hexDigit(byte[0]) < 0 || hexDigit(byte[1]) < 0)
            return false;
        data += static_cast<char>(hexDigit(byte[0]) << 4 | hexDigit(byte[1]));
    }
    return true;
}

// One value line of the current key; false when it is not in the form.
bool parseValueLine(const std::string& line, Key& key)
{
    size_t pos = 0;
    Value value;
    if (line[0] == '@') {
        pos = 1;
    } else if (!parseQuoted(line, pos, value.name)) {
        return false;
    }
    if (pos >= line.size() || line[pos] != '=')
        return false;
    std::string rest = line.substr(pos + 1);
    if (rest == "-") {
        return true; // a deletion line: nothing to keep
    } else if (rest.compare(0, 6, "dword:") == 0) {
        value.type = RegType::Dword;
        if (!parseDword(rest.substr(6), value.data))
            return false;
    } else if (rest.compare(0, 4, "hex:") == 0) {
        value.type = RegType::Binary;
        if (!parseHex(rest.substr(4), value.data))
            return false;
    } else {
        size_t p = 0;
        if (!parseQuoted(rest, p, value.data) || p != rest.size())
            return false;
        value.data = fromNativeText(value.data);
    }
    value.name = fromNativeText(value.name);
    key.set(value);
    return true;
}

std::vector<std::string> logicalLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string current;
    bool hex = false; // the logical line is a hex: value (decided by its first piece)
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        size_t length = end - start;
        if (length != 0 && text[end - 1] == '\r')
            --length;
        if (current.empty())
            hex = std::string_view(text).substr(start, length).find("=hex:") != std::string_view::npos;
        current.append(text, start, length);
        start = end + 1;
        // hex: values may go on over several lines ending in a backslash.
        if (hex && !current.empty() && current.back() == '\\') {
            current.pop_back();
            continue;
        }
        lines.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty())
        lines.push_back(current);
    return lines;
}

// Parses the file text into the store; false when some line was not understood.
bool parseStore(KeyMap& keys, const std::string& text)
{
    std::vector<std::string> lines = logicalLines(text);
    bool ok = true;
    bool headerSeen = false;
    Key* key = nullptr;
    for (std::string line : lines) {
        if (!headerSeen && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        line.erase(0, first);
        if (line[0] == ';')
            continue;
        if (!headerSeen) {
            headerSeen = true;
            if (line != "REGEDIT4")
                ok = false;
            else
                continue;
        }
        if (line[0] == '[') {
            key = nullptr;
            if (line.back() != ']' || line.size() < 3 || line.size() > kKeyPathLimit) {
                ok = false;
                continue;
            }
            if (line[1] == '-')
                continue; // a deletion block: its values are skipped too
            std::string path = fromNativeText(line.substr(1, line.size() - 2));
            addKey(keys, path);
            key = &keys[toUpperAscii(path)];
            continue;
        }
        if (key == nullptr || !parseValueLine(line, *key))
            ok = false;
    }
    return ok;
}

enum class Read { Ok, Missing, Failed };

// The whole file (through a link: a settings file may be one). A directory
// or anything else that is not a regular file cannot be read.
Read readStoreText(std::string& text)
{
    text.clear();
    int fd = open(storeFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Read::Missing : Read::Failed;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ok ? Read::Ok : Read::Failed;
}

bool replaceFile(const std::string& target, const std::string& text);

void keepDamagedCopy(const std::string& text) { replaceFile(storeFile() + ".damaged", text); }

void ensureLoaded(Store& s)
{
    if (s.loaded)
        return;
    s.loaded = true;
    s.failed = false;
    s.keys.clear();
    std::string text;
    Read read = readStoreText(text);
    if (read != Read::Ok) {
        s.failed = read == Read::Failed;
        return;
    }
    if (!parseStore(s.keys, text)) {
        s.failed = true;
        keepDamagedCopy(text);
    }
}

// ---- writing -----------------------------------------------------------------

std::string quoted(const std::string& coreText)
{
    std::string out = "\"";
    for (char c : toNativeText(coreText)) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string serialize(const KeyMap& keys)
{
    std::string out = "REGEDIT4\r\n";
    for (const auto& [upper, key] : keys) {
        if (findChar(key.path, '\\') == npos)
            continue; // the predefined roots are not keys of the file
        out += "\r\n[" + toNativeText(key.path) + "]\r\n";
        for (const Value& v : key.values) {
            out += v.name.empty() ? std::string("@") : quoted(v.name);
            out += '=';
            if (v.type == RegType::Dword && v.data.size() >= 4) {
                uint32_t value = 0;
                std::memcpy(&value, v.data.data(), 4);
                char hex[16];
                std::snprintf(hex, sizeof hex, "dword:%08x", value);
                out += hex;
            } else if (v.type == RegType::String) {
                out += quoted(v.data);
            } else {
                out += "hex:";
                for (size_t i = 0; i < v.data.size(); ++i) {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%s%02x", i ? "," : "", static_cast<uint8_t>(v.data[i]));
                    out += hex;
                }
            }
            out += "\r\n";
        }
    }
    return out;
}

bool makeDirectories(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        std::string prefix = path.substr(0, i);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// The file a name finally stands for: a link (dotfile managers make the
// settings file one) is followed to its target, which may not exist yet.
std::string finalTarget(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::vector<char> buffer(static_cast<size_t>(st.st_size) + 256);
        ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<size_t>(n) >= buffer.size())
            return path;
        std::string link(buffer.data(), static_cast<size_t>(n));
        if (link.empty() || link[0] != '/')
            link = path.substr(0, path.find_last_of('/') + 1) + link;
        path = link;
    }
    return path;
}

// Replaces `target` with a file holding `text`: temporary file beside it,
// fsync, rename. The rename replaces whatever is at the name (a link
// itself, never its target), so the caller resolves links it means to keep.
bool replaceFile(const std::string& target, const std::string& text)
{
    std::string directory = target.substr(0, target.find_last_of('/'));
    if (directory.empty())
        directory = "/";
    std::string temporary = target + ".tmp." + std::to_string(getpid());
    mode_t mode = 0644;
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 0777; // a replaced file keeps its permissions
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(temporary.c_str(), kFlags, mode);
    if (fd < 0 && errno == EEXIST && unlink(temporary.c_str()) == 0)
        fd = open(temporary.c_str(), kFlags, mode); // left by a process that had our number
    if (fd < 0)
        return false;
    fchmod(fd, mode);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            done += static_cast<size_t>(n);
    }
    bool ok = done == text.size() && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

bool writeAtomically(const std::string& text)
{
    if (!makeDirectories(configDirectory()))
        return false;
    return replaceFile(finalTarget(storeFile()), text);
}

// ---- changes -----------------------------------------------------------------

// Applies one change; false when its key is not there (or, for a deletion, still has subkeys).
bool applyChange(KeyMap& keys, const Change& change)
{
    std::string upper = toUpperAscii(change.path);
    if (change.kind == Change::CreateKey) {
        addKey(keys, change.path);
        return true;
    }
    auto it = keys.find(upper);
    if (it == keys.end())
        return false;
    Key& key = it->second;
    if (change.kind == Change::SetValue) {
        key.set(change.value);
        return true;
    }
    if (change.kind == Change::DeleteValue)
        return key.erase(change.value.name);
    auto next = std::next(it);
    if (next != keys.end() && next->first.compare(0, upper.size() + 1, upper + "\\") == 0)
        return false; // subkeys first
    keys.erase(it);
    return true;
}

// A value set to what it already holds is no change: a run that saves the
// same values again leaves the file alone.
bool unchanged(Store& s, const Change& c)
{
    if (c.kind != Change::SetValue)
        return false;
    auto it = s.keys.find(toUpperAscii(c.path));
    Value* v = it == s.keys.end() ? nullptr : it->second.find(c.value.name);
    return v != nullptr && v->type == c.value.type && v->data == c.value.data;
}

bool change(Store& s, const Change& c)
{
    if (unchanged(s, c))
        return true;
    if (!applyChange(s.keys, c))
        return false;
    s.journal.push_back(c);
    s.dirty = true;
    return true;
}

// Writes the store: the file as it is now on disk, with this process's
// changes replayed on it, under a lock shared by every quib process.
bool flush(Store& s)
{
    if (!makeDirectories(configDirectory()))
        return false;
    std::string lockPath = storeFile() + ".lock";
    int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    KeyMap current;
    std::string text;
    Read read = readStoreText(text);
    if (read == Read::Failed) {
        if (lock >= 0)
            close(lock);
        return false; // a file we cannot read is never replaced
    }
    parseStore(current, text);
    for (const Change& c : s.journal)
        applyChange(current, c);
    bool ok = writeAtomically(serialize(current));
    if (lock >= 0)
        close(lock); // releases the lock
    if (ok) {
        s.keys = std::move(current);
        s.journal.clear();
    }
    return ok;
}

// ---- handles -----------------------------------------------------------------

bool pathOf(Store& s, RegHandle handle, std::string& path)
{
    if (handle == kCurrentUser) {
        path = "HKEY_CURRENT_USER";
        return true;
    }
    if (handle == kClassesRoot) {
        path = "HKEY_CLASSES_ROOT";
        return true;
    }
    auto it = s.handles.find(handle);
    if (it == s.handles.end())
        return false;
    path = s.keys.count(it->second) ? s.keys[it->second].path : std::string();
    return !path.empty();
}

Key* keyOf(Store& s, RegHandle handle)
{
    std::string path;
    if (!pathOf(s, handle, path))
        return nullptr;
    auto it = s.keys.find(toUpperAscii(path));
    return it == s.keys.end() ? nullptr : &it->second;
}

std::string childPath(const std::string& parent, const std::string& subkey)
{
    std::string sub = subkey;
    while (!sub.empty() && sub.back() == '\\')
        sub.pop_back();
    return sub.empty() ? parent : parent + "\\" + sub;
}

} // namespace

long regOpenKey(RegHandle parent, const std::string& subkey, bool create, RegHandle& out)
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    std::string base;
    if (!pathOf(s, parent, base))
        return RegError::NotFound;
    std::string path = childPath(base, subkey);
    std::string upper = toUpperAscii(path);
    if (!s.keys.count(upper)) {
        if (!create)
            return RegError::NotFound;
        change(s, Change{Change::CreateKey, path, {}});
    }
    out = s.nextHandle++;
    s.handles[out] = upper;
    return RegError::Success;
}

long regCloseKey(RegHandle key)
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (s.handles.erase(key) == 0)
        return RegError::NotFound;
    if (!s.dirty)
        return RegError::Success;
    s.dirty = false;
    return flush(s) ? RegError::Success : RegError::WriteFault;
}

long regQueryValue(RegHandle key, const std::string& name, uint32_t& type, std::string& data)
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    Key* k = keyOf(s, key);
    Value* v = k ? k->find(name) : nullptr;
    if (v == nullptr)
        return RegError::NotFound;
    type = v->type;
    data = v->data;
    return RegError::Success;
}

long regSetValue(RegHandle key, const std::string& name, uint32_t type, const std::string& data)
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    Key* k = keyOf(s, key);
    if (k == nullptr)
        return RegError::NotFound;
    change(s, Change{Change::SetValue, k->path, Value{name, type, data}});
    return RegError::Success;
}

long regDeleteValue(RegHandle key, const std::string& name)
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    Key* k = keyOf(s, key);
    if (k == nullptr)
        return RegError::NotFound;
    return change(s, Change{Change::DeleteValue, k->path, Value{name, 0, {}}}) ? RegError::Success : RegError::NotFound;
}

long regDeleteKey(RegHandle parent, const std::string& subkey)
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::string base;
    if (!pathOf(s, parent, base) || subkey.empty())
        return RegError::NotFound;
    std::string path = childPath(base, subkey);
    if (!s.keys.count(toUpperAscii(path)))
        return RegError::NotFound;
    return change(s, Change{Change::DeleteKey, path, {}}) ? RegError::Success : RegError::AccessDenied;
}

long regEnumKey(RegHandle key, uint32_t index, std::string& name)
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::string path;
    if (!pathOf(s, key, path))
        return RegError::NotFound;
    std::string prefix = toUpperAscii(path) + "\\";
    uint32_t seen = 0;
    for (auto it = s.keys.lower_bound(prefix); it != s.keys.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0)
            break;
        std::string rest = it->second.path.substr(prefix.size());
        if (findChar(rest, '\\') != npos)
            continue;
        if (seen++ == index) {
            name = rest;
            return RegError::Success;
        }
    }
    return RegError::NoMoreItems;
}

bool registryLoadFailed()
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    return s.failed;
}

void registryReload()
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.loaded = false;
    s.dirty = false;
    s.keys.clear();
    s.journal.clear();
    s.handles.clear();
}

} // namespace Lk::Platform
