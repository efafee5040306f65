// Format detection: the extension table, the two passes over real files
// (tar is the registered format here), empty and oversized files, the
// InstallShield stub that stops the signature pass.
#include "formats/Detection.h"

#include "archive/Error.h"
#include "archive/TestFiles.h"
#include "formats/ArchiveHandle.h"
#include "support/System.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Lk;

namespace {

using TestFiles::codeOf;

// One ustar header block (checksum filled) for a member of `size` bytes.
std::string tarHeader(const std::string& name, uint32_t size)
{
    std::string h(512, '\0');
    h.replace(0, name.size(), name);
    h.replace(100, 7, "0000644");
    char octal[16];
    std::snprintf(octal, sizeof octal, "%011o", size);
    h.replace(124, 11, octal);
    h.replace(136, 11, "14000000000");
    h[156] = '0';
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : h)
        sum += c;
    std::snprintf(octal, sizeof octal, "%06o", sum);
    h.replace(148, 7, std::string(octal, 6) + '\0');
    return h;
}

std::string tarOf(const std::string& name, const std::string& data)
{
    std::string t = tarHeader(name, static_cast<uint32_t>(data.size())) + data;
    t.resize((t.size() + 511) / 512 * 512, '\0');
    return t + std::string(1024, '\0');
}

} // namespace

TEST(Detection, ExtensionTable)
{
    const struct {
        const char* extension;
        FormatId id;
    } cases[] = {
        {"lzh", FormatId::Lzh}, {"lzs", FormatId::Lzh},      {"lha", FormatId::Lzh},     {"zip", FormatId::Zip},
        {"jar", FormatId::Zip}, {"rar", FormatId::Rar},      {"cab", FormatId::Cab},     {"gz", FormatId::Gzip},
        {"tgz", FormatId::Gzip}, {"bz2", FormatId::Bzip2},   {"tbz", FormatId::Bzip2},   {"z", FormatId::Compress},
        {"taz", FormatId::Compress}, {"tar", FormatId::Tar}, {"arj", FormatId::Arj},     {"uue", FormatId::Uuencode},
        {"xxe", FormatId::Uuencode}, {"uu", FormatId::Uuencode}, {"hqx", FormatId::BinHex}, {"mim", FormatId::Mime},
        {"", FormatId::None},   {"ta", FormatId::None},      {"exe", FormatId::None},    {"LZH", FormatId::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatFromExtension(c.extension), c.id) << c.extension;
}

// The signature pass must keep its order: a file that two probes accept goes
// to the earlier one (a tar inside a self-extractor, a zip after an LZH stub).
// A format added later takes its own rank; these keep theirs among themselves.
TEST(Detection, SignatureOrderAndExtensionsFromTheDescriptors)
{
    const SignatureStep expected[] = {
        {FormatId::Gzip, false},   {FormatId::Bzip2, false},         {FormatId::Compress, false},
        {FormatId::Szdd, false},   {FormatId::InstallShield, false}, {FormatId::Lzh, true},
        {FormatId::Zip, true},     {FormatId::Rar, true},            {FormatId::Cab, true},
        {FormatId::Tar, false},    {FormatId::Arj, true},            {FormatId::Uuencode, true},
        {FormatId::BinHex, true},  {FormatId::Mime, true},
    };
    std::vector<SignatureStep> order;
    for (const SignatureStep& step : signatureOrder())
        if (std::any_of(std::begin(expected), std::end(expected), [&](const SignatureStep& e) { return e.id == step.id; }))
            order.push_back(step);
    ASSERT_EQ(order.size(), std::size(expected));
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i].id, expected[i].id) << i;
        EXPECT_EQ(order[i].search, expected[i].search) << i;
    }
    // Each format the signature pass probes is in it once.
    for (const FormatDescriptor* format : registeredFormats())
        EXPECT_EQ(std::count_if(signatureOrder().begin(), signatureOrder().end(),
                                [&](const SignatureStep& s) { return s.id == format->id; }),
                  format->bySignature == ProbeMode::Skipped ? 0 : 1)
            << static_cast<int>(format->id);
    // Every extension a descriptor claims leads back to it: none names two formats.
    for (const FormatDescriptor* format : registeredFormats()) {
        std::string_view list = format->extensions;
        for (size_t at = 1; at < list.size();) {
            size_t end = list.find('.', at);
            ASSERT_NE(end, std::string_view::npos) << format->extensions;
            EXPECT_EQ(formatFromExtension(std::string(list.substr(at, end - at))), format->id) << list;
            at = end + 1;
        }
    }
}

