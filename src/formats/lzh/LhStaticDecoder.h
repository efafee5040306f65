// The LHA static Huffman method ("-lh4-" to "-lh7-"), also used by ARJ.
//
// The packed data is a run of blocks. Each block starts with its size in
// codes and three canonical Huffman tables: T (the code lengths of C), C
// (literals 0-255 and match lengths, 510 codes) and P (the bit count of the
// match distance). A literal is one C code; a match is a C code, a P code p
// and p - 1 extra bits giving the distance. Methods differ only in the
// number of P codes (NP) and the width of the P count field (PBIT):
//   "-lh4-", "-lh5-"  NP 14, PBIT 4  (4 KiB / 8 KiB dictionary)
//   "-lh6-"           NP 16, PBIT 5  (32 KiB)
//   "-lh7-"           NP 17, PBIT 5  (64 KiB)
// All decode into the same 64 KiB window.
//
// Using it from another format (ARJ methods 1-3):
//   Lzh::LhStaticDecoder decoder(7);              // the "-lh6-" configuration
//   decoder.init(input, output, &crc32);          // any Checksum
//   decoder.decode(packedSize, originalSize, 7, progress, cancel);
//   decoder.finish();
// decode reads at most packedSize bytes from the input's current position
// (zeros after that) and stops once originalSize bytes are produced; a
// final match is not cut, so a damaged member may produce a few bytes more,
// which the caller's size check reports. To fix the configuration instead
// of taking it from the method argument of decode, pass an
// LhStaticConfig {np, pbit} to the constructor (np 1..17, pbit 1..5).
// Invalid tables or codes throw Msg::DataBroken; a method without a
// configuration throws Msg::UnsupportedMethod. The decoder is reusable: call
// init and decode again for the next member (reset() is allowed in between
// but not needed).
#pragma once

#include "archive/HuffmanDecoder.h"
#include "archive/MatchCopy.h"
#include "formats/lzh/LzDecoder.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace Lk::Lzh {

struct LhStaticConfig {
    unsigned np;   // number of position codes
    unsigned pbit; // bits of the count of position-code lengths
};

class LhStaticDecoder : public LzDecoder {
public:
    // Method ids 5..8 ("-lh4-" .. "-lh7-") select the configuration at decode time.
    explicit LhStaticDecoder(uint32_t methodId);
    LhStaticDecoder(uint32_t methodId, LhStaticConfig config);

    // The configuration of a method id, or none (then decode throws Msg::UnsupportedMethod).
    static std::optional<LhStaticConfig> configFor(uint32_t method);

    bool decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                CancelFlag* cancel) override;

protected:
    void start(uint32_t method) override;
    uint32_t decodeCode() override;
    uint32_t decodePosition() override;

private:
    static constexpr unsigned kNC = 510, kNT = 19, kTBits = 5, kCBits = 9, kMaxNP = 17;
    // The output buffer: 64 KiB of history (the reach of the longest
    // distance), a chunk decoded and written out at once, and slack for a
    // match that starts before the chunk's end (256 bytes and a copy's overrun).
    static constexpr uint32_t kHistory = 65536, kChunk = 262144, kSlack = 512;
    static_assert(kSlack >= 256 + kMatchCopySlack);
    static constexpr uint32_t kBufferSize = kHistory + kChunk + kSlack;

    void readBlockHeader();
    void readLengthTable(HuffmanDecoder& table, unsigned countBits, int special, unsigned symbols);
    void readCodeTable();

    std::optional<LhStaticConfig> m_fixed;
    LhStaticConfig m_config{14, 4};
    uint32_t m_blockSize = 0; // codes left in the current block
    HuffmanDecoder m_t, m_c, m_p;
    std::unique_ptr<uint8_t[]> m_buffer;
};

} // namespace Lk::Lzh
