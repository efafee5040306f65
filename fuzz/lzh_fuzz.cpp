// Detection, LZH listing and extraction of every member into the null sink.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return QuibFuzz::runOne(data, size, ".lzh");
}
