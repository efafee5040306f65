#include "support/Scratch.h"

#include "Application/Path.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <cstdio>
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

bool removeTree(const std::string& path)
{
    uint32_t attributes = 0;
    if (Platform::queryAttributes(path, attributes) == Platform::Query::NotFound)
        return true;
    if (attributes & Attr::ReadOnly)
        Platform::setAttributes(path, attributes & ~Attr::ReadOnly);
    if (!(attributes & Attr::Directory))
        return Platform::deleteFile(path);
    if (auto search = Platform::findFiles(path + "\\*")) {
        Platform::FindData found;
        while (search->next(found))
            removeTree(path + "\\" + found.name);
    }
    return Platform::removeDirectory(path);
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
