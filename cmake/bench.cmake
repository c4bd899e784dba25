# The inbound generator of the benchmark (tools/bench.sh runs both).
add_executable(mivra_make_inbound tools/make_inbound.cc)
target_link_libraries(mivra_make_inbound PRIVATE mivra_packet_builder)

# The benchmark's floor: in-kernel copy, flush and threaded delete of the
# same bytes (Linux only).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_executable(mivra_floor_copy tools/floor_copy.cc)
  find_package(Threads REQUIRED)
  target_link_libraries(mivra_floor_copy PRIVATE Threads::Threads)
endif()

# The yardstick F of the small packets: every packet read into one file,
# that file flushed, the packets deleted (POSIX).
if(UNIX)
  add_executable(mivra_floor_gather tools/floor_gather.cc)
endif()
