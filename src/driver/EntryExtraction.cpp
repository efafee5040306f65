// The member walk of one archive: name repair, the password, save-as and
// overwrite decisions with their scopes, decoding through the ArchiveHandle,
// then time stamps and attributes. A failure of one member is logged and the
// walk goes on; only a cancellation stops it.
#include "driver/Job.h"

#include "Application/ErrorLog.h"
#include "Application/Path.h"
#include "Application/Settings.h"
#include "archive/Detection.h"
#include "archive/Error.h"
#include "driver/NameRepair.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "ui/UserInterface.h"

namespace Lk {
namespace {

enum class Policy { Abort, Skip, Go };

constexpr uint32_t kSpecialAttributes = Attr::ReadOnly | Attr::Hidden | Attr::System;
constexpr const char* kCancelled = "ユーザーによって中止されました";
constexpr const char* kFromMiddleVolume = "マルチボリュームアーカイブの中間ボリュームからは解凍できません";

struct Walk {
    RunState& run;
    ExtractJob& job;
    const ArchiveVolume* volume = nullptr;
    std::string name;       // the displayed (repaired) name
    std::string outputPath; // where the member goes
    int outcome = Outcome::Completed;

    ErrorLog& log() { return *run.log; }
    void pause()
    {
        if (run.progress)
            run.progress->pauseProgress(true);
    }
    void resume()
    {
        if (run.progress)
            run.progress->resumeProgress(true);
    }
    std::string destination() const { return job.destRoot + job.subPath; }
};

std::string cut259(const std::string& text) { return text.size() > 259 ? text.substr(0, 259) : text; }

uint32_t attributesOrZero(const std::string& path)
{
    uint32_t attributes = 0;
    return Platform::queryAttributes(path, attributes) == Platform::Query::Ok ? attributes : 0;
}

bool existingFile(const std::string& path)
{
    try {
        return isExistingFile(path);
    } catch (const Exception::RuntimeError&) {
        return false;
    }
}

bool existingDirectory(const std::string& path)
{
    try {
        return isDirectory(path);
    } catch (const Exception::RuntimeError&) {
        return false;
    }
}

// The existing file is strictly older than the member.
bool existingIsOlder(const std::string& path, const ArchiveEntry& entry)
{
    FileTime existing = 0;
    return (entry.validFields & EntryField::LastWriteTime) && Platform::queryLastWriteTime(path, existing) &&
           existing < entry.lastWriteTime;
}

bool setTimeStamps(const std::string& path, const ArchiveEntry& entry)
{
    if (!existingFile(path) || !(entry.validFields & EntryField::LastWriteTime))
        return true; // nothing to open, or no time to set: nothing failed
    FileTime creation = (entry.validFields & EntryField::CreationTime) ? entry.creationTime : entry.lastWriteTime;
    FileTime access = (entry.validFields & EntryField::LastAccessTime) ? entry.lastAccessTime : entry.lastWriteTime;
    return Platform::setFileTimes(path, creation, access, entry.lastWriteTime);
}

Policy passwordPolicy(Walk& w)
{
    Settings& s = settings();
    int d = s.passwordDecision;
    if (d == 5 || d == 6)
        return Policy::Skip;
    if (d >= 1 && d <= 4)
        return Policy::Go;
    if (!s.interactive) {
        w.log().add(w.volume->path, w.name, "インタラクティブモードではないためパスワードを問い合わせませんでした");
        return Policy::Skip;
    }
    w.pause();
    s.passwordDecision = w.run.ui->askPassword(w.volume->path, w.name);
    w.resume();
    if (s.passwordDecision == 0) {
        w.log().add(w.volume->path, w.name, kCancelled);
        w.outcome = Outcome::Stop;
        return Policy::Abort;
    }
    return s.passwordDecision >= 4 ? Policy::Skip : Policy::Go;
}

Policy saveAsPolicy(Walk& w)
{
    if (!settings().interactive) {
        w.log().add(w.volume->path, std::nullopt, "インタラクティブモードではないため保存ファイル名を問い合わせませんでした");
        return Policy::Skip;
    }
    std::string typed = cut259(w.name);
    w.pause();
    int answer = w.run.ui->askSaveName(w.volume->path, typed);
    w.resume();
    if (answer == 0) {
        w.log().add(w.volume->path, w.name.empty() ? std::nullopt : std::optional<std::string>(w.name), kCancelled);
        w.outcome = Outcome::Stop;
        return Policy::Abort;
    }
    if (answer == 2)
        return Policy::Skip;
    w.outputPath = queueNestedArchive(w.run, w.destination(), typed);
    w.name = directoryPart(w.name, true) + fileNamePart(w.outputPath);
    return Policy::Go;
}

Policy overwritePolicy(Walk& w, const ArchiveEntry& entry)
{
    Settings& s = settings();
    if (s.overwriteDecision == 5 || s.overwriteDecision == 6)
        return Policy::Skip;
    if (s.overwriteDecision == 0) {
        if (s.RecentNoConfirm && existingIsOlder(w.outputPath, entry))
            return Policy::Go;
        if (!s.interactive) {
            w.log().add(w.volume->path, w.outputPath,
                        "インタラクティブモードではないため上書き確認をせずスキップしました");
            return Policy::Skip;
        }
        std::string chosen = cut259(w.outputPath);
        w.pause();
        s.overwriteDecision = w.run.ui->askOverwrite(chosen, entry);
        w.resume();
        if (s.overwriteDecision == 0) {
            w.log().add(w.volume->path, w.name, kCancelled);
            w.outcome = Outcome::Stop;
            return Policy::Abort;
        }
        if (s.overwriteDecision >= 4 && s.overwriteDecision <= 6)
            return Policy::Skip;
        if (s.overwriteDecision == 7)
            w.outputPath = chosen;
    }
    if (s.overwriteDecision == 7)
        s.overwriteDecision = 1;
    return Policy::Go;
}

// Steps of one member after its output path is known; failures throw.
Policy writeMember(Walk& w, uint32_t volumeIndex, uint32_t entryIndex, const ArchiveEntry& entry)
{
    Settings& s = settings();
    if (entry.isDirectory()) {
        ensureTrailingBackslash(w.outputPath);
        createDirectoryTree(w.outputPath);
        // A read-only directory would refuse the members that follow it where
        // the bit means "no writing" (it is only a hint for folders on Windows).
        uint32_t attributes = entry.attributes & ~(Attr::Directory | Attr::ReadOnly);
        if (s.Attributes && attributes != 0)
            Platform::setAttributes(w.outputPath, attributes);
        w.job.extractedSomething = true;
        return Policy::Go;
    }
    if (entry.flags & EntryFlag::Encrypted) {
        Policy p = passwordPolicy(w);
        if (p != Policy::Go)
            return p;
        w.run.handle.setPassword(s.password);
    } else {
        w.run.handle.clearPassword();
    }
    if (entry.flags & EntryFlag::NameUnusable) {
        Policy p = saveAsPolicy(w);
        if (p != Policy::Go)
            return p;
    }
    uint32_t remembered = 0;
    if (isExistingFile(w.outputPath)) {
        if (s.ConfirmOverwrite) {
            Policy p = overwritePolicy(w, entry);
            if (p != Policy::Go)
                return p;
        }
        if (s.ForceOverwrite) {
            remembered = attributesOrZero(w.outputPath);
            Platform::setAttributes(w.outputPath, 0);
        } else if (attributesOrZero(w.outputPath) & Attr::ReadOnly) {
            fail(Msg::CannotOpenFile); // a read-only file is never opened for writing, whoever runs us
        }
    }
    if (w.run.progress)
        w.run.progress->setFileName(w.name);
    createDirectoryTree(w.outputPath);
    w.run.handle.extract(volumeIndex, entryIndex, w.outputPath);
    w.job.extractedSomething = true;
    if (s.TimeStamp && !setTimeStamps(w.outputPath, entry))
        w.log().add(w.volume->path, w.name, "タイムスタンプの設定に失敗しました（警告）");
    if (s.ForceOverwrite && remembered != 0)
        Platform::setAttributes(w.outputPath, remembered);
    if (s.Attributes && entry.attributes != 0 && !Platform::setAttributes(w.outputPath, entry.attributes))
        w.log().add(w.volume->path, w.name, "ファイル属性の設定に失敗しました（警告）");
    return Policy::Go;
}

// The handler around one member; false ends the walk.
bool handleFailure(Walk& w, const Exception::RuntimeError& error)
{
    w.outcome = error.code() == ErrorCode::Cancelled ? Outcome::Stop : Outcome::WithErrors;
    bool exists = existingFile(w.outputPath);
    uint32_t attributes = exists ? attributesOrZero(w.outputPath) : 0;
    if (error.code() == ErrorCode::CannotOpenFile && exists && (attributes & kSpecialAttributes)) {
        w.log().add(w.volume->path, w.name, "特殊属性ファイルには上書きできません（警告）");
    } else {
        std::optional<std::string> item;
        if (!w.name.empty())
            item = w.name;
        else if (!w.outputPath.empty())
            item = w.outputPath;
        w.log().add(w.volume->path, item, std::string(error.what()));
        if (!w.outputPath.empty() && !settings().KeepErrorFiles && exists && !(attributes & kSpecialAttributes))
            w.run.errorFiles.push_back(w.outputPath);
    }
    if (w.outcome == Outcome::Stop)
        return false;
    if (w.job.formatId == static_cast<int>(FormatId::Cab) && error.code() == ErrorCode::NextVolumeMissing) {
        w.outcome = Outcome::Completed;
        return false;
    }
    return true;
}

bool checkDiskSpace(Walk& w)
{
    const Archive& archive = w.run.handle.archive();
    if (!settings().interactive || !(archive.validFields & ArchiveField::TotalOriginalSize))
        return true;
    uint64_t free = 0;
    if (!Platform::freeDiskSpace(w.destination(), free) || free >= archive.totalOriginalSize)
        return true;
    w.pause();
    Ui::Answer answer = w.run.ui->showMessage("解凍先のディスク容量が足りない可能性がありますが、解凍を続行しますか？",
                                              Ui::Caption::Confirm, Ui::Icon::Question, Ui::Buttons::OkCancel);
    w.resume();
    if (answer != Ui::Answer::Cancel)
        return true;
    w.log().add(archive.volumes.empty() ? w.job.path : archive.volumes[0].path, std::nullopt, kCancelled);
    return false;
}

} // namespace

int extractEntries(RunState& run, ExtractJob& job)
{
    Settings& s = settings();
    if (s.passwordDecision != 3 && s.passwordDecision != 6)
        s.passwordDecision = 0;
    if (s.overwriteDecision != 3 && s.overwriteDecision != 6)
        s.overwriteDecision = 0;
    Walk w{run, job, nullptr, std::string(), std::string(), Outcome::Completed};
    if (!checkDiskSpace(w))
        return Outcome::Stop;
    run.openFolderPath = job.openSubPath.empty() ? std::string() : job.destRoot + job.openSubPath;
    run.openFolderWasMissing = !run.openFolderPath.empty() && !existingDirectory(run.openFolderPath);
    const Archive& archive = run.handle.archive();
    run.handle.progress().start(1);
    if (run.progress) {
        run.progress->setStatusText("アーカイブを解凍しています");
        run.progress->resumeProgress(false);
    }
    const bool cabinet = job.formatId == static_cast<int>(FormatId::Cab);
    for (uint32_t v = 0; v < archive.volumes.size(); ++v) {
        w.volume = &archive.volumes[v];
        if (run.progress)
            run.progress->setArchiveName(fileNamePart(w.volume->path));
        for (uint32_t e = 0; e < w.volume->entries.size(); ++e) {
            const ArchiveEntry& entry = w.volume->entries[e];
            run.handle.progress().start(1);
            if (s.passwordDecision == 1 || s.passwordDecision == 4)
                s.passwordDecision = 0;
            if (s.overwriteDecision == 1 || s.overwriteDecision == 4)
                s.overwriteDecision = 0;
            // A cabinet opened in the middle of its set lists members begun in
            // an earlier cabinet: they are told, not dropped.
            if (cabinet && v == 0 && (entry.flags & EntryFlag::ContinuedFromPrevious)) {
                w.log().add(w.volume->path, repairName(entry.name, s.EUCAware != 0).name, kFromMiddleVolume);
                w.outcome = Outcome::WithErrors;
                continue;
            }
            if (entry.flags & (EntryFlag::HardLink | EntryFlag::SymbolicLink | EntryFlag::ContinuedFromPrevious))
                continue;
            RepairedName repaired = repairName(entry.name, s.EUCAware != 0);
            w.name = repaired.name;
            if (repaired.replaced)
                w.log().add(w.volume->path, repaired.beforeReplacement,
                            "ファイル名に無効な文字が含まれるため改名しました（警告）");
            if (entry.flags & EntryFlag::Unsupported) {
                w.log().add(w.volume->path, w.name,
                            (entry.flags & EntryFlag::Encrypted) ? "対応していない暗号化ファイルです"
                                                                 : "対応していない圧縮メソッドです");
                continue;
            }
            if (entry.isDirectory()) {
                w.outputPath = combinePath(w.destination(), w.name);
                ensureTrailingBackslash(w.outputPath);
            } else {
                w.outputPath = queueNestedArchive(run, w.destination(), w.name);
            }
            Policy policy = Policy::Go;
            try {
                policy = writeMember(w, v, e, entry);
            } catch (const Exception::RuntimeError& error) {
                if (!handleFailure(w, error))
                    return w.outcome;
                continue;
            }
            if (policy == Policy::Abort)
                return w.outcome;
        }
    }
    return w.outcome;
}

} // namespace Lk
