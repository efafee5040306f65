// Stands in for quib.exe in the tests: writes its command line (CP932) to
// record-command.txt beside itself, a copy of the list file named after -bt
// to record-list.txt, then an empty record-done.txt.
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

void write(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::string read(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(no list file)";
    std::string bytes(GetFileSize(file, nullptr), '\0');
    DWORD got = 0;
    ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr);
    CloseHandle(file);
    return bytes;
}

} // namespace

int main()
{
    std::wstring line = GetCommandLineW();
    int n = WideCharToMultiByte(932, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string cp932(size_t(n), '\0');
    WideCharToMultiByte(932, 0, line.c_str(), -1, cp932.data(), n, nullptr, nullptr);
    cp932.pop_back();
    std::wstring dir = directory();
    write(dir + L"record-command.txt", cp932);
    size_t bt = line.find(L" -bt ");
    if (bt != std::wstring::npos) {
        std::wstring list = line.substr(bt + 5);
        if (list.size() >= 2 && list.front() == L'"' && list.back() == L'"')
            list = list.substr(1, list.size() - 2);
        write(dir + L"record-list.txt", read(list));
        DeleteFileW(list.c_str());
    }
    write(dir + L"record-done.txt", "");
    return 0;
}
