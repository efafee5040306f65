// The top of the program: load the settings, then exactly one of the
// first-run wizard, the settings window or an extraction run.
#pragma once

#include "Application/CommandLine.h"
#include "Application/Run.h"
#include "ui/UserInterface.h"

#include <optional>
#include <vector>

namespace Lk {

// Exit status of the process.
namespace ExitStatus {
constexpr int Clean = 0, Logged = 1, BadCommandLine = 2;
}

// `tokens` is empty when the command line could not be tokenized.
int runProgram(Ui::UserInterface& ui, const std::optional<std::vector<CommandToken>>& tokens,
               RunMode mode = RunMode::Extract);

} // namespace Lk
