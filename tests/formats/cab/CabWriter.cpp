// Cabinet writer of the tests.
#include "CabWriter.h"

#include <algorithm>
#include <stdexcept>

namespace CabTest {
namespace {

// Appends the low 16 bits, low byte first, and silently drops anything higher: 0x1234 becomes 34
// 12, and a count of 65536 would be written as 0.
void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Overwrites four bytes already in the buffer, low byte first, so at + 4 must not exceed
// out.size(). This is how placeholder fields get their values.
void set32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void putString(std::vector<uint8_t>& out, const std::string& s)
{
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

} // namespace

// XORs the data into the seed as little-endian 32-bit words. Passing one call's result as the next
// call's seed joins separate buffers under one checksum.
uint32_t cabChecksum(const uint8_t* data, uint32_t n, uint32_t seed)
{
    uint32_t sum = seed;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4)
        sum ^= data[i] | data[i + 1] << 8 | data[i + 2] << 16 | uint32_t(data[i + 3]) << 24;
    // The one to three leftover bytes are packed with the first byte highest, the reverse of the
    // full words: 01 02 03 gives 0x010203. With no leftovers this stays 0 and changes nothing.
    uint32_t last = 0;
    for (; i < n; ++i)
        last = last << 8 | data[i];
    return sum ^ last;
}

// Builds the image front to back in one buffer. Offsets and sizes that depend on later parts go in
// as zeros and are patched once the buffer has grown to the point they describe.
std::vector<uint8_t> writeCabinet(const CabinetOut& cab)
{
    std::vector<uint8_t> out;
    // Each bit announces an optional part of the header, so the conditions here must match the
    // three ifs below. A middle cabinet of a set with reserve areas gets 7.
    uint16_t flags = (cab.hasPrev ? 1 : 0) | (cab.hasNext ? 2 : 0) | (cab.reserve ? 4 : 0);
    for (char c : {'M', 'S', 'C', 'F'})
        out.push_back(static_cast<uint8_t>(c));
    put32(out, 0);
    put32(out, 0); // cbCabinet, patched
    put32(out, 0);
    put32(out, 0); // coffFiles, patched
    put32(out, 0);
    out.push_back(3);
    out.push_back(1);
    put16(out, static_cast<uint32_t>(cab.folders.size()));
    put16(out, static_cast<uint32_t>(cab.files.size()));
    put16(out, flags);
    put16(out, cab.setID);
    put16(out, cab.iCabinet);
    if (cab.reserve) {
        put16(out, cab.cbCFHeader);
        out.push_back(cab.cbCFFolder);
        out.push_back(cab.cbCFData);
        for (unsigned i = 0; i < cab.cbCFHeader; ++i)
            out.push_back(static_cast<uint8_t>(0xA0 + i));
    }
    if (cab.hasPrev) {
        putString(out, cab.prevCabinet);
        putString(out, cab.prevDisk);
    }
    if (cab.hasNext) {
        putString(out, cab.nextCabinet);
        putString(out, cab.nextDisk);
    }
    std::vector<size_t> folderAt;
    for (const FolderOut& folder : cab.folders) {
        folderAt.push_back(out.size());
        put32(out, 0); // coffCabStart, patched
        put16(out, static_cast<uint32_t>(folder.blocks.size()));
        put16(out, folder.typeCompress);
        // This loop looks only at the size, not at the reserve flag, so cbCFFolder has to be 0
        // when reserve is off. The same holds for cbCFData in the block headers.
        for (unsigned i = 0; i < cab.cbCFFolder; ++i)
            out.push_back(static_cast<uint8_t>(0xB0 + i));
    }
    // The file entries start right here, after the last folder entry. Offset 16 is the fifth
    // 32-bit field of the header.
    set32(out, 16, static_cast<uint32_t>(out.size()));
    for (const FileOut& file : cab.files) {
        put32(out, file.cbFile);
        put32(out, file.uoffFolderStart);
        put16(out, file.iFolder);
        put16(out, file.date);
        put16(out, file.time);
        put16(out, file.attribs);
        putString(out, file.name);
    }
    for (size_t f = 0; f < cab.folders.size(); ++f) {
        // Blocks of a folder are written back to back, so the folder entry only needs the position
        // of its first one.
        set32(out, folderAt[f], static_cast<uint32_t>(out.size()));
        for (const Block& block : cab.folders[f].blocks) {
            std::vector<uint8_t> header;
            put16(header, static_cast<uint32_t>(block.data.size()));
            put16(header, block.cbUncomp);
            for (unsigned i = 0; i < cab.cbCFData; ++i)
                header.push_back(static_cast<uint8_t>(0xC0 + i));
            uint32_t csum = 0;
            if (block.checksum) {
                // The payload is summed first and its result seeds the sum over the sizes and
                // reserve bytes. Both are summed separately, so each handles its own leftover
                // bytes. A block with checksum off stores 0.
                uint32_t sum = cabChecksum(block.data.data(), static_cast<uint32_t>(block.data.size()), 0);
                csum = cabChecksum(header.data(), static_cast<uint32_t>(header.size()), sum);
            }
            put32(out, csum);
            out.insert(out.end(), header.begin(), header.end());
            out.insert(out.end(), block.data.begin(), block.data.end());
        }
    }
    set32(out, 8, static_cast<uint32_t>(out.size()));
    return out;
}

// Cuts data into uncompressed blocks, the last one possibly shorter: 70000 bytes at 32768 give
// 32768, 32768 and 4464. Empty data gives no blocks. blockSize must be 1 to 65535, since 0 would
// never advance and more would not fit cbUncomp.
std::vector<Block> storedBlocks(const std::vector<uint8_t>& data, uint32_t blockSize)
{
    std::vector<Block> blocks;
    for (size_t at = 0; at < data.size(); at += blockSize) {
        size_t n = std::min<size_t>(blockSize, data.size() - at);
        Block b;
        b.data.assign(data.begin() + at, data.begin() + at + n);
        b.cbUncomp = static_cast<uint16_t>(n);
        blocks.push_back(std::move(b));
    }
    return blocks;
}

std::vector<Block> lzxBlocks(const std::vector<uint8_t>& data, const LzxTest::LzxOptions& options)
{
    std::vector<Block> blocks;
    for (LzxTest::LzxChunk& chunk : LzxTest::lzxEncode(data, options)) {
        Block b;
        b.data = std::move(chunk.data);
        b.cbUncomp = static_cast<uint16_t>(chunk.uncompressed);
        blocks.push_back(std::move(b));
    }
    return blocks;
}

// The low byte holds the method and the high byte the window size in bits: 15 gives 0x0F03.
uint16_t lzxType(unsigned windowBits) { return static_cast<uint16_t>(3 | windowBits << 8); }

// Spreads one folder over cuts.size() + 1 cabinets, then lists each member in the cabinets whose
// range it overlaps. The members' data, joined in order, must be the stream that the blocks
// encode. Cuts must name strictly rising block indexes, because only the next pending cut is
// compared with each block.
std::vector<CabinetOut> buildSet(const std::vector<Member>& members, uint16_t typeCompress,
                                 const std::vector<Block>& blocks, const std::vector<Cut>& cuts,
                                 const std::vector<std::string>& names)
{
    const size_t count = cuts.size() + 1;
    if (names.size() != count)
        throw std::invalid_argument("one name per cabinet");
    std::vector<CabinetOut> cabs(count);
    // Blocks (or pieces) per cabinet, and the range of the folder's
    // uncompressed stream each cabinet touches.
    std::vector<uint64_t> first(count, 0), last(count, 0);
    uint64_t offset = 0;
    size_t cab = 0;
    FolderOut folder;
    folder.typeCompress = typeCompress;
    cabs[0].folders.push_back(folder);
    first[0] = 0;
    for (uint32_t b = 0; b < blocks.size(); ++b) {
        const Block& block = blocks[b];
        // A non-zero pieceBytes splits the block itself between two cabinets; zero ends the
        // cabinet after the whole block, handled further down.
        if (cab < cuts.size() && cuts[cab].block == b && cuts[cab].pieceBytes != 0) {
            Block head, tail;
            uint32_t cutAt = std::min<uint32_t>(cuts[cab].pieceBytes, static_cast<uint32_t>(block.data.size()));
            head.data.assign(block.data.begin(), block.data.begin() + cutAt);
            // The first piece declares 0 uncompressed bytes and the second the full size, as the
            // block can only be decoded once both are joined.
            head.cbUncomp = 0;
            tail.data.assign(block.data.begin() + cutAt, block.data.end());
            tail.cbUncomp = block.cbUncomp;
            cabs[cab].folders.back().blocks.push_back(head);
            last[cab] = offset + block.cbUncomp;
            ++cab;
            cabs[cab].folders.push_back(folder);
            // Both cabinets count the whole split block in their range. With 100-byte blocks and
            // block 1 split, the first covers 0 to 200 and the second starts at 100, so a member
            // at 120 to 180 is listed in both.
            first[cab] = offset;
            cabs[cab].folders.back().blocks.push_back(tail);
            offset += block.cbUncomp;
            last[cab] = offset;
            continue;
        }
        cabs[cab].folders.back().blocks.push_back(block);
        offset += block.cbUncomp;
        last[cab] = offset;
        if (cab < cuts.size() && cuts[cab].block == b) {
            ++cab;
            cabs[cab].folders.push_back(folder);
            first[cab] = offset;
            last[cab] = offset;
        }
    }
    uint64_t at = 0;
    for (const Member& member : members) {
        uint64_t end = at + member.data.size();
        std::vector<size_t> holders;
        for (size_t c = 0; c < count; ++c)
            if ((at < last[c] && end > first[c]) || (member.data.empty() && at >= first[c] && at <= last[c]))
                holders.push_back(c);
        // An empty member lying on a boundary matches the cabinets on both sides, so only the
        // first keeps it.
        if (member.data.empty() && !holders.empty())
            holders.resize(1);
        for (size_t k = 0; k < holders.size(); ++k) {
            FileOut file;
            file.name = member.name;
            file.cbFile = static_cast<uint32_t>(member.data.size());
            // The offset counts from the start of the whole stream, even in later cabinets.
            file.uoffFolderStart = static_cast<uint32_t>(at);
            bool fromPrev = k > 0, toNext = k + 1 < holders.size();
            // 0xFFFD marks a member continued from the previous cabinet, 0xFFFE one continuing
            // into the next, 0xFFFF both. Otherwise the index is 0, the cabinet's only folder.
            file.iFolder = fromPrev && toNext ? 0xFFFF : fromPrev ? 0xFFFD : toNext ? 0xFFFE : 0;
            cabs[holders[k]].files.push_back(file);
        }
        at = end;
    }
    for (size_t c = 0; c < count; ++c) {
        cabs[c].iCabinet = static_cast<uint16_t>(c);
        if (c > 0) {
            cabs[c].hasPrev = true;
            cabs[c].prevCabinet = names[c - 1];
            // Disk labels count from 1 while c counts from 0, so cabinet 1 names disk1 before it
            // and disk3 after it.
            cabs[c].prevDisk = "disk" + std::to_string(c);
        }
        if (c + 1 < count) {
            cabs[c].hasNext = true;
            cabs[c].nextCabinet = names[c + 1];
            cabs[c].nextDisk = "disk" + std::to_string(c + 2);
        }
    }
    return cabs;
}

} // namespace CabTest
