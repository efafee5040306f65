// Cabinet listing and extraction: real cabinets (imported and made by gcab
// at test time), sets built by cutting a folder's blocks across cabinets,
// reserve fields, a cabinet behind a program stub, and damaged headers and
// blocks.
#include "CabTestSupport.h"

#include "driver/TestSupport.h"
#include "formats/ArchiveHandle.h"
#include "formats/Detection.h"

#include <algorithm>

using namespace Lk;
using namespace CabTest;

namespace {


std::string dataPath(const std::string& name) { return Lk::TestSupport::testData("cab/" + name); }

// The size is compared with the listing for each member, since the cabinet's file table states it
// whatever the method. The crc is compared only when unsupported is false: a refused member yields
// no bytes, so its row carries 0, as in {59, 0, true}.
struct Expected {
    uint32_t size;
    uint32_t crc;       // CRC-32 of the member as cabextract writes it
    bool unsupported;   // refused with the unsupported-method message
};

// The members stand in listing order, because checkRealCabinet uses the position in this vector as
// the entry number. An inserted or reordered row would compare a member with another one's values.
struct RealCabinet {
    const char* file;
    bool mszip;
    std::vector<Expected> members;
};

// A {0, 0, false} member is an empty file, and CRC-32 of no bytes is 0. Some pairs recur in
// several rows, such as 182 with 0xb673065d, so the same content is expected from cabinets that
// store it in different ways.
const std::vector<RealCabinet> kRealCabinets = {
    {"cabarc-lzx-15.cab", false, {{182, 0xb673065d, false}, {126, 0xb94d0ac9, false}}},
    {"cabarc-lzx-21.cab", false, {{182, 0xb673065d, false}, {126, 0xb94d0ac9, false}}},
    {"test_read_format_cab_1.cab", false, {{0, 0, false}, {60, 0x0fde1daa, false}, {78, 0x82049b62, false}}},
    {"test_read_format_cab_3.cab",
     false,
     {{0, 0, false}, {33000, 0x23b8cfb6, false}, {60, 0x0fde1daa, false}, {78, 0x82049b62, false}}},
    {"test_read_format_cab_filename_cp932.cab", false, {{5, 0x426f9ddc, false}, {5, 0xf7d18982, false}}},
    {"test_read_format_cab_lzx_e8.cab", false, {{30, 0xa51eaa9b, false}}},
    {"none.cab", false, {{40000, 0x45477c20, false}, {3000, 0xd4c539cc, false}, {12000, 0x77aa3166, false}}},
    {"reserve_-F-.cab", false, {{5, 0xf783d7be, false}, {5, 0x3bb935c6, false}}},
    {"reserve_HFD.cab", false, {{5, 0xf783d7be, false}, {5, 0x3bb935c6, false}}},
    {"mszip_lzx_qtm.cab", true, {{57, 0x23ae717c, false}, {187, 0x1b19678c, false}, {59, 0, true}}},
    {"cabarc-mszip.cab", true, {{182, 0xb673065d, false}, {126, 0xb94d0ac9, false}}},
    {"test_read_format_cab_2.cab",
     true,
     {{0, 0, false}, {33000, 0x23b8cfb6, false}, {60, 0x0fde1daa, false}, {78, 0x82049b62, false}}},
    {"cp932-names.cab", true, {{19987, 0xfcb1bfde, false}, {10000, 0x3fe4214a, false}, {15000, 0xc7b36a96, false}}},
    {"utf8-names.cab", true, {{7000, 0x2bc179a6, false}, {3000, 0xd4c539cc, false}}},
};

// One opened cabinet serves all its members in order, so the state the extractor keeps between
// members is exercised too, including after a refused member. The entry count is asserted first
// because the loop indexes the volume's entries by the table's positions; a failed assertion
// leaves this function, not the loop over the cabinets.
void checkRealCabinet(const RealCabinet& cab)
{
    SCOPED_TRACE(cab.file);
    auto opened = openCab(dataPath(cab.file));
    const ArchiveVolume& volume = opened->archive->volumes[0];
    ASSERT_EQ(volume.entries.size(), cab.members.size());
    for (uint32_t e = 0; e < cab.members.size(); ++e) {
        const Expected& want = cab.members[e];
        EXPECT_EQ(volume.entries[e].originalSize, want.size);
        // The listed size has already been checked here. The member is expected to fail with the
        // unsupported-method message, and the continue skips the byte checks, which would have
        // nothing to compare.
        if (want.unsupported) {
            EXPECT_EQ(errorOf([&] { extractBytes(*opened, 0, e); }), text(Msg::UnsupportedMethod));
            continue;
        }
        std::vector<uint8_t> bytes = extractBytes(*opened, 0, e);
        EXPECT_EQ(bytes.size(), want.size) << "member " << e;
        EXPECT_EQ(crc32(bytes), want.crc) << "member " << e;
    }
}

} // namespace

// Whole groups of four bytes are XORed in as little-endian words, and the one to three bytes left
// over form one value with the first byte highest. For n = 7 that is 0x04030201 from bytes 1 to 4,
// then 0x050607 from bytes 5 to 7.
TEST(CabChecksum, WordsThenTheRemainingBytesHighFirst)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7};
    struct Case {
        // The seed is XORed into the result, so n = 0 returns it unchanged. With n = 5 and seed
        // 0xFF the sum is 0x04030201 ^ 0x05 ^ 0xFF = 0x040302FB. A nonzero seed matters because it
        // lets a sum over one range continue over another.
        uint32_t n, seed, want;
    } cases[] = {
        {0, 0x12345678, 0x12345678}, {1, 0, 0x01},       {2, 0, 0x0102},
        {3, 0, 0x010203},            {4, 0, 0x04030201}, {7, 0, 0x04030201 ^ 0x050607},
        {5, 0xFF, 0x04030201 ^ 0x05 ^ 0xFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Cab::checksum(bytes, c.n, c.seed), c.want) << c.n;
    // Long runs go wide: every length and start against the word-by-word sum.
    std::vector<uint8_t> data(200);
    // The multiplier 37 is odd, so the 200 values are all different modulo 256 and no two
    // positions hold the same byte.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    // Starts 1 and 3 put the words at unaligned addresses, and the lengths run from 0 up to what
    // is left after the start, which covers each possible remainder behind a long run.
    for (uint32_t start : {0u, 1u, 3u})
        for (uint32_t n = 0; n + start <= data.size(); ++n) {
            const uint8_t* p = data.data() + start;
            uint32_t want = 0x5A5A0F0F;
            uint32_t i = 0;
            // The highest byte is widened to uint32_t before the shift: a uint8_t promotes to int,
            // and a value of 128 or more shifted by 24 does not fit a signed 32-bit int.
            for (; i + 4 <= n; i += 4)
                want ^= p[i] | p[i + 1] << 8 | p[i + 2] << 16 | uint32_t(p[i + 3]) << 24;
            // The shift falls as i rises: for n = 7 the bytes at 4, 5 and 6 are shifted by 16, 8
            // and 0. With n a multiple of four the loop does not run.
            for (; i < n; ++i)
                want ^= uint32_t(p[i]) << (8 * (n - 1 - i));
            ASSERT_EQ(Cab::checksum(p, n, 0x5A5A0F0F), want) << start << " " << n;
        }
}

