// The CP932 <-> UTF-8 boundary: table cases in both directions, the escape
// for what does not convert, and round trips over every code.
#include "platform/Text.h"

#include "Application/Path.h"
#include "Application/TextCodec.h"
#include "../archive/TestFiles.h"

#include <gtest/gtest.h>
#include <iconv.h>

using Lk::Platform::fromNativePath;
using Lk::Platform::fromNativeText;
using Lk::Platform::toNativePath;
using Lk::Platform::toNativeText;
using TestFiles::bytes;
using TestFiles::utf8;

TEST(Text, CorePathsToNative)
{
    const struct {
        std::string core, native;
    } cases[] = {
        {bytes({0x95, 0x5C, 0x8E, 0xA6}) + ".txt", utf8(u8"表示.txt")},
        {bytes({0x83, 0x5C, 0x5C, 0x94, 0x5C}), utf8(u8"ソ/能")}, // trail 0x5C stays, the separator turns
        {"\\home\\u\\a.lzh", "/home/u/a.lzh"},
        {bytes({0xB1, 0xDF}), utf8(u8"ｱﾟ")},                       // half-width katakana
        {"a/b", utf8(u8"a／b")},                                   // no separator in the core: no climbing
        {bytes({0x81, 0x40}), utf8(u8"\u3000")},
        {bytes({0xF0, 0x40}), utf8(u8"\uE000")},                   // user-defined area
        {bytes({0xFD, 0xA0, 0xFE, 0xA0, 0xFE, 0xDF}), bytes({0x80, 0xC0, 0xFF})}, // the escapes
        {bytes({'a', 0xFF, 0xA0, 'b'}), "a\\b"},                   // an escaped native backslash
        {bytes({0x85, 0x5C, 'x'}), bytes({0x85, 0x5C, 'x'})},      // unassigned code: raw, 0x5C is no separator
        {bytes({'a', 0x81}), bytes({'a', 0x81})},                  // a lone lead byte at the end: raw
        {bytes({0x80, 0xA0, 0xFD, 0xFF}), bytes({0x80, 0xA0, 0xFD, 0xFF})}, // unassigned single bytes: raw
        {bytes({0xC9, 0xBD}), utf8(u8"ﾉｽ")},                       // EUC-JP bytes read as CP932
    };
    for (const auto& c : cases)
        EXPECT_EQ(toNativePath(c.core), c.native) << c.native;
}

TEST(Text, NativePathsToCore)
{
    const struct {
        std::string native, core;
    } cases[] = {
        {utf8(u8"表示.txt"), bytes({0x95, 0x5C, 0x8E, 0xA6}) + ".txt"},
        {utf8(u8"/tmp/ソ/能"), bytes({'\\', 't', 'm', 'p', '\\', 0x83, 0x5C, '\\', 0x94, 0x5C})},
        {"a\\b.txt", bytes({'a', 0xFF, 0xA0, 'b', '.', 't', 'x', 't'})}, // a Linux name with a backslash
        {utf8(u8"é"), bytes({0xFE, 0xA3, 0xFD, 0xC9})},                 // not in CP932: escaped per byte
        {utf8(u8"😀"), bytes({0xFE, 0xD0, 0xFD, 0xBF, 0xFD, 0xB8, 0xFD, 0xA0})},
        {utf8(u8"¥"), bytes({0xFE, 0xA2, 0xFD, 0xC5})},                 // never the separator 0x5C
        {bytes({0xC6, 0xFC, 0xCB, 0xDC}), bytes({0xFE, 0xA6, 0xFE, 0xDC, 0xFE, 0xAB, 0xFE, 0xBC})}, // EUC-JP 日本
        {bytes({0x80}), bytes({0xFD, 0xA0})},                             // stray continuation
        {bytes({0xC0, 0xAF}), bytes({0xFE, 0xA0, 0xFD, 0xCF})},           // overlong '/': no separator
        {bytes({0xED, 0xA0, 0x80}), bytes({0xFE, 0xCD, 0xFD, 0xC0, 0xFD, 0xA0})}, // surrogate
        {bytes({'x', 0xE3, 0x81}), bytes({'x', 0xFE, 0xC3, 0xFD, 0xA1})},   // cut short
        {utf8(u8"ｶﾅ"), bytes({0xB6, 0xC5})},
    };
    for (const auto& c : cases) {
        std::string core = fromNativePath(c.native);
        EXPECT_EQ(core, c.core) << c.native;
        EXPECT_EQ(toNativePath(core), c.native) << c.native; // and back, byte for byte
    }
}

