// MIME mail.
//
// The listing is a small line-driven parser: it looks only at the three
// content headers (unfolded), the multipart delimiter lines and the empty
// lines that end header blocks, and records where each base64 body starts
// and ends. Its state lives in the archive, so a body that runs over the
// end of one file goes on in the next (numbered files or message/partial
// pieces). Extraction streams the body line by line through an 81-byte line
// buffer: every character is one table lookup, groups of four become three
// bytes, and the up to three characters of an incomplete group wait at the
// front of the buffer for the next line.
#include "formats/text/Mime.h"

#include "Application/Path.h"
#include "archive/Error.h"
#include "formats/text/TextLines.h"

#include <algorithm>
#include <cstring>

namespace Lk::Mime {
namespace {

using namespace TextCoding;

constexpr uint32_t kListingLine = 1024;
constexpr uint32_t kHeaderLimit = 1023;
constexpr uint32_t kBodyLine = 81; // 80 characters and a terminator
constexpr uint32_t kCarryRoom = 3;
constexpr uint32_t kProbeWindow = 32768;

// Must stay in lower case, like every word in the tables below: startsWithNoCase folds the text
// being tested, not the word.
const char kContentType[] = "content-type:";

// The row numbers are the meaning: `Header` and the kMedia, kSubtype and kEncoding constants index
// these tables, so inserting or reordering a word means renumbering them. The row count matters
// too, because it is what lookUp returns when nothing matches.
const char* const kHeaders[] = {"content-type:", "content-transfer-encoding:", "content-disposition:"};
const char* const kMediaTypes[] = {"text", "image", "audio", "video", "application", "message", "multipart"};
const char* const kSubtypes[] = {"octet-stream", "rfc822", "partial"};
const char* const kEncodings[] = {"7bit", "8bit", "binary", "quoted-printable", "base64"};

enum Header : uint32_t { HeaderContentType = 0, HeaderTransferEncoding = 1, HeaderDisposition = 2 };
constexpr uint32_t kMediaMessage = 5, kMediaMultipart = 6, kSubtypePartial = 2, kEncodingBase64 = 4;

// A prefix test that folds ASCII capitals only, so "Text/plain" matches "text", and so does any
// longer word beginning with it.
bool startsWithNoCase(std::string_view text, std::string_view word)
{
    if (text.size() < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != word[i])
            return false;
    }
    return true;
}

// The row of the first word the text starts with, or the row after the last.
template <size_t N>
uint32_t lookUp(std::string_view text, const char* const (&words)[N])
{
    for (uint32_t i = 0; i < N; ++i)
        if (startsWithNoCase(text, words[i]))
            return i;
    return N;
}

// One token of a header value; `position` moves one byte past the byte that ended it.
bool readToken(const std::string& text, size_t& position, std::string& token)
{
    size_t p = position;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == ':'))
        ++p;
    if (p >= text.size())
        return false;
    token.clear();
    bool quoted = false;
    for (; p < text.size(); ++p) {
        char c = text[p];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t' || c == ';'))
            break;
        token += c;
    }
    position = p + 1;
    return !quoted;
}

// A parameter token "word=value": false when the token is another parameter.
bool parameter(const std::string& token, std::string_view word, bool& hasValue, std::string& value)
{
    if (!startsWithNoCase(token, word))
        return false;
    size_t equals = token.find('=');
    hasValue = equals != std::string::npos;
    value = hasValue ? token.substr(equals + 1) : std::string();
    return true;
}

// Stops at the first character that is not a digit and gives 0 when there is none, which
// contentType rejects. Capping at 100000000 after each digit keeps the next step at 1000000009 or
// less, well inside 32 bits, however long the digit string is.
uint32_t decimalValue(const std::string& text)
{
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(c - '0'), 100000000u);
    }
    return value;
}

class MimeFactory : public FormatFactory {
public:
    explicit MimeFactory(uint32_t probedOffset) : m_probedOffset(probedOffset) {}
    std::unique_ptr<Archive> createArchive() override { return std::make_unique<MimeArchive>(); }
    std::unique_ptr<EntryExtractor> createExtractor() override { return std::make_unique<MimeExtractor>(); }
    uint32_t probedOffset() const { return m_probedOffset; }

private:
    uint32_t m_probedOffset; // where the probe found the first content header
};

