// The decoder framework: the Decoder base and the stored-data CopyDecoder.
// The decoders' bit input, Huffman tables and match copy are in
// BitBuffer.h, HuffmanDecoder.h and MatchCopy.h.
#pragma once

#include "archive/Archive.h"
#include "archive/Checksum.h"
#include "archive/Streams.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Lk {

class Decoder {
public:
    explicit Decoder(uint32_t methodId) : m_methodId(methodId) {}
    virtual ~Decoder() = default;
    virtual bool init(InputStream* input, OutputStream* output, Checksum* checksum);
    virtual bool decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                        CancelFlag* cancel) = 0;
    virtual bool finish() { return true; }
    virtual bool reset() { return true; }
    uint32_t methodId() const { return m_methodId; }

protected:
    // Hands a block of decoded bytes to the output and the checksum,
    // advances the progress and, when pollCancel, throws Msg::Cancelled if cancelled.
    // Decoders call it once per full window (pollCancel true) and once for
    // the filled part at the end of a member (pollCancel false).
    void flush(const uint8_t* data, uint32_t count, ProgressCounter* progress, CancelFlag* cancel, bool pollCancel);
    void startProgress(ProgressCounter* progress, uint32_t originalSize);

    InputStream* m_input = nullptr;
    OutputStream* m_output = nullptr;
    Checksum* m_checksum = nullptr;
    uint32_t m_produced = 0; // bytes flushed in the current member

private:
    uint32_t m_methodId;
};

// Stored data: copies originalSize bytes in pieces of 64 KiB, or, file to
// file with no checksum to keep, inside the system.
class CopyDecoder : public Decoder {
public:
    explicit CopyDecoder(uint32_t methodId) : Decoder(methodId) {}
    bool init(InputStream* input, OutputStream* output, Checksum* checksum) override;
    bool decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                CancelFlag* cancel) override;

private:
    bool copyInSystem(FileInputStream& file, FileOutputStream& out, uint32_t originalSize, ProgressCounter* progress,
                      CancelFlag* cancel);
    static constexpr uint32_t kBufferSize = 65536;
    std::unique_ptr<uint8_t[]> m_buffer;
};

} // namespace Lk