// The third argument of probe chooses between looking at offset 0 alone (false) and searching
// further into the buffer (true). The cases go through the header's own conditions first, then the
// edges of the search window.
TEST(CabProbe, HeaderRuleAndSearchWindow)
{
    CabinetOut cab;
    cab.folders.push_back({0, storedBlocks(std::vector<uint8_t>(100, 'x'))});
    cab.files.push_back({"a.txt", 100, 0, 0});
    std::vector<uint8_t> plain = writeCabinet(cab);
    ProbeResult r;
    EXPECT_TRUE(Cab::probe(plain.data(), static_cast<uint32_t>(plain.size()), false, r));
    EXPECT_EQ(r.startOffset, 0u);
    // 23 bytes are fewer than the fixed part of a cabinet header, so probe must refuse them before
    // it reads fields beyond the buffer.
    EXPECT_FALSE(Cab::probe(plain.data(), 23, false, r));
    EXPECT_FALSE(Cab::probe(plain.data(), static_cast<uint32_t>(plain.size()) - 1, false, r)) << "cbCabinet too big";
    // Offsets 4, 12 and 20 are the three reserved fields of CFHEADER, which have to be zero. The
    // search is switched on here, so a pass also means that nothing later in the buffer is taken
    // for a cabinet.
    for (size_t field : {4u, 12u, 20u}) {
        std::vector<uint8_t> bad = plain;
        bad[field] = 1;
        EXPECT_FALSE(Cab::probe(bad.data(), static_cast<uint32_t>(bad.size()), true, r)) << field;
    }

    // Behind a stub that holds a false "MSCF" first; found only within 0x40000 bytes.
    for (uint32_t stub : {1000u, 0x40000u - 4, 0x40000u - 3}) {
        std::vector<uint8_t> file(stub, 'Z');
        // The false signature at offset 10 is followed by a nonzero reserved byte, so the header
        // rule rejects it and the search has to go on to the real one. Five bytes are copied,
        // without the literal's terminating NUL.
        std::memcpy(file.data() + 10, "MSCF\1", 5);
        file.insert(file.end(), plain.begin(), plain.end());
        bool found = Cab::probe(file.data(), static_cast<uint32_t>(file.size()), true, r);
        // The whole four-byte signature has to lie inside the window. With a stub of 0x3FFFC bytes
        // it ends exactly at 0x40000 and is found; one byte more and its last byte falls outside.
        EXPECT_EQ(found, stub <= 0x40000u - 4) << stub;
        if (found) {
            EXPECT_EQ(r.startOffset, stub);
        }
        // Without the search the same file is refused, because offset 0 holds the stub's 'Z'
        // bytes.
        EXPECT_FALSE(Cab::probe(file.data(), static_cast<uint32_t>(file.size()), false, r));
    }
}

TEST(CabRealCabinets, StoredLzxAndMsZipMembersMatchTheirChecksums)
{
    for (const RealCabinet& cab : kRealCabinets)
        checkRealCabinet(cab);
}

TEST(CabRealCabinets, ListingFields)
{
    auto opened = openCab(dataPath("mszip_lzx_qtm.cab"));
    const ArchiveVolume& volume = opened->archive->volumes[0];
    ASSERT_EQ(volume.entries.size(), 3u);
    // The low four bits of method hold the cabinet's compression type: 1 is MSZIP, 3 is LZX and 2
    // is Quantum. Each entry takes its value from the folder it lies in, which is why three
    // entries of one cabinet can differ.
    EXPECT_EQ(volume.entries[0].method & 0xF, 1u);
    EXPECT_EQ(volume.entries[1].method & 0xF, 3u);
    EXPECT_EQ(volume.entries[2].method & 0xF, 2u);
    EXPECT_EQ(volume.entries[2].auxValue, 2u);
    EXPECT_EQ(volume.entries[0].validFields, 0x2E1Du);
    EXPECT_EQ(volume.entries[0].name, "mszip.txt");
    EXPECT_NE(volume.entries[0].lastWriteTime, 0u);
    EXPECT_EQ(opened->archive->totalEntryCount, 3u);
    // The total is 303 bytes and includes the 59 of the Quantum member: a member whose extraction
    // is refused still counts in the listing.
    EXPECT_EQ(opened->archive->totalOriginalSize, 57u + 187u + 59u);
    EXPECT_TRUE(opened->archive->isLastVolume());

    auto cp932 = openCab(dataPath("test_read_format_cab_filename_cp932.cab"));
    // In code page 932 the character 表 is 0x95 0x5C, and 0x5C alone is the backslash. Splitting
    // the stored name byte by byte would cut this character in two, so the name has to be handled
    // by whole characters.
    EXPECT_EQ(cp932->archive->volumes[0].entries[0].name, "表だよ\\漢字.txt");

    // Stored with '/' between the directories; 0x5C trail bytes stay as they are.
    auto slashes = openCab(dataPath("cp932-names.cab"));
    EXPECT_EQ(slashes->archive->volumes[0].entries[1].name, "ソフト\\能力.txt");
    EXPECT_EQ(slashes->archive->volumes[0].entries[2].name, "十字\\構成表.dat");
}

// The imported two-cabinet set: the member continues into p2.
TEST(CabRealCabinets, ImportedSetSpansTwoCabinets)
{
    auto opened = openCab(dataPath("test_read_format_cab_multi.p1.cab"));
    ASSERT_EQ(opened->archive->volumes.size(), 2u);
    const ArchiveEntry& first = opened->archive->volumes[0].entries[0];
    EXPECT_EQ(first.flags & EntryFlag::ContinuesInNext, EntryFlag::ContinuesInNext);
    EXPECT_EQ(opened->archive->volumes[1].entries[0].flags & EntryFlag::ContinuedFromPrevious,
              EntryFlag::ContinuedFromPrevious);
    // The second volume does have an entry for the member, but entryCount leaves out one continued
    // from an earlier cabinet. Code that walks a volume must therefore use entries.size() and not
    // entryCount.
    EXPECT_EQ(opened->archive->volumes[1].entryCount, 0u);
    std::vector<uint8_t> bytes = extractBytes(*opened, 0, 0);
    EXPECT_EQ(bytes.size(), 512u);
    EXPECT_EQ(crc32(bytes), 0x83e5c6ffu);
    // Moving on to the second cabinet during the extraction is reported once, with the path of the
    // cabinet that was reached.
    ASSERT_EQ(opened->announced.size(), 1u);
    EXPECT_EQ(opened->announced[0], dataPath("test_read_format_cab_multi.p2.cab"));
}

