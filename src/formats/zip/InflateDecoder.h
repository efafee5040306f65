// Inflate (RFC 1951): ZIP method 8, gzip members and cabinet MSZIP blocks.
//
// The decoder keeps a 64-bit bit buffer filled eight bytes at a time, looks
// every literal/length and distance code up in one table (a second, small
// table finishes the rare long codes), and copies matches a machine word at
// a time inside a linear output buffer that is preceded by the 32 KiB of
// history; only when the buffer fills is the produced part written out and
// the history slid to the front. A fast loop runs while both the input and
// the output are far from their ends, so it needs no bounds checks per
// symbol; a careful loop finishes the stream near the ends.
//
// Use from the ZIP and gzip handlers: one deflate stream per decode() call,
// the window cleared before each member (reset(), called by the extractor
// when it reuses the decoder, or a new decoder).
//
// Use from the cabinet handler (MSZIP), with blockPrefix true:
//   InflateDecoder inflate(8, true);
//   at the start of every folder:     inflate.reset();
//   for every CFDATA block:           inflate.init(&blockInput, &output, &checksum);
//                                     inflate.decode(compressedSize, uncompressedSize, 0, nullptr, cancel);
// Each decode() call then expects the two bytes "C", "K" (else Msg::DataBroken) and
// one complete deflate stream (ending with a final block). The window and its
// position carry over from call to call, so matches may reach into earlier
// blocks of the folder, until reset(). init() only attaches streams; it never
// clears the window. The bytes of each block are written to the output (and
// the checksum) before decode() returns.
//
// In both modes:
// - decode() reads at most packedSize + 4 bytes of the input, and never past
//   its end; a stream that needs more throws Msg::DataBroken. On return the
//   input is positioned on the first byte after the compressed data.
// - originalSize is not used: decoding stops at the final block, and the
//   caller compares the size it expected with what was written.
// - Errors: Msg::DataBroken for invalid codes, tables, stored-block lengths
//   and a missing "CK"; Msg::ReservedField for block type 3; Msg::Cancelled
//   when cancel is set (polled after every block).
// - Progress (may be null): total = packedSize at the start, done = the
//   number of input bytes consumed, after every block.
#pragma once

#include "archive/Decoder.h"

#include <cstdint>
#include <memory>

namespace Lk::Zip {

class InflateDecoder : public Decoder {
public:
    InflateDecoder(uint32_t methodId, bool blockPrefix);
    ~InflateDecoder() override;

    bool decode(uint32_t packedSize, uint32_t originalSize, uint32_t method, ProgressCounter* progress,
                CancelFlag* cancel) override;
    // Clears the 32 KiB history and restarts the window position.
    bool reset() override;

    struct State;

private:
    std::unique_ptr<State> m_state;
    bool m_blockPrefix;
};

} // namespace Lk::Zip
