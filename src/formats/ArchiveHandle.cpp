/*
 * Takes a path through detection to a factory and an archive, then on request to an extractor that
 * does the extracting and testing. Call open first, then prepareExtractor; extract and test throw
 * std::logic_error while there is no extractor. Progress counter, cancel flag and password belong
 * to the handle and outlive close.
 */
#include "formats/ArchiveHandle.h"

#include "formats/Detection.h"

#include <stdexcept>

namespace Lk {

bool ArchiveHandle::open(const std::string& path, FormatId& formatId)
{
    close();
    Detection found = detect(path);
    // Set before the factory check: for an InstallShield stub this answers false, yet the caller
    // still gets the id.
    formatId = found.formatId;
    if (!found.factory)
        return false;
    m_factory = std::move(found.factory);
    m_archive = m_factory->createArchive();
    if (!m_archive)
        return false;
    if (!m_archive->open(path, 0, found.startOffset))
        return false;
    m_opened = true;
    return true;
}

bool ArchiveHandle::prepareExtractor()
{
    if (!m_archive)
        return false;
    if (!m_extractor) {
        m_extractor = m_factory->createExtractor();
        if (!m_extractor)
            return false;
        // The extractor is handed the member's address, so the handle must outlive it.
        m_extractor->readPasswordFrom(&m_password);
    }
    m_extractor->attach(m_archive.get(), m_onVolume, m_onPhase);
    return true;
}

void ArchiveHandle::setPassword(const std::string& text)
{
    m_password = text;
}

void ArchiveHandle::clearPassword()
{
    m_password.reset();
}

bool ArchiveHandle::extract(uint32_t volumeIndex, uint32_t entryIndex, const std::string& destPath)
{
    if (!m_extractor)
        throw std::logic_error("extractor not prepared");
    return m_extractor->extract(volumeIndex, entryIndex, &m_progress, &m_cancel, destPath);
}

bool ArchiveHandle::extract(uint32_t volumeIndex, uint32_t entryIndex, Platform::OutputFile& file)
{
    OutputFileScope scope(file);
    return extract(volumeIndex, entryIndex, file.path());
}

bool ArchiveHandle::test(uint32_t volumeIndex, uint32_t entryIndex)
{
    if (!m_extractor)
        throw std::logic_error("extractor not prepared");
    return m_extractor->test(volumeIndex, entryIndex, &m_progress, &m_cancel);
}

bool ArchiveHandle::close()
{
    // The extractor goes first: it was attached to the archive by raw pointer.
    m_extractor.reset();
    m_archive.reset();
    m_factory.reset();
    m_opened = false;
    return true;
}

} // namespace Lk
