// Compress (.Z): files of ncompress for maxbits 10-16, and streams of a small
// encoder here for what no tool writes (maxbits 9, no block mode, a CLEAR in
// the middle at a chosen point).
#include "formats/compress/Compress.h"

#include "formats/zip/FormatTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace Lk;
using namespace QuibTest;

namespace {

// The compress algorithm: codes in groups of eight, each group `width`
// bytes; a width change or a CLEAR pads the group and starts a new one.
class LzwEncoder {
public:
    // The maximum width goes into the header as given, unchecked, and clearAfterCodes 0 means that
    // no CLEAR is ever written. The argument has no effect without block mode, where 256 is an
    // ordinary string code.
    LzwEncoder(unsigned maxBits, bool blockMode, size_t clearAfterCodes = 0)
        : m_maxBits(maxBits), m_blockMode(blockMode), m_clearAfter(clearAfterCodes)
    {
        // The third header byte joins the width with the block mode bit: 12 in block mode gives
        // 0x8C, 16 gives 0x90. The bit count in m_bit starts after these three bytes.
        m_out = {0x1F, 0x9D, static_cast<uint8_t>(maxBits | (blockMode ? 0x80 : 0))};
        reset();
    }

    // Greedy matching: ent is the code of the longest known string, and a code goes out when the
    // next byte cannot extend it. Use a new object for each stream, since width, bit position and
    // output carry over from one call to the next.
    Bytes encode(const Bytes& data)
    {
        if (data.empty())
            return m_out;
        uint32_t ent = data[0];
        for (size_t i = 1; i < data.size(); ++i) {
            // Codes have at most 16 bits, so prefix code and next byte share one key without
            // overlap. Single bytes need no entry because each is its own code.
            uint32_t key = ent << 8 | data[i];
            auto found = m_table.find(key);
            if (found != m_table.end()) {
                ent = found->second;
                continue;
            }
            // The code goes out before its new string is entered, so output() judges the width by
            // the table as it stood before this entry. Swapping the two would widen one code too
            // early and lose step with the decoder.
            output(ent);
            // A full table is frozen, not cleared: with maxbits 9 m_free stops at 512, and
            // matching goes on with the strings already known.
            if (m_free < (1u << m_maxBits))
                m_table[key] = m_free++;
            ent = data[i];
            // Only codes written by this loop are counted, not the CLEAR itself. The count is not
            // set back afterwards, so a stream gets one CLEAR at most.
            if (m_blockMode && m_clearAfter != 0 && ++m_codes == m_clearAfter) {
                reset();
                m_clearPending = true;
                output(256);
            }
        }
        output(ent);
        return m_out;
    }

private:
    // Block mode keeps 256 for CLEAR, so its first free code is 257. The width stays as it is,
    // because the CLEAR that follows must still be written at the old width; output() then returns
    // to 9.
    void reset()
    {
        m_table.clear();
        m_free = m_blockMode ? 257 : 256;
    }
    void output(uint32_t code)
    {
        for (unsigned i = 0; i < m_width; ++i, ++m_bit) {
            if (m_bit % 8 == 0)
                m_out.push_back(0);
            m_out.back() |= static_cast<uint8_t>(((code >> i) & 1) << (m_bit % 8));
        }
        // At 9 bits this holds once m_free is 512. In block mode that is after 256 codes, exactly
        // 32 groups; without it, after 257 codes, which leaves a group to fill.
        bool widen = m_width < m_maxBits && m_free > (1u << m_width) - 1;
        if (widen || m_clearPending) {
            uint64_t group = uint64_t(m_width) * 8;
            uint64_t used = m_bit - m_groupStart;
            // 257 codes of 9 bits are 2313 bits, 9 past the last group of 72, so 63 bits are
            // added. The outer modulo makes the padding 0 when the group is already full.
            uint64_t pad = (group - used % group) % group;
            for (; pad != 0; --pad, ++m_bit)
                if (m_bit % 8 == 0)
                    m_out.push_back(0);
            m_groupStart = m_bit;
            // A CLEAR takes precedence over widening. The padding above was already measured with
            // the old width, which is why the width changes last.
            m_width = m_clearPending ? 9 : m_width + 1;
            m_clearPending = false;
        }
    }

