// ARJ: the probe with its self-extractor search, then (for archives at
// offset 0, which the extension pass gives to the ARJ handler) detection,
// listing and decoding of every member into the null sink. Other inputs
// belong to other formats' targets.
#include "FuzzSupport.h"
#include "formats/arj/Arj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Lk::ProbeResult result;
    if (!Lk::Arj::probe(data, static_cast<uint32_t>(size), true, result) || result.startOffset != 0)
        return 0;
    return QuibFuzz::runOne(data, size, ".arj");
}
