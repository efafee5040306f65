// Format detection: which handler reads a file, and where its archive starts.
//
// An extension pass runs the one probe the file name suggests; when it fails
// (or the name says nothing, or says "exe") a signature pass tries the probes
// in a fixed order. Each format describes itself with one FormatDescriptor:
// its probe and factory, its extensions and its rank in the signature pass.
// The list of descriptors is in formats/FormatRegistry.cpp, so adding a
// format is adding its folder, one line there, its number in
// archive/FormatId.h and its folder in the CMake list.
#pragma once

#include "archive/Archive.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Lk {

// What a probe learns beyond yes or no.
struct ProbeResult {
    uint32_t startOffset = 0;
    uint32_t factoryWord = 0; // handed to the factory (uuencode, MIME)
};

using ProbeFunction = bool (*)(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result);
using FactoryFunction = std::unique_ptr<FormatFactory> (*)(uint32_t factoryWord);

// How a pass runs a format's probe.
enum class ProbeMode : uint8_t {
    Skipped,  // not in this pass
    AtStart,  // the archive starts at offset 0
    Search,   // the probe may search for the archive's start
};

struct FormatDescriptor {
    FormatId id;
    ProbeFunction probe;
    FactoryFunction createFactory;
    // The extensions that name the format, each between dots (".gz.tgz."),
    // lower case; no extension names two formats. Empty for none.
    const char* extensions;
    ProbeMode byExtension;
    // The signature pass runs the probes by rising rank (tens, so that a new
    // format finds a place between two).
    int signatureRank;
    ProbeMode bySignature;
    // The method column of a listing, from ArchiveEntry::method; null where
    // every member has the one method `fixedMethod` names.
    std::string (*methodName)(uint32_t method) = nullptr;
    const char* fixedMethod = "?";
    // A compressor of one file (gzip, bzip2, compress): when its member is
    // named .tar, that tar is what the user means.
    bool wrapsOneFile = false;
};

// The method column of a listing for a member of the format.
std::string methodName(FormatId id, uint32_t method);
// Whether the format compresses one file (FormatDescriptor::wrapsOneFile).
bool wrapsOneFile(FormatId id);
// A compressor of one file whose one member is named .tar: that tar is what
// the user means, and it is walked in its turn under the user's file name.
bool holdsTar(FormatId id, const Archive& archive);

// The registered formats (formats/FormatRegistry.cpp), in no particular order.
std::span<const FormatDescriptor* const> registeredFormats();
// Null for an id without a handler.
const FormatDescriptor* findFormat(FormatId id);

// One step of the signature pass, in pass order (the InstallShield stub,
// which stops the pass, is one of them).
struct SignatureStep {
    FormatId id;
    bool search;
};
const std::vector<SignatureStep>& signatureOrder();

FormatId formatFromExtension(const std::string& extension);
FormatId formatFromPath(const std::string& path);

struct Detection {
    std::unique_ptr<FormatFactory> factory;
    FormatId formatId = FormatId::None;
    uint32_t startOffset = 0;
};

Detection detect(const std::string& path);

// The two passes over bytes already in memory (detect maps the file and calls these).
Detection detectByExtension(FormatId id, const uint8_t* bytes, uint32_t length);
Detection detectBySignature(const uint8_t* bytes, uint32_t length);

} // namespace Lk
