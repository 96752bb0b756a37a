# One helper per kind of target: adding a platform library, a test or a benchmark is one call.

include(GNUInstallDirs)

# Installed headers: the framework class headers and the platform
# declarations they include, under one include root.
set(ZEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zelStoragePlugin)

# The module's list of exports, which the platform libraries keep local.
set(ZEL_MODULE_EXPORTS ${PROJECT_SOURCE_DIR}/module/zelStoragePlugin.exports)

# -Wformat=2 makes a text passed as a format string an error unless the
# function forwarding it is itself marked as taking a format.
set(ZEL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wformat-security -Werror)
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

# zel_export_list(TARGET LIST_FILE)
# Links TARGET with a version script made from LIST_FILE, so that its dynamic
# symbol table holds only what the list names. One entry a line ('#' starts a
# comment), a name with its namespaces as in the source, whose last part may
# end in '*' for any rest of the name:
#   MtMutexLock          a function of that name, C or C++
#   nxzel::CZelString    a class: every member, nested class, table, type information and thunk
#   nxzel::Nxzel2Veskx*  every function and class in nxzel whose name starts so
# Entries are matched in their mangled form, so that instantiations of
# standard templates never match, even where a demangled name would start
# with an entry (a return type such as "srvRegistryKey const*& std::...").
# Whatever the list names, symbols that the module exports stay local: the
# library keeps its own copy of such a member (an inline definition from a
# header) and binds to it, never to the module, which would otherwise be held
# in memory by every library that arrived with it.
function(zel_export_list target list_file)
  if(NOT EXISTS ${list_file})
    message(FATAL_ERROR "${target}: export list ${list_file} is missing")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file} ${ZEL_MODULE_EXPORTS})
  file(STRINGS ${list_file} _entries REGEX "^[^#]")
  set(_patterns "")
  foreach(_e IN LISTS _entries)
    string(STRIP "${_e}" _e)
    if(_e STREQUAL "")
      continue()
    endif()
    string(REPLACE "::" ";" _parts "${_e}")
    list(POP_BACK _parts _last)
    set(_scope "")
    foreach(_part IN LISTS _parts)
      string(LENGTH "${_part}" _len)
      string(APPEND _scope "${_len}${_part}")
    endforeach()
    if(_scope STREQUAL "")
      list(APPEND _patterns "${_last}")  # C functions
    endif()
    # The last part as it is mangled: its length, then the name (a prefix
    # stands for names of up to 99 characters).
    if(_last MATCHES "^(.*)\\*$")
      set(_names "[0-9]${CMAKE_MATCH_1}*" "[0-9][0-9]${CMAKE_MATCH_1}*")
    else()
      string(LENGTH "${_last}" _len)
      set(_names "${_len}${_last}*")
    endif()
    foreach(_name IN LISTS _names)
      if(_scope STREQUAL "")
        list(APPEND _patterns "_Z${_name}")  # a function
      endif()
      # Functions in a namespace, members (const ones too), nested classes,
      # tables, type information, VTTs and thunks.
      list(APPEND _patterns "_ZN${_scope}${_name}" "_ZNK${_scope}${_name}"
                            "_ZT[VIST]N${_scope}${_name}" "_ZT[hv]*N${_scope}${_name}"
                            "_ZT[hv]*NK${_scope}${_name}")
      if(_scope STREQUAL "")
        list(APPEND _patterns "_ZT[VIST]${_name}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _patterns)
  list(JOIN _patterns ";\n    " _global)
  set(_module_local "")
  file(STRINGS ${ZEL_MODULE_EXPORTS} _module_names REGEX "^[^#]")
  foreach(_m IN LISTS _module_names)
    string(STRIP "${_m}" _m)
    if(_m MATCHES "::| ")
      string(APPEND _module_local "      \"${_m}\";\n")
    endif()
  endforeach()
  set(_script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  if(_module_local)
    set(_module_local "    extern \"C++\" {\n${_module_local}    };\n")
  endif()
  file(WRITE ${_script}.in
    "{\n  global:\n    ${_global};\n  local:\n${_module_local}    *;\n};\n")
  configure_file(${_script}.in ${_script} COPYONLY)
  target_link_options(${target} PRIVATE -Wl,--version-script=${_script})
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${_script})
endfunction()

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
  # Hidden unless declared with ZEL_PLATFORM_API, and of those only what the
  # library's export list names leaves it.
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  zel_export_list(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.exports)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# zel_test(NAME SOURCES ... [DEPS ...] [LABELS ...])
# A GoogleTest/GoogleMock executable registered with CTest, one CTest test per test case.
function(zel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZEL_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/module/include
                                            ${PROJECT_SOURCE_DIR}/tests)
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
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/module/include)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
