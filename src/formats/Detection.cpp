/*
 * Finds the handler for a file by matching its name and bytes against the registered descriptors.
 * detect maps the file and tries the format its extension names; without a factory from that, it
 * falls back on the signature pass, whose order is built from the descriptors' ranks. Both passes
 * go through tryProbe, which turns a probe's yes into a factory and a start offset. The Detection
 * tells the outcomes apart: a factory means a reader was found, while an InstallShield stub gives
 * its id with no factory.
 */
#include "formats/Detection.h"

#include "Application/Path.h"
#include "archive/Error.h"
#include "platform/FileSystem.h"

#include <algorithm>

namespace Lk {
namespace {

// The InstallShield stub is no format of ours: it ends the signature pass
// at its rank, after the formats with a fixed header and before the ones
// that search.
constexpr int kInstallShieldRank = 50;
constexpr uint32_t kInstallShieldWindow = 0x20000;
constexpr char kInstallShieldText[] = "InstallShield Self-Extracting Stub Program";

bool isInstallShieldStub(const uint8_t* bytes, uint32_t length)
{
    if (length < 2 || bytes[0] != 'M' || bytes[1] != 'Z')
        return false;
    uint32_t position = 0;
    // The text must lie wholly within the first 128 KiB (0x20000 bytes); sizeof less one leaves
    // its closing NUL out of the comparison.
    return searchForward(bytes, std::min(length, kInstallShieldWindow),
                         reinterpret_cast<const uint8_t*>(kInstallShieldText), sizeof kInstallShieldText - 1,
                         position);
}

// Runs one registered probe; a yes becomes a detection with its factory.
bool tryProbe(FormatId id, const uint8_t* bytes, uint32_t length, bool search, Detection& out)
{
    const FormatDescriptor* format = findFormat(id);
    if (format == nullptr || format->probe == nullptr)
        return false;
    ProbeResult result;
    if (!format->probe(bytes, length, search, result))
        return false;
    out.factory = format->createFactory(result.factoryWord);
    out.formatId = id;
    out.startOffset = result.startOffset;
    return out.factory != nullptr;
}

std::vector<SignatureStep> buildSignatureOrder()
{
    struct Ranked {
        int rank;
        SignatureStep step;
    };
    // The stub goes in first, so with the stable sort below it also precedes a format that shares
    // its rank of 50.
    std::vector<Ranked> ranked{{kInstallShieldRank, {FormatId::InstallShield, false}}};
    for (const FormatDescriptor* format : registeredFormats())
        if (format->bySignature != ProbeMode::Skipped)
            ranked.push_back({format->signatureRank, {format->id, format->bySignature == ProbeMode::Search}});
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
    std::vector<SignatureStep> order;
    for (const Ranked& r : ranked)
        order.push_back(r.step);
    return order;
}

} // namespace

const FormatDescriptor* findFormat(FormatId id)
{
    for (const FormatDescriptor* format : registeredFormats())
        if (format->id == id)
            return format;
    return nullptr;
}

std::string methodName(FormatId id, uint32_t method)
{
    const FormatDescriptor* format = findFormat(id);
    if (format == nullptr)
        return "?";
    // A null function marks a format with a single method, so the number is ignored and the fixed
    // text returned.
    return format->methodName != nullptr ? format->methodName(method) : format->fixedMethod;
}

bool wrapsOneFile(FormatId id)
{
    const FormatDescriptor* format = findFormat(id);
    return format != nullptr && format->wrapsOneFile;
}

bool holdsTar(FormatId id, const Archive& archive)
{
    // The size tests come first because they guard the [0] accesses; lower-casing lets
    // "BACKUP.TAR" count as well.
    return wrapsOneFile(id) && archive.volumes.size() == 1 && archive.volumes[0].entries.size() == 1 &&
           toLowerAscii(extensionPart(fileNamePart(archive.volumes[0].entries[0].name), false)) == "tar";
}

const std::vector<SignatureStep>& signatureOrder()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid.
    static const std::vector<SignatureStep> order = buildSignatureOrder();
    return order;
}

FormatId formatFromExtension(const std::string& extension)
{
    // The dots on both sides force a whole match: "gz" becomes ".gz.", found in ".gz.tgz.", while
    // "g" becomes ".g." and is not. The comparison is case-sensitive, so the extension must arrive
    // in lower case.
    std::string key = "." + extension + ".";
    for (const FormatDescriptor* format : registeredFormats())
        if (std::string_view(format->extensions).find(key) != std::string_view::npos)
            return format->id;
    return FormatId::None;
}

FormatId formatFromPath(const std::string& path)
{
    std::string extension = toLowerAscii(extensionPart(fileNamePart(path), false));
    // An .exe may carry an archive of several formats behind its stub, so its name picks none and
    // the signature pass decides.
    if (extension.empty() || extension == "exe")
        return FormatId::None;
    return formatFromExtension(extension);
}

Detection detectByExtension(FormatId id, const uint8_t* bytes, uint32_t length)
{
    Detection out;
    const FormatDescriptor* format = findFormat(id);
    if (format == nullptr || format->byExtension == ProbeMode::Skipped)
        return out;
    tryProbe(id, bytes, length, format->byExtension == ProbeMode::Search, out);
    return out;
}

Detection detectBySignature(const uint8_t* bytes, uint32_t length)
{
    Detection out;
    for (const SignatureStep& step : signatureOrder()) {
        if (step.id == FormatId::InstallShield) {
            if (isInstallShieldStub(bytes, length)) {
                out.formatId = FormatId::InstallShield;
                // Returning here keeps the later, searching probes from finding an archive
                // somewhere inside the installer.
                return out;
            }
            continue;
        }
        if (tryProbe(step.id, bytes, length, step.search, out))
            return out;
    }
    return out;
}

Detection detect(const std::string& path)
{
    uint64_t size = 0;
    Platform::Query query = Platform::queryFileSize(path, size);
    if (query != Platform::Query::Ok)
        fail(Msg::CannotOpenFile);
    // An empty file has no bytes to probe, so it returns before mapping, with FormatId::None.
    if (size == 0)
        return {};
    auto file = Platform::mapFile(path); // refuses files of 4 GiB or more
    FormatId byName = formatFromPath(path);
    if (byName != FormatId::None) {
        Detection found = detectByExtension(byName, file->data(), file->size());
        // The factory is the test, since a wrong extension must still leave the signature pass its
        // turn.
        if (found.factory)
            return found;
    }
    return detectBySignature(file->data(), file->size());
}

} // namespace Lk
