/*
 * Builds the volume records an archive is made of and runs the decoding of single members. An
 * opened file becomes an ArchiveVolume, gathers its entries, and enters the archive through
 * addVolume and insertVolume, which keep the archive's totals and valid-field bits in step.
 * EntryExtractor then works on those records through the pointer given to attach, so attach must
 * come before test or extract. Both of these go through decodeChecked to decodeEntry, and a
 * failure leaves as an exception, not as a false result. The volume's stream is shared state: its
 * position after decoding also tells whether unreadable bytes were consumed.
 */
#include "archive/Archive.h"

#include "Application/Path.h"
#include "archive/Decoder.h"
#include "archive/Error.h"
#include "archive/VolumeName.h"
#include "platform/FileSystem.h"


namespace Lk {

// Sets no validFields bits; addVolume does that once the entries are listed.
ArchiveVolume ArchiveVolume::ofFile(const std::string& path, uint32_t startOffset)
{
    ArchiveVolume volume;
    volume.path = path;
    volume.stream = std::make_unique<FileInputStream>(path);
    if (startOffset != 0)
        volume.stream->seek(startOffset, SeekSet);
    return volume;
}

void ArchiveVolume::addEntry(ArchiveEntry entry)
{
    // The size is added before the move below gives the entry away. The sum is 32 bits wide and
    // wraps past 4 GiB.
    originalSize += entry.originalSize;
    ++entryCount;
    entries.push_back(std::move(entry));
}

bool ArchiveVolume::lastEntryContinues() const
{
    return !entries.empty() && (entries.back().flags & EntryFlag::ContinuesInNext) != 0;
}

void ArchiveVolume::setNextVolumeName(std::string name)
{
    nextVolumeName = std::move(name);
    validFields |= VolumeField::NextVolumeName;
}

void Archive::clear()
{
    // Only the ArchiveContents part is reset, which also destroys the volumes with their streams.
    // State that a derived archive adds is not touched here.
    static_cast<ArchiveContents&>(*this) = ArchiveContents();
}

void Archive::insertVolume(ArchiveVolume volume, uint32_t insertIndex)
{
    // The totals are read first because the volume is moved into the deque further down.
    totalFileSize += volume.fileSize;
    totalOriginalSize += volume.originalSize;
    totalEntryCount += volume.entryCount;
    // An index past the end appends: with two volumes, 5 becomes 2.
    if (insertIndex > volumes.size())
        insertIndex = static_cast<uint32_t>(volumes.size());
    volumes.insert(volumes.begin() + insertIndex, std::move(volume));
    validFields |= ArchiveField::Totals;
    if (!comment.empty())
        validFields |= ArchiveField::Comment;
}

void Archive::addVolume(ArchiveVolume volume, uint32_t insertIndex, Sizes sizes)
{
    constexpr uint32_t kListed = VolumeField::Path | VolumeField::FileSize | VolumeField::EntryCount |
                                 VolumeField::Entries | VolumeField::Stream;
    // Needs an open stream in the volume; the size is taken from it.
    volume.fileSize = volume.stream->size();
    volume.validFields |= kListed | (sizes == Sizes::Listed ? VolumeField::OriginalSize : 0);
    insertVolume(std::move(volume), insertIndex);
    // Must follow insertVolume, which sets the whole Totals mask: 0x4F without 0x02 leaves 0x4D.
    if (sizes == Sizes::KnownAfterDecoding)
        validFields &= ~ArchiveField::TotalOriginalSize;
}

bool MultiVolumeArchive::openNextVolume()
{
    // The empty test comes first, so isLastVolume is asked only when a volume exists and back()
    // below is valid.
    if (volumes.empty() || isLastVolume())
        return false;
    const ArchiveVolume& last = volumes.back();
    // Everything up to and including the last separator (a volume in the root
    // directory keeps its leading backslash).
    size_t separator = findLastChar(last.path, '\\');
    // The next volume is looked for beside the last one: C:\a\x.cab gives C:\a\, and a bare file
    // name gives an empty directory.
    std::string directory = separator == npos ? std::string() : last.path.substr(0, separator + 1);
    std::string candidate = findVolumeFile(directory, last.nextVolumeName);
    if (candidate.empty())
        failNextVolumeNotFound(fileNamePart(directory + last.nextVolumeName));
    // The current volume count as index places the new volume at the end.
    return open(candidate, static_cast<uint32_t>(volumes.size()), 0);
}

bool MultiVolumeArchive::lastEntryContinues() const
{
    return !volumes.empty() && volumes.back().lastEntryContinues();
}

Archive::Start Archive::checkStart() const
{
    constexpr uint32_t kMiddle = EntryFlag::ContinuedFromPrevious | EntryFlag::ContinuedMember;
    // Only the first entry of the first volume is examined; an empty archive or an empty first
    // volume counts as usable.
    if (!volumes.empty() && !volumes[0].entries.empty() && (volumes[0].entries[0].flags & kMiddle))
        return Start::FromMiddleVolume;
    return Start::Usable;
}

// ---- extractor -------------------------------------------------------------

EntryExtractor::EntryExtractor() = default;
EntryExtractor::~EntryExtractor() = default;

void EntryExtractor::attach(const ArchiveContents* contents, VolumeCallback onVolume, PhaseCallback onPhase)
{
    // The contents are borrowed, not copied, so they must outlive their use by the extractor.
    m_contents = contents;
    m_onVolume = std::move(onVolume);
    m_onPhase = std::move(onPhase);
}

bool EntryExtractor::test(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress, CancelFlag* cancel)
{
    decodeChecked(volumeIndex, entryIndex, progress, cancel, nullptr);
    return true;
}

bool EntryExtractor::extract(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress,
                             CancelFlag* cancel, const std::string& destPath)
{
    decodeChecked(volumeIndex, entryIndex, progress, cancel, &destPath);
    return true;
}

// A member whose bytes the archive file could not give (it shrank or failed
// while open, and read as zeros) is a read error, whatever the decoder made
// of the zeros. Cancel stays cancel.
void EntryExtractor::decodeChecked(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress,
                                   CancelFlag* cancel, const std::string* destPath)
{
    try {
        decodeEntry(volumeIndex, entryIndex, progress, cancel, destPath);
    } catch (const Exception::RuntimeError& error) {
        // The stream is examined only after the decoder has failed, and a read failure then
        // replaces the decoder's own error, which would blame the data.
        if (error.code() != messageCode(Msg::Cancelled) && readFailed(volumeIndex))
            fail(Msg::CannotReadFile);
        throw;
    }
    // Zeros may also decode without an error, so success is checked too. By now an extracted file
    // has already been written.
    if (readFailed(volumeIndex))
        fail(Msg::CannotReadFile);
}

bool EntryExtractor::readFailed(uint32_t volumeIndex) const
{
    const InputStream* input = volumeAt(volumeIndex).stream.get();
    // Counts as failed only when the position has passed the first bad byte: a failure from 500
    // matters at position 501, not at 500.
    return input != nullptr && input->failedFrom() < input->position();
}

EntryExtractor::EntryData EntryExtractor::beginEntry(uint32_t volumeIndex, uint32_t entryIndex)
{
    ArchiveVolume& volume = volumeAt(volumeIndex);
    const ArchiveEntry& entry = entryAt(volumeIndex, entryIndex);
    if (m_onVolume)
        m_onVolume(volume.path);
    InputStream& input = *volume.stream;
    positionAt(input, entry.dataOffset);
    return {volume, entry, input};
}

void EntryExtractor::decodeEntry(uint32_t volumeIndex, uint32_t entryIndex, ProgressCounter* progress,
                                 CancelFlag* cancel, const std::string* destPath)
{
    EntryData data = beginEntry(volumeIndex, entryIndex);
    // Planning precedes the output, so an unknown method or a missing password throws before the
    // destination is opened.
    MemberPlan plan = planMember(data);
    if (plan.input == nullptr)
        plan.input = &data.input;
    std::unique_ptr<OutputStream> output = createOutputStream(destPath);
    Crc16 crc16(0);
    // For an empty member this start value stays unchanged, and its inversion gives the CRC 0.
    Crc32 crc32(0xFFFFFFFF);
    NullChecksum none;
    Checksum& checksum = plan.checksum == MemberChecksum::Crc16   ? static_cast<Checksum&>(crc16)
                         : plan.checksum == MemberChecksum::Crc32 ? static_cast<Checksum&>(crc32)
                                                                  : static_cast<Checksum&>(none);
    decodeMember(plan, *output, checksum, progress, cancel);
    finishOutput(*output);
    checkMember(plan, data.entry, checksum, *output);
}

EntryExtractor::MemberPlan EntryExtractor::planMember(const EntryData&)
{
    throw std::logic_error("the format overrides decodeEntry or plans its members");
}

void EntryExtractor::decodeMember(MemberPlan& plan, OutputStream& output, Checksum& checksum,
                                  ProgressCounter* progress, CancelFlag* cancel)
{
    Decoder& decoder = *plan.decoder;
    // Declared before the decoder starts, so that the scope also ends properly when decoding
    // throws.
    OutputChecksumScope checked(output);
    decoder.init(plan.input, &output, &checksum);
    try {
        decoder.decode(plan.packedSize, plan.size, plan.method, progress, cancel);
    } catch (const Exception::RuntimeError& error) {
        // If decodeFailed throws, its error replaces this one; if it returns, the original is
        // rethrown.
        decodeFailed(plan, error);
        throw;
    }
    decoder.finish();
    // Comes after finish, since the checksum can be relied on only once all output has been handed
    // over and settled.
    checked.settle();
}

void EntryExtractor::checkMember(const MemberPlan& plan, const ArchiveEntry& entry, const Checksum& checksum,
                                 const OutputStream& output)
{
    // CRC-16 is compared as it stands, CRC-32 inverted (their definitions).
    if (plan.checksum != MemberChecksum::None)
        checkCrc(checksum.value(plan.checksum == MemberChecksum::Crc32), entry, plan.decrypted);
    // Comes second, so a member that is wrong in both reports the CRC error, which can hint at a
    // wrong password.
    if (plan.checkSize)
        checkSize(output, entry);
}

ArchiveVolume& EntryExtractor::volumeAt(uint32_t volumeIndex) const
{
    // Before attach the pointer is null and every index is out of range.
    if (m_contents == nullptr || volumeIndex >= m_contents->volumes.size())
        throw std::out_of_range("volume index");
    // The extractor reads and seeks the volume's stream; the records stay as listed.
    return const_cast<ArchiveVolume&>(m_contents->volumes[volumeIndex]);
}

const ArchiveEntry& EntryExtractor::entryAt(uint32_t volumeIndex, uint32_t entryIndex) const
{
    const ArchiveVolume& volume = volumeAt(volumeIndex);
    if (entryIndex >= volume.entries.size())
        throw std::out_of_range("entry index");
    return volume.entries[entryIndex];
}

Decoder& EntryExtractor::decoderFor(uint32_t methodId, const std::function<std::unique_ptr<Decoder>()>& make)
{
    // The method id is the only key: while it stays the same, make is not called, even if it would
    // build something different.
    if (m_decoder && m_decoder->methodId() == methodId) {
        m_decoder->reset();
    } else {
        // The old decoder is freed first, so two never exist at once. If make throws, the cache is
        // left empty and the next call builds again. A reference returned earlier is dead from
        // here on.
        m_decoder.reset();
        m_decoder = make();
    }
    return *m_decoder;
}

void EntryExtractor::finishOutput(OutputStream& output)
{
    if (auto* file = dynamic_cast<FileOutputStream*>(&output))
        file->close();
}

void EntryExtractor::checkCrc(uint32_t actual, const ArchiveEntry& entry, bool decrypted)
{
    if (actual != entry.crc)
        fail(decrypted ? Msg::CrcErrorPassword : Msg::CrcError);
}

void EntryExtractor::checkSize(const OutputStream& output, const ArchiveEntry& entry)
{
    if (output.size() != entry.originalSize)
        fail(Msg::SizeMismatch);
}

} // namespace Lk
