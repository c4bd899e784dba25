# Cross-build for 32-bit Windows, the shipped console program, with
# Debian's MinGW-w64 (posix thread model, static runtime):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DMIVRA_TESTS=OFF
#   cmake --build build-win32 --target mivra
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MIVRA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Large-address-aware: on 64-bit Windows the 32-bit program gets 4 GiB of
# address space instead of 2, and the run may hold about 2 GiB of packets.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--large-address-aware")