TEST(Detection, FormatFromPath)
{
    const struct {
        std::string path;
        FormatId id;
    } cases[] = {
        {"C:\\x\\ARCHIVE.LZH", FormatId::Lzh}, {"archive.lzh", FormatId::Lzh}, {"a.Z", FormatId::Compress},
        {"a.taz", FormatId::Compress},          {"a.tgz", FormatId::Gzip},      {"a.TAR", FormatId::Tar},
        {"setup.exe", FormatId::None},          {"SETUP.EXE", FormatId::None},  {"noext", FormatId::None},
        {"dir.lzh\\file", FormatId::None},      {"表.tar", FormatId::Tar},      {"x.ソ", FormatId::None},
        {"d\\表", FormatId::None},              {"a.tar.", FormatId::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatFromPath(c.path), c.id) << c.path;
}

TEST(Detection, ExtensionAndSignaturePassesOverFiles)
{
    TestFiles::TempDir dir;
    const std::string tar = tarOf("a.txt", "hello");
    for (const char* name : {"a.tar", "A.TAR", "a.lzh", "setup.exe", "noext", "表.dat"}) {
        TestFiles::writeFile(dir.native(Platform::toNativePath(name)), tar);
        Detection found = detect(dir.core(name));
        EXPECT_EQ(found.formatId, FormatId::Tar) << name;
        EXPECT_NE(found.factory, nullptr) << name;
        EXPECT_EQ(found.startOffset, 0u);
    }
    TestFiles::writeFile(dir.native("text.tar"), std::string(2000, 'x'));
    EXPECT_EQ(detect(dir.core("text.tar")).formatId, FormatId::None);
    // A tar shorter than one block is no tar.
    TestFiles::writeFile(dir.native("short.tar"), tar.substr(0, 511));
    EXPECT_EQ(detect(dir.core("short.tar")).formatId, FormatId::None);
    // An all-zero first block is an empty archive.
    TestFiles::writeFile(dir.native("zero.bin"), std::string(1024, '\0'));
    EXPECT_EQ(detect(dir.core("zero.bin")).formatId, FormatId::Tar);
}

TEST(Detection, EmptyMissingAndHugeFiles)
{
    TestFiles::TempDir dir;
    TestFiles::writeFile(dir.native("empty.tar"), "");
    Detection empty = detect(dir.core("empty.tar"));
    EXPECT_EQ(empty.formatId, FormatId::None);
    EXPECT_EQ(empty.factory, nullptr);
    EXPECT_EQ(codeOf([&] { detect(dir.core("missing.tar")); }), 0x1000u);
    EXPECT_EQ(codeOf([&] { detect(dir.core()); }), 0x1000u);

    ASSERT_TRUE(Lk::TestSupport::makeLargeFile(dir.core("huge.tar"), 0x100000200LL));
    EXPECT_EQ(codeOf([&] { detect(dir.core("huge.tar")); }), 0x1002u);
}

TEST(Detection, InstallShieldStubStopsTheSignaturePass)
{
    // A tar whose first member is named "MZ..." and whose data holds the
    // stub's text: a valid tar that is also a stub.
    const std::string text = "InstallShield Self-Extracting Stub Program";
    const std::string both = tarOf("MZ-stub", std::string(3000, ' ') + text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(both.data());
    Detection stub = detectBySignature(bytes, static_cast<uint32_t>(both.size()));
    EXPECT_EQ(stub.formatId, FormatId::InstallShield);
    EXPECT_EQ(stub.factory, nullptr);
    // The extension pass runs first and knows nothing of stubs.
    EXPECT_EQ(detectByExtension(FormatId::Tar, bytes, static_cast<uint32_t>(both.size())).formatId, FormatId::Tar);

    // The text must lie within the first 128 KiB.
    const std::string late = tarOf("MZ-stub", std::string(0x20000, ' ') + text);
    EXPECT_EQ(detectBySignature(reinterpret_cast<const uint8_t*>(late.data()), static_cast<uint32_t>(late.size())).formatId,
              FormatId::Tar);

    TestFiles::TempDir dir;
    TestFiles::writeFile(dir.native("setup.exe"), both);
    ArchiveHandle handle;
    FormatId id = FormatId::None;
    EXPECT_FALSE(handle.open(dir.core("setup.exe"), id));
    EXPECT_EQ(id, FormatId::InstallShield);
    EXPECT_FALSE(handle.isOpened());
}

TEST(Detection, ExtensionPassWithoutAProbeFails)
{
    const std::string tar = tarOf("a", "b");
    const auto* bytes = reinterpret_cast<const uint8_t*>(tar.data());
    for (FormatId id : {FormatId::Mime, FormatId::None})
        EXPECT_EQ(detectByExtension(id, bytes, static_cast<uint32_t>(tar.size())).factory, nullptr);
    EXPECT_NE(findFormat(FormatId::Tar), nullptr);
    EXPECT_EQ(findFormat(FormatId::InstallShield), nullptr);
}