// Detection has to give both the format and the offset where the cabinet begins, since the offsets
// in the cabinet's header count from there and not from the start of the program file.
TEST(CabDetection, CabinetBehindAProgramStubAndInstallShieldStubs)
{
    // The imported self-extractor: a 20000-byte stub.
    Detection sfx = detect(dataPath("sfx-cab.exe"));
    EXPECT_EQ(sfx.formatId, FormatId::Cab);
    EXPECT_EQ(sfx.startOffset, 20000u);

    TempDir dir;
    std::vector<uint8_t> payload = sampleData(70000, 5);
    CabinetOut cab;
    cab.folders.push_back({0, storedBlocks(payload)});
    cab.files.push_back({"inside.bin", static_cast<uint32_t>(payload.size()), 0, 0});
    // The odd length puts the cabinet at offset 30001, so nothing may depend on an aligned start.
    // Zeros after the two letters keep the stub free of any other signature.
    std::vector<uint8_t> stub(30001, 0);
    stub[0] = 'M';
    stub[1] = 'Z';
    std::vector<uint8_t> file = stub;
    std::vector<uint8_t> cabinet = writeCabinet(cab);
    file.insert(file.end(), cabinet.begin(), cabinet.end());
    writeFile(dir / "setup.exe", file);
    writeFile(dir / "setup.cab", file); // the extension pass looks at offset 0 only, then the signature pass searches

    for (const char* name : {"setup.exe", "setup.cab"}) {
        ArchiveHandle handle;
        Lk::FormatId id = Lk::FormatId::None;
        ASSERT_TRUE(handle.open(dir.core(name), id)) << name;
        EXPECT_EQ(id, FormatId::Cab);
        ASSERT_TRUE(handle.prepareExtractor());
        handle.extract(0, 0, dir.core("out.bin"));
        EXPECT_EQ(readFile(dir / "out.bin"), payload) << name;
    }

    const char kText[] = "InstallShield Self-Extracting Stub Program";
    // The text goes into the zero bytes of the stub, and sizeof minus 1 leaves out its NUL. The
    // complete cabinet still follows at 30001, so the InstallShield text has to win over a cabinet
    // that would otherwise be detected.
    std::memcpy(file.data() + 5000, kText, sizeof kText - 1);
    writeFile(dir / "installer.exe", file);
    Detection shield = detect(dir.core("installer.exe"));
    EXPECT_EQ(shield.formatId, FormatId::InstallShield);
    // The format is recognised but comes without a factory, so a caller must test factory before
    // it tries to open such a file.
    EXPECT_EQ(shield.factory, nullptr);
}

// ---- cabinets made by gcab ----------------------------------------------------

namespace {

// The skip returns from this helper alone, which ends the test because each caller does nothing
// else. Without zip the -z option is left out of the gcab command and the folder is expected to
// hold stored blocks; the checks are the same in both cases.
void checkGcabCabinet(bool zip)
{
    if (!Lk::TestSupport::canRunShell())
        GTEST_SKIP() << "gcab, which makes the cabinet, cannot run here";
    TempDir dir;
    std::filesystem::create_directory(dir / "in");
    // The order in this vector is the order on the command line and so the entry order: big.bin is
    // 0, small0.txt to small149.txt are 1 to 150, empty.txt is 151 and tail.bin is 152. The
    // numbers used below rely on it.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    files.push_back({"big.bin", sampleData(5 * 1024 * 1024 + 12345, 1)});
    // The fixed seed makes the sizes the same on each run. They lie between 0 and 8999 bytes, so
    // many members share one 32768-byte block.
    std::mt19937 rng(7);
    for (int i = 0; i < 150; ++i)
        files.push_back({"small" + std::to_string(i) + ".txt", sampleData(rng() % 9000, 100 + i)});
    files.push_back({"empty.txt", {}});
    files.push_back({"tail.bin", sampleData(3 * 1024 * 1024, 2)});
    // The command changes into the input directory so that the members get bare names, which are
    // compared with the vector later. The cabinet is written one level up, outside the files being
    // packed.
    std::string command = "cd '" + (dir / "in").string() + "' && gcab -c -n " + (zip ? "-z " : "") + "../set.cab";
    for (auto& [name, data] : files) {
        writeFile(dir / "in" / name, data);
        command += " " + name;
    }
    ASSERT_TRUE(run(command)) << "gcab failed (scripts/setup.sh installs it)";

    auto opened = openCab(dir.core("set.cab"));
    const ArchiveVolume& volume = opened->archive->volumes[0];
    ASSERT_EQ(volume.entries.size(), files.size());
    EXPECT_EQ(opened->archive->cabinets()[0].folders.size(), 1u) << "one folder, many members";
    // The two large files alone make 8400953 bytes, which at 32768 bytes a block need 257 blocks,
    // so the limit of 250 holds whatever the sizes of the small files.
    EXPECT_GT(opened->archive->cabinets()[0].folders[0].cCFData, 250u);
    // In order: one forward pass over the folder.
    for (uint32_t e = 0; e < files.size(); ++e) {
        // Assertions are used so that the first wrong member ends the check; the ones after it
        // depend on the same decoding state and would fail too.
        ASSERT_EQ(volume.entries[e].name, files[e].first);
        ASSERT_EQ(extractBytes(*opened, 0, e), files[e].second) << files[e].first;
    }
    // Out of order: restarts.
    for (uint32_t e : {5u, 0u, 151u, 3u})
        ASSERT_EQ(extractBytes(*opened, 0, e), files[e].second) << files[e].first;
}

} // namespace

TEST(CabGcab, StoredFolderWithManyMembersAndMultiMegabyteOnes) { checkGcabCabinet(false); }

TEST(CabGcab, MsZipFolderWithManyMembersAndMultiMegabyteOnes) { checkGcabCabinet(true); }

// MSZIP blocks whose matches reach into the previous block, made with
// zlib's preset dictionary; a second folder's first block reaches before
// its start, where the history cleared at the folder start holds zeros.
TEST(CabMsZip, HistoryCarriesAcrossBlocksAndRestartsWithEachFolder)
{
    if (!Lk::TestSupport::canRunShell())
        GTEST_SKIP() << "python3 with zlib, which makes the blocks, cannot run here";
    TempDir dir;
    // At 32768 bytes a block, a makes five blocks, the last of 18928 bytes, and b makes two, of
    // 32768 and 7232 bytes.
    std::vector<uint8_t> a = sampleData(150000, 31), b = sampleData(40000, 32);
    writeFile(dir / "a.bin", a);
    writeFile(dir / "b.bin", b);
    // Each chunk becomes one raw deflate stream with up to 32768 preceding bytes as its
    // dictionary. For b that history starts as the end of a, which a decoder will not have at a
    // new folder, so expected_b is computed with 32768 zeros in its place. The blocks file holds,
    // for each folder, a little-endian block count and then for each block its size with the two
    // CK bytes, its uncompressed size and its data. The needing file counts the blocks of a that
    // do not decode without a dictionary.
    const char* script = R"(
import sys, zlib, struct
d = sys.argv[1]
a = open(d + '/a.bin', 'rb').read(); b = open(d + '/b.bin', 'rb').read()
def blocks(data, history):
    out, needing = [], 0
    for i in range(0, len(data), 32768):
        chunk = data[i:i + 32768]
        c = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_DEFAULT_STRATEGY, history[-32768:]) if history else zlib.compressobj(9, zlib.DEFLATED, -15)
        z = c.compress(chunk) + c.flush()
        try:
            needing += zlib.decompressobj(-15).decompress(z) != chunk
        except zlib.error:
            needing += 1
        out.append((z, len(chunk)))
        history = (history + chunk)[-32768:]
    return out, needing
