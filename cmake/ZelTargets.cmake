# What every target shares (warnings, sanitizers, include roots), and one helper per kind of
# target: adding a platform library, a test or a benchmark is one call.

include(GNUInstallDirs)

set(ZEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zelStoragePlugin)

# The module's list of exports, which the platform libraries keep local.
set(ZEL_MODULE_EXPORTS ${PROJECT_SOURCE_DIR}/module/zelStoragePlugin.exports)

# The project's warning set. -Wformat=2 makes a text passed as a format string
# an error unless the function forwarding it is itself marked as taking a
# format. The list stays a variable too, for checks that compile with it.
set(ZEL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wformat-security)
if(ZEL_WERROR)
  list(APPEND ZEL_WARNINGS -Werror)
endif()
# GCC 12 at -O2 and above reports a false overlap (-Wrestrict) inside
# std::string for a string literal joined to a string with operator+.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ZEL_WARNINGS -Wno-restrict)
endif()
# Linked PRIVATE by each target of the project, never passed on to a consumer.
add_library(zelStoragePlugin_warnings INTERFACE)
add_library(zelStoragePlugin::warnings ALIAS zelStoragePlugin_warnings)
target_compile_options(zelStoragePlugin_warnings INTERFACE ${ZEL_WARNINGS})

# Sanitizers named by ZEL_SANITIZE (the presets set it). The platform
# libraries pass this target on inside the build tree only, so every program
# and library that links one of them is instrumented and linked with the same
# runtimes; an installed package carries no sanitizer.
add_library(zelStoragePlugin_sanitizers INTERFACE)
add_library(zelStoragePlugin::sanitizers ALIAS zelStoragePlugin_sanitizers)
if(ZEL_SANITIZE)
  list(JOIN ZEL_SANITIZE "," _zel_san)
  target_compile_options(zelStoragePlugin_sanitizers INTERFACE
    -fsanitize=${_zel_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(zelStoragePlugin_sanitizers INTERFACE -fsanitize=${_zel_san})
  # A target with the property ZEL_NO_UNDEFINED_SANITIZER set keeps the other
  # sanitizers but not the undefined-behaviour one (whose runtime brings the
  # C++ runtime along).
  if("undefined" IN_LIST ZEL_SANITIZE)
    set(_zel_no_ubsan $<$<BOOL:$<TARGET_PROPERTY:ZEL_NO_UNDEFINED_SANITIZER>>:-fno-sanitize=undefined>)
    target_compile_options(zelStoragePlugin_sanitizers INTERFACE ${_zel_no_ubsan})
    target_link_options(zelStoragePlugin_sanitizers INTERFACE ${_zel_no_ubsan})
  endif()
endif()

# zel_include_root(PATH OUT_VAR)
# Sets OUT_VAR to a folder of the build tree that holds PATH of the source
# tree (a folder or a header), and nothing else, under its own name:
# "srvis/xpcom/xpATL/Atlbase.h" resolves through the root of srvis, while
# headers of other folders stay out of reach. A layer's include paths are
# made of such roots, so it sees only its own headers and those of the
# targets it links.
function(zel_include_root path out_var)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
    message(FATAL_ERROR "zel_include_root: ${PROJECT_SOURCE_DIR}/${path} does not exist")
  endif()
  get_filename_component(_name ${path} NAME)
  set(_root ${PROJECT_BINARY_DIR}/include-roots/${path})
  set(_link_target "")
  if(IS_SYMLINK ${_root}/${_name})
    file(READ_SYMLINK ${_root}/${_name} _link_target)
  endif()
  if(NOT _link_target STREQUAL "${PROJECT_SOURCE_DIR}/${path}")
    file(MAKE_DIRECTORY ${_root})
    file(REMOVE ${_root}/${_name})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${_root}/${_name} SYMBOLIC)
  endif()
  set(${out_var} ${_root} PARENT_SCOPE)
endfunction()

# zel_require_targets(WHAT TARGET...)
# Stops the configure, naming WHAT and the target, when a target is missing.
# The system's dynamic-loading library (CMAKE_DL_LIBS) is the one plain
# library name accepted.
function(zel_require_targets what)
  foreach(_t IN LISTS ARGN)
    if(NOT TARGET ${_t} AND NOT _t IN_LIST CMAKE_DL_LIBS)
      message(FATAL_ERROR "${what} needs the target ${_t}, which is not defined")
    endif()
  endforeach()
endfunction()

# zel_module_object_properties(TARGET)
# Compiles an OBJECT library of the module: position-independent code, and
# hidden visibility, so that only what the module's export list names leaves
# the module.
function(zel_module_object_properties target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# zel_read_export_list(LIST_FILE OUT_ENTRIES [C_LINES CXX_LINES])
# Sets OUT_ENTRIES to the entries of an export list (one a line, '#' starts a
# comment, blanks stripped) and makes the configure depend on the file. With
# C_LINES and CXX_LINES also sets those to the entries as version-script lines:
# names with "::" or a space are C++ names in demangled form, the rest C names.
function(zel_read_export_list list_file out_entries)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} _lines REGEX "^[^#]")
  set(_entries "")
  set(_c "")
  set(_cxx "")
  foreach(_e IN LISTS _lines)
    string(STRIP "${_e}" _e)
    if(_e STREQUAL "")
      continue()
    endif()
    list(APPEND _entries "${_e}")
    if(_e MATCHES "::| ")
      string(APPEND _cxx "      \"${_e}\";\n")
    else()
      string(APPEND _c "    ${_e};\n")
    endif()
  endforeach()
  set(${out_entries} "${_entries}" PARENT_SCOPE)
  if(ARGC GREATER 3)
    set(${ARGV2} "${_c}" PARENT_SCOPE)
    set(${ARGV3} "${_cxx}" PARENT_SCOPE)
  endif()
