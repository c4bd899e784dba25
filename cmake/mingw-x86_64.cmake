# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix thread
# model, static runtime). Its tests run under wine64 when it is installed:
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MIVRA_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Debian's wine64 package puts its loader outside PATH.
find_program(MIVRA_WINE64 NAMES wine64 wine PATHS /usr/lib/wine)
if(MIVRA_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MIVRA_WINE64})
endif()