ablocks, needing = blocks(a, b'')
bblocks, _ = blocks(b, a[-32768:])
zero = zlib.decompressobj(-15, zdict=bytes(32768))
expected_b = b''
history = bytes(32768)
for z, n in bblocks:
    o = zlib.decompressobj(-15, zdict=history).decompress(z)
    expected_b += o
    history = (history + o)[-32768:]
with open(d + '/blocks', 'wb') as f:
    for name, bl in (('a', ablocks), ('b', bblocks)):
        f.write(struct.pack('<I', len(bl)))
        for z, n in bl:
            f.write(struct.pack('<II', len(z) + 2, n) + b'CK' + z)
open(d + '/expected_b.bin', 'wb').write(expected_b)
open(d + '/needing', 'w').write(str(needing))
)";
    writeFile(dir / "make.py", std::vector<uint8_t>(script, script + std::strlen(script)));
    ASSERT_TRUE(run("python3 '" + (dir / "make.py").string() + "' '" + dir.path().string() + "'"));
    // One character is enough: a has five blocks and the first is made without a dictionary, so
    // the count lies between 0 and 4.
    EXPECT_GT(std::stoi(std::string(reinterpret_cast<const char*>(readFile(dir / "needing").data()), 1)), 0)
        << "some blocks must need the previous block";

    std::vector<uint8_t> raw = readFile(dir / "blocks");
    size_t at = 0;
    // Reads a little-endian 32-bit value at the shared position and moves the position past it, so
    // the calls must come in the order in which the script wrote the fields.
    auto u32 = [&] {
        uint32_t v = raw[at] | raw[at + 1] << 8 | raw[at + 2] << 16 | uint32_t(raw[at + 3]) << 24;
        at += 4;
        return v;
    };
    CabinetOut cab;
    for (int f = 0; f < 2; ++f) {
        FolderOut folder{1, {}};
        for (uint32_t n = u32(); n != 0; --n) {
            // Two separate declarators are evaluated from left to right, so the stored size is
            // read before the uncompressed size. Passing both calls as arguments of one function
            // would not fix that order.
            uint32_t size = u32(), cbUncomp = u32();
            folder.blocks.push_back({std::vector<uint8_t>(raw.begin() + at, raw.begin() + at + size),
                                     static_cast<uint16_t>(cbUncomp), true});
            at += size;
        }
        cab.folders.push_back(folder);
    }
    // The fields are name, size, offset in the folder and folder number. The second member starts
    // at 100000, which is 1696 bytes into the fourth block (3 * 32768 = 98304), so a1 and a2 share
    // a block and the rest of it must survive between the two extractions.
    cab.files = {{"a1", 100000, 0, 0}, {"a2", 50000, 100000, 0}, {"b", 40000, 0, 1}};
    writeFile(dir / "mszip.cab", writeCabinet(cab));
    std::vector<uint8_t> expectedB = readFile(dir / "expected_b.bin");
    ASSERT_EQ(expectedB.size(), b.size());
    // A match that reaches before the folder copies zeros instead of bytes of a. This changes the
    // content but not the length, so the sizes agree while the bytes have to differ; equal bytes
    // would mean that the case is not exercised.
    EXPECT_NE(expectedB, b) << "the second folder's first block must reach before its start";

    auto opened = openCab(dir.core("mszip.cab"));
    std::vector<uint8_t> a1(a.begin(), a.begin() + 100000), a2(a.begin() + 100000, a.end());
    EXPECT_EQ(extractBytes(*opened, 0, 0), a1);
    EXPECT_EQ(extractBytes(*opened, 0, 1), a2);
    EXPECT_EQ(extractBytes(*opened, 0, 2), expectedB) << "a new folder starts with a cleared history";
    EXPECT_EQ(extractBytes(*opened, 0, 1), a2) << "restart";
    EXPECT_EQ(extractBytes(*opened, 0, 0), a1);
}

// ---- the block state between members ---------------------------------------------

TEST(CabExtractor, MembersInOrderAreOnePassAndEarlierOnesRestartTheFolder)
{
    TempDir dir;
    // The first member fills block 0 exactly. The second covers offsets 32768 to 72768, and the
    // third starts at 72768, in the third block, so it can be reached without block 0 once the
    // first has been read.
    std::vector<uint8_t> a = sampleData(32768, 1), b = sampleData(40000, 2), c = sampleData(1000, 3);
    std::vector<uint8_t> all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    CabinetOut cab;
    cab.folders.push_back({0, storedBlocks(all)});
    cab.files = {{"a", 32768, 0, 0}, {"b", 40000, 32768, 0}, {"c", 1000, 72768, 0}};
    std::vector<uint8_t> bytes = writeCabinet(cab);
    writeFile(dir / "x.cab", bytes);
    auto opened = openCab(dir.core("x.cab"));
    // The flag marks a member that starts at a nonzero offset in its folder, here 32768: what
    // comes before it has to be decoded or skipped first.
    EXPECT_EQ(opened->archive->volumes[0].entries[1].flags, EntryFlag::ContinuedMember);

    // Read the cabinet from memory we can damage between members.
    std::vector<uint8_t> image = bytes;
    // The stream reads from image itself, so the edits below reach later reads. The vector must
    // not be resized while the archive holds this stream, because that could move its storage.
    opened->archive->volumes[0].stream = std::make_unique<MemoryInputStream>(image.data(), image.size());
    // Each block starts with an eight-byte header of checksum, cbData and cbUncomp, as this
    // cabinet has no reserve area. Adding 8 gives the first data byte, which the checksum covers.
    const uint32_t firstBlockData = opened->archive->cabinets()[0].folders[0].coffCabStart + 8;

    EXPECT_EQ(extractBytes(*opened, 0, 0), a);
    image[firstBlockData] ^= 0xFF; // the first block no longer passes its checksum
    EXPECT_EQ(extractBytes(*opened, 0, 2), c) << "c follows a without going back to the first block";
    // The member starts at 32768, behind the point that the extraction of c has reached, so the
    // extractor begins again at block 0 and meets the damaged byte.
    EXPECT_EQ(errorOf([&] { extractBytes(*opened, 0, 1); }), text(Msg::DataBroken)) << "b lies before: restart";
    // The same XOR a second time restores the byte.
    image[firstBlockData] ^= 0xFF;
    EXPECT_EQ(extractBytes(*opened, 0, 1), b) << "a failed member leaves the next one a clean restart";
    EXPECT_EQ(extractBytes(*opened, 0, 0), a);
}

// ---- sets --------------------------------------------------------------------------

namespace {

// The two vectors run in parallel, so names needs an entry for each cabinet. A test calls this
// again in the same directory to replace a set it has changed.
void writeSet(const TempDir& dir, const std::vector<CabinetOut>& cabs, const std::vector<std::string>& names)
{
    for (size_t i = 0; i < cabs.size(); ++i)
        writeFile(dir / names[i], writeCabinet(cabs[i]));
}

std::vector<Member> setMembers()
{
    // Joined into one folder the members lie at 0, 20000, 170000 and 175000, and the folder ends
    // at 225000. With 32768-byte blocks that is seven blocks, and spans.bin runs from the first
    // into the sixth, so cuts at the third and later blocks fall inside it.
    return {{"head.txt", sampleData(20000, 11)},
            {"spans.bin", sampleData(150000, 12)},
            {"middle.txt", sampleData(5000, 13)},
            {"last.bin", sampleData(50000, 14)}};
}

// The result is the uncompressed content of a single folder, so a member's offset in it is the sum
// of the sizes before it.
std::vector<uint8_t> joined(const std::vector<Member>& members)
{
    std::vector<uint8_t> all;
    for (const Member& m : members)
        all.insert(all.end(), m.data.begin(), m.data.end());
    return all;
}

} // namespace

