# The Windows side of the build: libbz2 compiled from its source (Debian's
# bzip2 source package, unpacked by scripts/setup-windows.sh) and the flags
# the core needs there.
set(QUIB_BZIP2_SOURCE "" CACHE PATH "Unpacked bzip2 source (scripts/setup-windows.sh prints it)")
if(NOT EXISTS "${QUIB_BZIP2_SOURCE}/bzlib.h")
  message(FATAL_ERROR "QUIB_BZIP2_SOURCE must name the unpacked bzip2 source (scripts/setup-windows.sh)")
endif()
enable_language(C)

add_library(quib_bz2 STATIC
  ${QUIB_BZIP2_SOURCE}/blocksort.c ${QUIB_BZIP2_SOURCE}/huffman.c ${QUIB_BZIP2_SOURCE}/crctable.c
  ${QUIB_BZIP2_SOURCE}/randtable.c ${QUIB_BZIP2_SOURCE}/compress.c ${QUIB_BZIP2_SOURCE}/decompress.c
  ${QUIB_BZIP2_SOURCE}/bzlib.c)
target_include_directories(quib_bz2 SYSTEM PUBLIC ${QUIB_BZIP2_SOURCE})
# bzlib.h includes <windows.h>: keep min and max out of the C++ code.
target_compile_definitions(quib_bz2 PUBLIC NOMINMAX WIN32_LEAN_AND_MEAN)
target_compile_options(quib_bz2 PRIVATE -w)
add_library(BZip2::BZip2 ALIAS quib_bz2)

# A fault on the worker thread is turned into a C++ exception at the faulting
# instruction (platform/win32/Faults.cpp): the code it can happen in must be
# able to unwind from there. Every layer compiles with these (an interface
# target, see src/CMakeLists.txt).
function(quib_windows_flags target)
  target_compile_options(${target} INTERFACE -fnon-call-exceptions)
  target_compile_definitions(${target} INTERFACE UNICODE _UNICODE _WIN32_WINNT=0x0601)
endfunction()
