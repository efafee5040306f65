/*
 * Loads a test's settings into the registry from REGEDIT4 text and removes them again.
 * importRegistryText clears the program's key, then goes through the text line by line: a
 * bracketed line opens a key, and the lines after it are stored there by setValue. The open key is
 * carried from line to line, so a value before the first bracketed line counts as a failure.
 * deleteTree does the removal for both the settings and the file class.
 */
#include "support/Settings.h"

#include "Application/TextCodec.h"
#include "platform/Registry.h"

#include <sstream>

namespace Lk::TestSupport {
namespace {

constexpr const char* kUserRoot = "HKEY_CURRENT_USER\\";
constexpr const char* kClassesRoot = "HKEY_CLASSES_ROOT\\";
constexpr const char* kProgramKey = "Software\\Larkspire\\quib";

// Removes the children first, as Windows does not delete a key that still has subkeys. A key that
// cannot be opened is taken as absent.
void deleteTree(Platform::RegHandle parent, const std::string& subkey)
{
    Platform::RegHandle key = 0;
    if (Platform::regOpenKey(parent, subkey, false, key) != Platform::RegError::Success)
        return;
    std::string child;
    // The index stays 0 because deleting a child moves the next one into its place; counting up
    // would skip keys.
    while (Platform::regEnumKey(key, 0, child) == Platform::RegError::Success)
        deleteTree(key, child);
    Platform::regCloseKey(key);
    Platform::regDeleteKey(parent, subkey);
}

// "text" with regedit's escapes → the text; false when it is not quoted.
bool unquote(const std::string& s, size_t& i, std::string& out)
{
    // On success i ends just past the closing quote, which is where setValue looks for the '='.
    if (i >= s.size() || s[i] != '"')
        return false;
    for (++i; i < s.size(); ++i) {
        if (s[i] == '"') {
            ++i;
            return true;
        }
        // The backslash is dropped and the next character taken as it is, so an escaped quote does
        // not end the text.
        if (s[i] == '\\' && i + 1 < s.size())
            ++i;
        out += s[i];
    }
    return false;
}

bool setValue(Platform::RegHandle key, const std::string& line)
{
    size_t i = 0;
    std::string name, data;
    if (!unquote(line, i, name) || i >= line.size() || line[i] != '=')
        return false;
    std::string rest = line.substr(i + 1);
    uint32_t type = Platform::RegType::String;
    if (rest.rfind("dword:", 0) == 0) {
        // The four bytes are stored in host order: 0000002a becomes 2a 00 00 00 on a little-endian
        // machine.
        uint32_t v = static_cast<uint32_t>(std::stoul(rest.substr(6), nullptr, 16));
        data.assign(reinterpret_cast<const char*>(&v), 4);
        type = Platform::RegType::Dword;
    } else if (rest.rfind("hex:", 0) == 0) {
        std::istringstream bytes(rest.substr(4));
        std::string byte;
        while (std::getline(bytes, byte, ','))
            data += static_cast<char>(std::stoul(byte, nullptr, 16));
        type = Platform::RegType::Binary;
    } else {
        size_t j = 0;
        std::string text;
        if (!unquote(rest, j, text))
            return false;
        data = utf8ToCore(text);
    }
    return Platform::regSetValue(key, utf8ToCore(name), type, data) == Platform::RegError::Success;
}

} // namespace

void clearProgramSettings() { deleteTree(Platform::kCurrentUser, kProgramKey); }

bool fileClassExists()
{
    Platform::RegHandle key = 0;
    if (Platform::regOpenKey(Platform::kClassesRoot, "QuibDecompressor", false, key) != Platform::RegError::Success)
        return false;
    Platform::regCloseKey(key);
    return true;
}

void removeFileClass() { deleteTree(Platform::kClassesRoot, "QuibDecompressor"); }

bool importRegistryText(const std::string& text)
{
    clearProgramSettings();
    std::istringstream in(text);
    std::string line;
    Platform::RegHandle key = 0;
    bool ok = true;
    while (std::getline(in, line)) {
        // getline splits at LF, so the CR of a CRLF line must go or the test for ']' would fail.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';' || line == "REGEDIT4")
            continue;
        if (line.front() == '[' && line.back() == ']') {
            if (key != 0)
                Platform::regCloseKey(key);
            // Reset before the next open, so that after a failed one the values are refused
            // instead of landing in the previous key.
            key = 0;
            std::string path = line.substr(1, line.size() - 2);
            Platform::RegHandle root = path.rfind(kUserRoot, 0) == 0 ? Platform::kCurrentUser : Platform::kClassesRoot;
            path = path.substr(root == Platform::kCurrentUser ? std::string(kUserRoot).size()
                                                              : std::string(kClassesRoot).size());
            ok = Platform::regOpenKey(root, utf8ToCore(path), true, key) == Platform::RegError::Success && ok;
            continue;
        }
        // ok stands last so that the remaining lines are still imported after a failure, which the
        // result keeps.
        ok = key != 0 && setValue(key, line) && ok;
    }
    if (key != 0)
        Platform::regCloseKey(key);
    return ok;
}

} // namespace Lk::TestSupport
