#include "archive/Decoder.h"

#include "archive/Error.h"

#include <algorithm>
#include <climits>

namespace Lk {

// ---- Decoder ---------------------------------------------------------------

bool Decoder::init(InputStream* input, OutputStream* output, Checksum* checksum)
{
    m_input = input;
    m_output = output;
    m_checksum = checksum;
    return true;
}

void Decoder::startProgress(ProgressCounter* progress, uint32_t originalSize)
{
    m_produced = 0;
    if (progress != nullptr)
        progress->start(originalSize);
}

void Decoder::flush(const uint8_t* data, uint32_t count, ProgressCounter* progress, CancelFlag* cancel,
                    bool pollCancel)
{
    if (count != 0) {
        m_output->write(data, count);
        m_checksum->update(data, count);
        m_produced += count;
    }
    if (progress != nullptr)
        progress->set(m_produced);
    if (pollCancel && cancel != nullptr && cancel->isSet())
        fail(Msg::Cancelled);
}

bool CopyDecoder::init(InputStream* input, OutputStream* output, Checksum* checksum)
{
    if (!m_buffer)
        m_buffer.reset(new uint8_t[kBufferSize]);
    return Decoder::init(input, output, checksum);
}

bool CopyDecoder::decode(uint32_t, uint32_t originalSize, uint32_t, ProgressCounter* progress, CancelFlag* cancel)
{
    startProgress(progress, originalSize);
    auto* file = dynamic_cast<FileInputStream*>(m_input);
    auto* out = dynamic_cast<FileOutputStream*>(m_output);
    // A small member is cheaper as one buffered write than as a copy call
    // of its own; the system copy pays off from a few pages on (and at any
    // size where the stream leaves the copy to the threads finishing members).
    constexpr uint32_t kSystemCopyFrom = 64u << 10;
    if (file != nullptr && out != nullptr && (originalSize >= kSystemCopyFrom || out->copiesLater(originalSize)) &&
        dynamic_cast<NullChecksum*>(m_checksum) != nullptr)
        return copyInSystem(*file, *out, originalSize, progress, cancel);
    uint32_t left = originalSize;
    while (left != 0) {
        uint32_t piece = std::min(left, kBufferSize);
        uint32_t got = m_input->read(m_buffer.get(), piece);
        if (got == 0)
            break; // input ends early: the size check of the extractor reports it
        flush(m_buffer.get(), got, progress, cancel, true);
        left -= got;
    }
    if (originalSize == 0 || left != 0) // the last piece polls as well
        flush(nullptr, 0, progress, cancel, true);
    return true;
}

// Nothing to look at on the way: file to file inside the system, in large
// pieces so that progress and cancel keep their pace.
bool CopyDecoder::copyInSystem(FileInputStream& file, FileOutputStream& out, uint32_t originalSize,
                               ProgressCounter* progress, CancelFlag* cancel)
{
    constexpr uint32_t kPiece = 64u << 20;
    uint32_t left = std::min(originalSize, file.remaining());
    while (left != 0) {
        uint32_t piece = std::min(left, kPiece);
        out.copyFrom(file, piece);
        m_produced += piece;
        left -= piece;
        flush(nullptr, 0, progress, cancel, true);
    }
    if (originalSize == 0 || m_produced != originalSize)
        flush(nullptr, 0, progress, cancel, true);
    return true;
}

// ---- bit sources -----------------------------------------------------------

namespace {
constexpr uint32_t kPullSize = 4096;
constexpr uint32_t kDirectPiece = 1u << 20; // in place, the stream moves on a MiB at a time
}

BitSource::BitSource(InputStream& stream, uint32_t budget)
    : m_stream(stream), m_total(budget == 0 ? stream.remaining() : std::min(budget, stream.remaining())),
      m_budget(m_total), m_direct(stream.contiguous() != nullptr)
{
    if (!m_direct)
        m_buffer.reset(new uint8_t[kPullSize]);
}

bool BitSource::refillRange()
{
    if (m_budget == 0)
        return false;
    if (m_direct) {
        // In place, a large piece at a time.
        uint32_t n = std::min(m_budget, kDirectPiece);
        m_next = m_stream.contiguous();
        m_end = m_next + n;
        m_stream.skip(n);
        m_budget -= n;
        return true;
    }
    uint32_t n = m_stream.read(m_buffer.get(), std::min(m_budget, kPullSize));
    if (n == 0) {
        m_budget = 0;
        return false;
    }
    m_budget -= n;
    m_next = m_buffer.get();
    m_end = m_next + n;
    return true;
}

void BitSource::returnUnused(uint32_t bufferedBytes)
{
    uint32_t unused = static_cast<uint32_t>(m_end - m_next) + bufferedBytes;
    if (m_zeroBytes >= unused)
        return;
    unused -= m_zeroBytes;
    if (m_direct && unused != 0 && unused <= m_stream.position())
        m_stream.seek(-static_cast<int64_t>(unused), SeekCur);
    m_next = m_end;
}

MsbBitReader::MsbBitReader(InputStream& stream, uint32_t budget, bool wordMode)
    : BitSource(stream, budget), m_wordMode(wordMode)
{
}

void MsbBitReader::refill()
{
    if (!m_wordMode) {
        if (m_end - m_next >= 8) {
            uint64_t v;
            std::memcpy(&v, m_next, 8);
            v = __builtin_bswap64(v);
            m_bits |= v >> m_count;
            m_next += (63 - m_count) >> 3;
            m_count |= 56;
            return;
        }
        while (m_count <= 56) {
            m_bits |= static_cast<uint64_t>(nextByte()) << (56 - m_count);
            m_count += 8;
        }
        return;
    }
    while (m_count <= 48) {
        uint32_t lo = nextByte();
        uint32_t hi = nextByte();
        m_bits |= static_cast<uint64_t>(hi << 8 | lo) << (48 - m_count);
        m_count += 16;
    }
}

LsbBitReader::LsbBitReader(InputStream& stream, uint32_t budget) : BitSource(stream, budget) {}

int32_t LsbBitReader::exhaustCount() const
{
    // A full 32-bit buffer after c consumed bits has taken (c + 32) / 8 bytes,
    // of which those beyond the budget were zeros.
    int64_t held = (static_cast<int64_t>(consumedBits()) + 32 + 7) / 8;
    int64_t zeros = std::max<int64_t>(0, held - budgetBytes());
    return static_cast<int32_t>(std::max<int64_t>(32 - 8 * zeros, INT32_MIN / 2));
}

void LsbBitReader::refill()
{
    if (m_end - m_next >= 8) {
        uint64_t v;
        std::memcpy(&v, m_next, 8);
        m_bits |= v << m_count;
        m_next += (63 - m_count) >> 3;
        m_count |= 56;
        return;
    }
    while (m_count <= 56) {
        m_bits |= static_cast<uint64_t>(nextByte()) << m_count;
        m_count += 8;
    }
}

// ---- Huffman ---------------------------------------------------------------

void HuffmanTable::invalidCode() { fail(Msg::DataBroken); }

std::unique_ptr<HuffmanTable> HuffmanTable::build(const uint8_t* lengths, uint32_t symbolCount, unsigned tableBits)
{
    uint32_t count[kMaxCodeLength + 1] = {};
    unsigned maxLength = 0;
    for (uint32_t s = 0; s < symbolCount; ++s) {
        if (lengths[s] > kMaxCodeLength)
            fail(Msg::DataBroken);
        ++count[lengths[s]];
        maxLength = std::max<unsigned>(maxLength, lengths[s]);
    }
    if (maxLength == 0)
        return nullptr;
    int64_t left = 1;
    for (unsigned len = 1; len <= maxLength; ++len) {
        left = (left << 1) - count[len];
        if (left < 0)
            fail(Msg::DataBroken); // over-subscribed
    }

    auto table = std::unique_ptr<HuffmanTable>(new HuffmanTable);
    HuffmanTable& t = *table;
    t.m_tableBits = tableBits;
    t.m_maxLength = maxLength;
    uint32_t code = 0, index = 0;
    for (unsigned len = 1; len <= maxLength; ++len) {
        code = (code + count[len - 1]) << 1;
        if (len == 1)
            code = 0;
        t.m_firstCode[len] = code;
        t.m_count[len] = count[len];
        t.m_firstIndex[len] = index;
        index += count[len];
    }
    t.m_sorted.resize(index);
    uint32_t next[kMaxCodeLength + 1];
    std::copy(std::begin(t.m_firstIndex), std::end(t.m_firstIndex), next);
    for (uint32_t s = 0; s < symbolCount; ++s)
        if (lengths[s] != 0)
            t.m_sorted[next[lengths[s]]++] = static_cast<uint16_t>(s);

    t.m_direct.assign(size_t(1) << tableBits, Entry{0, 0});
    for (unsigned len = 1; len <= maxLength; ++len) {
        for (uint32_t k = 0; k < count[len]; ++k) {
            uint32_t c = t.m_firstCode[len] + k;
            uint16_t symbol = t.m_sorted[t.m_firstIndex[len] + k];
            if (len <= tableBits) {
                uint32_t first = c << (tableBits - len);
                uint32_t span = 1u << (tableBits - len);
                for (uint32_t i = 0; i < span; ++i)
                    t.m_direct[first + i] = Entry{symbol, static_cast<uint8_t>(len)};
            } else {
                t.m_direct[c >> (len - tableBits)] = Entry{0, 0xFF};
            }
        }
    }
    return table;
}

uint32_t HuffmanTable::decodeLong(MsbBitReader& reader, uint32_t bits) const
{
    for (unsigned len = m_tableBits + 1; len <= m_maxLength; ++len) {
        uint32_t c = bits >> (32 - len);
        uint32_t offset = c - m_firstCode[len];
        if (c >= m_firstCode[len] && offset < m_count[len]) {
            reader.drop(len);
            return m_sorted[m_firstIndex[len] + offset];
        }
    }
    invalidCode();
}

} // namespace Lk
