// The message table: every row's code and its exact text, seen through the
// text boundary so that the check also covers the CP932 compilation.
#include "archive/Error.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

using namespace Lk;
using TestFiles::utf8;

namespace {

// Checks error texts along two routes: the lookup by Msg through messageCode and messageText, and
// the exception that fail() throws for the same Msg. The table drives both, so a row that
// disagrees on either route fails. Messages without a row, such as the one that carries a file
// name, are checked by the later tests.
struct Row {
    Msg msg;
    uint32_t code;
    // A u8 literal stays UTF-8 whatever charset the compiler uses for plain strings.
    const char8_t* text;
};

// Msg is the key, not the code: CrcError and CrcErrorPassword share 0x5009 and differ only in
// text. A new Msg stays unchecked until it gets a row.
const Row kRows[] = {
    {Msg::CannotOpenFile, 0x1000, u8"ファイルが開けません"},
    {Msg::CannotReadFile, 0x1001, u8"ファイルが読み込めません"},
    {Msg::MappingFailed, 0x1002, u8"ファイルマッピングに失敗しました"},
    {Msg::SeekFailed, 0x1003, u8"ファイルのシークに失敗しました"},
    {Msg::CannotCreateDirectory, 0x1005, u8"ディレクトリが作成できません"},
    {Msg::CannotWriteFile, 0x1006, u8"ファイルに書き込めません"},
    {Msg::CannotGetAttributes, 0x1008, u8"ファイル属性が取得できません"},
    {Msg::CannotSearchFile, 0x1009, u8"ファイルの検索ができません"},
    {Msg::Cancelled, 0x2001, u8"ユーザーによって中止されました"},
    {Msg::HeaderBroken, 0x5000, u8"ヘッダが壊れています"},
    {Msg::ReservedField, 0x5001, u8"予約済みフィールドが使用されています"},
    {Msg::UnsupportedFormat, 0x5002, u8"サポートされていないフォーマットです"},
    {Msg::UnsupportedMethod, 0x5003, u8"サポートされていない圧縮メソッドです"},
    {Msg::EncryptedUnsupported, 0x5004, u8"暗号化圧縮ファイルは解凍できません"},
    {Msg::MultiVolumeUnsupported, 0x5005, u8"マルチボリュームはサポートされていません"},
    {Msg::DataBroken, 0x5006, u8"圧縮データが壊れています"},
    {Msg::WrongPassword, 0x5007, u8"パスワードが違っています"},
    {Msg::PasswordRequired, 0x5008, u8"パスワードが必要です"},
    {Msg::CrcError, 0x5009, u8"CRC エラーが発生しました"},
    {Msg::CrcErrorPassword, 0x5009, u8"CRC エラー（パスワードが違っている可能性があります）"},
    {Msg::SizeMismatch, 0x500A, u8"解凍後のファイルサイズが一致しません"},
    {Msg::NextVolumeMissing, 0x500D, u8"次のボリュームが存在しないため解凍を中止しました"},
    {Msg::DataMissing, 0x500E, u8"圧縮データが欠落しています"},
    {Msg::VolumeOrder, 0x500F, u8"ボリュームの順序が正しくありません"},
    {Msg::RarVolumeLimit, 0x5010, u8"RAR マルチボリュームは 1001 個が限界です。"},
};

} // namespace

TEST(Error, EveryRowHasItsCodeAndExactText)
{
    for (const Row& row : kRows) {
        // Printed in decimal, so 0x5009 shows as 20489.
        SCOPED_TRACE(row.code);
        EXPECT_EQ(messageCode(row.msg), row.code);
        EXPECT_EQ(Platform::toNativeText(messageText(row.msg)), utf8(row.text));
        try {
            // Another exception type would escape the catch and end the loop, leaving later rows
            // unchecked.
            fail(row.msg);
            ADD_FAILURE() << "fail() returned";
        } catch (const Exception::RuntimeError& e) {
            EXPECT_EQ(e.code(), row.code);
            EXPECT_STREQ(e.what(), messageText(row.msg));
        }
    }
}

// Compares raw bytes, without toNativeText: four characters take 8 bytes here, but would take 12
// in UTF-8.
TEST(Error, TextsAreCompiledToCp932)
{
    // "ファイル" in CP932.
    EXPECT_EQ(std::string(messageText(Msg::CannotOpenFile)).substr(0, 8),
              TestFiles::bytes({0x83, 0x74, 0x83, 0x40, 0x83, 0x43, 0x83, 0x8B}));
}

TEST(Error, NextVolumeMessageCarriesTheFileName)
{
    try {
        failNextVolumeNotFound("data.r01");
        ADD_FAILURE() << "returned";
    } catch (const Exception::RuntimeError& e) {
        EXPECT_EQ(e.code(), 0x500Cu);
        EXPECT_EQ(Platform::toNativeText(e.what()), utf8(u8"次のボリューム (data.r01) が見つかりません"));
        Exception::RuntimeError copy = e; // copying keeps both fields
        EXPECT_EQ(copy.code(), 0x500Cu);
        // Compares contents, not pointers, so the copy may hold its own buffer.
        EXPECT_STREQ(copy.what(), e.what());
    }
}

TEST(Error, MessagesOutsideTheExceptionModel)
{
    // This value fills all eight hex digits, so padding of smaller ones is not covered.
    EXPECT_EQ(Platform::toNativeText(Text::osError(0xC0000005)), utf8(u8"OS のエラー 0xC0000005 が発生しました"));
    EXPECT_EQ(Platform::toNativeText(Text::OutOfMemory), utf8(u8"メモリ不足のため処理を中断しました"));
    EXPECT_EQ(Platform::toNativeText(Text::UnexpectedException), utf8(u8"予期していない例外が発生しました"));
}
