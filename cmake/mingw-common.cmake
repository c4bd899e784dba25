# What the two MinGW-w64 toolchain files share; they set MIVRA_MINGW_TRIPLE.
set(CMAKE_C_COMPILER ${MIVRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MIVRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MIVRA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MIVRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread inside the .exe: it needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test lists are read when the tests run, not after the link: building
# needs no Windows, and only the 64-bit tests are ever run (under wine).
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Release at -O2, as the native build optimises: GCC 12 at -O3 warns falsely
# about string copies in the tests (-Wrestrict). A cache entry, because the
# compiler's defaults would append -O3 to an _INIT value.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for Release builds")