std::unique_ptr<FormatFactory> createFactory(uint32_t word) { return std::make_unique<MimeFactory>(word); }

// ---- listing ------------------------------------------------------------------

struct TextLine {
    uint32_t offset = 0; // of its first byte
    uint32_t end = 0;    // of the byte after it (terminator included)
    std::string text;    // without its terminator, up to a NUL
};

// The scan of one input file over the parser state the archive keeps.
class Scanner {
public:
    Scanner(ParserStateRecord& parser, ArchiveVolume& volume) : m_p(parser), m_volume(volume), m_in(*volume.stream), m_reader(m_in) {}

    void run();

private:
    bool nextLine(TextLine& line);
    void processLine(const TextLine& line);
    void processHeader(uint32_t header, const TextLine& first);
    void unfold(std::string& text);
    void contentType(const std::string& text);
    void transferEncoding(const std::string& text);
    void disposition(const std::string& text);
    void emptyLine(const TextLine& line);
    void delimiterLine(const TextLine& line, bool close);
    // In a multipart message the text after the message header is only a preamble, so MessageBody
    // does not count as a body there; PartBody does.
    bool inBody() const { return m_p.state == (m_p.multipart ? PartBody : MessageBody); }
    void append(const ArchiveEntry& entry);

    ParserStateRecord& m_p;
    ArchiveVolume& m_volume;
    InputStream& m_in;
    LineReader m_reader;
    // Belongs to this scan alone, unlike m_p. A body carried over from the previous file therefore
    // has no DataOffset here, and that is how run and delimiterLine recognise a continuation.
    ArchiveEntry m_working;
    // One slot is enough: unfold stops at the first line it does not want, and nextLine hands that
    // line out before reading further.
    TextLine m_pushedBack;
    bool m_hasPushedBack = false;
    bool m_appended = false;
    uint8_t m_buffer[kListingLine];
};

bool Scanner::nextLine(TextLine& line)
{
    if (m_hasPushedBack) {
        line = std::move(m_pushedBack);
        m_hasPushedBack = false;
        return true;
    }
    line.offset = m_reader.position();
    uint32_t n = m_reader.read(m_buffer, kListingLine);
    if (n == 0)
        return false;
    line.end = m_reader.position();
    uint32_t length = contentLength(n, m_reader.terminated());
    // The cut at a NUL means that a line beginning with one has empty text, and processLine then
    // treats it as an empty line.
    line.text.assign(reinterpret_cast<const char*>(m_buffer), strnlen(reinterpret_cast<const char*>(m_buffer), length));
    return true;
}

void Scanner::append(const ArchiveEntry& entry)
{
    if (entry.validFields & EntryField::DataOffset)
        m_volume.addEntry(entry); // its body began in this file
    else
        m_volume.entries.push_back(entry);
    m_appended = true;
}

void Scanner::run()
{
    TextLine line;
    while (nextLine(line))
        processLine(line);
    // The input ended inside a body. For a multipart message the delimiter is still to come, so
    // the entry is marked as continuing in the next file; otherwise the end of the file is the end
    // of the body. No PackedSize or AuxValue is set here, since no delimiter line gave the end.
    if (inBody() && m_working.method != KindOther) {
        if (m_p.multipart)
            m_working.flags |= EntryFlag::ContinuesInNext;
        else if (m_working.name.empty())
            m_working.flags |= EntryFlag::NameUnusable;
        if (!(m_working.validFields & EntryField::DataOffset))
            m_working.flags |= EntryFlag::ContinuedFromPrevious;
        append(m_working);
    }
}

