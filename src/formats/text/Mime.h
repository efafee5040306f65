// MIME mail: the base64 bodies of single-part, multipart and message/partial mail.
#pragma once

#include "archive/Archive.h"
#include "formats/Detection.h"
#include "formats/text/TextLines.h"

#include <cstdint>
#include <string>

namespace Lk::Mime {

bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result);

// Encoding kinds of a header block (stored as the entry's method).
enum EncodingKind : uint32_t { KindBase64 = 3, KindUndeclared = 5, KindOther = 7 };

// Where the parser stands; kept by the archive from one file to the next.
enum ParserState : uint32_t {
    Outside = 0,
    MessageHeader = 1,
    PartHeader = 2,
    MessageBody = 3,
    PartBody = 4,
    AfterDelimiter = 5,
};

struct ParserStateRecord {
    uint32_t state = Outside;
    bool multipart = false;
    bool partOpen = false;
    std::string delimiter; // "--" + boundary
    uint32_t lastPartNumber = 0;
    // The header block being read.
    uint32_t mediaType = 7;
    uint32_t subtype = 3;
    uint32_t encodingKind = KindUndeclared;
    std::string fileName;
};

class MimeArchive : public MultiVolumeArchive {
public:
    bool open(const std::string& path, uint32_t insertIndex, uint32_t startOffset) override;
    bool isLastVolume() override;

private:
    ParserStateRecord m_parser;
};

class MimeExtractor : public TextCoding::PartExtractor {
protected:
    void decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress, CancelFlag* cancel,
                     const std::string* destPath) override;
};

extern const FormatDescriptor kFormat;

} // namespace Lk::Mime
