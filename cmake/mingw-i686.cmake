# Cross-build for 32-bit Windows, the shipped console program, with
# Debian's MinGW-w64 (posix thread model, static runtime):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DMIVRA_TESTS=OFF
#   cmake --build build-win32 --target mivra
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MIVRA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
