// The member walk of one archive: name repair, the password, save-as and
// overwrite decisions with their scopes, decoding through the ArchiveHandle,
// then time stamps and attributes. A failure of one member is logged, its
// partial file removed at once, and the walk goes on; only a cancellation
// stops it.
//
// Members are created relative to the destination through an
// OutputDirectory: no link below the destination is followed, and a link or
// hard link at a member's name is replaced, never written through. The
// directories of the archive get their times and modes after all members,
// so writing a member into one does not touch its time again.
#include "driver/Job.h"

#include "Application/ErrorLog.h"
#include "Application/Path.h"
#include "Application/Settings.h"
#include "archive/Error.h"
#include "driver/MemberWriter.h"
#include "driver/NameRepair.h"
#include "formats/Detection.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "ui/UserInterface.h"

#include <deque>
#include <memory>
#include <vector>

namespace Lk {
namespace {

enum class Policy { Abort, Skip, Go };

constexpr uint32_t kSpecialAttributes = Attr::ReadOnly | Attr::Hidden | Attr::System;
constexpr const char* kCancelled = "ユーザーによって中止されました";
constexpr const char* kFromMiddleVolume = "マルチボリュームアーカイブの中間ボリュームからは解凍できません";

constexpr const char* kThroughLink = "リンクを経由する書き込みのため解凍しませんでした";

// A directory member, stamped when the archive is done.
struct DirectoryStamp {
    std::string relative;
    std::string name;
    const ArchiveEntry* entry;
};

struct Walk {
    Walk(RunState& r, ExtractJob& j) : run(r), job(j) {}
    RunState& run;
    ExtractJob& job;
    const ArchiveVolume* volume = nullptr;
    std::string name;       // the displayed (repaired) name
    std::string outputPath; // where the member goes
    int outcome = Outcome::Completed;
    std::unique_ptr<Platform::OutputDirectory> destinationDirectory; // the job's destRoot
    std::unique_ptr<Platform::OutputDirectory> otherDirectory;       // a temporary or a typed name
    std::unique_ptr<Platform::OutputFile> file;                      // the member being written
    Platform::ExistingEntry existing;                                // what was at its name
    std::vector<DirectoryStamp> directories;
    DeferredWrite deferred; // the content of a small member, left by its stream
    std::string relative;   // the member's name below its output directory
    // Names of the members with the writer, oldest first: their files may
    // not exist yet.
    std::deque<std::string> pending;
    // Last: finished members are written before the directories go.
    std::unique_ptr<MemberWriter> writer;

