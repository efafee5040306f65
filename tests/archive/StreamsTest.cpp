// Streams: the read and seek contract over a block, the spanning reader, the
// three output streams.
#include "archive/Streams.h"

#include "Application/Path.h"
#include "archive/Checksum.h"
#include "archive/Decoder.h"
#include "archive/Error.h"
#include "support/Pipe.h"
#include "support/Truncate.h"
#include "support/System.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

using namespace Lk;

namespace {

using TestFiles::codeOf;

const uint8_t kData[] = {'a', 'b', 'c', '\n', 'd', 'e', ';', 'f', 'g', 'h'};

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// An output stream every write fails on: the full device where there is one,
// else (Windows) a pipe whose reader went away once the stream was open.
class FailingOutput {
public:
    explicit FailingOutput(const TestFiles::TempDir& dir) : m_dir(dir.core()) {}
    std::unique_ptr<FileOutputStream> open()
    {
        if (Lk::TestSupport::kFullDevice)
            return std::make_unique<FileOutputStream>(Lk::TestSupport::kFullDevice);
        m_pipe = std::make_unique<Lk::TestSupport::NamedPipe>(m_dir);
        auto out = std::make_unique<FileOutputStream>(m_pipe->core());
        EXPECT_TRUE(m_pipe->waitForWriter());
        m_pipe->closeReader();
        return out;
    }

private:
    std::string m_dir;
    std::unique_ptr<Lk::TestSupport::NamedPipe> m_pipe;
};

std::vector<uint8_t> patterned(size_t size)
{
    std::vector<uint8_t> data(size);
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = static_cast<uint8_t>(k * 7 + (k >> 13) + (k >> 21));
    return data;
}

// A pipe for a stream to write into, read only once release() is called:
// until then the stream's writer thread is held in its first write.
class HeldPipe {
public:
    explicit HeldPipe(const TestFiles::TempDir& dir) : m_pipe(dir.core())
    {
        if (m_pipe.valid())
            m_reader = std::thread([this] {
                m_pipe.waitForWriter();
                while (!m_go)
                    sleepMs(1);
                m_received = m_pipe.readAll();
            });
    }
    ~HeldPipe() { received(); }
    bool valid() const { return m_pipe.valid(); }
    const std::string& core() const { return m_pipe.core(); }
    void release() { m_go = true; }
    bool released() const { return m_go; }
    // All the stream wrote, once it closed its end.
    const std::string& received()
    {
        release();
        if (m_reader.joinable())
            m_reader.join();
        return m_received;
    }

private:
    Lk::TestSupport::NamedPipe m_pipe;
    std::atomic<bool> m_go{false};
    std::string m_received;
    std::thread m_reader;
};

// A CRC-32 that counts the updates it is given once the test says the
// stream has let go of it.
class WatchedCrc : public Checksum {
public:
    void update(const void* buffer, size_t count) override
    {
        if (released)
            ++late;
        m_crc.update(buffer, count);
    }
    uint32_t value(bool inverted) const override { return m_crc.value(inverted); }
    std::atomic<bool> released{false};
    std::atomic<int> late{0};

private:
    Crc32 m_crc;
};

} // namespace

