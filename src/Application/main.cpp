// The POSIX entry point: the arguments become the command line's tokens
// (each argument one token, as the shell already split them), the terminal
// decides whether questions may be asked, and the program runs once.
#include "Application/Program.h"
#include "Application/Settings.h"
#include "platform/TerminalUi.h"
#include "platform/Text.h"

#include <clocale>

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    bool terminal = Lk::Platform::hasTerminal();
    Lk::settings().interactiveAvailable = terminal;
    std::vector<Lk::CommandToken> tokens;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '\0')
            tokens.push_back({Lk::Platform::fromNativeText(argv[i]), false});
    std::unique_ptr<Lk::Ui::UserInterface> ui = Lk::Platform::createTerminalUi(terminal);
    return Lk::runProgram(*ui, tokens);
}
