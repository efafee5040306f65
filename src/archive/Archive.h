// The object model every archive format plugs into.
//
// A format contributes a FormatFactory, an Archive subclass that lists one
// physical file into an ArchiveVolume of ArchiveEntry records without
// decompressing anything, and an EntryExtractor subclass that decodes one
// entry. The driver sees only these base types and the plain records, and
// reaches them through the one ArchiveHandle (formats/ArchiveHandle.h).
#pragma once

#include "archive/FormatId.h"
#include "archive/Streams.h"
#include "platform/Types.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Lk {

class Checksum;
class Decoder;
namespace Exception {
class RuntimeError;
}

// Bits of ArchiveEntry::validFields.
namespace EntryField {
constexpr uint32_t Name = 0x0001, PackedSize = 0x0002, OriginalSize = 0x0004, Attributes = 0x0008,
                   LastWriteTime = 0x0010, CreationTime = 0x0020, LastAccessTime = 0x0040, Crc = 0x0080,
                   Comment = 0x0100, Method = 0x0200, Flags = 0x0400, DataOffset = 0x0800,
                   HeaderOffset = 0x1000, AuxValue = 0x2000, UnixMode = 0x4000;
}

// Bits of ArchiveEntry::flags.
namespace EntryFlag {
constexpr uint32_t Encrypted = 0x01;
constexpr uint32_t ContinuedFromPrevious = 0x02; // data begins in an earlier volume
constexpr uint32_t ContinuesInNext = 0x04;       // data goes on in the next volume
constexpr uint32_t ContinuedMember = 0x08;       // a cabinet member started in an earlier cabinet
constexpr uint32_t NameUnusable = 0x10;          // ask the user for a file name
constexpr uint32_t HardLink = 0x20;
constexpr uint32_t SymbolicLink = 0x40;
constexpr uint32_t Unsupported = 0x80;
}

namespace VolumeField {
constexpr uint32_t Path = 0x001, FileSize = 0x002, OriginalSize = 0x004, EntryCount = 0x008, Entries = 0x010,
                   PreviousVolumeName = 0x020, NextVolumeName = 0x040, Stream = 0x080, FormatValue = 0x100;
}

namespace ArchiveField {
constexpr uint32_t TotalFileSize = 0x01, TotalOriginalSize = 0x02, TotalEntryCount = 0x04, Volumes = 0x08,
                   Comment = 0x10, ArchiveFlags = 0x40;
constexpr uint32_t Totals = 0x4F; // what every format that reports totals sets
}

struct ArchiveEntry {
    std::string name; // '\' separated, CP932
    uint32_t packedSize = 0;
    uint32_t originalSize = 0;
    uint32_t attributes = 0;
    FileTime lastWriteTime = 0;
    FileTime creationTime = 0;
    FileTime lastAccessTime = 0;
    uint32_t crc = 0;
    std::optional<std::string> comment;
    uint32_t method = 0;
    uint32_t flags = 0;
    uint32_t dataOffset = 0;
    uint32_t headerOffset = 0;
    uint32_t auxValue = 0;
    uint32_t unixMode = 0; // permission bits of a member made on Unix (EntryField::UnixMode)
    uint32_t validFields = 0;

    void clear() { *this = ArchiveEntry(); }
    bool isDirectory() const { return (attributes & Attr::Directory) != 0; }
};

// One physical file. Moving it moves the stream; it is never shared.
struct ArchiveVolume {
    std::string path;
    uint32_t fileSize = 0;
    uint32_t originalSize = 0;
    uint32_t entryCount = 0;
    std::vector<ArchiveEntry> entries;
    std::string previousVolumeName;
    std::string nextVolumeName;
    std::unique_ptr<InputStream> stream;
    uint32_t formatValue = 0;
    uint32_t validFields = 0;

    // The volume of the file at path: its path set and its stream open,
    // positioned at startOffset.
    static ArchiveVolume ofFile(const std::string& path, uint32_t startOffset = 0);

    // Appends an entry and counts it into the volume's totals.
    void addEntry(ArchiveEntry entry);
    // True when the last entry's data goes on in the next volume.
    bool lastEntryContinues() const;
    void setNextVolumeName(std::string name);
};

// What an extractor may read of its archive: the totals and the volumes.
struct ArchiveContents {
    uint32_t totalFileSize = 0;
    uint32_t totalOriginalSize = 0;
    uint32_t totalEntryCount = 0;
    std::deque<ArchiveVolume> volumes;
    std::string comment;
    uint32_t archiveFlags = 0;
    uint32_t validFields = 0;
};

