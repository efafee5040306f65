// The extraction driver's records: one archive job, the run's queue of
// archives still to extract, and the per-run state the three steps share
// (jobs and recursion, destination, entry extraction).
#pragma once

#include "Application/Decision.h"
#include "archive/Archive.h"
#include "formats/ArchiveHandle.h"

#include <deque>
#include <string>
#include <vector>

namespace Lk {

class ErrorLog;
namespace Ui {
class UserInterface;
class ProgressWindow;
}

struct ExtractJob {
    std::string path;
    std::string refPath;
    std::string destRoot;
    std::string subPath;
    std::string openSubPath;
    std::string openPath;
    FormatId formatId = FormatId::None;
    bool isTemporary = false;
    bool isNested = false;
    bool holdsTar = false;
    bool openSubPathFixed = false;
    bool createFolder = false;
    bool extractedSomething = false;
};

struct QueueElement {
    std::string path;
    std::string refPath;
    std::string hierarchyPath;
    std::string openFolderPath;
    std::string openPath;
    bool isTemporary = false;
    bool isNested = false;
};

// Outcomes of a job and of a command item.
namespace Outcome {
constexpr int Completed = 0, Stop = 1, WithErrors = 2;
}

struct RunState {
    ~RunState();
    ArchiveHandle handle;
    std::deque<QueueElement> queue;
    ExtractJob* job = nullptr;
    ErrorLog* log = nullptr;
    Ui::UserInterface* ui = nullptr;
    Ui::ProgressWindow* progress = nullptr; // present in interactive runs only
    std::string commandPath;
    // Noted before the member walk for finishDestination.
    std::string openFolderPath;
    bool openFolderWasMissing = false;
    // The directories the run wrote into, in order, each once.
    std::vector<std::string> destinations;
    // The run's own directory inside Temporary for the .tar of compressed
    // tars, made on first use and removed with the run.
    std::string privateTemporary;
};

// Jobs and recursion.
int runCommandPath(RunState& run, const std::string& path);
std::string queueNestedArchive(RunState& run, const std::string& destination, const std::string& name);

// Destination.
int prepareDestination(RunState& run, ExtractJob& job, const Archive& archive);
int finishDestination(RunState& run, ExtractJob& job, int outcome);
bool smartFolderDecision(const Archive& archive, ExtractJob& job);
// Applies the trailing-number rule; `ask` answers the question for a run
// that is not removed without asking.
std::string removeTrailingNumber(const std::string& name, bool (*ask)(void*), void* context);

// Entry extraction.
int extractEntries(RunState& run, ExtractJob& job);
// Keeps the password question's answer as the run's decision and, on go, its
// password as the one handed to each encrypted member.
void takePasswordAnswer(const PasswordAnswer& answer);

} // namespace Lk
