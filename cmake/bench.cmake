# The inbound generator of the benchmark (tools/bench.sh runs both).
add_executable(mivra_make_inbound tools/make_inbound.cc)
target_link_libraries(mivra_make_inbound PRIVATE mivra_packet_builder)
