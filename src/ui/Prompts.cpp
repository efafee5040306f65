// The rules of the questions of an extraction.
#include "ui/Prompts.h"

#include "Application/Path.h"
#include "Application/Settings.h"
#include "archive/Archive.h"
#include "platform/FileSystem.h"
#include "ui/PasswordHistory.h"

namespace Lk::Ui {

// Turns what the user did in a question dialog into the integer that dialog ends with, and
// prepares the values the dialogs show. Password buttons are translated to overwrite buttons, so
// both questions share one mapping by scope. A password question starts with openPasswordForm and
// ends, on OK, with acceptPassword, which writes the choices back into the settings that the next
// form is opened from. For an overwrite question, describeOverwrite looks up each size and time
// separately, so one that is missing shows as unknown without hiding the others.
int destinationAnswer(bool ok, bool allArchives) { return ok ? (allArchives ? 2 : 1) : 0; }

int overwriteAnswer(OverwriteButton button, Scope scope)
{
    switch (button) {
    case OverwriteButton::Yes:
        return static_cast<int>(goDecision(scope));
    case OverwriteButton::Skip:
        return static_cast<int>(skipDecision(scope));
    case OverwriteButton::Cancel:
        break;
    }
    // Cancel ends here with Decision::Ask, whatever the scope.
    return static_cast<int>(Decision::Ask);
}

int passwordAnswer(PasswordButton button, Scope scope)
{
    return overwriteAnswer(button == PasswordButton::Ok     ? OverwriteButton::Yes
                           : button == PasswordButton::Skip ? OverwriteButton::Skip
                                                            : OverwriteButton::Cancel,
                           scope);
}

FieldText takeField(const std::string& typed, size_t limit)
{
    // A text of exactly `limit` bytes does not leave here: the loop below keeps it whole, but it
    // is reported as filled.
    if (typed.size() < limit)
        return {typed, false};
    size_t end = 0;
    // Adds whole characters while they fit. With a limit of 5 and three double-byte characters,
    // end goes 2, 4 and stops because 6 > 5, so 4 bytes remain.
    while (end < typed.size() && end + charLength(typed, end) <= limit)
        end += charLength(typed, end);
    return {typed.substr(0, end), true};
}

PasswordForm openPasswordForm(const Settings& settings, std::vector<std::string> history)
{
    PasswordForm form;
    form.password = settings.password;
    form.show = settings.ShowPassword != 0;
    form.keepHistory = settings.SavePasswordHistory != 0;
    // acceptPassword stores its answer in this setting, so the value is read back as a scope here;
    // anything but 2 or 3 gives the narrowest one.
    form.scope = settings.PasswordModeDefault == 3   ? Scope::AllArchives
                 : settings.PasswordModeDefault == 2 ? Scope::ThisArchive
                                                     : Scope::ThisFile;
    form.history = std::move(history);
    return form;
}

std::vector<std::string> historyNewestFirst(const std::vector<std::string>& history)
{
    return {history.rbegin(), history.rend()};
}

int acceptPassword(Settings& settings, PasswordForm& form,
                   const std::function<bool(const std::vector<std::string>&)>& saveHistory)
{
    // Cut first, so that the history receives the same text the form ends up with.
    form.password = takeField(form.password, kMaxPassword).text;
    int answer = passwordAnswer(PasswordButton::Ok, form.scope);
    settings.PasswordModeDefault = static_cast<uint32_t>(answer);
    settings.SavePasswordHistory = form.keepHistory ? 1 : 0;
    if (form.keepHistory) {
        addToPasswordHistory(form.history, form.password);
        saveHistory(form.history); // a history that cannot be written is given up silently
    }
    return answer;
}

std::string sizeText(uint64_t bytes)
{
    // 4294967295 is the last size shown as a number.
    if (bytes > 0xFFFFFFFFull)
        return "不明";
    return std::to_string(bytes) + " バイト";
}

std::string timeText(FileTime time, const TimeFormatter& format)
{
    Platform::LocalTime local;
    std::string text;
    // The formatter runs only after the conversion has succeeded, so it is not given an unfilled
    // local time.
    if (!Platform::fileTimeToLocalTime(time, local) || !format(local, text))
        return "不明";
    return text;
}

OverwriteInfo describeOverwrite(const std::string& existingPath, const ArchiveEntry& entry,
                                const TimeFormatter& format)
{
    OverwriteInfo info;
    uint64_t size = 0;
    info.existingSize = Platform::queryFileSize(existingPath, size) == Platform::Query::Ok ? sizeText(size) : "不明";
    FileTime written = 0;
    info.existingTime = Platform::queryLastWriteTime(existingPath, written) ? timeText(written, format) : "不明";
    info.extractedSize = (entry.validFields & EntryField::OriginalSize) ? sizeText(entry.originalSize) : "不明";
    info.extractedTime =
        (entry.validFields & EntryField::LastWriteTime) ? timeText(entry.lastWriteTime, format) : "不明";
    return info;
}

} // namespace Lk::Ui