// The order of the tests matters: empty lines first, then delimiters, then headers. Header names
// are looked up in every state, even inside a body; a line of base64 cannot match one because its
// alphabet has neither '-' nor ':'.
void Scanner::processLine(const TextLine& line)
{
    if (line.text.empty()) {
        emptyLine(line);
        return;
    }
    const std::string& d = m_p.delimiter;
    // The stored delimiter already includes the leading dashes: boundary=abc is kept as "--abc",
    // and "--abc--" closes the multipart. Both are compared at full length, so "--abcd" is
    // neither.
    if (!d.empty()) {
        if (line.text == d) {
            delimiterLine(line, false);
            return;
        }
        if (line.text.size() == d.size() + 2 && line.text.compare(0, d.size(), d) == 0 &&
            line.text.compare(d.size(), 2, "--") == 0) {
            delimiterLine(line, true);
            return;
        }
    }
    // Any line with text after a delimiter opens the part's header block, whether or not it is one
    // of the three known headers.
    if (m_p.state == AfterDelimiter)
        m_p.state = PartHeader;
    uint32_t header = lookUp(line.text, kHeaders);
    if (header < 3)
        processHeader(header, line);
}

// Appends the continuation lines (those starting with a space or a tab).
void Scanner::unfold(std::string& text)
{
    TextLine next;
    while (nextLine(next)) {
        // The line that ends the header goes back to nextLine, because it may be the empty line
        // that starts the body, or another header.
        if (next.text.empty() || (next.text[0] != ' ' && next.text[0] != '\t')) {
            m_pushedBack = std::move(next);
            m_hasPushedBack = true;
            return;
        }
        size_t start = next.text.find_first_not_of(" \t");
        // Leading blanks are dropped and nothing is put in their place, so "multipart/mixed;" and
        // " boundary=x" join as "multipart/mixed;boundary=x". Once the text reaches the limit,
        // further continuation lines are still consumed but add nothing.
        if (start != std::string::npos && text.size() < kHeaderLimit)
            text.append(next.text, start, kHeaderLimit - text.size());
    }
}

void Scanner::processHeader(uint32_t header, const TextLine& first)
{
    std::string text = first.text.substr(0, kHeaderLimit);
    unfold(text);
    if (header == HeaderContentType)
        contentType(text);
    else if (header == HeaderTransferEncoding)
        transferEncoding(text);
    else
        disposition(text);
    // Only a recognised header takes the parser out of Outside, so other text before a message is
    // passed over.
    if (m_p.state == Outside)
        m_p.state = MessageHeader;
}

void Scanner::contentType(const std::string& text)
{
    size_t position = std::strlen(kHeaders[HeaderContentType]);
    std::string token;
    if (!readToken(text, position, token))
        fail(Msg::HeaderBroken);
    size_t slash = token.find('/');
    if (slash == std::string::npos)
        fail(Msg::HeaderBroken);
    m_p.mediaType = lookUp(std::string_view(token).substr(0, slash), kMediaTypes);
    m_p.subtype = lookUp(std::string_view(token).substr(slash + 1), kSubtypes);
    bool hasValue = false;
    std::string value;

    // Only the outermost multipart sets the delimiter. A multipart nested in one of its parts
    // falls through to the last branch and is handled as an ordinary part, which leaves the outer
    // delimiter in force.
    if (m_p.mediaType == kMediaMultipart && !m_p.multipart) {
        m_p.delimiter.clear();
        while (readToken(text, position, token))
            if (parameter(token, "boundary", hasValue, value) && hasValue)
                m_p.delimiter += "--" + value;
        if (m_p.delimiter.empty())
            fail(Msg::HeaderBroken);
        m_p.multipart = true;
    } else if (m_p.mediaType == kMediaMessage && m_p.subtype == kSubtypePartial) {
        uint32_t number = 0, total = 0;
        while (readToken(text, position, token)) {
            bool isNumber = parameter(token, "number", hasValue, value);
            if (!isNumber && !parameter(token, "total", hasValue, value))
                continue;
            // A missing value, a value without leading digits and an explicit zero all give 0 and
            // are refused, for the number and the total alike.
            uint32_t n = hasValue ? decimalValue(value) : 0;
            if (n == 0)
                fail(Msg::HeaderBroken);
            (isNumber ? number : total) = n;
        }
        if (number == 0) // a piece without its number cannot be put in order
            fail(Msg::HeaderBroken);
        // Pieces must arrive in rising order; gaps are not refused here.
        if (number <= m_p.lastPartNumber)
            fail(Msg::VolumeOrder);
        // The last piece resets the count so that another message can begin at 1: pieces 1, 2 and
        // 3 of 3 leave 1, 2 and 0. Without a declared total the count is never reset, as number is
        // not 0 here.
        m_p.lastPartNumber = number == total ? 0 : number;
    } else {
        // The name goes to the same field as the filename of the disposition header, so whichever
        // header comes later in the block wins.
        while (readToken(text, position, token))
            if (parameter(token, "name", hasValue, value) && hasValue)
                m_p.fileName = value;
    }
}

