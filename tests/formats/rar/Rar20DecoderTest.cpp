// The RAR 2.0 decoder on its own: output in whole windows, cancellation at
// a window flush, and the state a solid member continues from.
#include "formats/rar/Rar20Decoder.h"
#include "formats/rar/RarWriter.h"

#include "archive/Checksum.h"
#include "archive/Error.h"

#include <gtest/gtest.h>

namespace {

// Keeps the size of each write next to the bytes, so a test can check both what the decoder
// produced and where it cut the output into flushes.
class RecordingOutput : public Lk::OutputStream {
public:
    uint32_t write(const void* buffer, uint32_t count) override
    {
        writes.push_back(count);
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        data.insert(data.end(), p, p + count);
        advance(count);
        return count;
    }
    void seek(int64_t, int) override {}
    std::vector<uint32_t> writes;
    std::vector<uint8_t> data;
};

// The packed data of the only member of a written archive.
std::vector<uint8_t> packedData(const std::vector<uint8_t>& archive)
{
    // An archive without a stub has its first file header at byte 20, after the 7-byte marker and
    // the 13-byte archive header. The header size sits at offset 5 in it and the packed size at
    // offset 7, low byte first; the packed data follows the header directly.
    const size_t header = 20;
    uint32_t headSize = archive[header + 5] | archive[header + 6] << 8;
    uint32_t packed = archive[header + 7] | archive[header + 8] << 8 | archive[header + 9] << 16 |
                      uint32_t(archive[header + 10]) << 24;
    return std::vector<uint8_t>(archive.begin() + header + headSize, archive.begin() + header + headSize + packed);
}

struct Member {
    std::vector<uint8_t> data, packed;
};

// 2800000 bytes in all. The first random block lies at 900000 to 1100000 and its copy at 1600000
// to 1800000, so the copy's matches reach back over the point where the 1 MiB window started again
// at its beginning.
Member bigMember()
{
    RarWriter::Member m;
    m.name = "w";
    // Text (matches run across the window end), then a random block that
    // straddles the end and comes again 700000 bytes later, so its copy
    // reads from before the wrap.
    std::vector<uint8_t> r = RarWriter::randomData(200000, 50);
    std::vector<uint8_t> t = RarWriter::textData(2400000, 51);
    m.data.assign(t.begin(), t.begin() + 900000);
    m.data.insert(m.data.end(), r.begin(), r.end());
    m.data.insert(m.data.end(), t.begin() + 900000, t.begin() + 1400000);
    m.data.insert(m.data.end(), r.begin(), r.end());
    m.data.insert(m.data.end(), t.begin() + 1400000, t.end());
    RarWriter::Options o;
    o.chainDepth = 4;
    return {m.data, packedData(RarWriter::write({m}, o).volumes[0])};
}

TEST(Rar20Decoder, WritesWholeWindowsAndPollsCancelAtEachFlush)
{
    static const Member m = bigMember();
    constexpr uint32_t kWindow = Lk::Rar::RarWindowDecoder::kWindowSize;
    {
        Lk::Rar::Rar20Decoder decoder(20);
        Lk::MemoryInputStream in(m.packed.data(), uint32_t(m.packed.size()));
        RecordingOutput out;
        Lk::Crc32 crc;
        Lk::ProgressCounter progress;
        decoder.init(&in, &out, &crc);
        decoder.decode(uint32_t(m.packed.size()), uint32_t(m.data.size()), 0x33, &progress, nullptr);
        uint32_t size = uint32_t(m.data.size());
        // The member is longer than two windows and shorter than three, so three writes are
        // expected: a flush comes when the window is full and once more at the end, for the rest.
        EXPECT_EQ(out.writes, (std::vector<uint32_t>{kWindow, kWindow, size - 2 * kWindow}));
        EXPECT_TRUE(out.data == m.data);
        EXPECT_EQ(progress.done.load(), size);
        EXPECT_EQ(crc.value(true), RarWriter::crc32(m.data.data(), m.data.size()));
    }
    {
        Lk::Rar::Rar20Decoder decoder(20);
        Lk::MemoryInputStream in(m.packed.data(), uint32_t(m.packed.size()));
        RecordingOutput out;
        Lk::Crc32 crc;
        Lk::CancelFlag cancel;
        // The flag is already set when decoding starts, yet one full window is still expected in
        // the output: the decoder looks at the flag at a flush, after the window has been written.
        cancel.set();
        decoder.init(&in, &out, &crc);
        try {
            decoder.decode(uint32_t(m.packed.size()), uint32_t(m.data.size()), 0x33, nullptr, &cancel);
            ADD_FAILURE() << "not cancelled";
        } catch (const Lk::Exception::RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), "ユーザーによって中止されました");
        }
        EXPECT_EQ(out.writes, std::vector<uint32_t>{kWindow});
    }
}

TEST(Rar20Decoder, ResetForgetsEverything)
{
    // The same member decoded twice by one decoder, reset in between.
    RarWriter::Member w;
    w.name = "m";
    w.data = RarWriter::audioData(30000, 3, 52);
    w.packing = RarWriter::Packing::Audio;
    w.channels = 3;
    w.blockSize = 7000;
    std::vector<uint8_t> packed = packedData(RarWriter::write({w}, {}).volumes[0]);
    Lk::Rar::Rar20Decoder decoder(20);
    for (int round = 0; round < 2; ++round) {
        Lk::MemoryInputStream in(packed.data(), uint32_t(packed.size()));
        RecordingOutput out;
        Lk::Crc32 crc;
        // init() alone leaves the state a solid member would go on from, so reset() has to come
        // first. The audio coding adapts as it runs: predictor state, tables or window contents
        // left from round 0 could change the bytes of round 1.
        decoder.reset();
        decoder.init(&in, &out, &crc);
        decoder.decode(uint32_t(packed.size()), uint32_t(w.data.size()), 0x33, nullptr, nullptr);
        EXPECT_TRUE(out.data == w.data) << round;
    }
}

} // namespace
