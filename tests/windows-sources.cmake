# The tests of the POSIX layer itself (its file modes and times, its UTF-8
# boundary checked against iconv, its terminal front end): the Win32 layer
# has its own in platform/win32/.
set(QUIB_TESTS_NOT_ON_WINDOWS
  platform/FileSystemTest.cpp
  platform/TextTest.cpp
  ui/TerminalTest.cpp
  ui/CommandTest.cpp
)
foreach(source IN LISTS QUIB_TESTS_NOT_ON_WINDOWS)
  list(REMOVE_ITEM QUIB_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source})
endforeach()

# Tests filtered out under Wine by name (gtest's negative filter, "-A.b:C.d");
# empty: every test that builds for Windows runs there, with the expectations
# of the Win32 layer where they differ from those of the POSIX layer.
set(QUIB_TESTS_FILTER_ON_WINDOWS "")
