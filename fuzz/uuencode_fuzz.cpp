// Detection, listing across two parts and extraction of every entry into
// the null sink. The input is cut at the first "\f\f" into the first file
// and the part that follows it (.u00), so the state carried from one
// file to the next is fuzzed too.
#include "FuzzSupport.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string nextPart = [] {
        std::string first = QuibFuzz::inputPath(".uue");
        return first.substr(0, first.size() - 3) + "u00";
    }();
    const uint8_t* cut = static_cast<const uint8_t*>(memmem(data, size, "\f\f", 2));
    size_t firstSize = cut ? static_cast<size_t>(cut - data) : size;
    std::remove(nextPart.c_str());
    if (cut) {
        if (std::FILE* f = std::fopen(nextPart.c_str(), "wb")) {
            std::fwrite(cut + 2, 1, size - firstSize - 2, f);
            std::fclose(f);
        }
    }
    return QuibFuzz::runOne(data, firstSize, ".uue");
}
