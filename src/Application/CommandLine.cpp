// Tokenizing, parsing and applying command lines, and reading list files.
#include "Application/CommandLine.h"

#include "Application/ErrorLog.h"
#include "Application/Path.h"
#include "Application/Settings.h"
#include "archive/Error.h"
#include "platform/Conventions.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <cstdio>

namespace Lk {
namespace {

// Turns a line of text into tokens, tokens into items, and carries the items out in order,
// changing the shared settings() or calling the target. One table of switches drives both the
// parsing and the simple setting changes. A list file sends each of its lines through the same
// three steps, so items can nest. The target's result is shared by all levels, and a value of 1
// ends the items and list files still under way.
enum class Kind { Plain, Toggle, Argument };

// One row of the switch table. The kind tells the parser what must follow the name: nothing, a +
// or - directly behind it, or a further token.
struct SwitchInfo {
    const char* name;
    Switch id;
    Kind kind;
    // A pointer to member, so one default case can set many settings. With null, that case changes
    // nothing.
    uint32_t Settings::*field; // the setting a toggle changes
};

// Names must be lower case, because the token is lowered before it is compared. The order of rows
// does not matter, since the longest match wins.
const SwitchInfo kSwitches[] = {
    {"-t", Switch::T, Kind::Plain, nullptr},
    {"-ta", Switch::Ta, Kind::Argument, nullptr},
    {"-b", Switch::B, Kind::Argument, nullptr},
    {"-bt", Switch::Bt, Kind::Argument, nullptr},
    {"-i", Switch::I, Kind::Toggle, nullptr},
    {"-p", Switch::P, Kind::Argument, nullptr},
    {"-w", Switch::W, Kind::Argument, nullptr},
    {"-s0", Switch::S0, Kind::Plain, nullptr},
    {"-s1", Switch::S1, Kind::Plain, nullptr},
    {"-s2", Switch::S2, Kind::Plain, nullptr},
    {"-sd", Switch::Sd, Kind::Argument, nullptr},
    {"-sr", Switch::Sr, Kind::Toggle, &Settings::Removable},
    {"-sn", Switch::Sn, Kind::Toggle, &Settings::Remote},
    {"-o", Switch::O, Kind::Toggle, &Settings::AutoOpen},
    {"-od", Switch::Od, Kind::Toggle, &Settings::OpenDesktop},
    {"-c", Switch::C, Kind::Toggle, &Settings::AutoCreate},
    {"-n", Switch::N, Kind::Toggle, &Settings::AutoCreateSmart},
    {"-e", Switch::E, Kind::Toggle, &Settings::AutoCreateOne},
    {"-eu", Switch::Eu, Kind::Toggle, &Settings::EUCAware},
    {"-m", Switch::M, Kind::Argument, nullptr},
    {"-fo", Switch::Fo, Kind::Toggle, &Settings::ConfirmOverwrite},
    {"-fn", Switch::Fn, Kind::Toggle, &Settings::RecentNoConfirm},
    {"-fs", Switch::Fs, Kind::Toggle, &Settings::ConfirmSuccess},
    {"-ft", Switch::Ft, Kind::Toggle, &Settings::ConfirmTemporary},
    {"-fw", Switch::Fw, Kind::Toggle, &Settings::ForceOverwrite},
    {"-a", Switch::A, Kind::Toggle, &Settings::Attributes},
    {"-ts", Switch::Ts, Kind::Toggle, nullptr},
    {"-k", Switch::K, Kind::Toggle, &Settings::KeepErrorFiles},
    {"-rd", Switch::Rd, Kind::Toggle, &Settings::RecurDirectory},
    {"-fd", Switch::Fd, Kind::Toggle, &Settings::ConfirmRecurDirectory},
    {"-ph", Switch::Ph, Kind::Toggle, &Settings::PreserveHierarchy},
    {"-ra", Switch::Ra, Kind::Toggle, &Settings::RecurArchive},
    {"-fa", Switch::Fa, Kind::Toggle, &Settings::ConfirmRecurArchive},
    {"-da", Switch::Da, Kind::Toggle, &Settings::DeleteArchive},
    {"-l", Switch::L, Kind::Toggle, &Settings::ErrorLog},
    {"-lf", Switch::Lf, Kind::Argument, nullptr},
};

// Returns null for an id without a row, such as Switch::Path.
const SwitchInfo* infoOf(Switch id)
{
    for (const SwitchInfo& s : kSwitches)
        if (s.id == id)
            return &s;
    return nullptr;
}

// The longest switch name the lower-cased token begins with.
const SwitchInfo* matchSwitch(const std::string& token)
{
    std::string lower = toLowerAscii(token);
    const SwitchInfo* best = nullptr;
    for (const SwitchInfo& s : kSwitches) {
        size_t n = std::char_traits<char>::length(s.name);
        // A token shorter than the name compares unequal. For "-od+" both "-o" and "-od" match;
        // taking the shorter would leave 'd' where the toggle's sign is expected, and the line
        // would be refused.
        if (lower.compare(0, n, s.name) == 0 && (best == nullptr || n > std::char_traits<char>::length(best->name)))
            best = &s;
    }
    return best;
}

// -ta is left out: a parsed line with no other input ends as NoArchive, and its path does not go
// through trueName.
bool countsAsInput(Switch id) { return id == Switch::Path || id == Switch::B || id == Switch::Bt; }

// Arguments of these switches are converted from command text to a path. The password of -p is not
// among them and stays as typed.
bool takesPath(Switch id)
{
    return id == Switch::Path || id == Switch::Ta || id == Switch::B || id == Switch::Bt || id == Switch::W ||
           id == Switch::Sd || id == Switch::M || id == Switch::Lf;
}

// Attributes are cleared first because a read-only file may refuse deletion. A failure is logged
// and does not change the target's result.
void deleteTemporary(const std::string& path, ErrorLog& log)
{
    Platform::setAttributes(path, 0);
    if (!Platform::deleteFile(path))
        log.add(path, std::nullopt, "テンポラリファイルを削除できませんでした");
}

// Applies one switch that only changes settings.
void applySwitch(const CommandItem& item, ErrorLog& log)
{
    Settings& s = settings();
    const std::string& arg = item.argument;
    switch (item.id) {
    // -i+ has no effect unless interactive mode is available; -i- turns it off in either case.
    case Switch::I: s.interactive = item.value != 0 && s.interactiveAvailable; break;
    case Switch::P:
        // A password over 255 bytes leaves the earlier one in force. The log entry names the
        // switch and not the password, which keeps the text out of the log.
        if (arg.size() > 255) {
            log.add(std::string("-p"), std::nullopt, "パスワードが長すぎます。");
        } else {
            s.password = arg;
            s.passwordDecision = Decision::GoRun;
        }
        break;
    case Switch::W:
        if (!Platform::changeDirectory(arg))
            log.add(arg, std::nullopt, "ディレクトリが変更できませんでした。");
        break;
    case Switch::S0: s.Destination = 0; break;
    case Switch::S1: s.Destination = 1; break;
    case Switch::S2: s.Destination = 2; break;
    case Switch::Sd:
        if (arg.size() > 259) {
            log.add(arg, std::nullopt, "解凍先のディレクトリ名が長すぎるため設定されませんでした。");
        } else {
            // Giving a directory also selects destination 0, so a later -s1 on the same line still
            // overrides the choice while Path keeps its value.
            s.Path = arg;
            s.Destination = 0;
        }
        break;
    case Switch::M:
        if (arg.size() > 259)
            log.add(arg, std::nullopt, "テンポラリディレクトリ名が長すぎるなどの理由で、設定は保存されません。");
        else
            s.Temporary = arg;
        break;
    case Switch::Lf:
        if (arg.size() > 259) {
            log.add(arg, std::nullopt, "ログファイル名が長すぎるか空なので、設定は保存されません。");
        } else {
            // Naming a log file also turns logging on; a later -l- turns it off again.
            s.LogFileName = arg;
            s.ErrorLog = 1;
        }
        break;
    default:
        // The plain toggles arrive here, and their value of 1 or 0 is stored in the field the
        // table names.
        if (const SwitchInfo* info = infoOf(item.id); info != nullptr && info->field != nullptr)
            s.*(info->field) = item.value;
        break;
    }
}

} // namespace

// Gives an empty string, never null, for an item that is a path.
const char* switchName(Switch id)
{
    const SwitchInfo* info = infoOf(id);
    return info != nullptr ? info->name : "";
}

// Splits at spaces and tabs, with quotes keeping them inside a token: a "b c" gives a, then b c
// marked as quoted. The mark matters later, because a quoted token is not read as a switch. The
// result is nullopt when a quote is left open, and an empty list for a blank line.
std::optional<std::vector<CommandToken>> tokenizeCommandLine(const std::string& text)
{
    std::vector<CommandToken> tokens;
    std::string current;
    bool inToken = false, inQuotes = false;
    for (size_t i = 0; i < text.size(); i += charLength(text, i)) {
        size_t n = charLength(text, i);
        char c = text[i];
        if (inQuotes) {
            // Only one-byte characters are tested as delimiters; longer ones are copied whole.
            if (n == 1 && c == '"') {
                // An empty pair of quotes yields no token, so it cannot serve as an empty
                // argument.
                if (!current.empty())
                    tokens.push_back({current, true});
                current.clear();
                inQuotes = false;
            } else {
                current.append(text, i, n);
            }
            continue;
        }
        if (n == 1 && (c == ' ' || c == '\t')) {
            if (inToken)
                tokens.push_back({current, false});
            current.clear();
            inToken = false;
        } else if (n == 1 && c == '"') {
            // For ab"c d" e the result is the single token ab, and the call still succeeds.
            if (inToken) { // a quote inside a word ends the whole line
                tokens.push_back({current, false});
                return tokens;
            }
            inQuotes = true;
        } else {
            current.append(text, i, n);
            inToken = true;
        }
    }
    // An open quote discards the tokens already found as well.
    if (inQuotes)
        return std::nullopt;
    if (inToken)
        tokens.push_back({current, false});
    return tokens;
}

// Items are complete only when the result is Run or NoArchive. After BadCommandLine the list may
// hold the items before the faulty token, so callers should not apply it.
LaunchResult parseCommandItems(const std::vector<CommandToken>& tokens, bool temporaryRequested, CommandList& items)
{
    items.clear();
    if (tokens.empty())
        return LaunchResult::ShowSettings;
    // Placed first, so the temporary settings are confirmed before any other item takes effect. It
    // is not an input, so alone it does not lead to Run.
    if (temporaryRequested)
        items.push_back({Switch::T, std::string(), 0});
    bool input = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const CommandToken& token = tokens[i];
        CommandItem item;
        // A quoted token is a path even when it starts with '-', which is how such a file can be
        // named. The item's id is already Path by default.
        if (token.quoted || token.text.empty() || token.text[0] != '-') {
            item.argument = token.text;
        } else {
            const SwitchInfo* info = matchSwitch(token.text);
            if (info == nullptr)
                return LaunchResult::BadCommandLine;
            item.id = info->id;
            size_t n = std::char_traits<char>::length(info->name);
            if (info->kind == Kind::Toggle) {
                // "-fs+" has its sign at index 3, the length of the name, and gives 1; a bare
                // "-fs" is refused.
                if (token.text.size() <= n || (token.text[n] != '+' && token.text[n] != '-'))
                    return LaunchResult::BadCommandLine;
                item.value = token.text[n] == '+' ? 1 : 0;
            } else if (info->kind == Kind::Argument) {
                if (i + 1 >= tokens.size())
                    return LaunchResult::BadCommandLine;
                // The next token is taken whatever it looks like, so after -p a word starting with
                // '-' becomes the password.
                item.argument = tokens[++i].text;
                // The shell handlers write a list file's path unquoted: one
                // with spaces spans the following words up to an existing file.
                if ((item.id == Switch::B || item.id == Switch::Bt) && !tokens[i].quoted &&
                    !isExistingFile(Platform::commandTextToPath(item.argument))) {
                    std::string candidate = item.argument;
                    // For -b my list.txt -s1, "my" is no file but "my list.txt" is, so i moves to
                    // the second word and parsing resumes at -s1. A quoted token ends the search.
                    // If nothing matches, the argument stays the first word and the others are
                    // parsed on their own.
                    for (size_t j = i + 1; j < tokens.size() && !tokens[j].quoted; ++j) {
                        candidate += ' ' + tokens[j].text;
                        if (isExistingFile(Platform::commandTextToPath(candidate))) {
                            item.argument = candidate;
                            i = j;
                            break;
                        }
                    }
                }
            }
        }
        if (takesPath(item.id))
            item.argument = Platform::commandTextToPath(item.argument);
        if (countsAsInput(item.id)) {
            try {
                // This needs the converted path, so it has to follow the conversion above.
                item.argument = trueName(item.argument);
            } catch (const Exception::RuntimeError&) {
                // The platform decides whether a missing input refuses the whole line or is kept
                // and logged when its turn comes.
                if (!Platform::kMissingInputIsLogged)
                    return LaunchResult::BadCommandLine;
                item.missing = true;
            }
            // A missing input counts too; otherwise a line naming only such a file would end as
            // NoArchive and its log entry would never be written.
            input = true;
        }
        items.push_back(std::move(item));
    }
    return input ? LaunchResult::Run : LaunchResult::NoArchive;
}

