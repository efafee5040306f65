// The one exception type of the program's own failures, and the message table.
//
// Every failure of the archive layers, the format handlers and the file
// helpers is thrown as Lk::Exception::RuntimeError carrying the user-facing
// Japanese text (CP932, compiled from the UTF-8 source) and a numeric code.
// Throwers name a row of the table (Lk::Msg) instead of spelling the text, so
// a message can never be paired with the wrong code.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Lk {

// Rows of the message table. Two rows share code 0x5009.
enum class Msg : uint8_t {
    CannotOpenFile,        // 0x1000
    CannotReadFile,        // 0x1001
    MappingFailed,         // 0x1002
    SeekFailed,            // 0x1003
    CannotCreateDirectory, // 0x1005
    CannotWriteFile,       // 0x1006
    CannotGetAttributes,   // 0x1008
    CannotSearchFile,      // 0x1009
    Cancelled,             // 0x2001
    HeaderBroken,          // 0x5000
    ReservedField,         // 0x5001
    UnsupportedFormat,     // 0x5002
    UnsupportedMethod,     // 0x5003
    EncryptedUnsupported,  // 0x5004
    MultiVolumeUnsupported,// 0x5005
    DataBroken,            // 0x5006
    WrongPassword,         // 0x5007
    PasswordRequired,      // 0x5008
    CrcError,              // 0x5009
    CrcErrorPassword,      // 0x5009, for a member that was decrypted
    SizeMismatch,          // 0x500A
    NextVolumeMissing,     // 0x500D
    DataMissing,           // 0x500E
    VolumeOrder,           // 0x500F
    RarVolumeLimit,        // 0x5010
};

namespace ErrorCode {
constexpr uint32_t CannotOpenFile = 0x1000;
constexpr uint32_t Cancelled = 0x2001;
constexpr uint32_t NextVolumeNotFound = 0x500C;
constexpr uint32_t NextVolumeMissing = 0x500D;
}

// The text and code of one row.
const char* messageText(Msg msg);
uint32_t messageCode(Msg msg);

namespace Exception {

class RuntimeError : public std::runtime_error {
public:
    RuntimeError(const std::string& message, uint32_t code)
        : std::runtime_error(message), m_code(code) {}
    explicit RuntimeError(Msg msg) : RuntimeError(messageText(msg), messageCode(msg)) {}
    uint32_t code() const { return m_code; }

private:
    uint32_t m_code;
};

} // namespace Exception

// A structured exception (an access violation and the like) on the worker
// thread, turned into a C++ exception where the platform has them; it carries
// the system's exception code.
struct SeException {
    uint32_t code = 0;
};

[[noreturn]] void fail(Msg msg);

// 0x500C: "次のボリューム (" + name + ") が見つかりません".
[[noreturn]] void failNextVolumeNotFound(const std::string& fileName);

// Messages raised outside the exception model, at the top of the worker.
namespace Text {
extern const char* const OutOfMemory;
extern const char* const UnexpectedException;
std::string osError(uint32_t code); // "OS のエラー 0x%X が発生しました"
}

} // namespace Lk