TEST(Streams, TypedReadsNeedTheirWholeWidth)
{
    MemoryInputStream in(kData, 5);
    in.skip(4);
    EXPECT_EQ(in.readU16(), 0); // one byte left: nothing consumed
    EXPECT_EQ(in.remaining(), 1u);
    EXPECT_EQ(in.readU32(), 0u);
    EXPECT_EQ(in.readByte(), 'd');
    EXPECT_EQ(in.readByte(), 0); // at the end: 0, no error
    EXPECT_EQ(in.position(), 5u);

    MemoryInputStream le(kData, sizeof kData);
    EXPECT_EQ(le.readU16(), 0x6261);
    EXPECT_EQ(le.readU32(), 0x6564'0A63u);
    EXPECT_EQ(le.position() + le.remaining(), le.size());
}

TEST(Streams, SeekTargetsMustLieInsideTheStream)
{
    MemoryInputStream in(kData, sizeof kData);
    const uint32_t size = sizeof kData;
    EXPECT_EQ(codeOf([&] { in.seek(size, SeekSet); }), 0x1003u);
    EXPECT_EQ(codeOf([&] { in.seek(0, SeekEnd); }), 0x1003u);
    EXPECT_EQ(codeOf([&] { in.seek(-1, SeekSet); }), 0x1003u);
    EXPECT_EQ(codeOf([&] { in.seek(-static_cast<int64_t>(size) - 1, SeekEnd); }), 0x1003u);
    EXPECT_EQ(in.seek(-1, SeekEnd), 1u);
    EXPECT_EQ(in.position(), size - 1);
    EXPECT_EQ(in.readByte(), 'h');
    EXPECT_EQ(in.seek(2, SeekSet), size - 2);
    EXPECT_EQ(in.seek(3, SeekCur), size - 5);
    EXPECT_EQ(in.readByte(), 'e');
    EXPECT_EQ(codeOf([&] { in.seek(static_cast<int64_t>(size), SeekCur); }), 0x1003u);
    EXPECT_EQ(in.position(), 6u); // a failed seek moves nothing

    MemoryInputStream empty(kData, 0);
    EXPECT_EQ(codeOf([&] { empty.seek(0, SeekSet); }), 0x1003u);
}

TEST(Streams, ReadUntilStopsAfterTheStopByte)
{
    MemoryInputStream in(kData, sizeof kData);
    char buffer[16] = {};
    EXPECT_EQ(in.readUntil(buffer, sizeof buffer, '\n'), 4u);
    EXPECT_EQ(std::string(buffer, 4), "abc\n");
    EXPECT_EQ(in.readUntil(buffer, 2, ';'), 2u); // the count limits first
    EXPECT_EQ(std::string(buffer, 2), "de");
    const uint8_t stops[] = {'x', ';', 'g'};
    EXPECT_EQ(in.readUntilAny(buffer, sizeof buffer, stops, 3), 1u);
    EXPECT_EQ(buffer[0], ';');
    EXPECT_EQ(in.readUntilAny(buffer, sizeof buffer, stops, 3), 2u);
    EXPECT_EQ(std::string(buffer, 2), "fg");
    EXPECT_EQ(in.readUntil(buffer, sizeof buffer, 'z'), 1u); // not found: to the end
    EXPECT_EQ(in.readUntil(buffer, sizeof buffer, 'z'), 0u);
    EXPECT_EQ(in.remaining(), 0u);
}

TEST(Streams, ReadAndSkipClampToTheEnd)
{
    MemoryInputStream in(kData, sizeof kData);
    EXPECT_EQ(in.skip(7), 7u);
    uint8_t buffer[8];
    EXPECT_EQ(in.read(buffer, 8), 3u);
    EXPECT_EQ(in.read(buffer, 8), 0u);
    EXPECT_EQ(in.skip(1), 0u);
    EXPECT_EQ(in.contiguous(), kData + sizeof kData);
}

TEST(Streams, SpanningReaderJoinsSegmentsOfSeveralStreams)
{
    std::vector<uint8_t> first(100), second(50);
    std::iota(first.begin(), first.end(), 0);
    std::iota(second.begin(), second.end(), 200);
    MemoryInputStream a(first.data(), 100), b(second.data(), 50);
    SpanningInputStream span;
    span.addSegment(&a, 90, 10);  // 90..99
    span.addSegment(&b, 0, 0);    // empty: skipped
    span.addSegment(&b, 10, 5);   // 210..214
    span.addSegment(&a, 0, 3);    // 0..2, the first stream again
    EXPECT_EQ(span.size(), 18u);

    std::vector<uint8_t> got(12);
    EXPECT_EQ(span.read(got.data(), 12), 12u);
    EXPECT_EQ(got, (std::vector<uint8_t>{90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 210, 211}));
    EXPECT_EQ(span.readByte(), 212);
    EXPECT_EQ(span.remaining(), 5u);
    got.assign(8, 0xEE);
    EXPECT_EQ(span.read(got.data(), 8), 8u); // runs past the end: zeros
    EXPECT_EQ(got, (std::vector<uint8_t>{213, 214, 0, 1, 2, 0, 0, 0}));
    EXPECT_EQ(span.readByte(), 0);
    EXPECT_EQ(span.remaining(), 0u);
    // The whole-stream operations do nothing on a spanning stream.
    EXPECT_EQ(span.readU16(), 0);
    EXPECT_EQ(span.skip(4), 0u);
}

TEST(Streams, MemoryOutputKeepsWhatFits)
{
    uint8_t block[6] = {};
    MemoryOutputStream out(block, 4);
    EXPECT_EQ(out.size(), 4u); // the capacity
    EXPECT_EQ(out.write("abc", 3), 3u);
    EXPECT_EQ(out.write("defg", 4), 1u); // no error, the rest dropped
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 6), std::string("abcd\0\0", 6));
    out.seek(1, SeekSet);
    out.write("X", 1);
    EXPECT_EQ(block[1], 'X');
    out.seek(4, SeekSet); // the end itself is a valid target here
    EXPECT_EQ(codeOf([&] { out.seek(5, SeekSet); }), 0x1003u);
    EXPECT_EQ(codeOf([&] { out.seek(-1, SeekSet); }), 0x1003u);
}

