// Bzip2 streams decoded a block at a time on every core.
//
// The blocks of a bzip2 stream are independent: each begins with the 48-bit
// block magic 0x314159265359 at any bit offset and carries its own CRC; the
// stream ends with the magic 0x177245385090 and the combined CRC of its
// blocks. The input is scanned for both magics; the bits from one magic to
// the next are a piece. Each piece that starts with a block magic is
// re-aligned into a one-block stream of its own ("BZh", the level, the
// block, an end magic and the block's CRC as the stream CRC) and decoded by
// libbz2 on a pool of threads. Results are taken in order: a block whose
// decoding ran into the end of its piece was cut at a false magic inside its
// data, and is decoded again joined with the next piece; the piece after a
// false magic is never written. Every block CRC is checked by libbz2, the
// combined CRC of each stream here. Two pieces per thread are in flight,
// so memory stays bounded whatever the size of the file: some 4 MB per
// thread for libbz2 and 1.2 MB per piece, at the highest level.
#pragma once

#include "archive/Archive.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Lk::Bzip2 {

constexpr uint64_t kBlockMagic = 0x314159265359;
constexpr uint64_t kEndMagic = 0x177245385090;

// A magic found in the input, at a bit position counted from the file's start.
struct Magic {
    uint64_t bit = 0;
    bool end = false; // the end-of-stream magic, else the block magic
};

// Appends every magic that lies wholly within the `size` bytes of `data`
// (readable 7 bytes past them), its position offset by `baseBit`.
void findMagics(const uint8_t* data, size_t size, uint64_t baseBit, std::vector<Magic>& found);

// The magics in bytes [from, to) of data that end within its first `bits`
// bits (data readable 7 bytes past `to`).
void scanRange(const uint8_t* data, uint64_t bits, size_t from, size_t to, uint64_t baseBit,
               std::vector<Magic>& found);

// A block's output is at most 46 MB (runs of 255 bytes in 5 bytes each),
// not the 0.9 MB of most: what the decoded blocks may hold in all beyond
// their usual buffers. A block that would go past it waits its turn and is
// decoded by the calling thread.
constexpr size_t kLargeOutputBudget = size_t(192) << 20;

// Decodes every bzip2 stream of `in`, from its current position, into
// `output`, with `threads` decoding threads (one: the caller decodes every
// block). Output is written in 512 KiB buffers; when decoding fails, what
// is not yet in a whole buffer is not written. Failures throw as the serial
// decoder did.
void decodeStreams(InputStream& in, OutputStream& output, ProgressCounter* progress, CancelFlag* cancel,
                   unsigned threads, size_t largeOutputBudget = kLargeOutputBudget);

// The number of threads decodeStreams uses on this machine.
unsigned decodingThreads();

} // namespace Lk::Bzip2