TEST(CabSets, StoredMemberSpanningTwoCabinetsWithTheHeaderStringsAndIndices)
{
    for (uint32_t piece : {0u, 1000u}) { // cut between blocks, or inside one (cbUncomp 0)
        SCOPED_TRACE(piece);
        TempDir dir;
        std::vector<Member> members = setMembers();
        std::vector<std::string> names = {"set1.cab", "set2.cab"};
        auto cabs = buildSet(members, 0, storedBlocks(joined(members)), {{2, piece}}, names);
        writeSet(dir, cabs, names);

        auto opened = openCab(dir.core("set1.cab"));
        const Archive& archive = *opened->archive;
        ASSERT_EQ(archive.volumes.size(), 2u);
        const Cab::Cabinet& first = opened->archive->cabinets()[0];
        EXPECT_EQ(first.flags, Cab::HeaderFlag::NextCabinet);
        EXPECT_EQ(first.szCabinetNext, "set2.cab");
        EXPECT_EQ(first.szDiskNext, "disk2");
        EXPECT_EQ(opened->archive->cabinets()[1].szCabinetPrev, "set1.cab");
        EXPECT_EQ(archive.volumes[0].nextVolumeName, "set2.cab");
        const auto& e0 = archive.volumes[0].entries;
        ASSERT_EQ(e0.size(), 2u);
        // This member has both flags: it starts at offset 20000 of its folder and its end lies in
        // the second cabinet.
        EXPECT_EQ(e0[1].flags, EntryFlag::ContinuesInNext | EntryFlag::ContinuedMember);
        EXPECT_EQ(archive.volumes[1].entries[0].flags,
                  EntryFlag::ContinuedFromPrevious | EntryFlag::ContinuedMember);
        // The second volume has three entries, of which the first is the continued one. Entries 1
        // and 2 are therefore the members that begin there, and the set's total is 2 + 2 = 4.
        EXPECT_EQ(archive.volumes[1].entryCount, 2u) << "the continued member is not counted";
        EXPECT_EQ(archive.totalEntryCount, 4u);

        EXPECT_EQ(extractBytes(*opened, 0, 0), members[0].data);
        // Cleared so that the count below covers the extraction of the spanning member alone.
        opened->announced.clear();
        EXPECT_EQ(extractBytes(*opened, 0, 1), members[1].data);
        ASSERT_EQ(opened->announced.size(), 1u);
        EXPECT_EQ(opened->announced[0], dir.core("set2.cab"));
        // The members of the second cabinet continue its folder.
        EXPECT_EQ(extractBytes(*opened, 1, 1), members[2].data);
        EXPECT_EQ(extractBytes(*opened, 1, 2), members[3].data);
        if (piece != 0 && Lk::TestSupport::canRunShell()) { // cabextract joins sets whose cut divides a block
            EXPECT_TRUE(run("cabextract -q -d '" + (dir / "cx").string() + "' '" + (dir / "set1.cab").string() + "'"));
            EXPECT_TRUE(readFile(dir / "cx" / "spans.bin") == members[1].data) << "cabextract";
        }
    }
}

TEST(CabSets, LzxMemberSpanningThreeCabinetsIsReadToTheThird)
{
    std::vector<Member> members = {{"a.txt", sampleData(10000, 21)},
                                   {"long.bin", sampleData(400000, 22)},
                                   {"z.txt", sampleData(30000, 23)}};
    LzxTest::LzxOptions options;
    // A window of 17 bits is 131072 bytes, so the 440000 bytes of this folder pass its end several
    // times. The LZX block size of 40001 is no multiple of 32768, which puts block boundaries
    // inside the cabinet's data blocks, and its odd value makes an uncompressed LZX block need a
    // padding byte.
    options.windowBits = 17;
    options.e8 = true;
    options.blockSize = 40001;
    options.kinds = {LzxTest::BlockKind::Verbatim, LzxTest::BlockKind::Uncompressed, LzxTest::BlockKind::Aligned};
    std::vector<Block> blocks = lzxBlocks(joined(members), options);
    // long.bin covers blocks 0..12; p2 holds blocks 2..6 only, so it goes on
    // into p3, where it ends. With a fourth cabinet z.txt goes on into it.
    for (bool fourth : {false, true}) {
        SCOPED_TRACE(fourth);
        TempDir dir;
        std::vector<std::string> names = {"p1.cab", "p2.cab", "p3.cab"};
        // There is one cut fewer than there are cabinets, so a name and a cut must be added
        // together. The third cut lies in block 13, which begins at 425984, inside z.txt (410000
        // to 440000).
        std::vector<Cut> cuts = {{2, 100}, {6, 9}};
        if (fourth) {
            names.push_back("p4.cab");
            cuts.push_back({13, 7});
        }
        auto cabs = buildSet(members, lzxType(17), blocks, cuts, names);
        writeSet(dir, cabs, names);
        ASSERT_EQ(cabs[1].files.size(), 1u);
        // The middle cabinet holds neither end of the member, so its one file entry says that it
        // is continued on both sides. The third cabinet's entry is continued from before only,
        // because the member ends there.
        EXPECT_EQ(cabs[1].files[0].iFolder, Cab::FolderIndex::ContinuedPrevAndNext);
        EXPECT_EQ(cabs[2].files[0].iFolder, Cab::FolderIndex::ContinuedFromPrev);

        auto opened = openCab(dir.core("p1.cab"));
        ASSERT_EQ(opened->archive->volumes.size(), names.size()) << "the set is read to its last cabinet";
        EXPECT_EQ(opened->archive->volumes[1].entries[0].flags & 0x06u, 0x06u);
        EXPECT_EQ(extractBytes(*opened, 0, 0), members[0].data);
        EXPECT_EQ(extractBytes(*opened, 0, 1), members[1].data);
        // The list has not been cleared since opening, so it covers both extractions: each
        // following cabinet is announced once, in the order in which the data needs it.
        EXPECT_EQ(opened->announced, (std::vector<std::string>{dir.core("p2.cab"), dir.core("p3.cab")}));
        EXPECT_EQ(extractBytes(*opened, 2, 1), members[2].data) << "z.txt, into p4 when there is one";
        if (fourth || !Lk::TestSupport::canRunShell())
            continue; // cabextract does not merge this writer's fourth cabinet, and is a Linux tool
        // cabextract reads the same set (it merges the cabinets itself).
        EXPECT_TRUE(run("cabextract -q -d '" + (dir / "cx").string() + "' '" + (dir / "p1.cab").string() + "'"));
        EXPECT_TRUE(readFile(dir / "cx" / "a.txt") == members[0].data) << "cabextract";
        EXPECT_TRUE(readFile(dir / "cx" / "long.bin") == members[1].data) << "cabextract";
    }
}