void Scanner::transferEncoding(const std::string& text)
{
    size_t position = std::strlen(kHeaders[HeaderTransferEncoding]);
    std::string token;
    if (!readToken(text, position, token))
        fail(Msg::HeaderBroken);
    // An encoding other than base64 becomes KindOther; KindUndeclared remains only when the block
    // has no such header.
    m_p.encodingKind = lookUp(token, kEncodings) == kEncodingBase64 ? KindBase64 : KindOther;
}

void Scanner::disposition(const std::string& text)
{
    size_t position = std::strlen(kHeaders[HeaderDisposition]) + 1;
    std::string token, value;
    bool hasValue = false;
    // The disposition type, such as "attachment", comes through this loop as a token too and is
    // ignored because it is not a filename parameter.
    while (readToken(text, position, token)) {
        if (!parameter(token, "filename", hasValue, value))
            continue;
        if (!hasValue)
            fail(Msg::HeaderBroken);
        m_p.fileName = value;
    }
}

// An empty line ends a header block, or is just a blank line inside a body. This is where the
// values gathered from the headers move from the parser state into the working entry.
void Scanner::emptyLine(const TextLine& line)
{
    // Blank lines inside a body must not overwrite the entry's name and encoding. Message types
    // are left out as well, so an attached message keeps the KindOther set at its delimiter and is
    // not listed.
    if (m_p.mediaType != kMediaMessage && m_p.subtype != kSubtypePartial && !inBody()) {
        m_working.method = m_p.encodingKind;
        m_working.name = m_p.fileName;
        m_working.validFields |= EntryField::Name | EntryField::Method;
    }
    if (m_p.state == MessageHeader) {
        m_p.state = MessageBody;
        // With a multipart message the preamble follows, so no body offset is recorded until a
        // part's own header block ends.
        if (!m_p.multipart) {
            m_working.dataOffset = line.end;
            m_working.validFields |= EntryField::DataOffset;
        }
    } else if (m_p.state == PartHeader) {
        m_p.state = PartBody;
        m_working.dataOffset = line.end;
        m_working.validFields |= EntryField::DataOffset;
    } else if (m_p.state == AfterDelimiter) {
        m_p.state = PartHeader;
    }
    // 7 and 3 are the values lookUp gives for no match in kMediaTypes and kSubtypes. These four
    // fields last for one header block, while the delimiter and the multipart flag stay for the
    // parts that follow.
    m_p.mediaType = 7;
    m_p.subtype = 3;
    m_p.encodingKind = KindUndeclared;
    m_p.fileName.clear();
}

void Scanner::delimiterLine(const TextLine& line, bool close)
{
    if (!(m_p.state == MessageBody && !m_p.partOpen)) { // not the preamble: a part ends here
        ArchiveEntry& w = m_working;
        // The body ends where the delimiter line starts. With a body at 300 and the delimiter at
        // 812, packedSize is 512. A continued body has its start in an earlier file, so only its
        // end is recorded.
        w.auxValue = line.offset;
        if (w.validFields & EntryField::DataOffset) {
            w.packedSize = w.auxValue - w.dataOffset;
            w.validFields |= EntryField::PackedSize;
        } else {
            w.flags |= EntryFlag::ContinuedFromPrevious;
        }
        w.validFields |= EntryField::AuxValue;
        if (w.name.empty())
            w.flags |= EntryFlag::NameUnusable;
        // An entry whose dataOffset is still zero had no body start in this file. The header
        // naming its encoding may lie in an earlier file, so it is kept without the base64 test.
        if (w.method == KindBase64 || w.dataOffset == 0)
            append(w);
    }
    m_working.clear();
    // KindOther is the starting point so that a part whose headers never supply an encoding kind
    // is not listed by run; emptyLine replaces it for ordinary parts.
    m_working.method = KindOther;
    m_working.validFields |= EntryField::Method | EntryField::Flags;
    if (close) {
        m_p.state = Outside;
        m_p.partOpen = false;
        // Clearing this lets contentType accept a new multipart header, and with it a new
        // delimiter, later in the same input.
        m_p.multipart = false;
    } else {
        m_p.state = AfterDelimiter;
        m_p.partOpen = true;
    }
}

