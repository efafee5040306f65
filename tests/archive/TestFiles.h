// Helpers shared by the framework and tar tests: the code of a thrown error,
// UTF-8 literals as byte
// strings, a temporary directory removed at the end of a test, whole-file
// reads and writes on native paths.
#pragma once

#include "archive/Error.h"
#include "platform/Text.h"
#include "support/Scratch.h"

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

// A scratch directory (tests/support) seen through native paths: UTF-8
// with '/' on POSIX; on Windows the platform's own form, which takes '/' too.
class TempDir {
public:
    const std::string& native() const { return m_native; }
    std::string native(const std::string& relative) const { return m_native + "/" + relative; }
    // The directory as a core path (CP932, '\').
    std::string core() const { return m_scratch.core(); }
    std::string core(const std::string& relativeCore) const { return core() + "\\" + relativeCore; }

private:
    Lk::TestSupport::ScratchDir m_scratch;
    std::string m_native = Lk::Platform::toNativePath(m_scratch.core());
};

inline void writeFile(const std::string& native, const std::string& content)
{
    ASSERT_TRUE(Lk::TestSupport::writeCoreFile(Lk::Platform::fromNativePath(native), content)) << native;
}

inline std::string readFile(const std::string& native)
{
    return Lk::TestSupport::readCoreFile(Lk::Platform::fromNativePath(native));
}

} // namespace TestFiles