TEST(Streams, NullOutputCountsTypedWrites)
{
    NullOutputStream out;
    out.write("\1", 1);
    out.writeU16(2);
    out.writeU32(3);
    EXPECT_EQ(out.write(nullptr, 10), 10u);
    EXPECT_EQ(out.size(), 17u);
    out.seek(0, SeekSet);
    out.writeU16(0);
    EXPECT_EQ(out.size(), 17u); // the largest position stays
    EXPECT_EQ(out.position(), 2u);
}

TEST(Streams, FileOutputWritesLittleEndianAndSeeks)
{
    TestFiles::TempDir dir;
    {
        FileOutputStream out(dir.core("out.bin"));
        out.writeU32(0x04030201);
        out.writeU16(0x0605);
        out.seek(1, SeekSet);
        out.write("x", 1);
        EXPECT_EQ(out.size(), 6u);
        out.close();
    }
    EXPECT_EQ(TestFiles::readFile(dir.native("out.bin")), TestFiles::bytes({1, 'x', 3, 4, 5, 6}));
}

TEST(Streams, FileOutputFailuresAreReported)
{
    TestFiles::TempDir dir;
    EXPECT_EQ(codeOf([&] { FileOutputStream out(dir.core("missing\\out.bin")); }), 0x1000u);

    // Within one buffer (written at close) and over many (written by the
    // writer thread, the failure seen by a later write or by close).
    for (size_t size : {size_t(100000), 7 * FileOutputStream::kBufferSize + 5}) {
        std::vector<uint8_t> big(size, 7);
        FailingOutput failing(dir);
        EXPECT_EQ(codeOf([&] {
                      std::unique_ptr<FileOutputStream> out = failing.open();
                      for (size_t at = 0; at < big.size(); at += 65536)
                          out->write(big.data() + at, static_cast<uint32_t>(std::min<size_t>(65536, big.size() - at)));
                      out->close();
                  }),
                  0x1006u)
            << size;
    }
    // The same with checksums still to be done on the buffers handed over:
    // the failure is the write's, and nothing waits for the lost checks.
    {
        std::vector<uint8_t> big = patterned(7 * FileOutputStream::kBufferSize + 5);
        FailingOutput failing(dir);
        Crc32 crc;
        EXPECT_EQ(codeOf([&] {
                      std::unique_ptr<FileOutputStream> out = failing.open();
                      OutputChecksumScope checked(*out);
                      for (size_t at = 0; at < big.size(); at += 65536)
                          out->writeChecked(big.data() + at,
                                            static_cast<uint32_t>(std::min<size_t>(65536, big.size() - at)), crc);
                      checked.settle();
                      out->close();
                  }),
                  0x1006u);
    }
    // A small write stays in the buffer; closing reports the failed flush.
    FailingOutput failing(dir);
    EXPECT_EQ(codeOf([&] {
                  std::unique_ptr<FileOutputStream> out = failing.open();
                  EXPECT_EQ(out->write("abc", 3), 3u);
                  out->close();
              }),
              0x1006u);
}