// ---- decoding -----------------------------------------------------------------

struct BodyDecoder : PartState {
    uint8_t decodeTable[256];
    uint8_t line[kCarryRoom + kBodyLine]; // carried characters, then the line
    uint32_t carried = 0;
    // Room for 84 / 4 = 21 groups, or 63 bytes. A decoded line has at most 80 characters, which
    // with 3 carried ones makes 20 whole groups.
    uint8_t decoded[(kCarryRoom + kBodyLine) / 4 * 3];
};

// Samples the body to learn its line ending, builds the decode table and goes back to the body's
// start. It has to run before decodeStretch, which relies on both results.
void findLineEnding(BodyDecoder& s, InputStream& in, uint32_t dataOffset)
{
    static const uint8_t kEitherEnd[2] = {kCr, kLf};
    uint8_t* line = s.line + kCarryRoom;
    uint32_t n = 0;
    do {
        n = in.remaining() != 0 ? in.readUntilAny(line, kBodyLine, kEitherEnd, 2) : 0;
        if (n == 0)
            fail(Msg::CannotReadFile);
    } while (n == 1 || n == kBodyLine);
    if (line[n - 1] == kCr)
        s.lineEnding = (in.remaining() != 0 && in.readByte() == kLf) ? EndingCrLf : EndingCr;
    else
        s.lineEnding = EndingLf;
    buildDecodeTable(s.decodeTable, kBase64Alphabet);
    positionAt(in, dataOffset);
}

// Expects characters already checked against the table, placed right behind the carried ones so
// that both read as one run. With 3 carried and 6 new characters, two groups are decoded and 1
// character is carried on.
void decodeGroups(BodyDecoder& s, uint32_t characters)
{
    const uint8_t* t = s.decodeTable;
    const uint8_t* g = s.line + kCarryRoom - s.carried;
    uint32_t total = s.carried + characters;
    uint8_t* out = s.decoded;
    uint32_t i = 0;
    for (; i + 4 <= total; i += 4, g += 4) {
        // "TWFu" looks up as 19, 22, 5 and 46 and gives 77, 97 and 110, "Man"; the casts drop the
        // bits that belong to the previous byte. An '=' in third place leaves one byte of the
        // group, in fourth place two.
        uint32_t a = t[g[0]], b = t[g[1]], c = t[g[2]], d = t[g[3]];
        *out++ = static_cast<uint8_t>(a << 2 | b >> 4);
        if (g[2] != '=') {
            *out++ = static_cast<uint8_t>(b << 4 | c >> 2);
            if (g[3] != '=')
                *out++ = static_cast<uint8_t>(c << 6 | d);
        }
    }
    s.carried = total - i; // an incomplete group waits in front of the next line
    // The ranges can overlap: with 1 character carried and a line of 1, two bytes move down by one
    // position. That calls for memmove.
    std::memmove(s.line + kCarryRoom - s.carried, g, s.carried);
    s.out.put(s.decoded, static_cast<uint32_t>(out - s.decoded));
}

