// Helpers shared by the framework and tar tests: the code of a thrown error,
// UTF-8 literals as byte
// strings, a temporary directory removed at the end of a test, whole-file
// reads and writes on native paths.
#pragma once

#include "archive/Error.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace TestFiles {

// The code of the RuntimeError that f throws, 0 when it throws none.
template <typename F>
uint32_t codeOf(F&& f)
{
    try {
        f();
    } catch (const Lk::Exception::RuntimeError& e) {
        return e.code();
    }
    return 0;
}

// A u8"" literal as the byte string the platform layer sees.
inline std::string utf8(const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); }

inline std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quib-test-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (mkdtemp(buffer.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        m_native = buffer.data();
    }
    ~TempDir()
    {
        std::error_code ec;
        // Read-only directories made by a test would stop the removal.
        for (auto it = std::filesystem::recursive_directory_iterator(m_native, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_native, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& native() const { return m_native; }
    std::string native(const std::string& relative) const { return m_native + "/" + relative; }
    // The directory as a core path (CP932, '\').
    std::string core() const { return Lk::Platform::fromNativePath(m_native); }
    std::string core(const std::string& relativeCore) const { return core() + "\\" + relativeCore; }

private:
    std::string m_native;
};

inline void writeFile(const std::string& native, const std::string& content)
{
    std::ofstream out(native, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << native;
}

inline std::string readFile(const std::string& native)
{
    std::ifstream in(native, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace TestFiles
