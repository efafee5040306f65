// A RAR 2.0 archive writer for the tests and the benchmark: stored and
// compressed members (LZ blocks with all match kinds, multimedia blocks
// with 1-4 channels), table changes inside a member, solid continuation,
// RAR 2.0 encryption, volume splitting, self-extractor stubs and extra
// blocks. It shares no code with the program (its own CRC, Huffman coder,
// predictor and cipher), and its output is checked against an independent
// extractor, so that it cannot merely mirror the decoder's mistakes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace RarWriter {

enum class Packing { Stored, Lz, Audio };

struct Block {
    Packing packing; // Lz or Audio
    unsigned channels;
};

struct Member {
    std::string name; // bytes as stored ('\' separators)
    std::vector<uint8_t> data;
    Packing packing = Packing::Lz;
    unsigned channels = 1;
    // New tables every blockSize input bytes (0: one block). With a cycle,
    // block i is coded as cycle[i % size].
    uint32_t blockSize = 0;
    std::vector<Block> cycle;
    bool encrypted = false;
    bool directory = false;
    uint8_t unpackVersion = 20;
    uint8_t method = 0x33; // compressed members; stored ones are 0x30
    uint8_t hostOs = 2;
    uint32_t attributes = 0x20;
    uint32_t dosTime = 0x5A8C6B21;
    int64_t declaredSize = -1; // UNP_SIZE to write instead of the true size
};

struct Options {
    bool solid = false;
    std::string password;
    uint32_t volumeSize = 0; // packed bytes per volume (0: one file)
    bool newNumbering = false; // the archive header's flag for x.part1.rar, x.part2.rar, ...
    std::vector<uint8_t> sfxStub;
    bool recoveryRecord = false; // a recovery block after every file's data
    bool endBlock = false;
    // Solid: each member ends with a table change that serves the next.
    bool trailingTables = false;
    // Every symbol gets a code, so later solid members can keep the tables.
    bool fullTables = false;
    // The last zero run of each table is sent longer than the table.
    bool overrunTableRepeat = false;
    unsigned chainDepth = 16;
    // Zero bytes after each compressed stream (some readers look ahead).
    unsigned tailPadding = 0;
};

struct Stats {
    uint64_t literals = 0, longMatches = 0, shortMatches = 0, recentMatches = 0, lastMatches = 0;
    uint64_t tableReads = 0, tablesKept = 0, audioBytes = 0, farMatches = 0;
};

struct Result {
    std::vector<std::vector<uint8_t>> volumes;
    Stats stats;
};

Result write(const std::vector<Member>& members, const Options& options);

// base.rar, base.r00, base.r01, ...
std::string volumeName(const std::string& base, size_t index);

uint32_t crc32(const uint8_t* data, size_t size);

// Deterministic test content.
std::vector<uint8_t> textData(size_t size, uint32_t seed);   // words, compressible
std::vector<uint8_t> randomData(size_t size, uint32_t seed); // incompressible
// 8-bit PCM of a few mixed tones, interleaved over `channels`.
std::vector<uint8_t> audioData(size_t size, unsigned channels, uint32_t seed);

} // namespace RarWriter
