// Format detection: which handler reads a file, and where its archive starts.
//
// An extension pass runs the one probe the file name suggests; when it fails
// (or the name says nothing, or says "exe") a signature pass tries the probes
// in a fixed order. Each format describes itself with one FormatDescriptor;
// the list of descriptors is in archive/FormatRegistry.cpp, so adding a
// format is adding its folder and one line there.
#pragma once

#include "archive/Archive.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Lk {

// What a probe learns beyond yes or no.
struct ProbeResult {
    uint32_t startOffset = 0;
    uint32_t factoryWord = 0; // handed to the factory (uuencode, MIME)
};

using ProbeFunction = bool (*)(const uint8_t* bytes, uint32_t length, bool searchAllowed, ProbeResult& result);
using FactoryFunction = std::unique_ptr<FormatFactory> (*)(uint32_t factoryWord);

struct FormatDescriptor {
    FormatId id;
    ProbeFunction probe;
    FactoryFunction createFactory;
};

// The registered formats (FormatRegistry.cpp); null for an id without a handler.
const FormatDescriptor* findFormat(FormatId id);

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