class Archive : public ArchiveContents {
public:
    virtual ~Archive() = default;
    virtual void clear();
    // Lists the file from startOffset into a new volume inserted at insertIndex.
    virtual bool open(const std::string& path, uint32_t insertIndex, uint32_t startOffset) = 0;
    virtual bool openNextVolume() { return false; }

    // The volume rules the driver follows once every volume it could read is
    // open. By default an archive whose first member began in an earlier
    // volume cannot be extracted; a set whose members are each whole in their
    // volumes (cabinets) is refused only when nothing in it can be extracted.
    enum class Start { Usable, FromMiddleVolume, NothingToExtract };
    virtual Start checkStart() const;
    // A member the extraction tells about instead of passing over in silence:
    // one begun in a volume before the first one read.
    virtual bool beganBeforeFirstVolume(uint32_t, const ArchiveEntry&) const { return false; }
    // A missing next volume ends the extraction as completed (what follows
    // lies in that volume) rather than failing one member.
    virtual bool missingVolumeEndsExtraction() const { return false; }
    // Whether a test run decodes the members listed in this volume.
    virtual bool testsVolume(uint32_t) const { return true; }

protected:
    // Inserts a listed volume and adds it to the totals (mask 0x4F, plus 0x10
    // when the archive has a comment).
    void insertVolume(ArchiveVolume volume, uint32_t insertIndex);

    // The end of every open(): records the file's size and the fields every
    // listed volume has, then inserts the volume. Where the members' sizes
    // are known only once they are decoded (the compressed single files, the
    // text encodings), neither the volume nor the archive reports an
    // original size.
    enum class Sizes { Listed, KnownAfterDecoding };
    void addVolume(ArchiveVolume volume, uint32_t insertIndex, Sizes sizes = Sizes::Listed);
};

class MultiVolumeArchive : public Archive {
public:
    bool openNextVolume() override;
    virtual bool isLastVolume() = 0;

protected:
    // True when the last volume read ends in an entry whose data goes on in
    // the next volume (the rule of the formats that mark continuation per entry).
    bool lastEntryContinues() const;
};

// Progress of the decoder, read by the progress display from another thread.
struct ProgressCounter {
    std::atomic<uint32_t> total{1};
    std::atomic<uint32_t> done{0};
    void start(uint32_t newTotal)
    {
        total.store(newTotal, std::memory_order_relaxed);
        done.store(0, std::memory_order_relaxed);
    }
    void set(uint32_t value) { done.store(value, std::memory_order_relaxed); }
};

// The flag the decoders poll. While the progress display asks whether to
// cancel, it holds the worker here: a poll that finds the hold bit waits
// until it is released, so the worker stops between two windows of output
// and never inside a library or a lock. The poll stays one load when
// nothing is set.
struct CancelFlag {
    static constexpr uint8_t Cancelled = 1;
    static constexpr uint8_t Held = 2;
    std::atomic<uint8_t> value{0};
    bool isSet() const
    {
        uint8_t v = value.load(std::memory_order_relaxed);
        if (v & Held) [[unlikely]]
            v = waitWhileHeld();
        return (v & Cancelled) != 0;
    }
    void set() { value.fetch_or(Cancelled, std::memory_order_relaxed); }
    void clear() { value.fetch_and(static_cast<uint8_t>(~Cancelled), std::memory_order_relaxed); }
    void hold() { value.fetch_or(Held, std::memory_order_acq_rel); }
    void release()
    {
        value.fetch_and(static_cast<uint8_t>(~Held), std::memory_order_acq_rel);
        value.notify_all();
    }
    uint8_t waitWhileHeld() const
    {
        uint8_t v = value.load(std::memory_order_acquire);
        while (v & Held) {
            value.wait(v, std::memory_order_acquire);
            v = value.load(std::memory_order_acquire);
        }
        return v;
    }
};

// The checksum a member's data is checked with: none, CRC-16/ARC from 0
// (LZH) or CRC-32 (ZIP, ARJ, ...), compared with the entry's crc.
enum class MemberChecksum { None, Crc16, Crc32 };

using VolumeCallback = std::function<void(const std::string& volumePath)>;
using PhaseCallback = std::function<void(bool preparing)>;

class EntryExtractor {
public:
    EntryExtractor();
    virtual ~EntryExtractor();
    virtual bool test(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress, CancelFlag* cancel);
    virtual bool extract(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress, CancelFlag* cancel,
                         const std::string& destPath);

