// RAR archives of the 1.5-2.x block format: plain, behind a self-extracting
// stub, solid, encrypted (RAR 2.0 scheme) and split over volumes named
// .rar, .r00 ... .z99, .{00 ... .{99. Members of unpack version 20 are
// decoded; stored members are copied.
#pragma once

#include "archive/Archive.h"
#include "formats/Detection.h"

#include <cstdint>
#include <string>

namespace Lk::Rar {

constexpr uint8_t kMarker[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr uint32_t kSearchWindow = 0x20000;

// Block types and header flags.
constexpr uint8_t kArchiveHeader = 0x73, kFileHeader = 0x74;
constexpr uint16_t kLongBlock = 0x8000;
constexpr uint16_t kSplitBefore = 0x01, kSplitAfter = 0x02, kPassword = 0x04, kSolid = 0x10, kLargeSizes = 0x100;

constexpr uint8_t kHostUnix = 3;
constexpr uint32_t kStoredMethod = 0x30;
constexpr uint32_t kSupportedUnpackVersion = 20;

bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result);

// The volume after `fileName` in a set (x.rar -> x.r00 -> ... -> x.{99);
// fails with the 1001-volume message past the last one. A set whose archive
// header asks for the newer numbering goes x.part1.rar -> x.part2.rar.
std::string nextVolumeName(const std::string& fileName, bool newNumbering = false);

class RarArchive : public MultiVolumeArchive {
public:
    bool open(const std::string& path, uint32_t insertIndex, uint32_t startOffset) override;
    bool isLastVolume() override { return !m_lastVolumeContinues; }

private:
    bool m_lastVolumeContinues = false;
};

// A member's data is gathered over the volumes it spans and, in a solid
// archive, decoded with what the members before it left in the decoder.
class RarExtractor : public EntryExtractor {
protected:
    void decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress, CancelFlag* cancel,
                     const std::string* destPath) override;
    void decodeFailed(const MemberPlan& plan, const Exception::RuntimeError& error) override;
};

extern const FormatDescriptor kFormat;

} // namespace Lk::Rar
