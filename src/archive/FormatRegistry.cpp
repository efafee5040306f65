// The formats the program reads: one line per format.
#include "archive/Detection.h"
#include "formats/tar/Tar.h"
#include "formats/bzip2/Bzip2.h"
#include "formats/szdd/Szdd.h"
#include "formats/arj/Arj.h"

namespace Lk {
namespace {

const FormatDescriptor* const kFormats[] = {
    &Tar::kFormat,
    &Bzip2::kFormat,
    &Szdd::kFormat,
    &Arj::kFormat,
};

} // namespace

const FormatDescriptor* findFormat(FormatId id)
{
    for (const FormatDescriptor* format : kFormats)
        if (format->id == id)
            return format;
    return nullptr;
}

} // namespace Lk
