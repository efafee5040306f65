// BinHex 4.0: the data fork of Macintosh files encoded as 64-character lines.
#pragma once

#include "archive/Archive.h"
#include "formats/Detection.h"
#include "formats/text/TextLines.h"

#include <cstdint>
#include <vector>

namespace Lk::BinHex {

bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result);

// Turns the characters between the two colons back into the byte stream:
// four characters to three bytes, then the run-length expansion of 0x90
// markers. Reads one line at a time; decoded bytes wait in a queue that
// grows with what a line yields (a line of runs can yield thousands).
class StreamDecoder {
public:
    void start(InputStream& in, uint32_t lineEnding);
    uint8_t nextByte();
    void read(uint8_t* out, uint32_t count);
    uint16_t readU16();
    uint32_t lineEnding() const { return m_reader ? m_reader->ending() : TextCoding::EndingUnknown; }

private:
    void refill();
    void decodePending();
    void expand(uint8_t value);
    void expandAll(const uint8_t* bytes, size_t count);

    InputStream* m_in = nullptr;
    std::unique_ptr<TextCoding::LineReader> m_reader;
    std::vector<uint8_t> m_pending; // characters not yet decoded (less than one group between lines)
    std::vector<uint8_t> m_queue;   // decoded bytes
    size_t m_queueRead = 0;
    uint8_t m_previous = 0;         // the byte a run repeats
    bool m_marker = false;          // a 0x90 is waiting for its count
    bool m_end = false;             // the closing colon has been read
};

class BinHexArchive : public Archive {
public:
    bool open(const std::string& path, uint32_t insertIndex, uint32_t startOffset) override;
};

class BinHexExtractor : public EntryExtractor {
protected:
    void decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress, CancelFlag* cancel,
                     const std::string* destPath) override;
};

extern const FormatDescriptor kFormat;

} // namespace Lk::BinHex
