// One command path becomes a queue of archive jobs: a file is one job, a
// directory one job per archive below it, an archive found inside an
// archive a job put at the front (so it comes right after its parent), and
// the .tar inside a compressed tar a temporary job of its own. Each job is
// opened with all its volumes, given a destination, walked, closed, and its
// temporary or nested file deleted as the settings say.
#include "driver/Job.h"

#include "Application/ErrorLog.h"
#include "Application/Path.h"
#include "Application/Settings.h"
#include "archive/Error.h"
#include "formats/Detection.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "ui/UserInterface.h"

#include <set>
#include <utility>

namespace Lk {
namespace {

constexpr const char* kUnknownFormat = "未知のファイル形式のためスキップしました";
// Deeper than this a directory walk does not descend.
constexpr size_t kWalkPathLimit = 2048;

// The directories a walk has entered, by identity: a directory reached twice
// (a bind mount of an ancestor, say) is not walked again.
using Visited = std::set<std::pair<uint64_t, uint64_t>>;

bool firstVisit(Visited& visited, const std::string& directory)
{
    uint64_t volume = 0, file = 0;
    if (!Platform::queryFileIdentity(directory, volume, file))
        return true; // unreadable: the search itself will tell
    return visited.insert({volume, file}).second;
}

bool askYesNo(RunState& run, const char* question)
{
    return run.ui->showMessage(question, Ui::Caption::Confirm, Ui::Icon::Question, Ui::Buttons::YesNo) ==
           Ui::Answer::Yes;
}

// Links to directories are never followed (a loop of them would never end),
// as a find without -L does.
bool walkDirectory(RunState& run, Visited& visited, const std::string& d, const std::string& h,
                   const std::string& o, const std::string& r)
{
    if (!firstVisit(visited, d))
        return true;
    std::unique_ptr<Platform::DirectorySearch> search = Platform::findFiles(d + "*.*");
    if (!search)
        fail(Msg::CannotSearchFile);
    bool ok = true;
    Platform::FindData found;
    while (search->next(found)) {
        if (found.attributes & Attr::Directory) {
            if (!found.isLink && d.size() + found.name.size() < kWalkPathLimit)
                ok = walkDirectory(run, visited, d + found.name + "\\", h + found.name + "\\", o, r) && ok;
            continue;
        }
        if (formatFromPath(found.name) == FormatId::None)
            continue;
        QueueElement element;
        element.path = trueName(makeAbsolute(d + found.name));
        element.hierarchyPath = h;
        element.openFolderPath = o;
        element.openPath = r;
        run.queue.push_back(std::move(element));
    }
    return ok;
}

bool expand(RunState& run, const std::string& p, std::string& fileJobPath)
{
    Settings& s = settings();
    run.queue.clear();
    if (!isDirectory(p)) {
        try {
            fileJobPath = trueName(makeAbsolute(p));
        } catch (const Exception::RuntimeError&) {
            return false; // gone since the command line was read: no entry
        }
        QueueElement element;
        element.path = fileJobPath;
        run.queue.push_back(element);
        return true;
    }
    if (!s.RecurDirectory)
        return true;
    if (s.ConfirmRecurDirectory && s.interactive) {
        if (run.progress)
            run.progress->pauseProgress(true);
        bool yes = askYesNo(run, "ディレクトリ徹底解凍を行ってよろしいですか？");
        if (!yes) {
            s.RecurDirectory = 0;
            return true;
        }
        s.ConfirmRecurDirectory = 0;
    }
    std::string d = p;
    ensureTrailingBackslash(d);
    std::string n = lastComponentName(d) + "\\";
    bool ok = false;
    try {
        Visited visited;
        ok = walkDirectory(run, visited, d, n, n, d);
    } catch (const Exception::RuntimeError&) {
        ok = false;
    }
    if (!ok) {
        run.queue.clear();
        run.log->add(p, std::nullopt, "ディレクトリのファイル一覧取得に失敗しました。");
    }
    return ok;
}

bool openArchive(RunState& run, ExtractJob& job, const std::string& fileJobPath)
{
    bool recognised = false;
    try {
        recognised = run.handle.open(job.path, job.formatId);
    } catch (const Exception::RuntimeError& error) {
        run.log->add(job.path, std::nullopt, std::string(error.what()));
        return false;
    }
    if (!recognised) {
        if (job.path != fileJobPath)
            run.log->add(run.commandPath, job.path, kUnknownFormat);
        else
            run.log->add(job.path, std::nullopt, kUnknownFormat);
        run.handle.close();
        return false;
    }
    try {
        while (run.handle.openNextVolume()) {
        }
    } catch (const Exception::RuntimeError& error) {
        run.log->add(job.path, std::nullopt, std::string(error.what())); // go on with the volumes read so far
    }
    switch (run.handle.archive().checkStart()) {
    case Archive::Start::Usable:
        return true;
    case Archive::Start::FromMiddleVolume:
        run.log->add(job.path, std::nullopt, "マルチボリュームアーカイブの中間ボリュームからは解凍できません");
        break;
    case Archive::Start::NothingToExtract:
        run.log->add(job.path, std::nullopt, "解凍するべきファイルが存在しません");
        break;
    }
    run.handle.close();
    return false;
}

int runJob(RunState& run, ExtractJob& job, const std::string& fileJobPath)
{
    if (!openArchive(run, job, fileJobPath))
        return Outcome::WithErrors;
    if (run.handle.archive().volumes.empty())
        return Outcome::Completed;
    Ui::ProgressWindow* progress = run.progress;
    run.handle.setCallbacks(
        [progress](const std::string& volumePath) {
            if (progress)
                progress->setArchiveName(fileNamePart(volumePath));
        },
        [progress](bool preparing) {
            if (progress)
                progress->setStatusText(preparing ? "解凍に必要な情報を作成しています" : "アーカイブを解凍しています");
        });
    run.handle.prepareExtractor();
    if (prepareDestination(run, job, run.handle.archive()) != 0) {
        run.handle.close();
        return Outcome::WithErrors;
    }
    int outcome = extractEntries(run, job);
    run.handle.close();
    return finishDestination(run, job, outcome);
}

void deleteAfterJob(RunState& run, const std::string& path, int& outcome, const char* message)
{
    Platform::setAttributes(path, 0);
    if (Platform::deleteFile(path))
        return;
    if (outcome != Outcome::Stop)
        outcome = Outcome::WithErrors;
    run.log->add(path, std::nullopt, message);
}

} // namespace

RunState::~RunState()
{
    if (!privateTemporary.empty())
        Platform::removeDirectory(privateTemporary); // empty once its temporary archives are deleted
}

std::string queueNestedArchive(RunState& run, const std::string& destination, const std::string& name)
{
    Settings& s = settings();
    if (formatFromPath(name) == FormatId::None || run.job == nullptr)
        return combinePath(destination, name);
    ExtractJob& job = *run.job;
    if (job.holdsTar) {
        // A name of our own inside the shared directory: nobody can have put
        // a file (or a link) there for us to extract or to write through.
        if (run.privateTemporary.empty())
            run.privateTemporary = Platform::createPrivateDirectory(s.Temporary);
        std::string temporary = run.privateTemporary.empty() ? s.Temporary : run.privateTemporary;
        ensureTrailingBackslash(temporary);
        QueueElement element;
        element.path = temporary + fileNamePart(name);
        element.refPath = combinePath(destination, name);
        element.hierarchyPath = job.subPath;
        element.openFolderPath = job.openSubPath;
        element.openPath = job.openPath;
        element.isTemporary = true;
        if (run.log)
            run.log->showAs(element.path, run.log->shownPath(job.path));
        run.queue.push_front(element);
        return element.path;
    }
    std::string output = combinePath(destination, name);
    if (!s.RecurArchive)
        return output;
    if (s.ConfirmRecurArchive && s.interactive) {
        if (run.progress)
            run.progress->pauseProgress(true);
        bool yes = askYesNo(run, "アーカイブ徹底解凍を行ってよろしいですか？");
        if (run.progress)
            run.progress->resumeProgress(false);
        if (!yes) {
            s.RecurArchive = 0;
            return output;
        }
        s.ConfirmRecurArchive = 0;
    }
    QueueElement element;
    element.path = output;
    element.isNested = true;
    run.queue.push_front(element);
    return output;
}

int runCommandPath(RunState& run, const std::string& path)
{
    Settings& s = settings();
    run.commandPath = path;
    if (run.progress) {
        run.progress->pauseProgress(true);
        run.progress->setStatusText("ファイルリストを作成しています");
        run.progress->setArchiveName("");
        run.progress->setFileName("");
    }
    int outcome = Outcome::WithErrors;
    std::string fileJobPath;
    if (expand(run, path, fileJobPath)) {
        outcome = Outcome::Completed;
        while (!run.queue.empty()) {
            QueueElement element = run.queue.front();
            run.queue.pop_front();
            ExtractJob job;
            job.path = element.path;
            job.refPath = element.refPath;
            job.openPath = element.openPath;
            job.isTemporary = element.isTemporary;
            job.isNested = element.isNested;
            if (s.PreserveHierarchy) {
                job.subPath = element.hierarchyPath;
                job.openSubPath = element.openFolderPath;
            }
            run.job = &job;
            int e = runJob(run, job, fileJobPath);
            run.job = nullptr;
            if (e != Outcome::Completed)
                outcome = e;
            if (run.handle.isOpened())
                run.handle.close();
            if (job.isTemporary || (job.isNested && s.DeleteArchive && e == Outcome::Completed))
                deleteAfterJob(run, job.path, outcome, "テンポラリファイルを削除できませんでした");
            if (outcome == Outcome::Stop)
                break;
        }
    }
    return outcome;
}

} // namespace Lk
