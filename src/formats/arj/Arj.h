// ARJ archives: stored, the three LHA-style static Huffman methods, ARJ's
// fast method, self-extracting stubs and multi-volume sets (.arj, .a01, ...).
#pragma once

#include "archive/Archive.h"
#include "formats/Detection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Lk::Arj {

constexpr uint16_t kMaxHeaderSize = 2600;
constexpr uint32_t kSearchWindow = 0x20000;
constexpr uint32_t kStubTextWindow = 1000;

// Header file types.
enum FileType : uint8_t { Binary = 0, Text = 1, MainHeader = 2, Directory = 3 };

// File header flags.
namespace HeaderFlag {
constexpr uint8_t Garbled = 0x01;
constexpr uint8_t Volume = 0x04;    // continues in the next volume
constexpr uint8_t ExtFile = 0x08;   // continues from the previous volume
constexpr uint8_t AltName = 0x80;   // main header: every member stores a second name
}

// Methods: 0 stored, 1..3 static Huffman (one decoder), 4 fast.
constexpr uint32_t kMethodStored = 0, kMethodFast = 4, kMethodHuffman = 7;

// A basic header at the start of bytes: size at most 2600, all of it and its
// CRC-32 present, the CRC matching. With searchAllowed and "aRJsfX" in the
// first 1000 bytes, the first such header after an 0x60 0xEA within the
// first 128 KiB.
bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result);

// The name of the volume after the one named fileName: x.arj -> x.a01,
// x.a07 -> x.a08.
std::string nextVolumeName(const std::string& fileName);

class ArjArchive : public MultiVolumeArchive {
public:
    bool open(const std::string& path, uint32_t insertIndex, uint32_t startOffset) override;
    bool isLastVolume() override;

private:
    // Reads the header at the stream's position into m_header (the S bytes
    // after the size field); false for the end-of-archive header.
    bool readHeader(InputStream& in);
    static void skipExtendedHeaders(InputStream& in);
    ArchiveEntry parseFileHeader(bool altNames) const;

    std::vector<uint8_t> m_header;
};

class ArjExtractor : public EntryExtractor {
protected:
    // A member in one volume takes the usual steps; one split over volumes is
    // decoded part by part into one output.
    void decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress, CancelFlag* cancel,
                     const std::string* destPath) override;
    MemberPlan planMember(const EntryData& data) override;

private:
    // Decodes one part of a member onto the end of output and checks the
    // part's own CRC and size.
    void decodePart(ArchiveVolume& volume, const ArchiveEntry& part, OutputStream& output, ProgressCounter* progress,
                    CancelFlag* cancel);
};

extern const FormatDescriptor kFormat;

} // namespace Lk::Arj
