// The LZH methods other than the static Huffman family: the adaptive
// Huffman methods "-lh1-" and "-lh2-", the blocked static Huffman method
// "-lh3-", and LArc's "-lzs-" and "-lz5-". All run on the shared LzDecoder
// loop; makeDecoder picks the decoder of a method id.
#pragma once

#include "archive/HuffmanDecoder.h"
#include "formats/lzh/LhStaticDecoder.h"
#include "formats/lzh/LzDecoder.h"

#include <cstdint>
#include <memory>

namespace Lk::Lzh {

// The decoder of a method id (CopyDecoder for "-lh0-"/"-lz4-"); throws
// Msg::UnsupportedMethod for "-lhd-" and unknown ids.
std::unique_ptr<Decoder> makeDecoder(uint32_t method);

// LZHUF's adaptive Huffman coding, in LHA's layout: one array of nodes for
// two trees, the codes (root 0) and the distances (root kRootP, which grows
// a leaf at a time). Nodes are kept in order of falling frequency; a block
// is a run of nodes of equal frequency, and `edge` is its first node, so an
// increment swaps a node with the leader of its block and moves the leader
// on, without any search.
struct AdaptiveHuffman {
    static constexpr int kCodes = 314;               // the largest code alphabet (-lh1-)
    static constexpr int kTreeSizeC = kCodes * 2;
    static constexpr int kTreeSizeP = 128 * 2;
    static constexpr int kTreeSize = kTreeSizeC + kTreeSizeP;
    static constexpr int kRootC = 0, kRootP = kTreeSizeC;

    int16_t child[kTreeSize], parent[kTreeSize], block[kTreeSize], edge[kTreeSize], stock[kTreeSize];
    int16_t leaf[kTreeSize / 2]; // s_node: the node of each symbol
    uint16_t freq[kTreeSize];
    int avail = 0;
    int codes = 0;               // n_max
    int mostP = 0;
    uint16_t totalP = 0;

    void startCodes(int codeCount);
    void startPositions();
    void updateCode(int symbol);
    void updatePosition(int symbol);
    void addPosition(int symbol);

private:
    void reconstruct(int start, int end);
    int swapIncrement(int node);
};

class Lh1Decoder : public LzDecoder {
public:
    explicit Lh1Decoder(uint32_t methodId) : LzDecoder(methodId) {}

protected:
    void start(uint32_t method) override;
    uint32_t decodeCode() override;
    uint32_t decodePosition() override;
    int walk(int node); // down from a node to a leaf, one bit per level: the symbol

    std::unique_ptr<AdaptiveHuffman> m_tree = std::make_unique<AdaptiveHuffman>();
    HuffmanDecoder m_positions;
};

class Lh2Decoder : public Lh1Decoder {
public:
    explicit Lh2Decoder(uint32_t methodId) : Lh1Decoder(methodId) {}

protected:
    void start(uint32_t method) override;
    uint32_t decodeCode() override;
    uint32_t decodePosition() override;

private:
    uint64_t m_nextCount = 0; // a distance leaf is added once this many bytes are out
};

class Lh3Decoder : public LzDecoder {
public:
    explicit Lh3Decoder(uint32_t methodId) : LzDecoder(methodId) {}

protected:
    void start(uint32_t method) override;
    uint32_t decodeCode() override;
    uint32_t decodePosition() override;

private:
    static constexpr unsigned kCodes = 286, kPositions = 128;
    void readBlockHeader();
    void readCodeTable();
    void readPositionTable();

    uint32_t m_blockSize = 0;
    HuffmanDecoder m_c, m_p;
};

class LzsDecoder : public LzDecoder {
public:
    explicit LzsDecoder(uint32_t methodId) : LzDecoder(methodId) {}

protected:
    void start(uint32_t method) override;
    uint32_t decodeCode() override;
    uint32_t decodePosition() override;

private:
    uint32_t m_matchPosition = 0;
};

class Lz5Decoder : public LzDecoder {
public:
    explicit Lz5Decoder(uint32_t methodId) : LzDecoder(methodId) {}

protected:
    void start(uint32_t method) override;
    uint32_t decodeCode() override;
    uint32_t decodePosition() override;

private:
    uint32_t m_flags = 0, m_flagCount = 0, m_matchPosition = 0;
};

} // namespace Lk::Lzh
