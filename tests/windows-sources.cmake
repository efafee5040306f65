# Test sources that do not build for Windows yet: they reach POSIX calls
# directly or through their helpers, which move to tests/support one by one.
set(QUIB_TESTS_NOT_ON_WINDOWS
  Application/ClipboardTest.cpp
  Application/CommandLineTest.cpp
  Application/ErrorLogTest.cpp
  Application/PathTestFiles.cpp
  Application/SettingsTest.cpp
  archive/ArchiveTest.cpp
  archive/DecoderTest.cpp
  archive/DetectionTest.cpp
  archive/ErrorTest.cpp
  archive/StreamsTest.cpp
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
  formats/tar/TarTest.cpp
  formats/text/BinHexTest.cpp
  formats/text/MimeTest.cpp
  formats/text/UuencodeTest.cpp
  formats/zip/InflateDecoderTest.cpp
  formats/zip/ZipTest.cpp
  platform/FileSystemTest.cpp
  platform/TextTest.cpp
  ui/PasswordHistoryTest.cpp
  ui/SettingsPagesTest.cpp
  ui/TerminalTest.cpp
)
foreach(source IN LISTS QUIB_TESTS_NOT_ON_WINDOWS)
  list(REMOVE_ITEM QUIB_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source})
endforeach()
