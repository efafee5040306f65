// The POSIX entry point: the arguments become the command line's tokens
// (each argument one token, as the shell already split them, an empty one
// included), the terminal decides whether questions may be asked, and the
// program runs once.
//
// Besides the single-dash switches of the command line, a few long options
// that Linux users expect of a command: --help (also -h and -?), --version,
// --list, --test, and -- after which every argument is a path.
#include "Application/Program.h"
#include "Application/Settings.h"
#include "platform/Text.h"
#include "platform/posix/TerminalUi.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kUsage =
    "使い方: quib [スイッチ...] アーカイブ...\n"
    "  quib a.lzh b.zip          カレントディレクトリ (または設定した解凍先) に解凍します\n"
    "  quib -sd DIR a.zip        DIR に解凍します\n"
    "  quib --list a.zip         メンバーの一覧 (サイズ, 日時, 方式, 名前) を表示します\n"
    "  quib --test a.zip         全メンバーを展開して CRC を検査します (書き込みません)\n"
    "  quib                      環境設定を開きます\n"
    "\n"
    "主なスイッチ (+ で有効, - で無効):\n"
    "  -sd DIR  解凍先を DIR に   -s2  アーカイブと同じディレクトリに   -s1  解凍先を問い合わせる\n"
    "  -c+/-    アーカイブ名のフォルダを作る   -fo+/-  上書きを確認する   -p PW  パスワード\n"
    "  -i-      問い合わせをしない   -o+/-  解凍後にフォルダを開く   -b FILE  リストファイルを読む\n"
    "  --       以降の引数は全てパス   --help, -h, -?  この説明   --version  版数\n"
    "\n"
    "終了コード: 0 正常 / 1 ログに記録あり / 2 コマンドラインが不正\n"
    "設定: $XDG_CONFIG_HOME/quib/settings.reg (既定 ~/.config/quib/settings.reg)\n";

void print(std::FILE* stream, const char* coreText)
{
    std::string native = Lk::Platform::toNativeText(coreText);
    std::fwrite(native.data(), 1, native.size(), stream);
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    Lk::RunMode mode = Lk::RunMode::Extract;
    std::vector<Lk::CommandToken> tokens;
    bool pathsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!pathsOnly) {
            if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0 || std::strcmp(a, "-?") == 0) {
                print(stdout, kUsage);
                return 0;
            }
            if (std::strcmp(a, "--version") == 0) {
                std::puts("quib 1.5.2");
                return 0;
            }
            if (std::strcmp(a, "--list") == 0 || std::strcmp(a, "--test") == 0) {
                mode = a[2] == 'l' ? Lk::RunMode::List : Lk::RunMode::Test;
                continue;
            }
            if (std::strcmp(a, "--") == 0) {
                pathsOnly = true;
                continue;
            }
        }
        // After "--" a name that begins with '-' is a path: a quoted token is never a switch.
        tokens.push_back({Lk::Platform::fromNativeText(a), pathsOnly});
    }
    bool terminal = Lk::Platform::hasTerminal();
    Lk::settings().interactiveAvailable = terminal;
    std::unique_ptr<Lk::Ui::UserInterface> ui = Lk::Platform::createTerminalUi(terminal);
    return Lk::runProgram(*ui, tokens, mode);
}
