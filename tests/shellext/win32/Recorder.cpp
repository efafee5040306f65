// Stands in for quib.exe in the tests: writes its command line (CP932) to
// record-command.txt beside itself, a copy of the list file named after -bt
// to record-list.txt, then an empty record-done.txt.
#include "WineSupport.h"

#include <windows.h>

#include <string>

namespace {

std::wstring directory()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

} // namespace

int main()
{
    std::wstring line = GetCommandLineW();
    std::string cp932 = Lk::Test::cp932(line);
    std::wstring dir = directory();
    Lk::Test::writeFile(dir + L"record-command.txt", cp932);
    size_t bt = line.find(L" -bt ");
    if (bt != std::wstring::npos) {
        std::wstring list = line.substr(bt + 5);
        if (list.size() >= 2 && list.front() == L'"' && list.back() == L'"')
            list = list.substr(1, list.size() - 2);
        Lk::Test::writeFile(dir + L"record-list.txt", Lk::Test::readFile(list));
        DeleteFileW(list.c_str());
    }
    Lk::Test::writeFile(dir + L"record-done.txt", "");
    return 0;
}