// Works through the items until the target's result is 1. A result of 2 lets the following items
// run.
void applyCommandItems(const CommandList& items, CommandTarget& target, ErrorLog& log)
{
    for (const CommandItem& item : items) {
        // Skipped before the switch, so a missing path is not extracted and a missing -bt list is
        // not deleted.
        if (item.missing) {
            log.add(item.argument, std::nullopt, "ファイルが見つかりません");
            continue;
        }
        switch (item.id) {
        case Switch::Path:
        case Switch::Ta:
            target.result = target.extract(item.argument);
            if (item.id == Switch::Ta && target.result == 0)
                deleteTemporary(item.argument, log); // kept after any error, so nothing is lost
            break;
        case Switch::T:
            settings().temporaryMode = true;
            // Cancelling the window counts as a stop, so no later item is applied.
            if (!target.showTemporarySettings())
                target.result = 1;
            break;
        case Switch::B:
        case Switch::Bt:
            readListFile(item, target, log);
            break;
        default:
            applySwitch(item, log);
            break;
        }
        // Also sees a stop raised inside a list file, which ends the outer line too.
        if (target.result == 1)
            return;
    }
}

void readListFile(const CommandItem& item, CommandTarget& target, ErrorLog& log)
{
    std::FILE* file = Platform::openFileForReading(item.argument);
    if (file != nullptr) {
        char line[258]; // 255 bytes, the line feed, the terminator, and one byte to see a longer line
        // Blank and comment lines are counted as well, so the logged number matches the line in
        // the file.
        for (unsigned long number = 1; target.result != 1; ++number) {
            if (std::fgets(line, sizeof line, file) == nullptr)
                break;
            std::string text = line;
            // The line feed tells a whole line from one cut off by the buffer; a last line without
            // it is accepted at end of file.
            bool complete = !text.empty() && text.back() == '\n';
            if (complete)
                text.pop_back();
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            // The limit applies to the raw bytes, before conversion. A line of 255 bytes with CR
            // LF fills the 257 bytes fgets can read and passes.
            if (text.size() > 255 || (!complete && !std::feof(file)))
                break; // a line over 255 bytes ends the list, with every line after it
            if (text.empty() || text[0] == '#')
                continue;
            std::optional<std::vector<CommandToken>> tokens = tokenizeCommandLine(Platform::fromNativeText(text));
            CommandList items;
            LaunchResult result = tokens ? parseCommandItems(*tokens, false, items) : LaunchResult::BadCommandLine;
            // A line holding only switches gives NoArchive and is neither applied nor logged, so
            // it does not affect later lines. A faulty line is logged and reading goes on.
            if (result == LaunchResult::Run) {
                applyCommandItems(items, target, log);
            } else if (result == LaunchResult::BadCommandLine) {
                char itemText[32];
                std::snprintf(itemText, sizeof itemText, "%lu 行目", number);
                log.add(item.argument, std::string(itemText), "コマンドラインが不正です。");
            }
        }
        std::fclose(file);
    }
    // Done after the file is closed, since an open file may resist deletion. Unlike the file of
    // -ta, the list is deleted whatever the outcome of its lines.
    if (item.id == Switch::Bt)
        deleteTemporary(item.argument, log);
}

} // namespace Lk
