// The session clipboard on Windows: Unicode text first, so names that CP932
// cannot hold survive; the ANSI text of older programs as it stands.
#include "Application/TextCodec.h"
#include "platform/Clipboard.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

namespace Lk::Platform {
namespace {

bool putOnClipboard(UINT format, const void* data, size_t size)
{
    if (!OpenClipboard(nullptr))
        return false;
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(memory), data, size);
    GlobalUnlock(memory);
    bool ok = SetClipboardData(format, memory) != nullptr;
    CloseClipboard();
    return ok;
}

TEST(Win32Clipboard, UnicodeTextFirstThenTheAnsiText)
{
    const wchar_t unicode[] = L"begin 644 \x8868\xD83C\xDF89.txt";
    if (!putOnClipboard(CF_UNICODETEXT, unicode, sizeof unicode))
        GTEST_SKIP() << "no clipboard in this session";
    auto clipboard = createClipboard();
    ASSERT_TRUE(clipboard->openClipboard());
    std::string text;
    ASSERT_TRUE(clipboard->clipboardText(text));
    const std::string expected = "begin 644 \x95\x5C" + utf8ToCore(reinterpret_cast<const char*>(u8"🎉")) + ".txt";
    EXPECT_EQ(text, expected);
    clipboard->emptyClipboard();
    clipboard->closeClipboard();
    ASSERT_TRUE(clipboard->openClipboard());
    EXPECT_FALSE(clipboard->clipboardText(text)); // emptied
    clipboard->closeClipboard();

    // Only ANSI text (a program that offers no Unicode form): its bytes are core text.
    const char ansi[] = "begin 644 \x95\x5C.txt";
    ASSERT_TRUE(putOnClipboard(CF_TEXT, ansi, sizeof ansi));
    ASSERT_TRUE(clipboard->openClipboard());
    ASSERT_TRUE(clipboard->clipboardText(text));
    if (GetACP() == 932) // the system converts between the forms in its own code page
        EXPECT_EQ(text, ansi);
    else
        EXPECT_FALSE(text.empty());
    clipboard->closeClipboard();
}

} // namespace
} // namespace Lk::Platform
