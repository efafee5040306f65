// A small LZX compressor for the tests and the benchmark: it writes the
// streams the cabinet decoder reads (verbatim, aligned-offset and
// uncompressed blocks, repeated offsets R0-R2, delta-coded trees with all
// pretree run codes, E8 call pre-translation, window bits 15-21), one
// compressed chunk per 32768-byte frame, as a cabinet's CFDATA blocks hold
// them. It depends on the standard library only, so the benchmark script can
// build it on its own. Its output is checked against an independent LZX
// decoder in the tests, so it cannot share a misreading with ours.
#pragma once

#include <cstdint>
#include <vector>

namespace LzxTest {

enum class BlockKind { Verbatim = 1, Aligned = 2, Uncompressed = 3 };

struct LzxOptions {
    unsigned windowBits = 16;
    bool e8 = false;               // write the translation header and pre-translate E8 calls
    uint32_t e8Size = 12000000;    // translation size
    uint32_t e8Margin = 10;        // E8 bytes this close to a frame's end are left alone
    uint32_t blockSize = 65536;    // bytes of output per LZX block (any value, odd included)
    std::vector<BlockKind> kinds{BlockKind::Verbatim}; // cycled over the blocks
    unsigned chainDepth = 16;      // match finder effort
    bool repeats = true;           // look for R0-R2 matches
    uint32_t frameSize = 32768;    // uncompressed bytes per chunk
};

struct LzxChunk {
    std::vector<uint8_t> data; // compressed bytes (one CFDATA's payload)
    uint32_t uncompressed = 0; // its cbUncomp
};

struct LzxStats {
    uint64_t literals = 0, matches = 0, repeats[3] = {0, 0, 0}, alignedSymbols = 0;
    uint64_t blocks[4] = {0, 0, 0, 0};
    uint64_t pretreeRuns[3] = {0, 0, 0}; // codes 17, 18, 19
    uint64_t e8Translated = 0;
};

std::vector<LzxChunk> lzxEncode(const std::vector<uint8_t>& data, const LzxOptions& options,
                                LzxStats* stats = nullptr);

// The E8 pre-translation of one frame, in place (the inverse of the decoder's).
void lzxPreTranslateE8(uint8_t* data, uint32_t n, uint32_t frameOffset, uint32_t size, uint32_t margin,
                       uint64_t* translated = nullptr);

} // namespace LzxTest
