/*
 * Checks the byte search against its count limit, and the line reader for the ending it detects
 * and the pieces it returns.
 */
#include "formats/text/TextLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lk;
using namespace Lk::TextCoding;

TEST(TextLines, FindByteAtEveryPositionAndNeverPastTheCount)
{
    for (size_t count : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 84u, 130u}) {
        // The last round, with at equal to count, leaves no match inside the range. A count of 0
        // has only that round.
        for (size_t at = 0; at <= count; ++at) {
            std::vector<uint8_t> bytes(count + 1, 'x');
            bytes[count] = '\n'; // just past the count: must not be found
            if (at < count)
                bytes[at] = '\n';
            const uint8_t* hit = findByte(bytes.data(), count, '\n');
            if (at < count)
                EXPECT_EQ(hit, bytes.data() + at) << count << " " << at;
            else
                EXPECT_EQ(hit, nullptr) << count;
        }
    }
}

TEST(TextLines, LineEndingsFromTheFirstLine)
{
    struct Case {
        std::string text;
        uint32_t capacity;
        uint32_t ending;
        std::vector<std::string> lines; // as read: terminator kept, the LF of CR LF dropped
    } cases[] = {
        {"ab\ncd\n", 64, EndingLf, {"ab\n", "cd\n"}},
        {"ab\r\ncd\r\n", 64, EndingCrLf, {"ab\r", "cd\r"}},
        {"ab\rcd\r", 64, EndingCr, {"ab\r", "cd\r"}},
        {"ab\ncd\r\nef", 64, EndingLf, {"ab\n", "cd\r\n", "ef"}},
        {std::string(10, 'a') + "\n", 4, EndingLf, {"aaaa", "aaaa", "aa\n"}}, // a long line comes in pieces
    };
    for (const Case& c : cases) {
        MemoryInputStream in(c.text.data(), static_cast<uint32_t>(c.text.size()));
        LineReader reader(in);
        std::vector<std::string> lines;
        uint8_t buffer[64];
        // A read of 0 ends the text. Eleven characters with a capacity of 4 come as 4, 4 and 3.
        // Where the first line ends in LF, a later CR LF stays whole, as in "cd\r\n", and a last
        // line without a terminator is still returned.
        while (uint32_t n = reader.read(buffer, c.capacity))
            lines.emplace_back(reinterpret_cast<const char*>(buffer), n);
        EXPECT_EQ(reader.ending(), c.ending) << c.text;
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}
