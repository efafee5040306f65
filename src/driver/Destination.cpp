// Where an archive's members go: the fixed directory, a directory the user
// picks, or the archive's own directory, then possibly a folder named after
// the archive (skipped by the smart rule when the archive already holds one
// top-level folder or a single file). After the walk the folder is opened.
#include "driver/Job.h"

#include "Application/ErrorLog.h"
#include "Application/Path.h"
#include "Application/Settings.h"
#include "archive/Error.h"
#include "formats/Detection.h"
#include "platform/Conventions.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "ui/UserInterface.h"

#include <algorithm>

namespace Lk {
namespace {

constexpr uint32_t kSkippedBySmartRule = EntryFlag::ContinuedFromPrevious | EntryFlag::HardLink |
                                         EntryFlag::SymbolicLink | EntryFlag::Unsupported;

bool isNumberLike(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'; }

const std::string& referencePath(const ExtractJob& job) { return job.isTemporary ? job.refPath : job.path; }

bool askTrailingNumber(void* context)
{
    auto* run = static_cast<RunState*>(context);
    if (!settings().interactive || run->ui == nullptr)
        return false; // no question without a user: the name stays
    if (run->progress)
        run->progress->pauseProgress(true);
    bool yes = run->ui->showMessage("ディレクトリ名末尾の数字を取り除きますか？", Ui::Caption::Confirm,
                                    Ui::Icon::Question, Ui::Buttons::YesNo) == Ui::Answer::Yes;
    if (run->progress)
        run->progress->resumeProgress(true);
    return yes;
}

// 2 resolved, 1 a question was needed but the run is not interactive, 0 cancelled.
int resolveBase(RunState& run, ExtractJob& job, std::string& base)
{
    Settings& s = settings();
    const std::string& ref = referencePath(job);
    uint32_t mode = s.Destination;
    if (mode == 2 && !job.holdsTar && !job.isNested) {
        // A network path here is a UNC path; a rooted path is a local one.
        if (pathKind(ref) == PathUnc && s.Remote) {
            mode = 1;
        } else if (s.Removable || s.Remote) {
            Platform::DriveType type = Platform::driveType(ref);
            if (s.Removable && (type == Platform::DriveType::Removable || type == Platform::DriveType::CdRom))
                mode = 1;
            if (s.Remote && type == Platform::DriveType::Remote)
                mode = 1;
        }
    }
    if (job.isNested || mode == 2) {
        base = directoryPart(ref, true);
        job.subPath.clear();
        if (!job.openSubPathFixed)
            job.openSubPath.clear();
        return 2;
    }
    if (mode == 0) {
        if (!s.Path.empty())
            base = s.Path;
        else // left empty: the current directory of the run (never made), or the desktop
            base = Platform::kEmptyPathIsCurrentDirectory ? Platform::currentDirectory() : s.desktopDirectory;
        job.openPath.clear();
        return 2;
    }
    if (job.holdsTar)
        return 2; // the tar inside is asked about when its own job comes
    job.openPath.clear();
    if (!s.interactive || run.ui == nullptr)
        return 1;
    if (run.progress)
        run.progress->pauseProgress(true);
    std::string chosen;
    int answer = run.ui->askDestination(ref, chosen);
    if (run.progress)
        run.progress->resumeProgress(true);
    if (answer == 0)
        return 0;
    base = chosen;
    if (answer == 2) {
        s.Destination = 0;
        s.Path = chosen;
    }
    return 2;
}

} // namespace

std::string removeTrailingNumber(const std::string& name, bool (*ask)(void*), void* context)
{
    if (name.size() < 2)
        return name;
    size_t runStart = npos;
    bool lastInRun = false;
    for (size_t i = 0; i < name.size(); i += charLength(name, i)) {
        bool last = i + 1 == name.size();
        lastInRun = false;
        if (charLength(name, i) == 2)
            continue; // double-byte characters neither start nor end a run
        if (runStart == npos) {
            if (isNumberLike(name[i]))
                runStart = i;
        } else if (!isNumberLike(name[i]) && !last) {
            runStart = npos;
        } else if (last) {
            lastInRun = true;
        }
    }
    if (runStart == npos || runStart == 0)
        return name;
    bool silent = lastInRun && isNumberLike(name.back());
    if (silent || ask(context))
        return name.substr(0, runStart);
    return name;
}

bool smartFolderDecision(const Archive& archive, ExtractJob& job)
{
    bool haveCommon = false;
    std::string common;
    int rootFiles = 0;
    for (const ArchiveVolume& volume : archive.volumes) {
        for (const ArchiveEntry& entry : volume.entries) {
            if (entry.flags & kSkippedBySmartRule)
                continue;
            std::string name = normalizePath(entry.name);
            if (entry.isDirectory())
                ensureTrailingBackslash(name);
            size_t from = !name.empty() && name[0] == '\\' ? 1 : 0;
            size_t slash = findChar(name, '\\', from);
            bool rootFile = slash == npos;
            std::string top = rootFile ? std::string() : name.substr(0, slash + 1);
            // Folders are told apart case-blind, but the folder opened
            // afterwards is the one written, in the archive's own letters.
            if (haveCommon) {
                if (rootFile || toUpperAscii(top) != toUpperAscii(common))
                    return true;
            } else if (!rootFile) {
                if (rootFiles > 0)
                    return true;
                haveCommon = true;
                common = top;
            } else if (++rootFiles >= 2) {
                return true;
            }
        }
    }
    if (!haveCommon && settings().AutoCreateOne)
        return true;
    if (job.openSubPath.empty()) {
        std::string folder = common;
        if (!folder.empty() && folder[0] == '\\')
            folder.erase(0, 1);
        if (folder.size() >= 2 && folder[1] == ':' && pathKind(folder) == PathDrive)
            folder.erase(1, 1);
        job.openSubPath = folder;
        job.openSubPathFixed = true;
    }
    return false;
}

int prepareDestination(RunState& run, ExtractJob& job, const Archive& archive)
{
    Settings& s = settings();
    job.holdsTar = holdsTar(job.formatId, archive);
    job.createFolder = s.AutoCreate != 0;
    if (s.AutoCreateSmart)
        job.createFolder = smartFolderDecision(archive, job);
    std::string base;
    int status = resolveBase(run, job, base);
    if (status == 2 && s.AutoCreate && job.createFolder && !job.holdsTar) {
        std::string folder;
        try {
            folder = removeExtension(fileNamePart(trueName(job.path)));
        } catch (const Exception::RuntimeError&) {
            folder = removeExtension(fileNamePart(job.path));
        }
        if (s.RemoveNumber)
            folder = removeTrailingNumber(folder, askTrailingNumber, &run);
        if (!folder.empty()) {
            job.subPath += folder;
            ensureTrailingBackslash(job.subPath);
            if (job.openSubPath.empty())
                job.openSubPath = folder + "\\";
        }
    }
    if (!base.empty())
        ensureTrailingBackslash(base);
    job.destRoot = base;
    if (status == 2)
        return 0;
    if (status == 1) {
        run.log->add(referencePath(job), std::nullopt,
                     "インタラクティブモードではないため解凍先ディレクトリを問い合わせませんでした");
        return 2;
    }
    run.log->add(job.path, std::nullopt, "ユーザーによって中止されました");
    return 1;
}

int finishDestination(RunState& run, ExtractJob& job, int outcome)
{
    Settings& s = settings();
    const std::string& openFolder = run.openFolderPath;
    if (!openFolder.empty() && run.openFolderWasMissing && !job.holdsTar)
        Platform::notifyDirectoryCreated(openFolder);
    std::string folder = job.openPath.empty() ? openFolder : job.openPath;
    if (job.extractedSomething && !job.holdsTar && !job.isNested) {
        std::string written = folder.empty() ? job.destRoot : folder;
        if (std::find(run.destinations.begin(), run.destinations.end(), written) == run.destinations.end())
            run.destinations.push_back(written);
    }
    if (folder.empty() || !s.AutoOpen || !s.interactive || job.holdsTar || job.isNested || !job.extractedSomething ||
        outcome != 0)
        return outcome;
    std::string withSlash = folder, desktop = s.desktopDirectory;
    ensureTrailingBackslash(withSlash);
    ensureTrailingBackslash(desktop);
    if (!s.OpenDesktop && withSlash == desktop)
        return outcome;
    // Where no desktop shows folders there is nothing to open; only an opener
    // that was started and failed is a problem of the run.
    if (!Platform::openFolder(folder)) {
        run.log->add(folder, std::nullopt, "ディレクトリを開けません");
        return 2;
    }
    return outcome;
}

} // namespace Lk