endfunction()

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
  zel_read_export_list(${list_file} _entries)
  set(_patterns "")
  foreach(_e IN LISTS _entries)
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
  zel_read_export_list(${ZEL_MODULE_EXPORTS} _module_names _module_c _module_local)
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
# A shared library standing in for one outside library; its declarations are in contracts/NAME/.
# DEPS are the libraries its declarations expose; PRIVATE_DEPS only its implementation uses.
# The library is installed with a versioned SONAME and exported as zelStoragePlugin::NAME.
function(zel_platform_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "platform library ${name}: no SOURCES given")
  endif()
  zel_require_targets("platform library ${name}" ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  add_library(${name} SHARED ${ARG_SOURCES})
  add_library(zelStoragePlugin::${name} ALIAS ${name})
  # Its own declarations ("NAME/...") and the visibility marker; those of the
  # libraries it links come with them. Installed, they all sit under one
  # include folder.
  zel_include_root(contracts/${name} _own_root)
  zel_include_root(contracts/zelPlatformApi.h _api_root)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${_own_root}> $<BUILD_INTERFACE:${_api_root}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${name} PUBLIC cxx_std_20)
  # No STB_GNU_UNIQUE symbols (inline variables such as interface ids would
  # otherwise pin the library in memory for good), and calls inside the
  # library bind to its own definitions, never to a module loaded later that
  # exports members of the same classes. (Clang never makes such symbols and
  # has no option to refuse them.)
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  # Hidden unless declared with ZEL_PLATFORM_API, and of those only what the
  # library's export list names leaves it.
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  zel_export_list(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.exports)
  target_link_libraries(${name}
    PUBLIC ${ARG_DEPS} $<BUILD_INTERFACE:zelStoragePlugin_sanitizers>
    PRIVATE ${ARG_PRIVATE_DEPS} zelStoragePlugin_warnings)
  install(TARGETS ${name} EXPORT zelStoragePluginTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# zel_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [SPLIT_FILTER PATTERN SPLIT_LABEL LABEL])
# A GoogleTest/GoogleMock executable registered with CTest, one CTest test per test case.
# It sees the headers of the targets in DEPS and the test-support headers under tests/.
# With SPLIT_FILTER, the test cases that the GoogleTest filter PATTERN selects carry SPLIT_LABEL
# instead (e.g. the PostgreSQL rows of a suite run on every database engine).
function(zel_test name)
  cmake_parse_arguments(ARG "" "SPLIT_FILTER;SPLIT_LABEL" "SOURCES;DEPS;LABELS" ${ARGN})
  zel_require_targets("test ${name}" ${ARG_DEPS})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zeltest_support GTest::gmock_main GTest::gmock
                        GTest::gtest Threads::Threads zelStoragePlugin_warnings
                        zelStoragePlugin_sanitizers)
  # Test discovery passes its properties on as a flat list, so a second label
  # would be read as a property name: one label per test program.
  list(LENGTH ARG_LABELS _label_count)
  if(_label_count GREATER 1)
    message(FATAL_ERROR "zel_test(${name}): give one label, not ${ARG_LABELS}")
  endif()
  if(ARG_SPLIT_FILTER)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "-${ARG_SPLIT_FILTER}"
                         PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 60)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "${ARG_SPLIT_FILTER}"
                         PROPERTIES LABELS "${ARG_SPLIT_LABEL}" DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${ARG_LABELS}"
                         DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# zel_bench(NAME SOURCES ... [DEPS ...])
# A Google Benchmark program; it sees the headers of the targets in DEPS. Programs go to the
# build tree's bench/ folder, where bench/run finds every one of them.
function(zel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zel_require_targets("benchmark ${name}" ${ARG_DEPS})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  # Calls into the platform libraries go through the global offset table
  # directly, as in the host, without a jump through the procedure linkage table.
  target_compile_options(${name} PRIVATE -fno-plt)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main
                        zelStoragePlugin_warnings zelStoragePlugin_sanitizers)
endfunction()
