// Member-name repair: encoded words, EUC-JP, ISO-2022-JP and invalid characters.
#include "driver/NameRepair.h"

#include <gtest/gtest.h>

using namespace Lk;

namespace {

struct Case {
    const char* input;
    bool eucAware;
    const char* expected;
    bool replaced;
};

TEST(NameRepair, Cases)
{
    const Case cases[] = {
        {"plain.txt", false, "plain.txt", false},
        // Encoded words: B (padding cut), Q (=XX upper case only, _ stays), charset ignored.
        {"=?US-ASCII?B?aGVsbG8=?=.txt", false, "hello.txt", false},
        {"a=?x?Q?b=41_c=4a?=d", false, "abA_c=4ad", false},
        // ISO-2022-JP inside a B word: 日本 = JIS 0x467C 0x4B5C.
        {"=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=.txt", false, "日本.txt", false},
        {"\x1B$B$\"\x1B(Bb", false, "あb", false},
        // EUC-JP あい = A4A2 A4A4, only when asked for.
        {"\xA4\xA2\xA4\xA4.txt", true, "あい.txt", false},
        {"\xA4\xA2\xA4\xA4.txt", false, "\xA4\xA2\xA4\xA4.txt", false},
        // Shift-JIS has bytes 0x81..0x9F: never converted, and 表 keeps its 0x5C.
        {"表\\示.txt", true, "表\\示.txt", false},
        // A drive-relative name: the letter becomes a directory, as in C:\x.
        {"C:name", false, "C:\\name", false},
        {"C:..\\x", false, "C:\\..\\x", false},
        {"C:", false, "C:", false},
        {"ソ/x", false, "ソ_x", true}, // ソ is 0x83 0x5C
#ifdef _WIN32
        // Windows: : * ? " < > | go as well, and a colon after anything but a
        // drive letter (an alternate data stream, "1:" no drive) too.
        {"a*b.txt", false, "a_b.txt", true},
        {"C:\\tmp\\y:z?.txt", false, "C:\\tmp\\y_z_.txt", true},
        {"name:stream", false, "name_stream", true},
        {"1:y", false, "1_y", true},
        {"x\\C:y", false, "x\\C_y", true},
        {"x\x01y|\"<>", false, "x_y____", true},
        {"=?x?B?YQ==?", false, "=_x_B_YQ==_", true},         // no closing ?=: not a word
        {"=??B?YWJjZGVm?=", false, "=__B_YWJjZGVm_=", true}, // empty charset
        // Names of devices, in any component and with an extension or
        // blanks: a '_' in front; names that only begin like them stay.
        {"CON", false, "_CON", true},
        {"dir\\nul.txt", false, "dir\\_nul.txt", true},
        {"com1.tar.gz", false, "_com1.tar.gz", true},
        {"Aux\\LPT9 .x", false, "_Aux\\_LPT9 .x", true},
        {"C:prn", false, "C:\\_prn", true},
        {"CONSOLE.txt", false, "CONSOLE.txt", false},
        {"COM0\\LPT10\\nul_", false, "COM0\\LPT10\\nul_", false},
        {"表CON", false, "表CON", false}, // 表 is 0x95 0x5C: its byte 0x5C is no separator
        {"表\\CON", false, "表\\_CON", true},
#else
        // A Linux name keeps : * ? " < > | (JSON::PP.3pm); control bytes go.
        {"a*b.txt", false, "a*b.txt", false},
        {"JSON::PP.3pm", false, "JSON::PP.3pm", false},
        {"C:\\tmp\\y:z?.txt", false, "C:\\tmp\\y:z?.txt", false},
        {"1:y", false, "1:y", false},
        {"x\x01y|\"<>", false, "x_y|\"<>", true},
        {"=?x?B?YQ==?", false, "=?x?B?YQ==?", false},         // no closing ?=: not a word
        {"=??B?YWJjZGVm?=", false, "=??B?YWJjZGVm?=", false}, // empty charset
        {"CON", false, "CON", false}, // a plain name on Linux
        {"dir\\nul.txt", false, "dir\\nul.txt", false},
#endif
        {"esc\x1b[2Jbel\x07", false, "esc_[2Jbel_", true},
    };
    for (const Case& c : cases) {
        RepairedName r = repairName(c.input, c.eucAware);
        EXPECT_EQ(r.name, c.expected) << c.input;
        EXPECT_EQ(r.replaced, c.replaced) << c.input;
    }
}

TEST(NameRepair, WarningNamesTheNameBeforeReplacement)
{
    RepairedName r = repairName("=?ab?Q?x=01yz?=", false);
    EXPECT_EQ(r.beforeReplacement, "x\x01yz");
    EXPECT_EQ(r.name, "x_yz");
}

TEST(NameRepair, LongNamesAreNotConverted)
{
    std::string eucName(260, '\xA4');
    std::string copy = eucName;
    EXPECT_FALSE(convertEucJp(copy));
    EXPECT_EQ(copy, eucName);
}

} // namespace
