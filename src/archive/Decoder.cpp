#include "archive/Decoder.h"

#include "archive/Error.h"

#include <algorithm>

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
        m_output->writeChecked(data, count, *m_checksum);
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
        m_checksum->isNull())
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

} // namespace Lk
