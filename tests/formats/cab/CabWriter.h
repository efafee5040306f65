// Writes cabinet files for the tests and the benchmark: any header flags,
// reserve fields and strings, folders of given CFDATA blocks, and cabinet
// sets made by cutting one folder's blocks across several cabinets (with the
// 0xFFFD/0xFFFE/0xFFFF folder indices and the prev/next header strings).
// Standard library only.
#pragma once

#include "LzxEncoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CabTest {

struct Block {
    std::vector<uint8_t> data;
    uint16_t cbUncomp = 0;     // 0: continued in the next cabinet
    bool checksum = true;      // false writes csum 0
};

struct FolderOut {
    uint16_t typeCompress = 0;
    std::vector<Block> blocks;
};

struct FileOut {
    std::string name;
    uint32_t cbFile = 0;
    uint32_t uoffFolderStart = 0;
    uint16_t iFolder = 0;
    uint16_t date = 0x5A8C; // 2025-04-12
    uint16_t time = 0x6000; // 12:00:00
    uint16_t attribs = 0x20;
};

struct CabinetOut {
    uint16_t setID = 0x1234;
    uint16_t iCabinet = 0;
    bool reserve = false;
    uint16_t cbCFHeader = 0;
    uint8_t cbCFFolder = 0, cbCFData = 0;
    bool hasPrev = false, hasNext = false;
    std::string prevCabinet, prevDisk, nextCabinet, nextDisk;
    std::vector<FolderOut> folders;
    std::vector<FileOut> files;
};

std::vector<uint8_t> writeCabinet(const CabinetOut& cab);

// The published cabinet checksum.
uint32_t cabChecksum(const uint8_t* data, uint32_t n, uint32_t seed);

// Blocks of a folder: stored data cut into 32768-byte blocks, or LZX chunks.
std::vector<Block> storedBlocks(const std::vector<uint8_t>& data, uint32_t blockSize = 32768);
std::vector<Block> lzxBlocks(const std::vector<uint8_t>& data, const LzxTest::LzxOptions& options);
uint16_t lzxType(unsigned windowBits);

struct Member {
    std::string name;
    std::vector<uint8_t> data;
};

// Where a set's folder is cut: after block `block` of the folder's block
// list (counting from 0); with `pieceBytes` > 0 that block itself is split,
// its first pieceBytes compressed bytes ending the cabinet (cbUncomp 0).
struct Cut {
    uint32_t block;
    uint32_t pieceBytes = 0;
};

// The members laid end to end in one folder of the given blocks (their
// uncompressed sizes must add up to the members' total), cut into cabinets
// named names[0], names[1], ... Every member is listed in each cabinet that
// holds part of its data, as cabinet makers do.
std::vector<CabinetOut> buildSet(const std::vector<Member>& members, uint16_t typeCompress,
                                 const std::vector<Block>& blocks, const std::vector<Cut>& cuts,
                                 const std::vector<std::string>& names);

} // namespace CabTest
