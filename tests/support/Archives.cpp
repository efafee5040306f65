/*
 * Builds archives as byte strings, writing each header field by hand: octal text for tar,
 * little-endian numbers for ZIP and LZH. Every builder goes through the members in order, appends
 * a header and the uncompressed data, and closes with the end mark of its format. Only the tar
 * builder reads the directory flag, and only the ZIP builder reads the damaged one.
 */
#include "support/Archives.h"

#include "archive/Checksum.h"

#include <algorithm>
#include <cstring>

namespace Lk::TestSupport {
namespace {

// Low byte first, so put32 of 0x04034B50 writes 50 4B 03 04. Bits above the sixteenth are dropped
// here.
void put16(std::string& s, uint32_t v) { s += static_cast<char>(v), s += static_cast<char>(v >> 8); }
void put32(std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }

// A zero-padded octal field of width - 1 digits and its NUL.
void octal(char* field, size_t width, uint64_t value)
{
    // Fills the digits from the right: 0644 in a field of 8 gives "0000644". Higher digits that do
    // not fit are lost.
    for (size_t i = width - 1; i-- > 0; value >>= 3)
        field[i] = static_cast<char>('0' + (value & 7));
    field[width - 1] = '\0';
}

} // namespace

std::string ustarHeader(const std::string& name, uint64_t size, uint32_t mode, int64_t mtime, char type)
{
    char h[512] = {};
    // At most 99 bytes are copied, so the 100-byte name field keeps a NUL from the zeroed header.
    std::memcpy(h, name.data(), std::min<size_t>(name.size(), 99));
    octal(h + 100, 8, mode);
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    octal(h + 124, 12, size);
    octal(h + 136, 12, static_cast<uint64_t>(mtime));
    h[156] = type;
    // The literal is split because "\000" in one piece would be read as a single octal escape.
    std::memcpy(h + 257, "ustar\0" "00", 8);
    // The checksum is defined over the header with its own field as eight spaces, so all other
    // fields must be set before. The result takes six digits and a NUL, and the eighth byte stays
    // a space.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h)
        sum += c;
    octal(h + 148, 7, sum);
    return std::string(h, 512);
}

std::string ustarArchive(const std::vector<ArchiveMember>& members)
{
    std::string tar;
    for (const ArchiveMember& m : members) {
        tar += ustarHeader(m.name, m.directory ? 0 : m.data.size(), m.mode, m.mtime, m.directory ? '5' : '0');
        // Pads the data to whole blocks: 700 bytes get 324 zeros. The outer remainder gives 0
        // instead of 512 for an exact multiple.
        if (!m.directory)
            tar += m.data + std::string((512 - m.data.size() % 512) % 512, '\0');
    }
    return tar + std::string(1024, '\0');
}

std::string storedZip(const std::vector<ArchiveMember>& members)
{
    std::string zip, central;
    for (const ArchiveMember& m : members) {
        uint32_t crc = Crc32::compute(reinterpret_cast<const uint8_t*>(m.data.data()), m.data.size());
        std::string data = m.data;
        if (m.damaged && !data.empty())
            data[0] = static_cast<char>(data[0] ^ 0x20);
        // The offset is taken before the local header is appended, as the central record must
        // point to that header's start.
        uint32_t size = static_cast<uint32_t>(data.size()), offset = static_cast<uint32_t>(zip.size());
        uint32_t nameSize = static_cast<uint32_t>(m.name.size());
        put32(zip, 0x04034B50), put16(zip, 20), put16(zip, 0), put16(zip, 0), put16(zip, 0), put16(zip, 0x21);
        put32(zip, crc), put32(zip, size), put32(zip, size), put16(zip, nameSize), put16(zip, 0);
        zip += m.name + data;
        put32(central, 0x02014B50), put16(central, 20), put16(central, 20), put16(central, 0), put16(central, 0);
        put16(central, 0), put16(central, 0x21), put32(central, crc), put32(central, size), put32(central, size);
        put16(central, nameSize), put16(central, 0), put16(central, 0), put16(central, 0);
        put16(central, 0), put32(central, 0), put32(central, offset);
        central += m.name;
    }
    // Taken before the central directory is appended, so it marks where that directory begins.
    uint32_t centralOffset = static_cast<uint32_t>(zip.size());
    zip += central;
    put32(zip, 0x06054B50), put16(zip, 0), put16(zip, 0), put16(zip, static_cast<uint32_t>(members.size()));
    put16(zip, static_cast<uint32_t>(members.size())), put32(zip, static_cast<uint32_t>(central.size()));
    put32(zip, centralOffset), put16(zip, 0);
    return zip;
}

std::string storedLzh(const std::vector<ArchiveMember>& members)
{
    std::string lzh;
    for (const ArchiveMember& m : members) {
        std::string h = "-lh0-";
        put32(h, static_cast<uint32_t>(m.data.size())), put32(h, static_cast<uint32_t>(m.data.size()));
        put32(h, 0x5A6B0000); // 2025-03-11 00:00
        h += '\x20', h += '\0', h += static_cast<char>(m.name.size());
        h += m.name;
        put16(h, Crc16::compute(m.data.data(), m.data.size()));
        // The sum covers the header after its first two bytes, which hold h's size and this sum.
        // The size is one byte and the fixed fields take 22, so a name may have at most 233 bytes.
        uint8_t sum = 0;
        for (char c : h)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        lzh += static_cast<char>(h.size()), lzh += static_cast<char>(sum);
        lzh += h + m.data;
    }
    // A header size of zero ends the archive.
    return lzh + '\0';
}

} // namespace Lk::TestSupport
