// Detection, RAR listing and extraction of every member into the null sink,
// encrypted members through the decryption filter (password "password").
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return QuibFuzz::runOne(data, size, ".rar");
}