// Needs the position to be below `end`, and never reads past it. The returned count includes the
// terminator but not the LF of a CR LF, which is taken separately and still counts towards the
// progress.
uint32_t readBodyLine(BodyDecoder& s, InputStream& in, uint32_t end, bool& terminated)
{
    uint32_t before = in.position();
    uint8_t terminator = terminatorOf(s.lineEnding);
    uint8_t* line = s.line + kCarryRoom;
    uint32_t n = in.readUntil(line, std::min(kBodyLine, end - before), terminator);
    terminated = n != 0 && line[n - 1] == terminator;
    if (terminated && s.lineEnding == EndingCrLf && in.position() < end && *in.contiguous() == kLf)
        in.readByte();
    s.consumed += in.position() - before;
    return n;
}

void decodeStretch(BodyDecoder& s, InputStream& in, uint32_t end)
{
    bool terminated = false;
    while (in.position() < end) {
        uint32_t n = readBodyLine(s, in, end, terminated);
        // 80 characters and a terminator also fill the buffer, so the terminator is what tells a
        // full line from an over-long one. A line of 200 characters arrives as 81, 81 and 39 bytes
        // and is dropped entirely; the position test comes first so that no read starts at `end`.
        if (n == kBodyLine && !terminated) { // an over-long line is skipped whole
            while (in.position() < end && readBodyLine(s, in, end, terminated) == kBodyLine && !terminated) {
            }
        } else {
            uint32_t m = contentLength(n, terminated);
            const uint8_t* line = s.line + kCarryRoom;
            bool valid = m != 0;
            // One character outside the table rejects the whole line. The carried characters are
            // untouched, so the next accepted line completes their group.
            for (uint32_t i = 0; valid && i < m; ++i)
                valid = s.decodeTable[line[i]] != kInvalid;
            if (valid)
                decodeGroups(s, m);
        }
        if (s.progress)
            s.progress->set(s.consumed);
        if (s.cancel && s.cancel->isSet())
            fail(Msg::Cancelled);
    }
}

} // namespace

bool probe(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result)
{
    const auto* word = reinterpret_cast<const uint8_t*>(kContentType);
    constexpr uint32_t k = sizeof kContentType - 1;
    if (length >= k && startsWithNoCase(std::string_view(reinterpret_cast<const char*>(bytes), k), kContentType)) {
        result.startOffset = 0;
        result.factoryWord = 0;
        return true;
    }
    // Offset 0 was tested above, so the search starts at 1. A match may lie anywhere in the
    // window, not just at the start of a line.
    uint32_t position = 1;
    if (!searchAllowed || !searchForwardNoCase(bytes, std::min(length, kProbeWindow), word, k, position))
        return false;
    result.startOffset = position;
    result.factoryWord = position;
    return true;
}

bool MimeArchive::open(const std::string& path, uint32_t insertIndex, uint32_t startOffset)
{
    ArchiveVolume volume = ArchiveVolume::ofFile(path, startOffset);
    // The parser state comes from the archive, so the files of a split message have to be opened
    // in sequence. The scanner also holds a reference to the volume, so its run must be over
    // before the volume is moved away.
    Scanner scanner(m_parser, volume);
    scanner.run();
    bool appended = !volume.entries.empty();
    finishPartVolume(volume, appended);
    addVolume(std::move(volume), insertIndex, Sizes::KnownAfterDecoding);
    return true;
}

bool MimeArchive::isLastVolume()
{
    return !lastEntryContinues();
}

void MimeExtractor::decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress,
                                CancelFlag* cancel, const std::string* destPath)
{
    // The first callback prepares the table and the line ending that the second depends on; the
    // second then decodes up to the `end` it is given.
    decodeParts<BodyDecoder>(
        volumeIndex, entryIndex, progress, cancel, destPath,
        [](BodyDecoder& s, InputStream& in, const ArchiveEntry& entry) { findLineEnding(s, in, entry.dataOffset); },
        [](BodyDecoder& s, InputStream& in, uint32_t end) { decodeStretch(s, in, end); });
}

const FormatDescriptor kFormat = {
    .id = FormatId::Mime,
    .probe = probe,
    .createFactory = createFactory,
    .extensions = ".mim.",
    .byExtension = ProbeMode::Skipped, // the name alone does not decide: the signature pass does
    .signatureRank = 140,
    .bySignature = ProbeMode::Search,
    .fixedMethod = "MIME",
};

} // namespace Lk::Mime