    // Members handed to the writer are done and logged first: the log keeps
    // member order.
    ErrorLog& log()
    {
        settle();
        return *run.log;
    }
    void settle()
    {
        if (writer)
            writer->settle();
        pending.clear();
    }
    // A name at or below a file that may not exist yet waits for it.
    void settleIfPending(const std::string& name)
    {
        for (const std::string& p : pending) {
            if (name.compare(0, p.size(), p) == 0 && (name.size() == p.size() || name[p.size()] == '\\')) {
                settle();
                return;
            }
        }
    }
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

bool existingDirectory(const std::string& path)
{
    try {
        return isDirectory(path);
    } catch (const Exception::RuntimeError&) {
        return false;
    }
}

[[noreturn]] void refuseThroughLink() { throw Exception::RuntimeError(kThroughLink, messageCode(Msg::CannotCreateDirectory)); }

// Throws for a walk that met a link on the way (the member is refused) or
// a file where a directory must be.
void checkWalk(Platform::OutputDirectory::Walk walk, Msg otherwise)
{
    using W = Platform::OutputDirectory::Walk;
    if (walk == W::LinkInPath || walk == W::Refused)
        refuseThroughLink();
    if (walk == W::NotDirectory)
        fail(Msg::CannotCreateDirectory);
    if (walk != W::Ok)
        fail(otherwise);
}

std::string withoutTrailingBackslash(std::string path)
{
    while (path.size() > 1 && endsWithChar(path, '\\'))
        path.pop_back();
    return path;
}

// The output directory a path lies in, and the path relative to it: the
// job's destination for members, the path's own directory for a path that
// lies elsewhere (the .tar of a compressed tar, a name the user typed).
Platform::OutputDirectory& outputFor(Walk& w, const std::string& path, std::string& relative)
{
    std::string root = withoutTrailingBackslash(w.job.destRoot);
    std::unique_ptr<Platform::OutputDirectory>* slot = &w.destinationDirectory;
    if (!root.empty() && path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
        path[root.size()] == '\\') {
        relative = path.substr(root.size() + 1);
    } else {
        root = withoutTrailingBackslash(directoryPart(path, false));
        relative = fileNamePart(path);
        slot = &w.otherDirectory;
        if (*slot && (*slot)->root() != root) {
            w.settle(); // its members must be done before it goes
            slot->reset();
        }
    }
    if (!*slot)
        *slot = Platform::openOutputDirectory(root);
    if (!*slot)
        fail(Msg::CannotCreateDirectory);
    return **slot;
}

// The existing object is strictly older than the member.
bool existingIsOlder(const Walk& w, const ArchiveEntry& entry)
{
    return (entry.validFields & EntryField::LastWriteTime) && w.existing.lastWriteTime != 0 &&
           w.existing.lastWriteTime < entry.lastWriteTime;
}

Policy passwordPolicy(Walk& w)
{
    Settings& s = settings();
    Decision d = s.passwordDecision;
    if (d == Decision::SkipArchive || d == Decision::SkipRun)
        return Policy::Skip;
    if (isGo(d) || d == Decision::SkipMember) // a skip for one member never survives to here
        return Policy::Go;
    if (!s.interactive) {
        w.log().add(w.volume->path, w.name, "インタラクティブモードではないためパスワードを問い合わせませんでした");
        return Policy::Skip;
    }
    w.pause();
    takePasswordAnswer(w.run.ui->askPassword(w.volume->path, w.name));
    w.resume();
    if (s.passwordDecision == Decision::Ask) {
        w.log().add(w.volume->path, w.name, kCancelled);
        w.outcome = Outcome::Stop;
        return Policy::Abort;
    }
    return isSkip(s.passwordDecision) ? Policy::Skip : Policy::Go;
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
    if (s.overwriteDecision == Decision::SkipArchive || s.overwriteDecision == Decision::SkipRun)
        return Policy::Skip;
    if (s.overwriteDecision == Decision::Ask) {
        if (s.RecentNoConfirm && existingIsOlder(w, entry))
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
        if (s.overwriteDecision == Decision::Ask) {
            w.log().add(w.volume->path, w.name, kCancelled);
            w.outcome = Outcome::Stop;
            return Policy::Abort;
        }
        if (isSkip(s.overwriteDecision))
            return Policy::Skip;
        if (s.overwriteDecision == Decision::SaveAs)
            w.outputPath = chosen;
    }
    if (s.overwriteDecision == Decision::SaveAs)
        s.overwriteDecision = Decision::GoMember;
    return Policy::Go;
}

Policy writeDirectory(Walk& w, const ArchiveEntry& entry)
{
    ensureTrailingBackslash(w.outputPath);
    std::string relative;
    Platform::OutputDirectory& directory = outputFor(w, w.outputPath, relative);
    w.settleIfPending(relative);
    checkWalk(directory.makeDirectories(relative), Msg::CannotCreateDirectory);
    // A read-only directory would refuse the members that follow it where
    // the bit means "no writing" (it is only a hint for folders on Windows).
    uint32_t attributes = entry.attributes & ~(Attr::Directory | Attr::ReadOnly);
    if (settings().Attributes && attributes != 0)
        directory.setDirectoryAttributes(relative, attributes);
    if (&directory == w.destinationDirectory.get())
        w.directories.push_back({relative, w.name, &entry});
    w.job.extractedSomething = true;
    return Policy::Go;
}

// The overwrite rules for whatever is at the member's name; a link there
// counts as a file. remembered gets the attributes to restore afterwards.
Policy resolveExisting(Walk& w, const ArchiveEntry& entry, uint32_t& remembered)
{
    Settings& s = settings();
    std::string relative;
    Platform::OutputDirectory& directory = outputFor(w, w.outputPath, relative);
    checkWalk(directory.inspect(relative, w.existing), Msg::CannotOpenFile);
    using Kind = Platform::ExistingEntry::Kind;
    if (w.existing.kind != Kind::File && w.existing.kind != Kind::Link)
        return Policy::Go;
    if (s.ConfirmOverwrite) {
        Policy p = overwritePolicy(w, entry);
        if (p != Policy::Go)
            return p;
    }
    if (s.ForceOverwrite)
        remembered = w.existing.kind == Kind::File ? w.existing.attributes & ~Attr::Archive : 0;
    else if (w.existing.kind == Kind::File && (w.existing.attributes & Attr::ReadOnly))
        fail(Msg::CannotOpenFile); // a read-only file is never replaced, whoever runs us
    return Policy::Go;
}

MemberMetadata metadataFor(const ArchiveEntry& entry, uint32_t remembered)
{
    Settings& s = settings();
    return {&entry, s.TimeStamp != 0, s.Attributes != 0, s.ForceOverwrite ? remembered : 0};
}

void logMetadata(ErrorLog& log, const std::string& volumePath, const std::string& name, MetadataResult result)
{
    if (result.timesFailed)
        log.add(volumePath, name, "タイムスタンプの設定に失敗しました（警告）");
    if (result.attributesFailed)
        log.add(volumePath, name, "ファイル属性の設定に失敗しました（警告）");
}

// A member written by the writer's threads, back in order: its warnings,
// or its failure as the walk would have logged it.
void finishMember(Walk& w, MemberWriter::Member& member)
{
    if (!w.pending.empty())
        w.pending.pop_front();
    if (!w.deferred.spare)
        w.deferred.spare = std::move(member.content.data);
    if (member.written) {
        logMetadata(*w.run.log, member.volumePath, member.name, member.result);
        return;
    }
    if (w.outcome == Outcome::Completed)
        w.outcome = Outcome::WithErrors;
    Msg failure = member.openFailed ? Msg::CannotOpenFile : member.readFailed ? Msg::CannotReadFile : Msg::CannotWriteFile;
    w.run.log->add(member.volumePath, member.name, messageText(failure));
    if (!settings().KeepErrorFiles && !member.file->discard())
        w.run.log->add(member.file->path(), std::nullopt, "エラーファイルを削除できませんでした");
}

// The member is decoded: a small one goes to the writer's threads with its
// file, a large one (already written) gets its times here.
void finishFile(Walk& w, const ArchiveEntry& entry, uint32_t remembered)
{
    if (w.deferred.present && w.writer) {
        auto member = std::make_unique<MemberWriter::Member>();
        member->file = std::move(w.file);
        member->content = w.deferred.take();
        member->metadata = metadataFor(entry, remembered);
        member->volumePath = w.volume->path;
        member->name = w.name;
        w.pending.push_back(w.relative);
        w.writer->add(std::move(member));
        return;
    }
    MetadataResult result = applyMetadata(*w.file, metadataFor(entry, remembered));
    w.file.reset();
    if (result.timesFailed || result.attributesFailed)
        logMetadata(w.log(), w.volume->path, w.name, result);
}

// Steps of one member after its output path is known; failures throw.
Policy writeMember(Walk& w, uint32_t volumeIndex, uint32_t entryIndex, const ArchiveEntry& entry)
{
    Settings& s = settings();
    w.existing = Platform::ExistingEntry();
    if (entry.isDirectory())
        return writeDirectory(w, entry);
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
    // The name is tried first: only when something is there do the
    // overwrite rules look at it.
    std::string& relative = w.relative;
    Platform::OutputDirectory& directory = outputFor(w, w.outputPath, relative);
    w.settleIfPending(relative);
    // In the destination a file may be created by the writer's threads.
    bool later = w.writer && &directory == w.destinationDirectory.get();
    Platform::OutputDirectory::Walk walk =
        later ? directory.createFileLater(relative, w.file) : directory.createFile(relative, false, w.file);
    uint32_t remembered = 0;
    if (walk == Platform::OutputDirectory::Walk::Exists) {
        w.settle(); // what is there may be an earlier member still being written
        Policy p = resolveExisting(w, entry, remembered);
        if (p != Policy::Go)
            return p;
        walk = outputFor(w, w.outputPath, relative).createFile(relative, true, w.file);
    }
    checkWalk(walk, Msg::CannotOpenFile);
    if (w.run.progress)
        w.run.progress->setFileName(w.name);
    w.run.handle.extract(volumeIndex, entryIndex, *w.file);
    w.job.extractedSomething = true;
    finishFile(w, entry, remembered);
    return Policy::Go;
}

// Removes the partial file of a failed member, by what was created rather
// than by name.
void discardPartialFile(Walk& w)
{
    if (w.deferred.present && w.file && settings().KeepErrorFiles) {
        w.deferred.readSource(); // a kept file holds what was decoded
        w.file->writeAll(w.deferred.data.get(), w.deferred.count);
    }
    w.deferred.clear();
    if (!w.file)
        return;
    if (!settings().KeepErrorFiles && !w.file->discard())
        w.log().add(w.file->path(), std::nullopt, "エラーファイルを削除できませんでした");
    w.file.reset();
}

// The handler around one member; false ends the walk.
bool handleFailure(Walk& w, const Exception::RuntimeError& error)
{
    w.settle();
    w.outcome = error.code() == ErrorCode::Cancelled ? Outcome::Stop : Outcome::WithErrors;
    bool special = w.existing.kind == Platform::ExistingEntry::Kind::File &&
                   (w.existing.attributes & kSpecialAttributes) != 0;
    if (error.code() == ErrorCode::CannotOpenFile && !w.file && special) {
        w.log().add(w.volume->path, w.name, "特殊属性ファイルには上書きできません（警告）");
    } else {
        std::optional<std::string> item;
        if (!w.name.empty())
            item = w.name;
        else if (!w.outputPath.empty())
            item = w.outputPath;
        w.log().add(w.volume->path, item, std::string(error.what()));
    }
    discardPartialFile(w);
    if (w.outcome == Outcome::Stop)
        return false;
    if (error.code() == ErrorCode::NextVolumeMissing && w.run.handle.archive().missingVolumeEndsExtraction()) {
        w.outcome = Outcome::Completed;
        return false;
    }
    return true;
}

// Directory members get their times and modes once everything inside them
// is written (writing a member into a directory would change its time).
void stampDirectories(Walk& w)
{
    if (!w.destinationDirectory)
        return;
    Settings& s = settings();
    for (auto it = w.directories.rbegin(); it != w.directories.rend(); ++it) {
        const ArchiveEntry& entry = *it->entry;
        if (entry.validFields & EntryField::UnixMode)
            w.destinationDirectory->setDirectoryUnixMode(it->relative, entry.unixMode);
        if (!s.TimeStamp || !(entry.validFields & EntryField::LastWriteTime))
            continue;
        FileTime access = (entry.validFields & EntryField::LastAccessTime) ? entry.lastAccessTime : entry.lastWriteTime;
        if (!w.destinationDirectory->setDirectoryTimes(it->relative, entry.creationTime, access, entry.lastWriteTime))
            w.log().add(w.volume->path, it->name, "タイムスタンプの設定に失敗しました（警告）");
    }
    w.directories.clear();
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

int walkEntries(Walk& w)
{
    Settings& s = settings();
    RunState& run = w.run;
    const Archive& archive = run.handle.archive();
    run.handle.progress().start(1);
    if (run.progress) {
        run.progress->setStatusText("アーカイブを解凍しています");
        run.progress->resumeProgress(false);
    }
    for (uint32_t v = 0; v < archive.volumes.size(); ++v) {
        w.volume = &archive.volumes[v];
        if (run.progress)
            run.progress->setArchiveName(fileNamePart(w.volume->path));
        for (uint32_t e = 0; e < w.volume->entries.size(); ++e) {
            const ArchiveEntry& entry = w.volume->entries[e];
            run.handle.progress().start(1);
            s.passwordDecision = forNextMember(s.passwordDecision);
            s.overwriteDecision = forNextMember(s.overwriteDecision);
            // A set opened in its middle lists members begun in an earlier
            // volume: they are told, not dropped.
            if (archive.beganBeforeFirstVolume(v, entry)) {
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
            } catch (...) {
                discardPartialFile(w);
                throw;
            }
            if (policy == Policy::Abort)
                return w.outcome;
        }
    }
    return w.outcome;
}

} // namespace

void takePasswordAnswer(const PasswordAnswer& answer)
{
    Settings& s = settings();
    s.passwordDecision = answer.decision;
    if (isGo(answer.decision))
        s.password = answer.password;
}

int extractEntries(RunState& run, ExtractJob& job)
{
    Settings& s = settings();
    s.passwordDecision = forNextArchive(s.passwordDecision);
    s.overwriteDecision = forNextArchive(s.overwriteDecision);
    Walk w(run, job);
    if (!checkDiskSpace(w))
        return Outcome::Stop;
    run.openFolderPath = job.openSubPath.empty() ? std::string() : job.destRoot + job.openSubPath;
    run.openFolderWasMissing = !run.openFolderPath.empty() && !existingDirectory(run.openFolderPath);
    w.writer = std::make_unique<MemberWriter>([&w](MemberWriter::Member& m) { finishMember(w, m); },
                                              MemberWriter::threadsToUse());
    {
        DeferredWriteScope deferring(w.deferred);
        walkEntries(w);
    }
    w.settle();
    stampDirectories(w);
    return w.outcome;
}

} // namespace Lk
