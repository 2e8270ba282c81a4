# The Windows build, included by the top-level CMakeLists.txt: the programs
# with their manifest, the unit tests run under wine, and the ZIP a sysop
# unpacks.
enable_language(RC)
set(programs peltrake)
if(TARGET peltrake-feed)
  list(APPEND programs peltrake-feed)
endif()
# The manifest carries the project's version in four parts; the resource
# script that holds it is written beside it.
string(REGEX MATCHALL "[0-9]+" PELTRAKE_MANIFEST_VERSION "${PROJECT_VERSION}.0.0.0")
list(SUBLIST PELTRAKE_MANIFEST_VERSION 0 4 PELTRAKE_MANIFEST_VERSION)
list(JOIN PELTRAKE_MANIFEST_VERSION . PELTRAKE_MANIFEST_VERSION)
configure_file(src/platform/windows.manifest.in platform/windows.manifest @ONLY)
configure_file(src/platform/windows.rc.in platform/windows.rc @ONLY)
# The programs are linked stripped but in a Debug build: a sysop's copy has
# no use for debug information, which is most of their size.
foreach(program ${programs})
  target_sources(${program} PRIVATE ${CMAKE_BINARY_DIR}/platform/windows.rc)
  target_link_options(${program} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-s>)
endforeach()

# The manual pages as plain text with CR LF line ends, for a host without
# man.
find_program(GROFF groff REQUIRED)
set(manuals)
foreach(page ${programs})
  set(text ${CMAKE_BINARY_DIR}/${page}.txt)
  add_custom_command(OUTPUT ${text}
    COMMAND sh -c "GROFF_NO_SGR=1 ${GROFF} -man -Tascii -P-cbou '${PROJECT_SOURCE_DIR}/doc/${page}.1' | sed 's/$/\\r/' > '${text}'"
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page}.1 VERBATIM)
  list(APPEND manuals ${text})
endforeach()
add_custom_target(manuals ALL DEPENDS ${manuals})

install(TARGETS ${programs} RUNTIME DESTINATION .)
install(FILES README.md LICENSE ${manuals} DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME peltrake)
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The tests need GoogleTest's sources (Debian's googletest package). AUTO
# builds them when they are found; ON requires them.
set(PELTRAKE_TESTS AUTO CACHE STRING "Build the tests: AUTO (when GoogleTest's sources are found), ON or OFF")
set(PELTRAKE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
if(PELTRAKE_TESTS STREQUAL "AUTO" AND NOT EXISTS ${PELTRAKE_GTEST_SOURCE}/CMakeLists.txt)
  message(STATUS "GoogleTest's sources not found: the tests are not built (scripts/setup-windows.sh installs them)")
elseif(PELTRAKE_TESTS STREQUAL "AUTO" OR PELTRAKE_TESTS)
  enable_testing()
  include(${PROJECT_SOURCE_DIR}/tests/windows.cmake)
endif()
