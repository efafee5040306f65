# The tests of the POSIX layer itself (its file modes and times, its UTF-8
# boundary checked against iconv): the Win32 layer has its own in
# platform/win32/.
set(QUIB_TESTS_NOT_ON_WINDOWS
  platform/FileSystemTest.cpp
  platform/TextTest.cpp
)
# Test sources that do not build for Windows yet: they reach POSIX calls
# directly or through their helpers, which move to tests/support one by one.
list(APPEND QUIB_TESTS_NOT_ON_WINDOWS
  Application/ClipboardTest.cpp
  Application/CommandLineTest.cpp
  Application/ErrorLogTest.cpp
  Application/SettingsTest.cpp
  driver/DecisionTest.cpp
  driver/DestinationTest.cpp
  driver/EndToEndTest.cpp
  formats/arj/ArjTest.cpp
  formats/bzip2/Bzip2Test.cpp
  formats/cab/CabTest.cpp
  formats/cab/LzxTest.cpp
  formats/compress/CompressTest.cpp
  formats/gzip/GzipTest.cpp
  formats/lzh/LzhTest.cpp
  formats/rar/RarTest.cpp
  formats/szdd/SzddTest.cpp
  formats/text/BinHexTest.cpp
  formats/text/MimeTest.cpp
  formats/text/UuencodeTest.cpp
  formats/zip/InflateDecoderTest.cpp
  formats/zip/ZipTest.cpp
  ui/PasswordHistoryTest.cpp
  ui/SettingsPagesTest.cpp
  ui/TerminalTest.cpp
  list(REMOVE_ITEM QUIB_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source})
)
foreach(source IN LISTS QUIB_TESTS_NOT_ON_WINDOWS)
  list(REMOVE_ITEM QUIB_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source})
endforeach()
