// Text at the edge of the shell extensions: the program's texts are CP932
// (as in the program itself), paths and the registration scripts UTF-8, the
// system's functions UTF-16.
#pragma once

#include <string>

namespace Lk::ShellExt {

constexpr unsigned kCodePage932 = 932;
constexpr unsigned kCodePageUtf8 = 65001;

std::wstring toWide(const std::string& text, unsigned codePage = kCodePage932);
std::string fromWide(const std::wstring& text, unsigned codePage = kCodePage932);

} // namespace Lk::ShellExt