TEST(Text, EscapesNeverHideSeparatorsFromCoreScans)
{
    // Each escape pair is two characters to the core scans, neither of them
    // a separator or a dot, so names keep their shape.
    // (Texts outside CP932 stay out of the assertion macros, which quote
    // their arguments in the CP932 execution character set.)
    const std::string core = fromNativePath(utf8(u8"dir/é\\.txt"));
    const std::string name = fromNativePath(utf8(u8"é\\.txt"));
    EXPECT_EQ(Lk::fileNamePart(core), name);
    EXPECT_EQ(Lk::extensionPart(core, false), "txt");
    EXPECT_EQ(Lk::directoryPart(core, false), "dir");
}

TEST(Text, TextModeKeepsSeparatorsAsTheyAre)
{
    EXPECT_EQ(fromNativeText("a\\b/c"), "a\\b/c");
    EXPECT_EQ(toNativeText("a\\b/c"), "a\\b/c");
    EXPECT_EQ(toNativeText(bytes({0x95, 0x5C})), utf8(u8"表"));
    const std::string accented = utf8(u8"é");
    EXPECT_EQ(fromNativeText(accented), bytes({0xFE, 0xA3, 0xFD, 0xC9}));
}

TEST(Text, EveryDoubleByteCodeSurvivesTheTrip)
{
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (!Lk::isLeadByte(static_cast<uint8_t>(lead)))
            continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            std::string core = bytes({static_cast<int>(lead), static_cast<int>(trail)});
            std::string native = toNativePath(core);
            ASSERT_EQ(native.find('/'), std::string::npos) << std::hex << lead << trail;
            std::string back = fromNativePath(native);
            // A code shared by two rows comes back as the converter's choice,
            // which converts to the same native text again.
            ASSERT_EQ(toNativePath(back), native) << std::hex << lead << trail;
        }
    }
}

TEST(Text, EveryNativeByteSurvivesTheTrip)
{
    for (int b = 1; b < 256; ++b) {
        std::string native = bytes({'x', b, 'y'});
        std::string core = fromNativePath(native);
        ASSERT_EQ(toNativePath(core), native) << b;
        for (int c = 0x80; c < 0x100; c += 7) {
            std::string pair = bytes({b, c});
            ASSERT_EQ(toNativePath(fromNativePath(pair)), pair) << b << " " << c;
        }
    }
}

TEST(Text, CanonicalCp932NamesRoundTripExactly)
{
    const std::string names[] = {"表示.txt", "ソフト\\能力.txt", "十字\\構成表.dat", "ｱｲｳ abc", "①②", "髙"};
    for (const std::string& core : names)
        EXPECT_EQ(fromNativePath(toNativePath(core)), core) << toNativePath(core);
}

// The compiled-in table must agree with the C library's converter on every
// code, both ways, so that the boundary stays what it was when it asked the
// converter itself.
TEST(Text, CompiledTableMatchesTheSystemConverter)
{
    iconv_t forward = iconv_open("UTF-32LE", "CP932");
    iconv_t back = iconv_open("CP932", "UTF-32LE");
    ASSERT_NE(forward, reinterpret_cast<iconv_t>(-1));
    ASSERT_NE(back, reinterpret_cast<iconv_t>(-1));
    const auto convert = [](iconv_t cd, const void* in, size_t inLength, void* out, size_t outLength) {
        char* ip = static_cast<char*>(const_cast<void*>(in));
        char* op = static_cast<char*>(out);
        size_t il = inLength, ol = outLength;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
        return ok ? outLength - ol : size_t(0);
    };
    unsigned assigned = 0;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (!Lk::isLeadByte(static_cast<uint8_t>(lead)))
            continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            const uint8_t code[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
            uint32_t u = 0;
            size_t n = trail == 0x7F ? 0 : convert(forward, code, 2, &u, 4);
            ASSERT_EQ(Lk::cp932ToUnicode(lead << 8 | trail), n == 4 ? u : 0) << std::hex << lead << trail;
            if (n != 4)
                continue;
            ++assigned;
            uint8_t chosen[4] = {};
            ASSERT_EQ(convert(back, &u, 4, chosen, 4), 2u);
            ASSERT_EQ(Lk::unicodeToCp932(u), chosen[0] << 8 | chosen[1]) << std::hex << u;
        }
    }
    EXPECT_GT(assigned, 7000u); // the converter really knew CP932
    iconv_close(forward);
    iconv_close(back);
}
