/*
 * Decides which format a file holds and builds the factory that will read it. detect maps the file
 * and tries the probe its extension suggests; unless that yields a factory, it walks the signature
 * list and takes the first yes. Both passes go through tryProbe, which fills the Detection.
 * Factories receive only the probe's word and not the bytes, so the mapping can end with detect.
 */
#include "archive/Detection.h"

#include "Application/Path.h"
#include "archive/Error.h"
#include "platform/FileSystem.h"

namespace Lk {
namespace {

struct ExtensionList {
    FormatId id;
    // Lower case, with a dot on both sides of each extension, so that a lookup for ".z." cannot
    // hit ".zip.".
    const char* extensions;
};

// Searched in this order; no extension is in two lists.
constexpr ExtensionList kExtensions[] = {
    {FormatId::Lzh, ".lzh.lzs.lha."},  {FormatId::Zip, ".zip.jar."},   {FormatId::Rar, ".rar."},
    {FormatId::Cab, ".cab."},          {FormatId::Gzip, ".gz.tgz."},   {FormatId::Bzip2, ".bz2.tbz."},
    {FormatId::Compress, ".z.taz."},   {FormatId::Tar, ".tar."},       {FormatId::Arj, ".arj."},
    {FormatId::Uuencode, ".uue.xxe.uu."}, {FormatId::BinHex, ".hqx."}, {FormatId::Mime, ".mim."},
};

// Formats whose probe searches in the extension pass; the rest look at offset 0.
bool searchesInExtensionPass(FormatId id) { return id == FormatId::Uuencode || id == FormatId::BinHex; }

struct SignatureStep {
    FormatId id;
    bool search;
};

// The first yes wins, so the order settles files that would satisfy several probes. InstallShield
// stands before the searching entries, so a stub with an archive further in is reported as
// InstallShield.
constexpr SignatureStep kSignatureOrder[] = {
    {FormatId::Gzip, false},          {FormatId::Bzip2, false}, {FormatId::Compress, false},
    {FormatId::Szdd, false},          {FormatId::InstallShield, false},
    {FormatId::Lzh, true},            {FormatId::Zip, true},    {FormatId::Rar, true},
    {FormatId::Cab, true},            {FormatId::Tar, false},   {FormatId::Arj, true},
    {FormatId::Uuencode, true},       {FormatId::BinHex, true}, {FormatId::Mime, true},
};

constexpr uint32_t kInstallShieldWindow = 0x20000;
constexpr char kInstallShieldText[] = "InstallShield Self-Extracting Stub Program";

bool isInstallShieldStub(const uint8_t* bytes, uint32_t length)
{
    if (length < 2 || bytes[0] != 'M' || bytes[1] != 'Z')
        return false;
    uint32_t position = 0;
    // Minus one drops the terminating zero from the text compared; only the first 128 KiB are
    // searched.
    return searchForward(bytes, std::min(length, kInstallShieldWindow),
                         reinterpret_cast<const uint8_t*>(kInstallShieldText), sizeof kInstallShieldText - 1,
                         position);
}

// Runs one registered probe; a yes becomes a detection with its factory.
bool tryProbe(FormatId id, const uint8_t* bytes, uint32_t length, bool search, Detection& out)
{
    const FormatDescriptor* format = findFormat(id);
    // An id with no descriptor or no probe counts as a no, so the passes may name formats that are
    // not registered.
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

} // namespace

FormatId formatFromExtension(const std::string& extension)
{
    std::string key = "." + extension + ".";
    for (const ExtensionList& list : kExtensions)
        if (std::string_view(list.extensions).find(key) != std::string_view::npos)
            return list.id;
    return FormatId::None;
}

FormatId formatFromPath(const std::string& path)
{
    // The extension lists are matched exactly, so a name like ARCHIVE.LZH has to be folded to
    // lower case first.
    std::string extension = toLowerAscii(extensionPart(fileNamePart(path), false));
    if (extension.empty() || extension == "exe")
        return FormatId::None;
    return formatFromExtension(extension);
}

Detection detectByExtension(FormatId id, const uint8_t* bytes, uint32_t length)
{
    Detection out;
    // The empty result for Mime sends the file on to the signature pass, where Mime is tried last.
    if (id == FormatId::Mime || id == FormatId::None)
        return out;
    tryProbe(id, bytes, length, searchesInExtensionPass(id), out);
    return out;
}

Detection detectBySignature(const uint8_t* bytes, uint32_t length)
{
    Detection out;
    for (const SignatureStep& step : kSignatureOrder) {
        if (step.id == FormatId::InstallShield) {
            if (isInstallShieldStub(bytes, length)) {
                // No factory goes with this id: the caller must look at formatId to tell a
                // recognised stub from an unknown file.
                out.formatId = FormatId::InstallShield;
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
    // An empty file is no error: it gives a Detection without a factory, and mapping is skipped.
    if (size == 0)
        return {};
    auto file = Platform::mapFile(path); // refuses files of 4 GiB or more
    FormatId byName = formatFromPath(path);
    if (byName != FormatId::None) {
        Detection found = detectByExtension(byName, file->data(), file->size());
        if (found.factory)
            return found;
    }
    return detectBySignature(file->data(), file->size());
}

} // namespace Lk
