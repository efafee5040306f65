// SZDD: the probe, then (for what it accepts) detection, listing and LZSS
// decoding of the member into the null sink. Inputs the probe refuses
// belong to other formats' targets.
#include "FuzzSupport.h"
#include "formats/szdd/Szdd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Lk::ProbeResult result;
    if (!Lk::Szdd::probe(data, static_cast<uint32_t>(size), true, result))
        return 0;
    return QuibFuzz::runOne(data, size, ".ex_");
}
