// The rules of the four questions of an extraction, shared by the front
// ends: the answer of each button by scope, the field limits with their
// warning, the password dialog's settings and history, and the texts that
// describe the two files of an overwrite question.
#pragma once

#include "Application/Decision.h"
#include "platform/System.h"
#include "platform/Types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Lk {
struct ArchiveEntry;
struct Settings;
}

namespace Lk::Ui {

// Scope radio buttons of the overwrite and password questions.
using Scope = DecisionScope;

enum class OverwriteButton { Yes, Skip, Cancel };
enum class PasswordButton { Ok, Skip, Cancel };

// Destination: 0 cancel, 1 this archive only, 2 all archives.
int destinationAnswer(bool ok, bool allArchives);
// The overwrite and password answers as a dialog ends with them: the
// values of Decision (SaveAs comes from the save dialog).
int overwriteAnswer(OverwriteButton button, Scope scope);
int passwordAnswer(PasswordButton button, Scope scope);
constexpr int kOverwriteSaveAs = static_cast<int>(Decision::SaveAs);

// OK of every question with a text field is enabled exactly while it is not empty.
inline bool okEnabled(const std::string& field) { return !field.empty(); }

// Field limits in bytes (the buffers hold one more for the terminator).
constexpr size_t kMaxPathField = 259;
constexpr size_t kMaxPassword = 255;
constexpr const char* kLongDestinationWarning =
    "テンポラリディレクトリ名が長すぎるなどの理由で、設定は保存されません。";

// A field cut to its limit: never in the middle of a double-byte character.
struct FieldText {
    std::string text;
    bool filled = false; // the text reached the limit (the destination then warns)
};
FieldText takeField(const std::string& typed, size_t limit);

// The password question: what it shows when it opens and what OK does.
struct PasswordForm {
    std::string password;            // the field, offered again from the last OK
    bool show = false;               // "表示"
    bool keepHistory = false;        // "履歴保存"
    Scope scope = Scope::ThisFile;   // from the scope last chosen with OK
    std::vector<std::string> history; // file order (oldest first)
};
PasswordForm openPasswordForm(const Settings& settings, std::vector<std::string> history);
// The list entries, newest first.
std::vector<std::string> historyNewestFirst(const std::vector<std::string>& history);
// OK: the password cut to its limit in the form, the choices into the
// settings, the history written when it is kept. Returns the answer (a go).
// The password itself is the caller's to hand on: the driver keeps it.
int acceptPassword(Settings& settings, PasswordForm& form,
                   const std::function<bool(const std::vector<std::string>&)>& saveHistory);

// The two files of an overwrite question.
struct OverwriteInfo {
    std::string existingSize, existingTime;
    std::string extractedSize, extractedTime;
};
// A local time as the user reads it: the long date, a space, the 24-hour time
// (the platform's formatDateTime, unless a test fixes the form).
using TimeFormatter = std::function<bool(const Platform::LocalTime&, std::string&)>;
std::string sizeText(uint64_t bytes);
std::string timeText(FileTime time, const TimeFormatter& format);
OverwriteInfo describeOverwrite(const std::string& existingPath, const ArchiveEntry& entry,
                                const TimeFormatter& format = Platform::formatDateTime);

} // namespace Lk::Ui