    unsigned m_maxBits;
    bool m_blockMode;
    size_t m_clearAfter;
    size_t m_codes = 0;
    bool m_clearPending = false;
    std::map<uint32_t, uint32_t> m_table;
    uint32_t m_free = 257;
    unsigned m_width = 9;
    uint64_t m_bit = 0, m_groupStart = 0;
    Bytes m_out;
};

} // namespace

TEST(Compress, DerivedNames)
{
    struct Case {
        const char* path;
        const char* name;
        bool unusable;
    };
    const Case cases[] = {
        {"archive.taz", "archive.tar", false}, {"notes_tar.Z", "notes.tar", false},
        {"readme.Z", "readme", false},         {"_tar.z", "_tar", false},
        {"data.bin", "data.bin.uncompressed", true},
    };
    for (const Case& c : cases) {
        bool unusable = false;
        EXPECT_EQ(Compress::derivedName(c.path, unusable), c.name) << c.path;
        EXPECT_EQ(unusable, c.unusable) << c.path;
    }
}

TEST(Compress, CommittedFiles)
{
    // The committed files carry no checksum: compare with the decoder of gzip.
    QUIB_SKIP_WITHOUT_SHELL();
    ScratchDir dir;
    for (const char* file : {"maxbits10.dat.Z", "maxbits12.dat.Z", "bundle.taz",
                             "test_read_format_ustar_filename_eucjp.tar.Z"}) {
        std::string path = dataPath(std::string("compress/") + file);
        ASSERT_TRUE(run(dir.path(), "gzip -dc < '" + path + "' > expected"));
        OpenedArchive z(path);
        ASSERT_TRUE(z.opened()) << file;
        EXPECT_EQ(z.formatId(), 9) << file;
        Outcome out = z.extract(0, dir);
        EXPECT_EQ(out.error, 0u) << file;
        EXPECT_TRUE(out.data == readFile(dir.file("expected"))) << file;
    }
    OpenedArchive taz(dataPath("compress/bundle.taz"));
    EXPECT_EQ(taz.entries().at(0).name, "bundle.tar");
}

// ncompress at every width it writes readably, over data that fills the tables.
TEST(Compress, NcompressWidths)
{
    if (!haveTool("compress"))
        GTEST_SKIP() << "ncompress missing";
    ScratchDir dir;
    Bytes original = sampleData(3 << 20, 9);
    writeFile(dir.file("data"), original);
    // Widths 10, 13 and 16, so both ends of the range are covered.
    for (int bits = 10; bits <= 16; bits += 3) {
        std::string name = "b" + std::to_string(bits) + ".Z";
        ASSERT_TRUE(run(dir.path(), "compress -c -b " + std::to_string(bits) + " data > " + name));
        OpenedArchive z(dir.file(name));
        ASSERT_TRUE(z.opened());
        EXPECT_EQ(z.entries().at(0).method & 0x1F, static_cast<uint32_t>(bits));
        Outcome out = z.extract(0, dir);
        EXPECT_EQ(out.error, 0u) << bits;
        EXPECT_TRUE(out.data == original) << bits;
    }
}

TEST(Compress, EncoderStreams)
{
    ScratchDir dir;
    Bytes original = sampleData(300000, 13);
    // K-w-K in its purest form: a run of one byte.
    Bytes run(5000, 'a');
    struct Case {
        const char* what;
        unsigned maxBits;
        bool blockMode;
        size_t clearAfter;
        const Bytes& data;
    };
    // After 100 codes m_free is 357, still within 9 bits; by 5000 codes a 12-bit table has long
    // been full at 4096. In the run of 'a' the codes are 97, 257, 258 and so on, and the decoder
    // meets 257 before it has entered that string itself.
    const Case cases[] = {
        {"maxbits 9", 9, true, 0, original},
        {"no block mode", 12, false, 0, original},
        {"no block mode, 16 bits", 16, false, 0, original},
        {"CLEAR at 12 bits", 12, true, 5000, original},
        {"CLEAR while still at 9 bits", 12, true, 100, original},
        {"K-w-K", 16, true, 0, run},
    };
    for (const Case& c : cases) {
        writeFile(dir.file("e.Z"), LzwEncoder(c.maxBits, c.blockMode, c.clearAfter).encode(c.data));
        OpenedArchive z(dir.file("e.Z"));
        ASSERT_TRUE(z.opened()) << c.what;
        Outcome out = z.extract(0, dir);
        EXPECT_EQ(out.error, 0u) << c.what;
        EXPECT_TRUE(out.data == c.data) << c.what;
        if (haveTool("gzip") && c.maxBits > 9) { // the same stream is valid for gzip's decoder
            // The qualification is needed because the local byte run hides the helper of the same
            // name.
            ASSERT_TRUE(QuibTest::run(dir.path(), "gzip -dc < e.Z > g"));
            EXPECT_TRUE(readFile(dir.file("g")) == c.data) << c.what;
        }
    }
}

