# The tests of the POSIX layer itself (its file modes and times, its UTF-8
# boundary checked against iconv, its terminal front end): the Win32 layer
# has its own in platform/win32/.
set(QUIB_TESTS_NOT_ON_WINDOWS
  platform/FileSystemTest.cpp
  platform/TextTest.cpp
  ui/TerminalTest.cpp
  ui/CommandTest.cpp
)
# Test sources that do not build for Windows yet: they reach POSIX calls
# directly or through their helpers, which move to tests/support one by one.
list(APPEND QUIB_TESTS_NOT_ON_WINDOWS
  ui/PasswordHistoryTest.cpp
  Application/ClipboardTest.cpp
  driver/LinkSafetyTest.cpp
  ui/PromptsTest.cpp
)
foreach(source IN LISTS QUIB_TESTS_NOT_ON_WINDOWS)
  list(REMOVE_ITEM QUIB_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source})
endforeach()

# Tests whose expectations are still those of the POSIX layer (the settings
# file and its damage handling, paths rooted without a drive, /var/tmp, a
# UTF-8 log file, the characters a Linux name may hold, a missing input
# logged instead of refused): their Windows form is still to be written, so
# they are not run there yet.
set(QUIB_TESTS_FILTER_ON_WINDOWS
  "-Settings.RoundTripOfEveryValueWithEscapesAndJapanese:Settings.DamagedFileWarnsKeepsWhatCouldBeReadAndTheFileBeside"
  ":Settings.NotAStoreAtAll:Settings.RunValuesAreTheOnlyOnesARunWrites"
  ":Settings.LocationOnlyOnTheFirstSaveAndNoFileClassWhenItWasMissing"
  ":Settings.DeleteLeavesTheMakerKeyWhileItHoldsAnotherProgram:Settings.LateRunDoesNotUndoAnotherSave"
  ":Settings.MangledFilesOnlyFailTheLoad:Sheet.FolderAndFileValidation"
  ":Sheet.RestoreDefaultsKeepsTheShellStateAndDeleteUndoesItInOrder:ErrorLog.FileIsUtf8WithLinuxPaths"
  ":Apply.ListFiles:NameRepair.Cases:Resolve.FixedDirectoryEmptyMeansTheCurrentDirectory"
  ":Parse.SwitchForms:Parse.ArgumentsAreTakenWhateverTheyLookLike"
  ":SettingsFile.ADirectoryInItsPlaceWarnsAndIsNoFirstRun:SettingsFile.ALinkStaysALinkAndItsTargetIsReplaced"
  ":SettingsFile.TheDamagedCopyIsNotWrittenThroughALink:SettingsFile.LargeFilesAreReadInOnePass")
string(JOIN "" QUIB_TESTS_FILTER_ON_WINDOWS ${QUIB_TESTS_FILTER_ON_WINDOWS})
