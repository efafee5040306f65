#include "support/Scratch.h"

#include "Application/Path.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace Lk::TestSupport {

ScratchDir::ScratchDir()
{
    std::string parent = Platform::temporaryDirectory();
    m_core = Platform::createPrivateDirectory(parent);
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
    if (found.isLink)
        return Platform::deleteFile(path) || Platform::removeDirectory(path);
    if (found.attributes & Attr::ReadOnly)
        Platform::setAttributes(path, found.attributes & ~Attr::ReadOnly);
    if (!(found.attributes & Attr::Directory))
        return Platform::deleteFile(path);
    if (auto search = Platform::findFiles(path + "\\*")) {
        Platform::FindData inner;
        while (search->next(inner))
            removeFound(path + "\\" + inner.name, inner);
    }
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
    for (auto it = fs::recursive_directory_iterator(native, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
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
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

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

std::string readCoreFile(const std::string& path)
{
    std::string bytes;
    Platform::readWholeFile(path, bytes);
    return bytes;
}

} // namespace Lk::TestSupport
