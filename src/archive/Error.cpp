/*
 * Turns a Msg into its text and numeric code and throws the pair as a RuntimeError. The enumerator
 * is the row index into one constant table, so text and code come from the same row. Two texts are
 * put together at run time instead, around a volume's file name and a system error number.
 */
#include "archive/Error.h"

#include <cstdio>

namespace Lk {
namespace {

struct Row {
    uint32_t code;
    const char* text;
};

// Indexed by Msg; the order must follow the enumeration.
constexpr Row kTable[] = {
    {0x1000, "ファイルが開けません"},
    {0x1001, "ファイルが読み込めません"},
    {0x1002, "ファイルマッピングに失敗しました"},
    {0x1003, "ファイルのシークに失敗しました"},
    {0x1005, "ディレクトリが作成できません"},
    {0x1006, "ファイルに書き込めません"},
    {0x1008, "ファイル属性が取得できません"},
    {0x1009, "ファイルの検索ができません"},
    {0x2001, "ユーザーによって中止されました"},
    {0x5000, "ヘッダが壊れています"},
    {0x5001, "予約済みフィールドが使用されています"},
    {0x5002, "サポートされていないフォーマットです"},
    {0x5003, "サポートされていない圧縮メソッドです"},
    {0x5004, "暗号化圧縮ファイルは解凍できません"},
    {0x5005, "マルチボリュームはサポートされていません"},
    {0x5006, "圧縮データが壊れています"},
    {0x5007, "パスワードが違っています"},
    {0x5008, "パスワードが必要です"},
    {0x5009, "CRC エラーが発生しました"},
    {0x5009, "CRC エラー（パスワードが違っている可能性があります）"},
    {0x500A, "解凍後のファイルサイズが一致しません"},
    {0x500D, "次のボリュームが存在しないため解凍を中止しました"},
    {0x500E, "圧縮データが欠落しています"},
    {0x500F, "ボリュームの順序が正しくありません"},
    {0x5010, "RAR マルチボリュームは 1001 個が限界です。"},
};
// Compares only the row count with the last enumerator: a row left out stops the build, two
// swapped rows do not.
static_assert(sizeof(kTable) / sizeof(kTable[0]) == static_cast<size_t>(Msg::RarVolumeLimit) + 1);

} // namespace

const char* messageText(Msg msg) { return kTable[static_cast<size_t>(msg)].text; }
uint32_t messageCode(Msg msg) { return kTable[static_cast<size_t>(msg)].code; }

void fail(Msg msg) { throw Exception::RuntimeError(msg); }

void failNextVolumeNotFound(const std::string& fileName)
{
    // The text holds a file name, so it has no table row and brings its own code, 0x500C.
    throw Exception::RuntimeError("次のボリューム (" + fileName + ") が見つかりません",
                                  ErrorCode::NextVolumeNotFound);
}

namespace Text {
const char* const OutOfMemory = "メモリ不足のため処理を中断しました";
const char* const UnexpectedException = "予期していない例外が発生しました";

std::string osError(uint32_t code)
{
    // Room enough: 32 bits are at most eight hex digits plus the zero.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(code));
    return std::string("OS のエラー 0x") + hex + " が発生しました";
}
} // namespace Text

} // namespace Lk