// Every cabinet that names a next one is followed, also past a cabinet that
// begins with a member's last part; a set naming a cabinet already read ends.
TEST(CabSets, SetIsReadToItsLastCabinet)
{
    TempDir dir;
    std::vector<Member> members = setMembers();
    std::vector<std::string> names = {"s1.cab", "s2.cab", "s3.cab"};
    auto cabs = buildSet(members, 0, storedBlocks(joined(members)), {{2, 0}, {5, 0}}, names);
    // The spanning member ends in this cabinet, so its file entry gives no reason to look further.
    // Whether another cabinet follows has to come from the header that names it.
    EXPECT_EQ(cabs[1].files[0].iFolder, Cab::FolderIndex::ContinuedFromPrev);
    writeSet(dir, cabs, names);
    auto opened = openCab(dir.core("s1.cab"));
    ASSERT_EQ(opened->archive->volumes.size(), 3u);
    EXPECT_TRUE(opened->archive->isLastVolume());
    // Each member from the cabinet it begins in, as the driver walks them.
    std::vector<std::vector<uint8_t>> got;
    // Entries continued from an earlier cabinet are passed over; otherwise spans.bin would be
    // extracted a second time. What remains comes in the order of the members, so the results can
    // be compared by position.
    for (uint32_t v = 0; v < 3; ++v)
        for (uint32_t e = 0; e < opened->archive->volumes[v].entries.size(); ++e)
            if (!(opened->archive->volumes[v].entries[e].flags & EntryFlag::ContinuedFromPrevious))
                got.push_back(extractBytes(*opened, v, e));
    ASSERT_EQ(got.size(), members.size());
    for (size_t i = 0; i < members.size(); ++i)
        EXPECT_TRUE(got[i] == members[i].data) << members[i].name;

    cabs[2].hasNext = true; // s3 names s1 again
    // The name differs in letter case from the file already read. The repeat has to be recognised
    // all the same, or following the names would go round the set without end.
    cabs[2].nextCabinet = "S1.CAB";
    cabs[2].nextDisk = "disk1";
    writeSet(dir, cabs, names);
    EXPECT_EQ(openCab(dir.core("s1.cab"))->archive->volumes.size(), 3u);
}

TEST(CabSets, MissingNextCabinetAndSetOpenedInTheMiddle)
{
    TempDir dir;
    std::vector<Member> members = setMembers();
    std::vector<std::string> names = {"m1.cab", "m2.cab"};
    auto cabs = buildSet(members, 0, storedBlocks(joined(members)), {{2, 500}}, names);
    writeSet(dir, cabs, names);

    // Opened at the second cabinet: every member is continued or starts inside its folder.
    auto middle = openCab(dir.core("m2.cab"));
    // One of the two flags is enough to show that the start of an entry's folder data, or of the
    // member itself, comes earlier than this entry.
    for (const ArchiveEntry& entry : middle->archive->volumes[0].entries)
        EXPECT_NE(entry.flags & (EntryFlag::ContinuedFromPrevious | EntryFlag::ContinuedMember), 0u) << entry.name;

    // Their folder begins in m1, which was not read: refused, never written from the wrong offset.
    for (uint32_t e = 0; e < middle->archive->volumes[0].entries.size(); ++e)
        EXPECT_EQ(errorOf([&] { extractBytes(*middle, 0, e); }),
                  "マルチボリュームアーカイブの中間ボリュームからは解凍できません");

    middle.reset(); // closes m2.cab: Windows removes no file that is still open
    std::filesystem::remove(dir / "m2.cab");
    // The last argument keeps openCab from following the set, so that the failure comes from the
    // explicit call to openNextVolume below and not from the opening.
    auto opened = openCab(dir.core("m1.cab"), 0, false);
    try {
        opened->archive->openNextVolume();
        ADD_FAILURE() << "no error for the missing cabinet";
    } catch (const Exception::RuntimeError& e) {
        EXPECT_EQ(e.code(), ErrorCode::NextVolumeNotFound);
        EXPECT_EQ(std::string(e.what()), "次のボリューム (m2.cab) が見つかりません");
    }
    // The failed opening must leave the archive usable. This member lies in the first 20000 bytes
    // and thus in the first block, which the first cabinet holds whole.
    EXPECT_EQ(extractBytes(*opened, 0, 0), members[0].data) << "what the first cabinet holds still extracts";
    try {
        extractBytes(*opened, 0, 1);
        ADD_FAILURE() << "no error for the block continued in the missing cabinet";
    } catch (const Exception::RuntimeError& e) {
        // The extraction has an error code of its own, NextVolumeMissing, distinct from the
        // NextVolumeNotFound raised when the cabinet was looked for.
        EXPECT_EQ(e.code(), ErrorCode::NextVolumeMissing);
        EXPECT_EQ(std::string(e.what()), text(Msg::NextVolumeMissing));
    }
}

namespace {

// c1 holds head and the start of spans; c2 the end of spans in its first
// folder and fresh in a folder of its own; c3 a folder with last. The
// headers name the next cabinets in another letter case than the files.
struct ThreeCabinets {
    std::vector<Member> members = {{"head.txt", sampleData(20000, 31)},
                                   {"spans.bin", sampleData(100000, 32)},
                                   {"fresh.txt", sampleData(30000, 33)},
                                   {"last.bin", sampleData(5000, 34)}};
    std::vector<CabinetOut> cabs{3};

    ThreeCabinets()
    {
        std::vector<uint8_t> first = members[0].data;
        first.insert(first.end(), members[1].data.begin(), members[1].data.end());
        // The folder's 120000 bytes give four blocks, three of 32768 bytes and one of 21696. The
        // first cabinet gets block 0 and a piece of block 1, the second gets the rest of block 1
        // and blocks 2 and 3.
        std::vector<Block> blocks = storedBlocks(first); // 32768-byte blocks
        const char* names[] = {"c1.cab", "c2.cab", "c3.cab"};
        for (int i = 0; i < 3; ++i) {
            cabs[i].iCabinet = static_cast<uint16_t>(i);
            cabs[i].hasPrev = i > 0;
            cabs[i].hasNext = i < 2;
            if (i > 0) {
                cabs[i].prevCabinet = names[i - 1];
                cabs[i].prevDisk = "disk";
            }
            if (i < 2) { // named in capitals, as cabinet makers on Windows store them
                cabs[i].nextCabinet = i == 0 ? "C2.CAB" : "C3.cab";
                cabs[i].nextDisk = "disk";
            }
        }
        // The second block is cut: its first 1000 bytes end c1 (cbUncomp 0).
        Block cut = blocks[1], rest = blocks[1];
        cut.data.resize(1000);
        // A cbUncomp of 0 tells the reader that the block goes on in the next cabinet. The other
        // piece keeps the 32768 of the whole block along with the remaining 31768 bytes, so the
        // full size is known once the last piece has been read.
        cut.cbUncomp = 0;
        rest.data.erase(rest.data.begin(), rest.data.begin() + 1000);
        cabs[0].folders = {{0, {blocks[0], cut}}};
        cabs[0].files = {{"head.txt", 20000, 0, 0}, {"spans.bin", 100000, 20000, Cab::FolderIndex::ContinuedToNext}};
        std::vector<Block> after = {rest};
        after.insert(after.end(), blocks.begin() + 2, blocks.end());
        cabs[1].folders = {{0, after}, {0, storedBlocks(members[2].data)}};
        // The continued entry repeats the size and folder offset it has in the first cabinet: the
        // offset counts from the start of the folder there, not from the data held here. The
        // folder number 1 of fresh.txt is the second folder of this cabinet.
        cabs[1].files = {{"spans.bin", 100000, 20000, Cab::FolderIndex::ContinuedFromPrev}, {"fresh.txt", 30000, 0, 1}};
        cabs[2].folders = {{0, storedBlocks(members[3].data)}};
        cabs[2].files = {{"last.bin", 5000, 0, 0}};
    }
    void write(const TempDir& dir) const
    {
        writeSet(dir, cabs, {"c1.cab", "c2.cab", "c3.cab"});
    }
};

} // namespace

