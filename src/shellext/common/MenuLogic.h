// What the two shell menu handlers decide, apart from the shell itself: which
// selections get the item, where the item goes in the menu, the help text, the
// list file handed to the program and the program's command line.
//
// Everything here is portable. Paths are UTF-8 with '\' separators, so that
// a name CP932 cannot hold (café, 한국어) reaches the program whole; the
// program reads a list file of UTF-8 as UTF-8. The texts of MenuKind are the
// program's own (CP932). The COM side (ShellMenu.cpp) only gathers the
// inputs from the shell and carries out the answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Lk::ShellExt {

// The two handlers differ only in these.
struct MenuKind {
    const char* itemText;       // the menu item
    const char* helpText;       // answer to the help-text request
    const char* listFilePrefix; // of the temporary list file's name
    const char* forAllValue;    // settings value: 0 shows the item for archives and folders only
    bool dropTarget;            // drag and drop: the destination folder is passed to the program
    bool separatorAtTop;        // a separator precedes the item also at the top of the menu
};

extern const MenuKind kContextMenu;
extern const MenuKind kDragDropMenu;

// The settings key of the program, under the current user.
constexpr const char* kSettingsKey = "Software\\Larkspire\\quib";
constexpr const char* kFlatValue = "DrapDropFlat";

// Ends in one of the archive extensions the program knows (case ignored).
bool hasKnownExtension(const std::string& path);

enum class ItemKind { File, Directory, Unreadable };
// The selection qualifies for the item when one path has a known extension,
// is a directory or has attributes that cannot be read.
bool selectionQualifies(const std::vector<std::string>& paths, const std::function<ItemKind(const std::string&)>& kindOf);

// One insertion into the menu, in the order they are made.
struct MenuInsertion {
    unsigned position;
    bool separator; // else the item, with the first command identifier
};
std::vector<MenuInsertion> menuInsertions(const MenuKind& kind, unsigned indexMenu);

// The help text for a command, or nullptr when the request is refused
// (another command, another type than the ANSI help text, or a buffer that
// cannot hold the text with its terminating NUL).
constexpr unsigned kHelpTextAnsi = 1;
const char* helpTextFor(const MenuKind& kind, unsigned command, unsigned type, unsigned bufferSize);

// The list file: each path in double quotes, ended by CR LF, in order (UTF-8).
std::string listFileLine(const std::string& path);
std::string listFileText(const std::vector<std::string>& paths);

// The program beside the handler's own file: its directory up to and
// including the last backslash, then "quib.exe". Empty when the module path
// has no directory.
std::string programBeside(const std::string& modulePath);

// The program's command line. The program path and the list-file path are
// quoted (either may contain spaces); the destination is quoted as well.
std::string commandLine(const MenuKind& kind, const std::string& modulePath, const std::string& destination,
                        bool flat, const std::string& listFile);

} // namespace Lk::ShellExt
