// Small archives made in memory by the tests, for what no fixture holds and
// no tool may run at test time (names a tool would refuse, damage at a
// chosen place, Windows under Wine): ustar, ZIP with stored members and LZH
// with -lh0- members and level-0 headers, names as raw bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Lk::TestSupport {

struct ArchiveMember {
    std::string name;
    std::string data;
    uint32_t mode = 0644;         // tar: the permission bits
    int64_t mtime = 1000000000;   // tar: seconds since 1970
    bool directory = false;       // tar: a directory entry (its name ends in '/')
    bool damaged = false;         // zip: the first byte of the data altered after its CRC was taken
};

std::string ustarArchive(const std::vector<ArchiveMember>& members);
// The 512-byte ustar header of a member of `size` bytes (type '0' a file, '5' a directory).
std::string ustarHeader(const std::string& name, uint64_t size, uint32_t mode, int64_t mtime, char type);
std::string storedZip(const std::vector<ArchiveMember>& members);
std::string storedLzh(const std::vector<ArchiveMember>& members);

} // namespace Lk::TestSupport
