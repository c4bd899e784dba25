# Fuzz targets: libFuzzer drives the parts that read what other systems and
# other programs wrote (packet bodies, the message treatments, the settings
# files, the log writer) under AddressSanitizer and
# UndefinedBehaviorSanitizer. Built only with clang and -DMIVRA_FUZZ=ON;
# .ci/steps/20-fuzz.sh builds and runs them, docs/RELIABILITY.md tells how
# to run them longer.
option(MIVRA_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(MIVRA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "MIVRA_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++); "
                    "the fuzz targets are not built")
  else()
    # The library once more, instrumented, so that the fuzzer sees which
    # branches of the program an input reaches.
    set(MIVRA_FUZZ_COMPILE -fsanitize=fuzzer-no-link,address,undefined
        -fno-sanitize-recover=all -fno-omit-frame-pointer)
    get_target_property(MIVRA_LIB_SOURCES mivra_lib SOURCES)
    add_library(mivra_fuzz_lib STATIC ${MIVRA_LIB_SOURCES}
                tests/util/fake_platform.cc)
    target_include_directories(mivra_fuzz_lib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_options(mivra_fuzz_lib PUBLIC ${MIVRA_FUZZ_COMPILE})

    file(GLOB MIVRA_FUZZ_TARGETS CONFIGURE_DEPENDS fuzz/*_fuzz.cc)
    foreach(source ${MIVRA_FUZZ_TARGETS})
      get_filename_component(name ${source} NAME_WE)
      add_executable(${name} ${source})
      target_link_libraries(${name} PRIVATE mivra_fuzz_lib)
      target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    endforeach()

    # Writes the seed corpus in fuzz/corpus/ with the packet builder.
    add_executable(mivra_fuzz_seeds fuzz/make_seeds.cc)
    target_link_libraries(mivra_fuzz_seeds PRIVATE mivra_packet_builder)
  endif()
endif()
