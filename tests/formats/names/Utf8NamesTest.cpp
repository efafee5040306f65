// Member names from archives made on Linux, where every tool stores UTF-8:
// each archive is made now by the tool itself, extracted by the program, and
// every file must land under its own name, byte for byte, names CP932
// cannot hold (café, 한국어, 🎉) included.
#include "../../archive/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using TestFiles::utf8;

namespace {

// Relative UTF-8 path → contents.
using Tree = std::map<std::string, std::string>;

Tree sourceTree()
{
    return {
        {utf8(u8"café.txt"), "accented"},
        {utf8(u8"한국어.txt"), "korean"},
        {utf8(u8"🎉.txt"), "emoji"},
        {utf8(u8"naïve résumé.txt"), "latin"},
        {utf8(u8"表示ソ能.txt"), "trail bytes 0x5C in CP932"},
        {utf8(u8"ｶﾅ.txt"), "half-width"},
        {"plain.txt", "ascii"},
    };
}

// Adds a nested path longer than the 100 bytes of a tar name field (each
// component short enough for the ustar prefix split).
Tree nestedTree()
{
    Tree t = sourceTree();
    std::string longDir = utf8(u8"長い");
    for (int i = 0; i < 30; ++i)
        longDir += utf8(u8"あ");
    t[utf8(u8"日本語/") + longDir + utf8(u8"/中身.txt")] = "deep";
    t[utf8(u8"dir/sub/한.txt")] = "nested";
    return t;
}

Tree readTree(const std::string& root)
{
    Tree t;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            t[it->path().lexically_relative(root).string()] = TestFiles::readFile(it->path().string());
    return t;
}

bool have(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; }

struct Maker {
    const char* what;
    const char* tool;
    const char* archive;
    const char* command; // run in src/, "$A" is the archive's path
    bool nested;         // keeps directories (else the tree is flat)
};

const Maker kMakers[] = {
    {"Info-ZIP zip, UTF-8 locale", "zip", "a.zip", "LC_ALL=C.UTF-8 zip -qr \"$A\" .", true},
    {"Info-ZIP zip, C locale", "zip", "a.zip", "LC_ALL=C zip -qr \"$A\" .", true},
    {"7-Zip zip", "7zz", "a.zip", "7zz a -tzip \"$A\" . >/dev/null", true},
    {"bsdtar zip", "bsdtar", "a.zip", "bsdtar --format=zip -cf \"$A\" .", true},
    {"GNU tar gnu", "tar", "a.tar", "tar --format=gnu -cf \"$A\" .", true},
    {"GNU tar pax", "tar", "a.tar", "tar --format=pax -cf \"$A\" .", true},
    {"GNU tar ustar", "tar", "a.tar", "tar --format=ustar -cf \"$A\" .", true},
    {"GNU tar gnu, gzip", "tar", "a.tgz", "tar --format=gnu -czf \"$A\" .", true},
    {"bsdtar", "bsdtar", "a.tar", "bsdtar -cf \"$A\" .", true},
    {"7-Zip tar", "7zz", "a.tar", "7zz a -ttar \"$A\" . >/dev/null", true},
    {"bsdtar ustar", "bsdtar", "a.tar", "bsdtar --format=ustar -cf \"$A\" .", true},
    {"gcab", "gcab", "a.cab", "gcab -c \"$A\" *", false},
};

void PrintTo(const Maker& m, std::ostream* os) { *os << m.what; }

class Utf8Names : public ::testing::TestWithParam<Maker> {};

TEST_P(Utf8Names, LandUnderTheirOwnNames)
{
    const Maker& m = GetParam();
    if (!have(m.tool))
        GTEST_SKIP() << m.tool << " missing";
    TestFiles::TempDir dir;
    const Tree tree = m.nested ? nestedTree() : sourceTree();
    for (const auto& [name, data] : tree) {
        fs::create_directories(fs::path(dir.native("src/" + name)).parent_path());
        TestFiles::writeFile(dir.native("src/" + name), data);
    }
    const std::string archive = dir.native(m.archive);
    std::string make = std::string("cd '") + dir.native("src") + "' && A='" + archive + "' && " + m.command;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    fs::create_directories(dir.native("home/config/quib"));
    TestFiles::writeFile(dir.native("home/config/quib/settings.reg"),
                         "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Larkspire\\quib]\r\n"
                         "\"FirstRun\"=dword:00000000\r\n");
    fs::create_directory(dir.native("out"));
    std::string run = "HOME='" + dir.native("home") + "' XDG_CONFIG_HOME='" + dir.native("home/config") + "' '" +
                      QUIB_BINARY + "' -i- -sd '" + dir.native("out") + "' -c- '" + archive + "' 2>&1";
    EXPECT_EQ(std::system(run.c_str()), 0) << run;
    Tree got = readTree(dir.native("out"));
    EXPECT_TRUE(got == tree) << m.what;
    for (const auto& [name, data] : tree)
        EXPECT_TRUE(got.count(name)) << m.what << ": " << name;
}

INSTANTIATE_TEST_SUITE_P(Tools, Utf8Names, ::testing::ValuesIn(kMakers), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

} // namespace