// What is written with a checksum is fed to it once and in order, on
// whichever thread: checksums taking turns inside one buffer (the members
// of one gzip file), plain bytes between them, a seek, within one buffer
// (written at close) and over many (the writer thread).
TEST(Streams, FileOutputChecksumsWhatItWritesInOrder)
{
    enum Kind { A, B, Plain, SeekEnd_ };
    struct Step {
        Kind kind;
        size_t size;
    };
    const size_t kBuffer = FileOutputStream::kBufferSize;
    const std::vector<std::vector<Step>> cases = {
        {{A, 10}, {B, 20}, {Plain, 3}, {A, 5}},
        {{A, 300000}, {B, 70001}, {Plain, 5}, {A, kBuffer + 300000}, {SeekEnd_, 0}, {A, 5 * kBuffer / 2},
         {B, kBuffer}, {Plain, 100}, {B, 33}, {A, 7}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        size_t total = 0;
        for (const Step& step : cases[c])
            total += step.size;
        const std::vector<uint8_t> data = patterned(total);
        TestFiles::TempDir dir;
        Crc32 a, b;
        std::vector<uint8_t> bytesOfA, bytesOfB;
        {
            FileOutputStream out(dir.core("out.bin"));
            size_t at = 0;
            for (const Step& step : cases[c]) {
                const uint8_t* piece = data.data() + at;
                // In pieces of 64 KiB and a rest, as decoders flush.
                for (size_t done = 0; done < step.size;) {
                    uint32_t n = static_cast<uint32_t>(std::min<size_t>(65536, step.size - done));
                    if (step.kind == Plain)
                        out.write(piece + done, n);
                    else
                        out.writeChecked(piece + done, n, step.kind == A ? a : b);
                    done += n;
                }
                if (step.kind == SeekEnd_)
                    out.seek(0, SeekEnd);
                std::vector<uint8_t>& into = step.kind == A ? bytesOfA : bytesOfB;
                if (step.kind == A || step.kind == B)
                    into.insert(into.end(), piece, piece + step.size);
                at += step.size;
            }
            out.seek(0, SeekSet);
            out.write("head", 4); // not the checksums': they are settled first
            out.close();
        }
        EXPECT_EQ(a.value(true), Crc32::compute(bytesOfA.data(), bytesOfA.size())) << c;
        EXPECT_EQ(b.value(true), Crc32::compute(bytesOfB.data(), bytesOfB.size())) << c;
        std::string expected(data.begin(), data.end());
        expected.replace(0, 4, "head");
        EXPECT_TRUE(TestFiles::readFile(dir.native("out.bin")) == expected) << c;
    }
}

// The writer is held in a write (nobody reads the pipe yet) with a buffer
// queued behind it. Settling does the queued buffer's checksum on the
// calling thread instead of waiting for the write; letting go of the
// checksum (an error unwinding) means it is never touched again, while
// every byte handed over still reaches the file.
TEST(Streams, AChecksumIsSettledWithoutWaitingForTheWriterAndLetGoForGood)
{
    const std::vector<uint8_t> data = patterned(2 * FileOutputStream::kBufferSize + 12345);
    for (bool settle : {true, false}) {
        TestFiles::TempDir dir;
        HeldPipe pipe(dir);
        ASSERT_TRUE(pipe.valid());
        WatchedCrc crc;
        {
            FileOutputStream out(pipe.core());
            for (size_t at = 0; at < data.size(); at += 65536)
                out.writeChecked(data.data() + at, static_cast<uint32_t>(std::min<size_t>(65536, data.size() - at)),
                                 crc);
            if (settle) {
                auto settled = std::async(std::launch::async, [&] { out.settleChecksum(); });
                const bool inTime = settled.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
                EXPECT_TRUE(inTime) << "settling waited for the blocked write";
                EXPECT_FALSE(pipe.released());
                pipe.release();
                settled.get();
                EXPECT_EQ(crc.value(true), Crc32::compute(data.data(), data.size()));
            } else {
                out.releaseChecksum();
                crc.released = true;
                pipe.release();
            }
        } // not closed: the buffers handed over and the rest are still written
        EXPECT_EQ(crc.late.load(), 0) << settle;
        EXPECT_TRUE(pipe.received() == std::string(data.begin(), data.end())) << settle;
    }
}

// Pieces read ahead on the stream's thread: the one asked for next is found
// there, any other is read on the spot (after a seek, another size), and
// every piece holds the file's bytes at the position, zeros past a cut.
TEST(Streams, FileInputReadAheadGivesTheBytesAtThePosition)
{
    const uint32_t kSize = (3u << 20) + 123, kCut = (2u << 20) + 7;
    const std::vector<uint8_t> data = patterned(kSize);
    struct Step {
        int64_t seekTo; // -1: stay
        uint32_t count, next;
    };
    const Step steps[] = {
        {-1, 256u << 10, 256u << 10}, {-1, 256u << 10, 256u << 10},
        {5000, 256u << 10, 256u << 10},                        // the size read ahead, elsewhere
        {-1, 256u << 10, 100},        {-1, 70000, 0},          // another size
        {10, 1000, 5000},             {-1, 5000, 5000},        // after a seek
        {kCut - 100, 300, 1u << 20},  {-1, 1u << 20, 1u << 20}, // across the cut, then past it
        {kSize - 50, 4096, 4096},                              // more than remains
    };
    for (bool cut : {false, true}) {
        if (cut && !Lk::TestSupport::mappedFilesCanShrink())
            continue;
        TestFiles::TempDir dir;
        TestFiles::writeFile(dir.native("in.bin"), std::string(data.begin(), data.end()));
        FileInputStream in(dir.core("in.bin"));
        if (cut) {
            ASSERT_TRUE(Lk::TestSupport::truncateFile(dir.core("in.bin"), kCut));
        }
        for (const Step& step : steps) {
            if (step.seekTo >= 0)
                in.seek(step.seekTo, SeekSet);
            const uint32_t at = in.position(), n = std::min(step.count, in.remaining());
            const uint8_t* got = in.readAhead(step.count, step.next);
            ASSERT_EQ(in.position(), at + n);
            for (uint32_t k = 0; k < n; ++k)
                ASSERT_EQ(got[k], cut && at + k >= kCut ? 0 : data[at + k]) << "cut " << cut << " at " << at + k;
        }
        EXPECT_EQ(in.failedFrom(), cut ? kCut : kSize);
    }
}

TEST(Streams, FileInputMapsTheWholeFile)
{
    TestFiles::TempDir dir;
    TestFiles::writeFile(dir.native("in.bin"), "0123456789");
    FileInputStream in(dir.core("in.bin"));
    EXPECT_EQ(in.size(), 10u);
    in.seek(-3, SeekEnd);
    EXPECT_EQ(in.readByte(), '7');
    EXPECT_EQ(codeOf([&] { FileInputStream missing(dir.core("none.bin")); }), 0x1000u);
}

// The file shrinks after it was opened: whatever the reader touches past
// the cut reads as zeros (no SIGBUS), and failedFrom tells where it is.
// Windows refuses to shorten a file while it is mapped: the stream reads it whole.
TEST(Streams, FileInputCutWhileOpenReadsZerosAndSaysWhere)
{
    constexpr uint32_t kSize = 3u << 20, kCut = (1u << 20) + 100;
    struct Case {
        const char* how;
        uint32_t at;
        uint32_t count; // 0: one byte in place through contiguous()
    } cases[] = {
        {"in place, a page past the cut", 2u << 20, 0},
        {"in place, inside the last page", kCut + 1, 0},
        {"bulk read across the cut", 1u << 20, 256u << 10},
        {"small read past the cut", 2u << 20, 16},
    };
    const bool cutAllowed = Lk::TestSupport::mappedFilesCanShrink();
    for (const Case& c : cases) {
        TestFiles::TempDir dir;
        TestFiles::writeFile(dir.native("in.bin"), std::string(kSize, 'Z'));
        FileInputStream in(dir.core("in.bin"));
        EXPECT_EQ(in.failedFrom(), kSize) << c.how;
        ASSERT_EQ(Lk::TestSupport::truncateFile(dir.core("in.bin"), kCut), cutAllowed) << c.how;
        const uint32_t end = cutAllowed ? kCut : kSize;
        in.seek(c.at, SeekSet);
        std::vector<uint8_t> got(std::max(c.count, 1u), 0xEE);
        if (c.count == 0)
            got[0] = *in.contiguous();
        else
            EXPECT_EQ(in.read(got.data(), c.count), c.count) << c.how;
        for (uint32_t k = 0; k < got.size(); ++k)
            ASSERT_EQ(got[k], c.at + k < end ? 'Z' : 0) << c.how << " at " << c.at + k;
        EXPECT_EQ(in.failedFrom(), end) << c.how;
        in.seek(kCut - 1, SeekSet); // what lies before the cut is still there
        EXPECT_EQ(*in.contiguous(), 'Z') << c.how;
    }
}

// The decoder is held by a full queue (the reader of the pipe does not read)
// when cancel comes: it stops at its next check, the writer writes what it
// was handed and ends, and the stream closes.
TEST(Streams, CancelWhileTheWriterQueueIsFullStopsBothThreads)
{
    TestFiles::TempDir dir;
    HeldPipe pipe(dir);
    ASSERT_TRUE(pipe.valid());
    const std::vector<uint8_t> data = patterned(16u << 20);
    ProgressCounter progress;
    CancelFlag cancel;
    std::thread canceller([&] {
        // Past this the next full buffer finds no room.
        constexpr uint32_t kQueueFull = FileOutputStream::kBuffersInFlight * FileOutputStream::kBufferSize;
        while (progress.done.load() < kQueueFull)
            sleepMs(1);
        sleepMs(50); // the decoder waits for room
        cancel.set();
        pipe.release();
    });
    uint32_t code = codeOf([&] {
        MemoryInputStream in(data.data(), static_cast<uint32_t>(data.size()));
        FileOutputStream out(pipe.core());
        NullChecksum none;
        CopyDecoder decoder(0);
        decoder.init(&in, &out, &none);
        decoder.decode(0, static_cast<uint32_t>(data.size()), 0, &progress, &cancel);
    });
    canceller.join();
    const std::string& received = pipe.received();
    EXPECT_EQ(code, 0x2001u);
    EXPECT_LT(received.size(), data.size());
    EXPECT_EQ(received.size(), progress.done.load()); // all that was decoded, and no more
    EXPECT_EQ(received, std::string(data.begin(), data.begin() + received.size()));
}

TEST(Streams, OutputFactoryGivesAFileOrANullSink)
{
    TestFiles::TempDir dir;
    EXPECT_NE(dynamic_cast<NullOutputStream*>(createOutputStream(nullptr).get()), nullptr);
    std::string path = dir.core("made.bin");
    EXPECT_NE(dynamic_cast<FileOutputStream*>(createOutputStream(&path).get()), nullptr);
    EXPECT_TRUE(isExistingFile(path));
}

TEST(Streams, AnEmptyBlockReadsNothingWithoutTouchingItsBase)
{
    MemoryInputStream empty(nullptr, 0); // an empty file maps to no memory at all
    uint8_t buffer[4] = {1, 2, 3, 4};
    const uint8_t stops[] = {'\n'};
    EXPECT_EQ(empty.readUntil(buffer, 4, '\n'), 0u);
    EXPECT_EQ(empty.readUntilAny(buffer, 4, stops, 1), 0u);
    EXPECT_EQ(empty.read(buffer, 4), 0u);
    EXPECT_EQ(buffer[0], 1);
}
