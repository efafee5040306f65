// The one owner of the factory, archive and extractor being processed: it
// opens a file through detection over the registered formats, so it lives
// with them, above the framework they plug into.
#pragma once

#include "archive/Archive.h"

#include <memory>
#include <optional>
#include <string>

namespace Lk {

class ArchiveHandle {
public:
    ~ArchiveHandle() { close(); }
    // False when no format recognised the file; damage is thrown.
    bool open(const std::string& path, FormatId& formatId);
    bool openNextVolume() { return m_archive && m_archive->openNextVolume(); }
    bool prepareExtractor();
    void setPassword(const std::string& text);
    void clearPassword();
    bool extract(uint32_t volumeIndex, uint32_t entryIndex, const std::string& destPath);
    // The same into a member file the caller has created.
    bool extract(uint32_t volumeIndex, uint32_t entryIndex, Platform::OutputFile& file);
    bool test(uint32_t volumeIndex, uint32_t entryIndex);
    bool close();

    bool isOpened() const { return m_opened; }
    const Archive& archive() const { return *m_archive; }
    ProgressCounter& progress() { return m_progress; }
    CancelFlag& cancelFlag() { return m_cancel; }
    void setCallbacks(VolumeCallback onVolume, PhaseCallback onPhase)
    {
        m_onVolume = std::move(onVolume);
        m_onPhase = std::move(onPhase);
    }

private:
    std::unique_ptr<FormatFactory> m_factory;
    std::unique_ptr<Archive> m_archive;
    std::unique_ptr<EntryExtractor> m_extractor;
    ProgressCounter m_progress;
    CancelFlag m_cancel;
    bool m_opened = false;
    VolumeCallback m_onVolume;
    PhaseCallback m_onPhase;
    std::optional<std::string> m_password; // what the extractor reads
};

} // namespace Lk
