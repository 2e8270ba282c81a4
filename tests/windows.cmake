# The unit tests of the Windows build, cross-built and run under wine
# through CMAKE_CROSSCOMPILING_EMULATOR. GoogleTest is built from the
# sources of Debian's googletest package: Debian ships its libraries for the
# native host only.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${PELTRAKE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

add_library(testfiles STATIC tests/testfiles.cpp)
target_include_directories(testfiles PUBLIC tests)
target_link_libraries(testfiles PUBLIC gtest)

# The unit tests that need no POSIX host: the host contract, and the
# Windows host's own facts.
add_executable(unit_tests
  tests/artheader_test.cpp
  tests/highwater_test.cpp
  tests/platform_test.cpp
  tests/windows_platform_test.cpp
  tests/areas_parse_test.cpp
  src/command/areas.cpp)
target_link_libraries(unit_tests PRIVATE peltrake_core testfiles gtest_main)
# Discovered when the tests run, so that building needs no wine.
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST)