    void attach(const ArchiveContents* contents, VolumeCallback onVolume, PhaseCallback onPhase);
    // Where the password of the next member is kept (the handle's); without
    // it, or while it holds none, there is no password (an empty one is one).
    void readPasswordFrom(const std::optional<std::string>* password) { m_password = password; }

private:
    void decodeChecked(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress, CancelFlag* cancel,
                       const std::string* destPath);
    bool readFailed(uint32_t volumeIndex) const;

protected:
    // The common body of test and extract: destPath null means test. By
    // default the steps of a member whose data is one stream, in this order:
    // position the input at the entry's data (beginEntry), plan the member
    // (planMember), open the output, decode (decodeMember), finish the
    // output, check the CRC and the size (checkMember). Formats whose members
    // are not one stream (folders, parts in several volumes, solid sets, text
    // encodings) override it.
    virtual void decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress,
                             CancelFlag* cancel, const std::string* destPath);

    // The start of every decodeEntry: looks the entry up, reports its volume
    // and positions the volume's stream at the entry's data (positionAt).
    struct EntryData {
        ArchiveVolume& volume;
        const ArchiveEntry& entry;
        InputStream& input;
    };
    EntryData beginEntry(uint32_t volumeIndex, uint32_t entryIndex);

    // What the format says of one member before its output is opened.
    struct MemberPlan {
        Decoder* decoder = nullptr;          // from decoderFor
        InputStream* input = nullptr;        // null: the volume's stream at the data; or `filter`
        std::unique_ptr<InputStream> filter; // a decrypting stream over the volume's
        uint32_t packedSize = 0;             // the bytes the decoder may read from `input`
        uint32_t size = 0;                   // the bytes it is asked for (0: to the end of its data)
        uint32_t method = 0;
        MemberChecksum checksum = MemberChecksum::None;
        bool checkSize = true; // the bytes written must be the entry's originalSize
        bool decrypted = false; // a CRC error may then mean a wrong password
    };
    // Chooses the decoder (an unknown method throws) and, for an encrypted
    // member, puts the decrypting stream in front (no password throws). The
    // default decodeEntry calls it; the base has no plan (std::logic_error).
    virtual MemberPlan planMember(const EntryData& data);
    // Runs the decoder over the plan: init, decode, finish. An error the
    // decoder throws goes through decodeFailed first. The checksum is
    // complete when it returns (the output may compute it on its writer
    // thread: OutputStream::writeChecked).
    virtual void decodeMember(MemberPlan& plan, OutputStream& output, Checksum& checksum, ProgressCounter* progress,
                              CancelFlag* cancel);
    // The place to say better what a decoder error means (a wrong password
    // decrypts to noise) by throwing another one; the base lets it pass.
    virtual void decodeFailed(const MemberPlan&, const Exception::RuntimeError&) {}
    // The checks after the output is finished: the CRC, then the size.
    virtual void checkMember(const MemberPlan& plan, const ArchiveEntry& entry, const Checksum& checksum,
                             const OutputStream& output);

    // Bounds-checked lookups (out of range is a programming error: std::out_of_range).
    ArchiveVolume& volumeAt(uint32_t volumeIndex) const;
    const ArchiveEntry& entryAt(uint32_t volumeIndex, uint32_t entryIndex) const;

    // The cached decoder for a method, rebuilt only when the method changes and
    // reset otherwise. make() builds a new one.
    Decoder& decoderFor(uint32_t methodId, const std::function<std::unique_ptr<Decoder>()>& make);

    // The end of every extraction: closes a file output (a failed flush is a
    // write error), then compares checksum and size with the entry.
    void finishOutput(OutputStream& output);
    static void checkCrc(uint32_t actual, const ArchiveEntry& entry, bool decrypted);
    static void checkSize(const OutputStream& output, const ArchiveEntry& entry);

    // The password for this member; null when none was given.
    const std::string* password() const { return m_password && m_password->has_value() ? &**m_password : nullptr; }

    const ArchiveContents* m_contents = nullptr;
    VolumeCallback m_onVolume;
    PhaseCallback m_onPhase;
    std::unique_ptr<Decoder> m_decoder;

private:
    const std::optional<std::string>* m_password = nullptr;
};

class FormatFactory {
public:
    virtual ~FormatFactory() = default;
    virtual std::unique_ptr<Archive> createArchive() = 0;
    virtual std::unique_ptr<EntryExtractor> createExtractor() = 0;
};

// The factory of a format whose archive and extractor need nothing from detection.
template <typename ArchiveType, typename ExtractorType>
class SimpleFormatFactory : public FormatFactory {
public:
    std::unique_ptr<Archive> createArchive() override { return std::make_unique<ArchiveType>(); }
    std::unique_ptr<EntryExtractor> createExtractor() override { return std::make_unique<ExtractorType>(); }
    // Fits FormatDescriptor::createFactory.
    static std::unique_ptr<FormatFactory> create(uint32_t) { return std::make_unique<SimpleFormatFactory>(); }
};

} // namespace Lk
