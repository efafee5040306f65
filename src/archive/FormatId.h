// The formats the program knows, by the numbers the driver and the tests use.
#pragma once

namespace Lk {

enum class FormatId : int {
    None = 0,
    Lzh = 1,
    Zip = 2,
    Rar = 3,
    Cab = 4,
    Arj = 5,
    Tar = 6,
    Gzip = 7,
    Bzip2 = 8,
    Compress = 9,
    Szdd = 10,
    Uuencode = 11,
    Mime = 12,
    BinHex = 13,
    InstallShield = 15,
};

} // namespace Lk
