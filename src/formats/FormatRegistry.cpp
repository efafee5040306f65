// The formats the program reads: one line per format.
#include "formats/Detection.h"
#include "formats/rar/Rar.h"
#include "formats/tar/Tar.h"
#include "formats/lzh/Lzh.h"
#include "formats/zip/Zip.h"
#include "formats/gzip/Gzip.h"
#include "formats/compress/Compress.h"
#include "formats/cab/Cab.h"
#include "formats/text/BinHex.h"
#include "formats/text/Mime.h"
#include "formats/text/Uuencode.h"
#include "formats/bzip2/Bzip2.h"
#include "formats/szdd/Szdd.h"
#include "formats/arj/Arj.h"

namespace Lk {
namespace {

// The order here matters just for ties: the signature sort is stable, so formats of equal rank are
// probed as listed. The entries are addresses, so the table needs no code run at startup.
const FormatDescriptor* const kFormats[] = {
    &Tar::kFormat,
    &Lzh::kFormat,
    &Zip::kFormat,
    &Gzip::kFormat,
    &Compress::kFormat,
    &Cab::kFormat,
    &Bzip2::kFormat,
    &Szdd::kFormat,
    &Arj::kFormat,
    &Rar::kFormat,
    &Uuencode::kFormat,
    &BinHex::kFormat,
    &Mime::kFormat,
};

} // namespace

// The span takes its length from the array, so a new line above needs no count changed.
std::span<const FormatDescriptor* const> registeredFormats() { return kFormats; }

} // namespace Lk
