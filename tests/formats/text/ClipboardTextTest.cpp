/*
 * Checks which encoding is detected in pasted text, using small samples on their own, after other
 * text, combined, and around the end of the probed prefix.
 */
#include "formats/text/ClipboardText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Lk;

namespace {

FormatId detected(const std::string& text)
{
    return ClipboardText::detectEncodedText(reinterpret_cast<const uint8_t*>(text.data()),
                                            static_cast<uint32_t>(text.size()));
}

const std::string kUu = "begin 644 a.txt\n#86)C\n`\nend\n";
const std::string kHqx = "(This file must be converted with BinHex 4.0)\n:ABC:\n";
const std::string kMime = "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\nQUJD\n";

} // namespace

TEST(ClipboardText, DetectorsInOrderOverTheFirst4KiB)
{
    // In the two padded cases the sample starts one byte after the padding and its line end. The
    // uuencode text starts at 4097, outside the first 4096 bytes, while the MIME headers start at
    // 4001 and the sample ends at 4080, inside them.
    struct Case {
        std::string text;
        FormatId expected;
    } cases[] = {
        {kUu, FormatId::Uuencode},
        {"Look at this:\r\n" + kUu, FormatId::Uuencode},
        {"Hi\n" + kHqx, FormatId::BinHex},
        {"Subject: x\n" + kMime, FormatId::Mime},
        {kMime + kUu, FormatId::Uuencode}, // uuencode is asked first
        {kMime + kHqx, FormatId::BinHex},
        {"just some words\n", FormatId::None},
        {"", FormatId::None},
        {std::string(4096, 'x') + "\n" + kUu, FormatId::None}, // begins after the probed prefix
        {std::string(4000, 'x') + "\n" + kMime, FormatId::Mime},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detected(c.text), c.expected) << c.text.substr(0, 60);
}
