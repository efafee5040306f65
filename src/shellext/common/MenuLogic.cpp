// The decisions of the shell menu handlers, kept apart from COM so that they
// are the same in both handlers and can be checked without a shell.
#include "shellext/common/MenuLogic.h"

#include <cstring>

namespace Lk::ShellExt {

// Answers the shell handlers' questions from plain values, without touching the shell or the disk.
// The two MenuKind constants carry what differs between the handlers and are passed into the
// functions that depend on it. A selection is first tested by selectionQualifies, then
// menuInsertions places the item, and on invocation listFileText and commandLine produce what the
// program is started with. No function keeps state, so they can be called in whatever order the
// shell asks.
const MenuKind kContextMenu = {
    "quib で解凍", "quib を起動してアーカイブを解凍", "quibctx", "ContextForAll", false, true,
};
const MenuKind kDragDropMenu = {
    "quib でここに解凍", "quib を起動してここにアーカイブを解凍", "quibdnd", "DrapDropForAll", true, false,
};

namespace {

constexpr const char* kKnownExtensions[] = {
    ".LZH", ".LZS", ".ZIP", ".RAR", ".CAB", ".ARJ", ".GZ",  ".TGZ", ".BZ2",
    ".TBZ", ".Z",   ".TAZ", ".TAR", ".UUE", ".XXE", ".MIM", ".HQX", ".EXE",
};

// Folds ASCII alone, whatever the locale, so the bytes of a UTF-8 character pass unchanged.
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The suffix must be in upper case already, since only the path is folded: "a.tgz" matches ".TGZ".
bool endsWithIgnoringCase(const std::string& s, const char* suffix)
{
    size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (upperAscii(s[s.size() - n + i]) != suffix[i])
            return false;
    return true;
}

std::string quoted(const std::string& s) { return '"' + s + '"'; }

} // namespace

bool hasKnownExtension(const std::string& path)
{
    for (const char* extension : kKnownExtensions)
        if (endsWithIgnoringCase(path, extension))
            return true;
    return false;
}

// One match is enough, and kindOf is not asked about a path whose extension already decides. An
// empty selection does not qualify.
bool selectionQualifies(const std::vector<std::string>& paths, const std::function<ItemKind(const std::string&)>& kindOf)
{
    for (const std::string& path : paths)
        if (hasKnownExtension(path) || kindOf(path) != ItemKind::File)
            return true;
    return false;
}

std::vector<MenuInsertion> menuInsertions(const MenuKind& kind, unsigned indexMenu)
{
    std::vector<MenuInsertion> out;
    unsigned position = indexMenu;
    // At index 5 both kinds give separator 5, item 6, separator 7. At index 0 the drag-and-drop
    // kind gives item 0, separator 1.
    if (kind.separatorAtTop || indexMenu != 0)
        out.push_back({position++, true});
    out.push_back({position++, false});
    out.push_back({position, true});
    return out;
}

const char* helpTextFor(const MenuKind& kind, unsigned command, unsigned type, unsigned bufferSize)
{
    // The text is refused, not cut, when it does not fit; the + 1 is its NUL.
    if (command != 0 || type != kHelpTextAnsi || std::strlen(kind.helpText) + 1 > bufferSize)
        return nullptr;
    return kind.helpText;
}

std::string listFileLine(const std::string& path) { return quoted(path) + "\r\n"; }

std::string listFileText(const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& path : paths)
        text += listFileLine(path);
    return text;
}

std::string programBeside(const std::string& modulePath)
{
    size_t last = modulePath.rfind('\\'); // in UTF-8 a '\' byte is always the separator
    if (last == std::string::npos)
        return {};
    return modulePath.substr(0, last + 1) + "quib.exe";
}

std::string commandLine(const MenuKind& kind, const std::string& modulePath, const std::string& destination,
                        bool flat, const std::string& listFile)
{
    std::string line = quoted(programBeside(modulePath));
    // The context menu has no destination, so both destination and flat are ignored for it.
    if (kind.dropTarget) {
        line += " -sd " + quoted(destination);
        if (flat)
            line += " -c-";
    }
    return line + " -bt " + quoted(listFile);
}

} // namespace Lk::ShellExt