TEST(Compress, Refusals)
{
    ScratchDir dir;
    // Errors of opening and of extracting come back through the same value, so a case that must
    // fail at a certain stage is checked separately.
    auto outcome = [&](const Bytes& file) {
        writeFile(dir.file("r.Z"), file);
        OpenedArchive z(dir.file("r.Z"));
        if (!z.opened())
            return z.openError();
        return z.extract(0, dir).error;
    };
    Bytes good = LzwEncoder(12, true).encode(sampleData(1000, 1));
    EXPECT_EQ(outcome(good), 0u);
    Bytes maxBits8 = good;
    maxBits8[2] = 0x88; // listed, refused when extracting
    EXPECT_EQ(outcome(maxBits8), 0x5003u);
    Bytes reserved = good;
    reserved[2] |= 0x20;
    writeFile(dir.file("reserved.Z"), reserved);
    EXPECT_FALSE(OpenedArchive(dir.file("reserved.Z")).opened()); // the probe does not take it
    // Opening the class directly goes past the probe, so the error of the header check itself
    // becomes visible.
    Compress::CompressArchive archive;
    EXPECT_EQ(errorOf([&] { archive.open(Platform::fromNativePath(dir.file("reserved.Z")), 0, 0); }), 0x5001u);
    EXPECT_EQ(outcome({0x1F, 0x9D, 0x90}), 0u); // header only: what compress -f writes for an empty file
    // Read from the low bit up, the nine bits of 0x00 0x03 give 256, a CLEAR with nothing before
    // it.
    EXPECT_EQ(outcome({0x1F, 0x9D, 0x90, 0x00, 0x03}), 0x5006u); // first code 256
    // The first nine bits give 97, the next nine 511, while the next free code is only 257.
    EXPECT_EQ(outcome({0x1F, 0x9D, 0x90, 'a', 0xFE, 0x03}), 0x5006u); // second code above the next free one

    Compress::CompressArchive notCompress;
    writeFile(dir.file("bad.Z"), {0x1F, 0x9E, 0x90, 0});
    EXPECT_EQ(errorOf([&] { notCompress.open(Platform::fromNativePath(dir.file("bad.Z")), 0, 0); }), 0x5000u);
}

TEST(Compress, CancelIsPolledAsOutputGrows)
{
    Bytes original = sampleData(200000, 4);
    Bytes file = LzwEncoder(16, true).encode(original);
    MemoryInputStream in(file.data() + 3, static_cast<uint32_t>(file.size() - 3));
    NullOutputStream output;
    NullChecksum checksum;
    ProgressCounter progress;
    CancelFlag cancel;
    Compress::LzwDecoder decoder(9);
    decoder.init(&in, &output, &checksum);
    // The decoder gets the stream without its three header bytes, so the width and block mode byte
    // is passed separately. Progress counts compressed bytes read, not bytes written.
    decoder.decode(0, 0, file[2], &progress, &cancel);
    EXPECT_EQ(output.size(), original.size());
    EXPECT_EQ(progress.total.load(), file.size() - 3);

    cancel.set();
    MemoryInputStream again(file.data() + 3, static_cast<uint32_t>(file.size() - 3));
    NullOutputStream partial;
    decoder.init(&again, &partial, &checksum);
    EXPECT_EQ(errorOf([&] { decoder.decode(0, 0, file[2], &progress, &cancel); }), 0x2001u);
    // The flag is set before decoding starts, yet some output may come before it is noticed; only
    // a complete output would be wrong.
    EXPECT_LT(partial.size(), original.size());
}
