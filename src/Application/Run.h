// An extraction run: the main thread applies the command items, the worker
// extracts one path at a time, and in interactive runs the progress display
// runs on a third thread. Main thread and worker strictly alternate through
// two auto-reset events, so the settings, the log and the run's state need
// no lock.
#pragma once

#include "Application/CommandLine.h"
#include "driver/Job.h"
#include "platform/Threads.h"
#include "ui/UserInterface.h"

#include <atomic>
#include <memory>
#include <string>

namespace Lk {

class ErrorLog;

enum class WorkerCommand { Extract, Stop };
// What the worker does with each path: extract it, list its members or test them.
enum class RunMode { Extract, List, Test };

struct RunContext : CommandTarget, Ui::Suspendable {
    WorkerCommand command = WorkerCommand::Extract;
    RunMode mode = RunMode::Extract;
    std::string path;
    Ui::UserInterface* ui = nullptr;
    std::unique_ptr<Platform::Thread> workerThread;
    Platform::Event requestEvent;
    Platform::Event doneEvent;
    Platform::Event startEvent; // lets the worker go once workerThread is stored
    ErrorLog* log = nullptr;
    RunState state;
    std::atomic<bool> workerEnded{false};

    int extract(const std::string& extractPath) override;
    bool showTemporarySettings() override;
    void suspend() override;
    void resume() override;
};

void runOnWorker(RunContext& context, WorkerCommand command, const std::string& path);
void startRun(Ui::UserInterface& ui, const CommandList& items, RunMode mode = RunMode::Extract);
// The path the worker is extracting now; empty between two paths. For the
// report of a fault that ends the process.
std::string currentWorkerPath();
// The end of a run: the log window or the success message, and the log file.
void finishRunLog(Ui::UserInterface& ui, ErrorLog& log);

} // namespace Lk
