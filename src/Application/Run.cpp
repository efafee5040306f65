// startRun, the hand-over to the worker, and the worker's life.
#include "Application/Run.h"

#include "Application/ErrorLog.h"
#include "Application/Settings.h"
#include "archive/Error.h"
#include "driver/Listing.h"

#include <new>

namespace Lk {
namespace {

// Points at the RunContext's own path string while a path is being worked on and is null
// otherwise. Only the pointer is atomic; the text behind it is not copied here.
std::atomic<const std::string*> g_workerPath{nullptr};

// Serves one command per requestEvent and answers each with one doneEvent, including on the two
// ways out that end the thread. A path without an answer would leave runOnWorker waiting for ever.
void workerBody(RunContext& context)
{
    context.startEvent.wait();
    std::unique_ptr<Ui::ProgressWindow> progress;
    bool progressDecided = false;
    for (;;) {
        context.requestEvent.wait();
        context.result = Outcome::Completed;
        // The settings are the worker's to read only once a command came:
        // the switches before the first path (-i-) decide on the window.
        if (!progressDecided && context.command != WorkerCommand::Stop) {
            // Decided once, at the first path: a later change of the interactive setting neither
            // opens nor closes the window. A run whose first command is Stop never creates one.
            progressDecided = true;
            if (settings().interactive && context.mode != RunMode::List) {
                progress = context.ui->createProgressWindow(context.state.handle.progress(),
                                                            context.state.handle.cancelFlag(), context);
                if (!progress || !progress->start()) {
                    progress.reset();
                    context.result = Outcome::WithErrors;
                    // Set before doneEvent, so that the main thread, once woken, sees it on its
                    // next command and does not wait for a worker that has gone.
                    context.workerEnded.store(true);
                    context.doneEvent.set();
                    return;
                }
                context.state.progress = progress.get();
            }
        }
        if (context.command == WorkerCommand::Stop) {
            if (progress) {
                progress->close();
                // The state only borrows the window, so its pointer is cleared before the window
                // is destroyed.
                context.state.progress = nullptr;
                progress.reset();
            }
            context.workerEnded.store(true);
            context.doneEvent.set();
            return;
        }
        const std::string& path = context.path;
        g_workerPath.store(&path);
        try {
            if (context.mode == RunMode::Extract)
                context.result = runCommandPath(context.state, path);
            else
                context.result = listCommandPath(context.state, path, context.mode == RunMode::Test);
            // A result that is already Stop is left alone, so this message is not added to it.
            if (context.ui->stopRequested() && context.result != Outcome::Stop) {
                // Ended by a signal between two members: nothing was cut, but the run ends here.
                context.log->add(path, std::nullopt, "ユーザーによって中止されました");
                context.result = Outcome::Stop;
            }
        } catch (const std::bad_alloc&) {
            // Whatever is thrown becomes a log entry and Stop, so control still reaches doneEvent
            // below.
            context.log->add(path, std::string(Text::OutOfMemory), std::nullopt);
            context.result = Outcome::Stop;
        } catch (const SeException& e) {
            context.log->add(path, Text::osError(e.code), std::nullopt);
            context.result = Outcome::Stop;
        } catch (...) {
            context.log->add(path, std::string(Text::UnexpectedException), std::nullopt);
            context.result = Outcome::Stop;
        }
        // Must come before doneEvent: once woken, the main thread may assign the next path to the
        // same string.
        g_workerPath.store(nullptr);
        if (progress)
            progress->pauseProgress(false); // the main thread may show its own screens until the next path
        context.doneEvent.set();
    }
}

} // namespace

std::string currentWorkerPath()
{
    const std::string* path = g_workerPath.load();
    return path != nullptr ? *path : std::string();
}

int RunContext::extract(const std::string& extractPath)
{
    if (ui->stopRequested())
        return Outcome::Stop;
    // Blocks until the worker has answered. If the worker ended because its window failed, result
    // keeps WithErrors, and a second or third path returns that same value without being tried.
    runOnWorker(*this, WorkerCommand::Extract, extractPath);
    return result;
}

bool RunContext::showTemporarySettings() { return ui->showSettingsWindow(); }

void RunContext::suspend()
{
    if (workerThread)
        workerThread->suspend();
}

void RunContext::resume()
{
    if (workerThread)
        workerThread->resume();
}

// Command and path are written before requestEvent is set, and the caller then sleeps until
// doneEvent, so the two threads never use these fields at once.
void runOnWorker(RunContext& context, WorkerCommand command, const std::string& path)
{
    if (context.workerEnded.load())
        return; // the worker could not start its progress display: nothing takes commands
    context.command = command;
    context.path = path;
    context.requestEvent.set();
    context.doneEvent.wait();
}

void finishRunLog(Ui::UserInterface& ui, ErrorLog& log)
{
    Settings& s = settings();
    // Tested before finish(), so an empty log leads to the success message, and then only if the
    // run is interactive and ConfirmSuccess is on.
    if (log.length() != 0) {
        log.finish();
        if (s.interactive)
            ui.showLogWindow(logWindowText(log.text()));
        else
            ui.writeLogText(log.text());
        // The file is given the log itself, not the text cut to the window's limit.
        if (s.ErrorLog)
            log.appendToFile(s.LogFileName);
    } else if (s.interactive && s.ConfirmSuccess) {
        ui.showMessage("解凍が正常終了しました。", Ui::Caption::Confirm, Ui::Icon::Information, Ui::Buttons::Ok);
    }
}

// The context lives on this stack and the worker holds a reference to it, so the thread has to be
// joined before returning.
void startRun(Ui::UserInterface& ui, const CommandList& items, RunMode mode)
{
    RunContext context;
    context.mode = mode;
    context.ui = &ui;
    context.log = &errorLog();
    context.result = Outcome::Completed;
    context.state.log = context.log;
    context.state.ui = &ui;
    context.workerThread = Platform::startThread([&context] { workerBody(context); });
    if (!context.workerThread) {
        ui.showMessage("スレッドオブジェクトの作成に失敗したため、解凍は行われませんでした。", Ui::Caption::Error,
                       Ui::Icon::Error, Ui::Buttons::Ok);
        return;
    }
    ui.watchCancel(&context.state.handle.cancelFlag());
    context.startEvent.set();
    applyCommandItems(items, context, *context.log);
    // Sent however the items ended; if the worker has already gone this returns at once and the
    // join still completes.
    runOnWorker(context, WorkerCommand::Stop, std::string());
    context.workerThread->join();
    // Withdraws the pointer to the cancel flag before the context that holds the flag is
    // destroyed.
    ui.watchCancel(nullptr);
    if (mode == RunMode::Extract)
        saveRunValues(); // a list or a test changes nothing worth keeping
    if (settings().interactive)
        for (const std::string& directory : context.state.destinations)
            ui.showDestination(directory);
    finishRunLog(ui, *context.log);
}

} // namespace Lk
