# One helper per kind of target: adding a platform library, a test or a benchmark is one call.

include(GNUInstallDirs)

# Installed headers: the framework class headers and the platform
# declarations they include, under one include root.
set(ZEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zelStoragePlugin)

set(ZEL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Werror)
# GCC 12 at -O2 and above reports a false overlap (-Wrestrict) inside
# std::string for a string literal joined to a string with operator+.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ZEL_WARNINGS -Wno-restrict)
endif()

if(ZEL_SANITIZE)
  list(JOIN ZEL_SANITIZE "," _zel_san)
  add_compile_options(-fsanitize=${_zel_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_zel_san})
endif()

# zel_platform_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A shared library standing in for one outside library; its declarations are in contracts/.
# DEPS are the libraries its declarations expose; PRIVATE_DEPS only its implementation uses.
function(zel_platform_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(STATUS "platform library ${name} has no sources yet; skipped")
    return()
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/contracts)
  # No STB_GNU_UNIQUE symbols (inline variables such as interface ids would
  # otherwise pin the library in memory for good), and calls inside the
  # library bind to its own definitions, never to a module loaded later that
  # exports members of the same classes.
  target_compile_options(${name} PRIVATE ${ZEL_WARNINGS} -fno-gnu-unique)
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# zel_test(NAME SOURCES ... [DEPS ...] [LABELS ...])
# A GoogleTest/GoogleMock executable registered with CTest, one CTest test per test case.
function(zel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZEL_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock_main GTest::gmock GTest::gtest Threads::Threads)
  # Test discovery passes its properties on as a flat list, so a second label
  # would be read as a property name: one label per test program.
  list(LENGTH ARG_LABELS _label_count)
  if(_label_count GREATER 1)
    message(FATAL_ERROR "zel_test(${name}): give one label, not ${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${ARG_LABELS}"
                       DISCOVERY_TIMEOUT 60)
endfunction()

# zel_bench(NAME SOURCES ... [DEPS ...])
function(zel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZEL_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
