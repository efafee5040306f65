// The command line: tokens, the switch table, command items and list files.
//
// A command line becomes an ordered list of items; a switch changes a
// setting from its place on, a path is extracted when its turn comes, so
// switches apply to the paths after them. List files hold further command
// lines, one per line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Lk {

class ErrorLog;

enum class LaunchResult : int { Run = 0, ShowSettings = 1, BadCommandLine = 2, NoArchive = 3 };

struct CommandToken {
    std::string text;
    bool quoted = false;
    bool operator==(const CommandToken&) const = default;
};

enum class Switch : int {
    Path = 0, T, Ta, B, Bt, I, P, W, S0, S1, S2, Sd, Sr, Sn, O, Od, C, N, E, Eu, M,
    Fo, Fn, Fs, Ft, Fw, A, Ts, K, Rd, Fd, Ph, Ra, Fa, Da, L, Lf,
};

struct CommandItem {
    Switch id = Switch::Path;
    std::string argument;
    uint8_t value = 0;
    bool missing = false; // an input that named no file (logged when applied)
    bool operator==(const CommandItem&) const = default;
};

using CommandList = std::vector<CommandItem>;

// The switch name of an item ("-fs"), for messages.
const char* switchName(Switch id);

std::optional<std::vector<CommandToken>> tokenizeCommandLine(const std::string& text);
LaunchResult parseCommandItems(const std::vector<CommandToken>& tokens, bool temporaryRequested,
                               CommandList& items);

// Where applied items go: the worker for paths, the settings window for -t.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    // Extracts the path; answers the outcome (0 done, 1 stop the run, 2 with errors).
    virtual int extract(const std::string& path) = 0;
    // The temporary settings window; false when the user cancelled it.
    virtual bool showTemporarySettings() = 0;
    int result = 0;
};

void applyCommandItems(const CommandList& items, CommandTarget& target, ErrorLog& log);
void readListFile(const CommandItem& item, CommandTarget& target, ErrorLog& log);

} // namespace Lk
