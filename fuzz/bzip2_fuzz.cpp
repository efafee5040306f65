// bzip2: the probe, then (for what it accepts) detection, listing and
// decompression of the member into the null sink. Inputs the probe refuses
// belong to other formats' targets.
#include "FuzzSupport.h"
#include "formats/bzip2/Bzip2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Lk::ProbeResult result;
    if (!Lk::Bzip2::probe(data, static_cast<uint32_t>(size), true, result))
        return 0;
    return QuibFuzz::runOne(data, size, ".bz2");
}