// As the program runs on a set: from the first cabinet every member of the
// set; from a later one the members that begin there or after, and a log
// line for the member continued from before.
TEST(CabSets, ProgramExtractsTheWholeSetOrWhatBeginsInALaterCabinet)
{
    // Run like the end-to-end tests: the Linux program with its settings file and
    // its messages on standard error (the Windows one shows them in a window).
    if (!Lk::TestSupport::canRunShell())
        GTEST_SKIP() << "the program is run through the Linux shell";
    namespace tk = Lk::TestKit;
    ThreeCabinets set;
    tk::TempDir home;
    TempDir dir;
    set.write(dir);
    // The settings file has to be in place before the first run, since each run uses the same home
    // directory. The two runs write to different output directories, so what one leaves cannot
    // satisfy the checks of the other.
    tk::writeFile(home.path() / "config" / "quib" / "settings.reg", tk::settingsFile({}));
    auto quib = [&](const std::string& cab, const std::string& out) {
        return tk::runQuib(home, {"-sd", (home.path() / out).string(), "-c-", (dir / cab).string()});
    };

    tk::RunResult whole = quib("c1.cab", "whole");
    EXPECT_EQ(whole.status, 0) << whole.output;
    EXPECT_EQ(whole.output, "");
    for (const Member& m : set.members)
        EXPECT_TRUE(readFile(home.path() / "whole" / m.name) == m.data) << m.name;

    tk::RunResult later = quib("c2.cab", "later");
    // A status of 1 reports the refused member, but the run goes on after it: the two members that
    // begin in this cabinet or the next are still written.
    EXPECT_EQ(later.status, 1);
    EXPECT_NE(later.output.find("spans.bin"), std::string::npos) << later.output;
    EXPECT_NE(later.output.find(tk::utf8(u8"マルチボリュームアーカイブの中間ボリュームからは解凍できません")),
              std::string::npos)
        << later.output;
    // The refusal must come before the output file is created, so not even an empty or partial
    // spans.bin is left behind. The member head.txt has no entry in this cabinet or the next.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "later" / "spans.bin"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "later" / "head.txt"));
    EXPECT_TRUE(readFile(home.path() / "later" / "fresh.txt") == set.members[2].data);
    EXPECT_TRUE(readFile(home.path() / "later" / "last.bin") == set.members[3].data);

    // The peer writes the same set the same way.
    ASSERT_TRUE(run("cabextract -q -d '" + (dir / "cx").string() + "' '" + (dir / "c1.cab").string() + "'"));
    for (const Member& m : set.members)
        EXPECT_TRUE(readFile(dir / "cx" / m.name) == m.data) << "cabextract " << m.name;
}

TEST(CabSets, ReserveFieldsInEveryCabinetAndUncheckedBlocks)
{
    TempDir dir;
    std::vector<Member> members = setMembers();
    std::vector<std::string> names = {"r1.cab", "r2.cab"};
    auto cabs = buildSet(members, lzxType(16), lzxBlocks(joined(members), {}), {{3, 333}}, names);
    for (CabinetOut& cab : cabs) {
        cab.reserve = true;
        // The three sizes differ, so using one where another belongs shifts the reading position
        // and breaks the listing or the data. The folder and block sizes are odd, which also puts
        // later fields at unaligned offsets.
        cab.cbCFHeader = 6;
        cab.cbCFFolder = 3;
        cab.cbCFData = 5;
    }
    // This block is written without a checksum, between blocks that have one, and has to be
    // accepted as it is.
    cabs[0].folders[0].blocks[1].checksum = false;
    writeSet(dir, cabs, names);
    auto opened = openCab(dir.core("r1.cab"));
    const Cab::Cabinet& first = opened->archive->cabinets()[0];
    EXPECT_EQ(first.cbCFHeader, 6u);
    EXPECT_EQ(first.cbCFFolder, 3u);
    EXPECT_EQ(first.cbCFData, 5u);
    // The name is stored behind the header's reserve area, so reading it correctly shows that the
    // six bytes were skipped.
    EXPECT_EQ(first.szCabinetNext, "r2.cab");
    for (uint32_t e = 0; e < 2; ++e)
        EXPECT_EQ(extractBytes(*opened, 0, e), members[e].data);
    EXPECT_EQ(extractBytes(*opened, 1, 1), members[2].data);
}

// ---- damaged input -------------------------------------------------------------------

