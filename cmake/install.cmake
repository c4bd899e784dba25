# Installation: the program, its manual page, and the examples a sysop
# starts from. mivra reads MIVRA.CFG only beside its own executable, so the
# example configuration goes to the documentation and the sysop copies it
# next to the program (see the README); installing it into bin would let
# every reinstall overwrite the sysop's settings.
include(GNUInstallDirs)

install(TARGETS mivra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/mivra.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/MIVRA.CFG examples/crashmail.prefs examples/mail-schedule.conf
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(PROGRAMS examples/mail-schedule.sh
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The sample inbound of the README's first command and of its log excerpt;
# built with or without the tests.
add_executable(mivra_log_example_packets tools/log_example_packets.cc)
target_link_libraries(mivra_log_example_packets PRIVATE mivra_packet_builder)

if(MIVRA_TESTS)
  set(MIVRA_DOCS_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/docs)

  # The manual page must render without a single warning, under each
  # formatter the machine has.
  find_program(MIVRA_MANDOC mandoc)
  find_program(MIVRA_GROFF groff)
  if(MIVRA_MANDOC)
    add_test(NAME docs_manpage_mandoc
             COMMAND bash ${MIVRA_DOCS_TESTS}/lint_manpage.sh mandoc
                     ${MIVRA_MANDOC} ${CMAKE_CURRENT_SOURCE_DIR}/man/mivra.1)
  endif()
  if(MIVRA_GROFF)
    add_test(NAME docs_manpage_groff
             COMMAND bash ${MIVRA_DOCS_TESTS}/lint_manpage.sh groff
                     ${MIVRA_GROFF} ${CMAKE_CURRENT_SOURCE_DIR}/man/mivra.1)
  endif()
  if(NOT MIVRA_MANDOC AND NOT MIVRA_GROFF)
    message(STATUS "neither mandoc nor groff found: the manual page is not checked")
  endif()
endif()

# The recipes run the built program under a POSIX shell, so a build for
# Windows leaves them out.
if(MIVRA_TESTS AND NOT WIN32)
  # The mail schedule recipe of the README, run against a temporary inbound
  # with stand-ins for the mailer and the tosser (and the real CrashMail
  # when it is there).
  find_program(MIVRA_FLOCK flock)
  if(MIVRA_FLOCK)
    add_test(NAME docs_mail_schedule
             COMMAND bash ${MIVRA_DOCS_TESTS}/mail_schedule_test.sh
                     ${CMAKE_CURRENT_SOURCE_DIR} $<TARGET_FILE:mivra>
                     $<TARGET_FILE:mivra_make_test_packets>)
    set_tests_properties(docs_mail_schedule PROPERTIES TIMEOUT 120)
  else()
    message(STATUS "flock not found: docs_mail_schedule is not run")
  endif()

  # The Debian package: built from a copy of the sources, checked, unpacked
  # and run. It reports itself skipped where the packaging tools are missing.
  add_test(NAME debian_package
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/integration/debian_package_test.sh
                   ${CMAKE_CURRENT_SOURCE_DIR} $<TARGET_FILE:mivra_log_example_packets>)
  set_tests_properties(debian_package PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)

  # `cmake --install` into a temporary prefix, then the README's set-up.
  add_test(NAME docs_install
           COMMAND bash ${MIVRA_DOCS_TESTS}/install_test.sh
                   ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} $<CONFIG>)
  set_tests_properties(docs_install PROPERTIES TIMEOUT 120)

  # The README's log excerpt is the output of tools/log_example.sh, run on
  # the packets of mivra_log_example_packets.
  add_test(NAME docs_log_example
           COMMAND bash ${MIVRA_DOCS_TESTS}/log_example_test.sh
                   ${CMAKE_CURRENT_SOURCE_DIR} $<TARGET_FILE:mivra>
                   $<TARGET_FILE:mivra_log_example_packets>)
endif()
