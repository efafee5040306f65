/*
 * Gives tests a private directory and helpers that write, read, hash and delete files by core
 * path. A ScratchDir makes its directory when constructed and hands it to removeTree when
 * destroyed. In between, writeCoreFile fills it and readCoreFile or sha256OfFile checks what a run
 * left behind. Paths of the build machine come in through buildTreePath, which testData extends.
 * The helpers share no state apart from the file system.
 */
#include "support/Scratch.h"

#include "Application/Path.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace Lk::TestSupport {

ScratchDir::ScratchDir()
{
    std::string parent = Platform::temporaryDirectory();
    m_core = Platform::createPrivateDirectory(parent);
    // An empty path is the failure signal. Throwing here also means the destructor does not run,
    // so removeTree is not called with an empty path.
    if (m_core.empty())
        throw std::runtime_error("no scratch directory below " + parent);
}

ScratchDir::~ScratchDir() { removeTree(m_core); }

#ifdef _WIN32
namespace {

// Removes what a directory search found: a link itself (never what it
// points to), a file, or a directory with its content.
bool removeFound(const std::string& path, const Platform::FindData& found)
{
    // Links come before the directory test, because a link to a directory can carry the directory
    // attribute too, and descending into it would delete the target's content. The second call
    // covers directory links, which Windows removes as directories.
    if (found.isLink)
        return Platform::deleteFile(path) || Platform::removeDirectory(path);
    // Windows refuses to delete a read-only file, so that bit is cleared first and the other
    // attributes are kept.
    if (found.attributes & Attr::ReadOnly)
        Platform::setAttributes(path, found.attributes & ~Attr::ReadOnly);
    if (!(found.attributes & Attr::Directory))
        return Platform::deleteFile(path);
    // The search object lives just inside this if, so it is gone before the directory itself is
    // removed.
    if (auto search = Platform::findFiles(path + "\\*")) {
        Platform::FindData inner;
        while (search->next(inner))
            removeFound(path + "\\" + inner.name, inner);
    }
    // Results for the members are not collected: one that stayed behind leaves the directory
    // non-empty, and this call then fails for it.
    return Platform::removeDirectory(path);
}

} // namespace
#endif

bool removeTree(const std::string& path)
{
#ifndef _WIN32
    // std::filesystem removes links themselves, dangling ones included; read-only
    // directories made by a test would stop it, so they are opened up first.
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path native = Platform::toNativePath(path);
    // The body opens up a directory before increment descends into it, so the order matters. Links
    // are skipped because fs::permissions follows them and would change the target's mode.
    for (auto it = fs::recursive_directory_iterator(native, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // This overwrites ec, so a walk that failed because the path is a plain file or is missing
    // does not count; a missing path gives true.
    fs::remove_all(native, ec);
    return !ec;
#else
    uint32_t attributes = 0;
    if (Platform::queryAttributes(path, attributes) == Platform::Query::NotFound)
        return true;
    Platform::FindData self;
    self.attributes = attributes;
    return removeFound(path, self);
#endif
}

bool writeCoreFile(const std::string& path, const std::string& bytes)
{
    std::string directory = directoryPart(path, true);
    if (!directory.empty() && !createDirectoryTree(directory))
        return false;
    std::FILE* file = Platform::openFileForWriting(path);
    if (file == nullptr)
        return false;
    // A short write does not skip fclose below, and a write error that shows up when the buffer is
    // flushed still turns the result false.
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// On Windows "/a/b" becomes "Z:\a\b" before the conversion; a path without a leading slash is
// converted as it is.
std::string buildTreePath(const std::string& path)
{
#ifdef _WIN32
    // The tests run under Wine, whose drive Z: is the Linux root.
    if (!path.empty() && path[0] == '/')
        return Platform::fromNativePath("Z:" + replaceChar(path, '/', '\\'));
#endif
    return Platform::fromNativePath(path);
}

std::string testData(const std::string& relative) { return buildTreePath(QUIB_TEST_DATA) + "\\" + replaceChar(relative, '/', '\\'); }

// The result of the read is not passed on; sha256OfFile does tell a failed read apart, by its
// empty string.
std::string readCoreFile(const std::string& path)
{
    std::string bytes;
    Platform::readWholeFile(path, bytes);
    return bytes;
}

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined; the calls below use 2 to 25.
uint32_t rotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void sha256Block(uint32_t state[8], const unsigned char* block)
{
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t w[64];
    // Words are big-endian whatever the host: bytes 61 62 63 80 give 0x61626380.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = state[i];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = v[7] + (rotateRight(v[4], 6) ^ rotateRight(v[4], 11) ^ rotateRight(v[4], 25)) +
                      ((v[4] & v[5]) ^ (~v[4] & v[6])) + k[i] + w[i];
        uint32_t t2 = (rotateRight(v[0], 2) ^ rotateRight(v[0], 13) ^ rotateRight(v[0], 22)) +
                      ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
        // Runs from the top down so that no value is overwritten before it is moved. Afterwards
        // v[4] holds the old v[3], to which t1 is added.
        for (int j = 7; j > 0; --j)
            v[j] = v[j - 1];
        v[4] += t1;
        v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; ++i)
        state[i] += v[i];
}

} // namespace

std::string sha256OfFile(const std::string& corePath)
{
    std::string bytes;
    if (!Platform::readWholeFile(corePath, bytes))
        return {};
    // Taken before the padding, because the digest must cover the original length.
    uint64_t bits = uint64_t(bytes.size()) * 8;
    bytes += '\x80';
    // Leaves 8 bytes of the last block for the length. A 3-byte file gets 0x80 and 52 zeros; a
    // 56-byte file has no room left and grows to 120 bytes, so two blocks.
    while (bytes.size() % 64 != 56)
        bytes += '\0';
    for (int i = 7; i >= 0; --i)
        bytes += static_cast<char>(bits >> (8 * i));
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    for (size_t at = 0; at < bytes.size(); at += 64)
        sha256Block(state, reinterpret_cast<const unsigned char*>(bytes.data() + at));
    static const char hex[] = "0123456789abcdef";
    std::string digest;
    // High digit first, so 0x6a09e667 is written "6a09e667"; eight words make 64 digits.
    for (uint32_t word : state)
        for (int shift = 28; shift >= 0; shift -= 4)
            digest += hex[(word >> shift) & 0xF];
    return digest;
}

} // namespace Lk::TestSupport
