// Bzip2 files: one member, decompressed by libbz2 a block at a time on every core.
#pragma once

#include "archive/Archive.h"
#include "formats/Detection.h"

#include <cstdint>
#include <string>

namespace Lk::Bzip2 {

// "BZh" and a block-size digit '1'..'9', with more than three bytes given.
bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result);

// The member's name from the archive's file name: x.tbz and x_tar.bz2 give
// x.tar, x.bz2 gives x, anything else gives the whole name + ".unbzip2" and
// sets nameUnusable.
std::string memberName(const std::string& archivePath, bool& nameUnusable);

class Bzip2Archive : public Archive {
public:
    bool open(const std::string& path, uint32_t insertIndex, uint32_t startOffset) override;
};

class Bzip2Extractor : public EntryExtractor {
protected:
    void decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress, CancelFlag* cancel,
                     const std::string* destPath) override;
};

extern const FormatDescriptor kFormat;

} // namespace Lk::Bzip2
