// Listing and testing archives without writing anything: every member's
// size, date, method and name, or every member decoded and its checksum
// compared. Problems are logged like those of an extraction, so both end
// with the same exit status.
#include "driver/Listing.h"

#include "Application/ErrorLog.h"
#include "Application/Path.h"
#include "Application/Settings.h"
#include "archive/Error.h"
#include "formats/Detection.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "ui/UserInterface.h"

#include <cstdio>

namespace Lk {
namespace {

constexpr const char* kUnknownFormat = "未知のファイル形式のためスキップしました";
constexpr const char* kCancelled = "ユーザーによって中止されました";

// The placeholder has the same 16 characters as a formatted date such as 2024-01-31 09:05, so the
// columns after it stay aligned. It stands in both for a member without a stored time and for a
// time that cannot be converted.
std::string dateText(const ArchiveEntry& entry)
{
    Platform::LocalTime t;
    if (!(entry.validFields & EntryField::LastWriteTime) || !Platform::fileTimeToLocalTime(entry.lastWriteTime, t))
        return "----------------";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    return buffer;
}

// Right-aligned to ten characters, enough for the largest 32-bit value, 4294967295; 1234 comes out
// as six spaces and the digits. A size the archive does not record shows as ? rather than as a
// misleading 0.
std::string sizeText(const ArchiveEntry& entry)
{
    char buffer[16];
    if (entry.validFields & EntryField::OriginalSize)
        std::snprintf(buffer, sizeof buffer, "%10u", entry.originalSize);
    else
        std::snprintf(buffer, sizeof buffer, "%10s", "?");
    return buffer;
}

// The password policy of a test: the one given on the command line, or the
// question in an interactive run. False skips the member.
bool passwordFor(RunState& run, const std::string& volumePath, const std::string& name, bool& stop)
{
    Settings& s = settings();
    if (isSkip(s.passwordDecision))
        return false;
    if (s.passwordDecision == Decision::Ask) {
        if (!s.interactive || run.ui == nullptr) {
            run.log->add(volumePath, name, "インタラクティブモードではないためパスワードを問い合わせませんでした");
            return false;
        }
        // The answer is stored in the settings, which s refers to, so the checks below read the
        // updated decision.
        takePasswordAnswer(run.ui->askPassword(volumePath, name));
        // A decision still at Ask means the question was left unanswered. That counts as
        // cancelling, so stop tells the caller to end the run, not just pass over this member.
        if (s.passwordDecision == Decision::Ask) {
            run.log->add(volumePath, name, kCancelled);
            stop = true;
            return false;
        }
        if (isSkip(s.passwordDecision))
            return false;
    }
    // Set again for each encrypted member, because testEntry clears the handle's password whenever
    // it meets an unencrypted one.
    run.handle.setPassword(s.password);
    return true;
}

// Decodes one member; false when the run must stop.
bool testEntry(RunState& run, uint32_t v, uint32_t e, int& outcome)
{
    const ArchiveVolume& volume = run.handle.archive().volumes[v];
    const ArchiveEntry& entry = volume.entries[e];
    constexpr uint32_t kNotTested =
        EntryFlag::ContinuedFromPrevious | EntryFlag::HardLink | EntryFlag::SymbolicLink | EntryFlag::Unsupported;
    // Entries passed over here print no line and leave the outcome alone; true merely lets the
    // walk go on.
    if (entry.isDirectory() || (entry.flags & kNotTested) || !run.handle.archive().testsVolume(v))
        return true;
    bool stop = false;
    if (entry.flags & EntryFlag::Encrypted) {
        if (!passwordFor(run, volume.path, entry.name, stop)) {
            if (stop)
                outcome = Outcome::Stop;
            // A skipped member (stop false) answers true and the walk continues; a cancelled
            // question answers false with the outcome already at Stop.
            return !stop;
        }
    } else {
        run.handle.clearPassword();
    }
    try {
        run.handle.test(v, e);
        run.ui->writeListing("OK      " + entry.name);
    } catch (const Exception::RuntimeError& error) {
        // Logged before the code is examined, so a cancellation leaves an entry too. Other
        // failures set WithErrors and the walk goes on; a later success does not reset it.
        run.log->add(volume.path, entry.name, std::string(error.what()));
        if (error.code() == ErrorCode::Cancelled) {
            outcome = Outcome::Stop;
            return false;
        }
        outcome = Outcome::WithErrors;
    }
    return true;
}

// Declared ahead because walkInnerTar and walkArchive call each other.
int walkArchive(RunState& run, const std::string& path, bool test);

// The tar inside a compressor of one file (holdsTar) is decoded into the
// run's private temporary directory and walked in its turn.
int walkInnerTar(RunState& run, const std::string& path, bool test)
{
    if (run.privateTemporary.empty())
        run.privateTemporary = Platform::createPrivateDirectory(settings().Temporary);
    if (run.privateTemporary.empty()) {
        run.handle.close();
        run.log->add(path, std::nullopt, messageText(Msg::CannotCreateDirectory));
        return Outcome::WithErrors;
    }
    std::string tar = run.privateTemporary;
    ensureTrailingBackslash(tar);
    // The name has to be read while the compressor is still open. Folders in the stored name are
    // dropped, so the tar lands directly in the private directory.
    tar += fileNamePart(run.handle.archive().volumes[0].entries[0].name);
    try {
        run.handle.prepareExtractor();
        run.handle.extract(0, 0, tar);
    } catch (const Exception::RuntimeError& error) {
        run.handle.close();
        Platform::deleteFile(tar);
        run.log->add(path, std::nullopt, std::string(error.what()));
        return error.code() == ErrorCode::Cancelled ? Outcome::Stop : Outcome::WithErrors;
    }
    // The run has a single handle, and walkArchive opens the tar with it, so the compressor must
    // be closed first.
    run.handle.close();
    // Messages and the heading then show the archive the user named instead of the temporary tar.
    run.log->showAs(tar, run.log->shownPath(path));
    int outcome = walkArchive(run, tar, test);
    // Deleted whatever the outcome, since RunState's destructor expects the private directory to
    // be empty when it removes it.
    Platform::deleteFile(tar);
    return outcome;
}

int walkArchive(RunState& run, const std::string& path, bool test)
{
    FormatId formatId = FormatId::None;
    try {
        if (!run.handle.open(path, formatId)) {
            run.log->add(path, std::nullopt, kUnknownFormat);
            run.handle.close();
            return Outcome::WithErrors;
        }
        while (run.handle.openNextVolume()) {
        }
    } catch (const Exception::RuntimeError& error) {
        run.log->add(path, std::nullopt, std::string(error.what()));
        // Tells the two failures apart: if open itself threw, there is nothing to walk; if a later
        // volume failed, the handle is still open and the volumes read so far are listed or
        // tested.
        if (!run.handle.isOpened()) {
            run.handle.close();
            return Outcome::WithErrors;
        }
    }
    // Decided only after open has filled in formatId and the volumes are read. walkInnerTar closes
    // the handle itself, so nothing here may touch it afterwards.
    if (holdsTar(formatId, run.handle.archive()))
        return walkInnerTar(run, path, test);
    // Listing needs only the entries already read; decoding is prepared for a test alone.
    if (test)
        run.handle.prepareExtractor();
    run.ui->writeListing(std::string(test ? "テスト: " : "アーカイブ: ") + run.log->shownPath(path));
    int outcome = Outcome::Completed;
    const Archive& archive = run.handle.archive();
    for (uint32_t v = 0; v < archive.volumes.size(); ++v) {
        for (uint32_t e = 0; e < archive.volumes[v].entries.size(); ++e) {
            // Done before every member, so that a password decision given for one member does not
            // carry over to the next.
            settings().passwordDecision = forNextMember(settings().passwordDecision);
            const ArchiveEntry& entry = archive.volumes[v].entries[e];
            if (!test) {
                run.ui->writeListing(sizeText(entry) + "  " + dateText(entry) + "  " + methodName(formatId, entry.method) +
                                     "  " + entry.name);
            } else if (!testEntry(run, v, e, outcome)) {
                // Reached only when testEntry asks to stop, with outcome already at Stop; the
                // remaining members and volumes are left out.
                run.handle.close();
                return outcome;
            }
        }
    }
    run.handle.close();
    return outcome;
}

} // namespace

int listCommandPath(RunState& run, const std::string& path, bool test)
{
    Settings& s = settings();
    s.passwordDecision = forNextArchive(s.passwordDecision); // an answer for one archive ends with it
    // Unlike extraction, a directory is not expanded into the archives below it; it is reported as
    // an unknown format.
    if (isDirectory(path)) {
        run.log->add(path, std::nullopt, kUnknownFormat);
        return Outcome::WithErrors;
    }
    return walkArchive(run, path, test);
}

} // namespace Lk
