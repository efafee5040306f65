// Detection, listing across two parts and extraction of every entry into
// the null sink. The input is cut at the first "\f\f" into the first file
// and the part that follows it (.u00), so the state carried from one
// file to the next is fuzzed too.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return QuibFuzz::runTwoParts(data, size, ".uue", "u00");
}