namespace {

// The content makes two blocks, of 32768 and 17232 bytes. The first member lies in the first
// block, while the second runs from 20000 to 50000 and needs both, so damage to the second block
// shows only when entry 1 is extracted.
CabinetOut smallCabinet()
{
    CabinetOut cab;
    cab.folders.push_back({0, storedBlocks(sampleData(50000, 3))});
    cab.files = {{"one", 20000, 0, 0}, {"two", 30000, 20000, 0}};
    return cab;
}

// Returns the message of the error raised by opening, or an empty string when there is none.
// Building the cabinet anew for each call keeps the cases apart.
std::string listingError(const std::vector<uint8_t>& bytes)
{
    TempDir dir;
    writeFile(dir / "bad.cab", bytes);
    return errorOf([&] { openCab(dir.core("bad.cab")); });
}

std::string extractionError(const std::vector<uint8_t>& bytes, uint32_t entry = 0)
{
    TempDir dir;
    writeFile(dir / "bad.cab", bytes);
    // Opening stands outside errorOf, so a cabinet that already fails in the listing throws out of
    // this function and fails the test instead of passing for an extraction error.
    auto opened = openCab(dir.core("bad.cab"));
    return errorOf([&] { extractBytes(*opened, 0, entry); });
}

// Writes the value low byte first, as the cabinet's fields are stored, over four bytes that must
// already exist. Both a header's size field at offset 8 and a block's checksum are changed this
// way.
void patch32(std::vector<uint8_t>& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

TEST(CabDamage, BrokenHeadersFailTheListing)
{
    const std::string broken = text(Msg::HeaderBroken);
    std::vector<uint8_t> good = writeCabinet(smallCabinet());
    EXPECT_EQ(listingError(good), "");

    std::vector<uint8_t> truncated(good.begin(), good.begin() + 30);
    EXPECT_EQ(listingError(truncated), broken) << "cut inside CFHEADER";

    std::vector<uint8_t> reserved = good;
    reserved[12] = 1;
    EXPECT_EQ(listingError(reserved), broken) << "reserved2 set";

    CabinetOut longName = smallCabinet();
    longName.hasNext = true;
    longName.nextCabinet = std::string(256, 'n');
    EXPECT_EQ(listingError(writeCabinet(longName)), broken) << "a string of 256 bytes without NUL";
    longName.nextCabinet = std::string(255, 'n');
    {
        TempDir dir;
        writeFile(dir / "long.cab", writeCabinet(longName));
        // The next cabinet does not exist, so the set must not be followed here; otherwise the
        // missing file could hide whether the name itself was accepted.
        EXPECT_EQ(errorOf([&] { openCab(dir.core("long.cab"), 0, false); }), "") << "255 bytes and the NUL fit";
    }

    CabinetOut beyond = smallCabinet();
    // The cabinet has one folder, number 0, so 1 is the smallest number that is out of range.
    beyond.files[1].iFolder = 1;
    EXPECT_EQ(listingError(writeCabinet(beyond)), broken) << "iFolder beyond the folder table";

    CabinetOut noFolders;
    noFolders.files = {{"cont", 10, 0, Cab::FolderIndex::ContinuedToNext}};
    EXPECT_EQ(listingError(writeCabinet(noFolders)), broken) << "a continued member without folders";

    std::vector<uint8_t> filesOff = good;
    // The low two bytes of the offset become 0xFFF0, or 65520, while the whole cabinet is only a
    // little over 50000 bytes long.
    filesOff[16] = 0xF0;
    filesOff[17] = 0xFF;
    EXPECT_EQ(listingError(filesOff), broken) << "coffFiles beyond the file";

    std::vector<uint8_t> noNul = good;
    const uint8_t two[] = {'t', 'w', 'o', 0};
    auto name = std::search(noNul.begin(), noNul.end(), std::begin(two), std::end(two));
    // Two bytes of the name are kept, so the file ends after "tw" and a search for the NUL has to
    // stop at the end of the data.
    noNul.resize(static_cast<size_t>(name - noNul.begin()) + 2);
    // The size in the header is set to the new length. Otherwise the cabinet would claim more
    // bytes than the file has, and it could be refused for that before the name is reached.
    patch32(noNul, 8, static_cast<uint32_t>(noNul.size()));
    EXPECT_EQ(listingError(noNul), broken) << "a member name without NUL";
}

TEST(CabDamage, BadBlocksAreRefusedWithoutOverflow)
{
    const std::string dataBroken = text(Msg::DataBroken);
    CabinetOut base = smallCabinet();

    {
        std::vector<uint8_t> bytes = writeCabinet(base);
        const std::vector<uint8_t>& data = base.folders[0].blocks[0].data;
        // The first 64 data bytes are enough to find where the block's data starts in the written
        // file. The checksum is the first field of the eight-byte block header, hence at - 8
        // below.
        size_t at = static_cast<size_t>(std::search(bytes.begin(), bytes.end(), data.begin(), data.begin() + 64) -
                                        bytes.begin());
        ASSERT_LT(at, bytes.size());
        bytes[at + 100] ^= 1;
        EXPECT_EQ(extractionError(bytes), dataBroken) << "checksum mismatch";
        patch32(bytes, at - 8, 0);
        EXPECT_EQ(extractionError(bytes), "") << "csum 0 is not checked";
    }
    {
        auto cab = base;
        // One byte above the limit of 38912, which is the 32768 of a full block plus 6144 for data
        // that grew when compressed.
        cab.folders[0].blocks[0].data.resize(38913, 'q');
        EXPECT_EQ(extractionError(writeCabinet(cab)), dataBroken) << "cbData above 38912";
    }
    {
        auto cab = base;
        // The stored data is given the same 32769 bytes, so the two sizes agree and cbData is
        // within its own limit. The uncompressed size alone is out of range.
        cab.folders[0].blocks[0].cbUncomp = 32769;
        cab.folders[0].blocks[0].data.resize(32769, 'q');
        EXPECT_EQ(extractionError(writeCabinet(cab)), dataBroken) << "cbUncomp above 32768";
    }
    {
        // Continued pieces whose sum passes the buffer: two cabinets of 20000 + 20000 bytes.
        TempDir dir;
        CabinetOut a, b;
        a.hasNext = true;
        a.nextCabinet = "b.cab";
        // Each piece is well below 38912, but together they make 40000 bytes. The limit therefore
        // has to be checked against what the buffer already holds, not against each piece alone; a
        // cbUncomp of 0 makes the reader go on to the second piece.
        a.folders.push_back({0, {{std::vector<uint8_t>(20000, 'a'), 0, true}}});
        a.files = {{"x", 30000, 0, Cab::FolderIndex::ContinuedToNext}};
        b.hasPrev = true;
        b.prevCabinet = "a.cab";
        b.folders.push_back({0, {{std::vector<uint8_t>(20000, 'b'), 30000, true}}});
        b.files = {{"x", 30000, 0, Cab::FolderIndex::ContinuedFromPrev}};
        writeFile(dir / "a.cab", writeCabinet(a));
        writeFile(dir / "b.cab", writeCabinet(b));
        auto opened = openCab(dir.core("a.cab"));
        ASSERT_EQ(opened->archive->volumes.size(), 2u);
        EXPECT_EQ(errorOf([&] { extractBytes(*opened, 0, 0); }), dataBroken);
    }
    {
        auto cab = base;
        // The block still states 17232 uncompressed bytes but brings 100. Entry 1 is extracted
        // because it is the member that reaches this block.
        cab.folders[0].blocks[1].data.resize(100); // a stored block shorter than its cbUncomp
        EXPECT_EQ(extractionError(writeCabinet(cab), 1), dataBroken);
    }
    {
        auto cab = base;
        // The member would run from 20000 to 60000 in a folder of 50000 bytes. The listing accepts
        // this, and the extraction has to fail when the blocks run out instead of returning a
        // short file.
        cab.files[1].cbFile = 40000; // the member runs past the folder's last block
        EXPECT_EQ(extractionError(writeCabinet(cab), 1), dataBroken);
    }
    {
        std::vector<uint8_t> bytes = writeCabinet(base);
        bytes.resize(bytes.size() - 10); // the last block is cut short
        // The header is made to agree with the shortened file, so the cabinet still opens and the
        // missing bytes are noticed when the last block is read.
        patch32(bytes, 8, static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(extractionError(bytes, 1), dataBroken);
    }
}

TEST(CabDamage, UnsupportedFolderTypes)
{
    // The low four bits are the method, and for LZX bits 8 to 12 give the window size. 0x0E03 asks
    // for 14 bits and 0x1603 for 22, one step outside the range of 15 to 21 at either end. The
    // blocks stay valid stored data, so the refusal has to come from the folder's type.
    for (uint16_t type : {uint16_t(2), uint16_t(0x0F02), uint16_t(4), uint16_t(0x0E03), uint16_t(0x1603),
                          uint16_t(0x000F)}) {
        CabinetOut cab = smallCabinet();
        cab.folders[0].typeCompress = type;
        EXPECT_EQ(extractionError(writeCabinet(cab)), text(Msg::UnsupportedMethod)) << std::hex << type;
    }
}
