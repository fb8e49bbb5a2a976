# Shared build rules. Each package folder holds a two-line CMakeLists.txt:
#   kp_package(NAME DEPS other_pkg OpenSSL::SSL ...)
# and its tests folder:
#   kp_tests(NAME DEPS ...)
# Sources are picked up by glob; platform files are chosen by their suffix.
# A package in a sub-folder (an entry like app/link in KP_PACKAGES) is built
# the same way; its library is named after the path with "/" turned into "_"
# (app_link), which the root CMakeLists.txt sets as KP_PACKAGE_TARGET before
# adding the folder. The glob does not descend, so the parent package (app)
# never compiles its sub-packages' files.

set(KP_WARNINGS -Wall -Wextra -Wpedantic)

# Test binaries are compiled a few files at a time (CMake's unity build):
# most of a test file's compile time goes to GoogleTest's headers and the
# code generated for their templates, which a batch of files shares once.
# Files that cannot share a batch (their file-local names collide) are
# listed as ALONE by the folder's CMakeLists.txt. Turn it off to see a
# compiler error against the single file it is in. The Windows tests are
# batched too, the files that include <windows.h> last (see kp_tests); two
# files whose file-local functions share a name with different parameters
# would silently call each other's in one batch, so such a file is ALONE.
option(KP_UNITY_TESTS "Compile test files in batches (unity build)" ON)
set(KP_UNITY_BATCH 8 CACHE STRING "Test files per batch of the unity build")

# A heavy test's share of the machine; see kp_tests' HEAVY.
set(KP_HEAVY_PROCESSORS 2 CACHE STRING "Processors a test with a whole environment of its own counts as")

# kp_heavy_properties(<out-var> [lock]): CTest properties of a heavy test.
function(kp_heavy_properties out)
  set(props PROCESSORS ${KP_HEAVY_PROCESSORS})
  if(ARGN)
    list(APPEND props RESOURCE_LOCK ${ARGN})
  endif()
  set(${out} ${props} PARENT_SCOPE)
endfunction()

# kp_test_target(<target> [ALONE files...]): the build rules every test binary
# shares. ALONE names the files compiled on their own, outside the batches.
function(kp_test_target target)
  cmake_parse_arguments(P "" "" "ALONE" ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${KP_WARNINGS})
  if(KP_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KP_UNITY_BATCH})
    foreach(f IN LISTS P_ALONE)
      cmake_path(ABSOLUTE_PATH f BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
      set_source_files_properties(${f} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endif()
endfunction()
option(KP_TSAN "Build with ThreadSanitizer" OFF)
if(KP_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(KP_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Four of UndefinedBehaviorSanitizer's checks cost about a third of each
  # compile (measured on a batch of test files: 61 s with them, 38 s
  # without) and find little that AddressSanitizer does not: a dereference
  # of a null pointer is a crash it reports with its stack, an access out of
  # an object through an overflowed pointer is an access it reports, the
  # object-size check needs optimisation to see anything, and x86-64 loads
  # at any alignment (the wire codecs assemble their integers byte by byte).
  # The fuzz targets of the parsers (tests/fuzz) keep every check.
  add_compile_options(-fno-sanitize=null,alignment,object-size,pointer-overflow)
  add_link_options(-fsanitize=address,undefined)
  # Every test case runs in a process of its own. A position-independent
  # sanitizer build spends most of its start applying millions of load-time
  # relocations (the sanitizers keep a record with a file name for each
  # check), which halves the speed of a test run of many short cases; linked
  # at a fixed address the program starts in half the time. The shipped
  # program (release) stays position independent.
  add_link_options(-no-pie)
endif()
if(WIN32)
  set(KP_OS_SUFFIXES _windows)
  set(KP_SKIP_SUFFIXES _linux _unix _other)
else()
  set(KP_OS_SUFFIXES _linux _unix _other)
  set(KP_SKIP_SUFFIXES _windows)
endif()

# kp_filter_platform(<out-var> <files...>): drops files meant for another system.
function(kp_filter_platform out)
  set(kept)
  foreach(f IN LISTS ARGN)
    get_filename_component(stem ${f} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    set(skip FALSE)
    foreach(sfx IN LISTS KP_SKIP_SUFFIXES)
      if(stem MATCHES "${sfx}$")
        set(skip TRUE)
      endif()
    endforeach()
    if(NOT skip)
      list(APPEND kept ${f})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# The project's own sources are compiled in batches too (CMake's unity
# build): a source file spends most of its compile time in the standard
# library's headers and in OpenSSL's, httplib's and JSON's, which a batch reads
# and instantiates once. A batch still holds only a few files, so a large
# package splits into several that build side by side. A file that cannot
# share a batch (its file-local names collide with another's, it defines
# macros the next file must not see, or it includes <windows.h>, whose macros
# rename the names of the files after it) is listed as ALONE by its
# package's CMakeLists.txt; a file with compile definitions of its own is
# left out by CMake itself. Turn the option off to see a compiler error
# against the single file it is in.
option(KP_UNITY_SOURCES "Compile the project's own sources in batches (unity build)" ON)
set(KP_UNITY_SOURCE_BATCH 8 CACHE STRING "Source files per batch of the project's unity build")

# kp_unity_sources(<target> [ALONE files...]): compiles the target's sources
# in batches. ALONE names files, relative to the calling folder, compiled on
# their own.
function(kp_unity_sources target)
  cmake_parse_arguments(P "" "" "ALONE" ${ARGN})
  if(NOT KP_UNITY_SOURCES)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KP_UNITY_SOURCE_BATCH})
  foreach(f IN LISTS P_ALONE)
    cmake_path(ABSOLUTE_PATH f BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "${target}: ALONE names ${f}, which does not exist")
    endif()
    set_source_files_properties(${f} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# kp_package(<name> [DEPS ...] [SOURCES ...] [ALONE ...]): a package's library
# from the .cpp files of its folder meant for this system, plus SOURCES.
# ALONE: see kp_unity_sources.
function(kp_package name)
  cmake_parse_arguments(P "" "" "DEPS;SOURCES;ALONE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  kp_filter_platform(srcs ${srcs})
  # A batch takes its files in this order. The Windows files come last, so
  # that <windows.h>, which they include, never comes before a portable
  # file: its macros would rename that file's functions (ReplaceFile becomes
  # ReplaceFileW) and leave the callers in other files without them.
  set(system_srcs ${srcs})
  list(FILTER srcs EXCLUDE REGEX "_windows\\.cpp$")
  list(FILTER system_srcs INCLUDE REGEX "_windows\\.cpp$")
  list(APPEND srcs ${P_SOURCES} ${system_srcs})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    kp_unity_sources(${name} ALONE ${P_ALONE})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${KP_WARNINGS})
    target_link_libraries(${name} PUBLIC ${P_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${P_DEPS} Threads::Threads)
  endif()
endfunction()

# kp_suite_tests(<target> <negative filter>): registers the light tests of a
# GoogleTest binary with CTest one suite at a time (cmake/kp_suites.cmake
# says why); <negative filter> is empty or "-Suite.*:Suite.Case...", the
# cases left out.
function(kp_suite_tests target negative)
  set(cache "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(KP_SUITES_EXE \"$<TARGET_FILE:${target}>\")
set(KP_SUITES_NEGATIVE \"${negative}\")
set(KP_SUITES_CACHE \"${cache}\")
set(KP_SUITES_PROPERTIES ENVIRONMENT \"KP_SOURCE_DIR=${PROJECT_SOURCE_DIR}\" TIMEOUT 300)
include(\"${PROJECT_SOURCE_DIR}/cmake/kp_suites.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# One GoogleTest binary per package: <name>_test (on Windows the objects of
# one program for all packages, see kp_windows_tests), every test registered with
# CTest (the light ones a suite at a time) except the CHILD_HELPERS: tests (Suite.Name) that other tests of the
# binary run in a child process of their own, as the binary with
# --gtest_filter. On their own they would only report themselves skipped.
#
# ONLY names the test files to build instead of every one in the folder, for
# a system where the others cannot run (the POSIX tests on Windows).
#
# HEAVY names (as GoogleTest filters, Suite.*) the tests that start a whole
# environment of their own: X displays, network namespaces, FUSE mounts,
# chromium. Each counts as KP_HEAVY_PROCESSORS processors, so `ctest -jN`
# runs at most N / KP_HEAVY_PROCESSORS of them at once beside nothing else,
# and HEAVY_LOCK names a resource that only one test may hold at a time.
function(kp_tests name)
  cmake_parse_arguments(P "" "HEAVY_LOCK" "DEPS;SOURCES;CHILD_HELPERS;ONLY;ALONE;HEAVY" ${ARGN})
  if(P_ONLY)
    list(TRANSFORM P_ONLY PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE srcs)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  kp_filter_platform(srcs ${srcs})
  list(APPEND srcs ${P_SOURCES})
  if(NOT srcs)
    message(STATUS "${name}: no tests yet")
    return()
  endif()
  if(WIN32)
    # As in kp_package: the Windows files, which include <windows.h>, come
    # last in a batch, so that its macros never rename the names of a
    # portable file after them.
    set(system_srcs ${srcs})
    list(FILTER srcs EXCLUDE REGEX "_windows_test\\.cpp$")
    list(FILTER system_srcs INCLUDE REGEX "_windows_test\\.cpp$")
    list(APPEND srcs ${system_srcs})
    kp_windows_tests(${name} SOURCES ${srcs} DEPS ${name} ${P_DEPS} CHILD_HELPERS ${P_CHILD_HELPERS} ALONE ${P_ALONE})
    return()
  endif()
  add_executable(${name}_test ${srcs})
  kp_test_target(${name}_test ALONE ${P_ALONE})
  target_link_libraries(${name}_test PRIVATE ${name} ${P_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(P_CHILD_HELPERS)
    list(JOIN P_CHILD_HELPERS ":" helpers)
  endif()
  if(NOT P_HEAVY)
    set(negative "")
    if(P_CHILD_HELPERS)
      set(negative "-${helpers}")
    endif()
    kp_suite_tests(${name}_test "${negative}")
    return()
  endif()
  # The light tests a suite at a time, then the heavy ones one by one with
  # their processor count.
  list(JOIN P_HEAVY ":" heavy)
  set(light_filter "-${heavy}")
  set(heavy_filter "${heavy}")
  if(P_CHILD_HELPERS)
    set(light_filter "-${heavy}:${helpers}")
    set(heavy_filter "${heavy}-${helpers}")
  endif()
  kp_suite_tests(${name}_test "${light_filter}")
  kp_heavy_properties(props ${P_HEAVY_LOCK})
  # Listing a program's tests runs it: on a busy machine a sanitized build can
  # take longer than CMake's default of 5 s to answer, which fails the whole
  # CTest run. The other listings of the tree give the same limit.
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 TEST_FILTER "${heavy_filter}"
    PROPERTIES ENVIRONMENT "KP_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 300 ${props})
endfunction()

# The Windows tests are linked into one program, tests/windows_test.exe
# (main in tests/windows_test_main.cpp): every package's test program would
# otherwise link the same static OpenSSL, GoogleTest and packages again, and
# those links cost more than all the compiling of the Windows build.
#
# kp_windows_tests(<name> SOURCES files... DEPS libs... [CHILD_HELPERS tests...] [ALONE files...])
# compiles a package's test files into the object library <name>_test_objects,
# which the one program links, and registers the CTest test <name>_test: the
# program run under wine with only the tests written in this folder of tests/
# and in the folders below it that hold some of SOURCES (the program's
# --kp_package, once per folder), each package in a process of its own as
# before, so that a failure names its package and process-wide settings a
# test makes (the environment, the console, COM) reach no other package.
# The CHILD_HELPERS are left out as on Linux.
function(kp_windows_tests name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;CHILD_HELPERS;ALONE" ${ARGN})
  set(objects ${name}_test_objects)
  add_library(${objects} OBJECT ${P_SOURCES})
  kp_test_target(${objects} ALONE ${P_ALONE})
  # PUBLIC: the program that links these objects links what they use.
  target_link_libraries(${objects} PUBLIC ${P_DEPS} GTest::gtest GTest::gmock)
  set_property(GLOBAL APPEND PROPERTY KP_WINDOWS_TEST_OBJECTS ${objects})
  get_property(scheduled GLOBAL PROPERTY KP_WINDOWS_TEST_PROGRAM_SCHEDULED)
  if(NOT scheduled)
    set_property(GLOBAL PROPERTY KP_WINDOWS_TEST_PROGRAM_SCHEDULED TRUE)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kp_windows_test_program)
  endif()

  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  set(package_flags --kp_package=${folder})
  foreach(f IN LISTS P_SOURCES)
    get_filename_component(dir ${f} DIRECTORY)
    file(RELATIVE_PATH sub ${PROJECT_SOURCE_DIR}/tests ${dir})
    if(sub MATCHES "^${folder}/" AND NOT --kp_package=${sub} IN_LIST package_flags)
      list(APPEND package_flags --kp_package=${sub})
    endif()
  endforeach()
  set(helpers_filter "")
  if(P_CHILD_HELPERS)
    list(JOIN P_CHILD_HELPERS ":" helpers)
    set(helpers_filter "--gtest_filter=-${helpers}")
  endif()
  add_test(NAME ${name}_test COMMAND windows_test ${package_flags} ${helpers_filter} --gtest_brief=1)
  set_tests_properties(${name}_test PROPERTIES ENVIRONMENT "KP_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 600)
endfunction()

# The one Windows test program, made once every package has added its
# objects (a call deferred to the end of the root CMakeLists.txt).
function(kp_windows_test_program)
  get_property(objects GLOBAL PROPERTY KP_WINDOWS_TEST_OBJECTS)
  add_executable(windows_test ${PROJECT_SOURCE_DIR}/tests/windows_test_main.cpp)
  kp_test_target(windows_test)
  target_link_libraries(windows_test PRIVATE ${objects} GTest::gtest GTest::gmock)
  set_target_properties(windows_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
endfunction()

# The Windows tree is compiled and linked without debugging information
# unless KP_WINDOWS_DEBUG_INFO is on: nothing reads it in a test run
# (scripts/test-windows turns wine's debugger off, and the program's crash
# report names no symbols), and writing it made the objects, the archives and
# the programs several times larger: the 100 MB or more of it in the program
# made up nearly half of its link, and the build folder held twice as much.
# Turn it on to debug the programs with gdb under wine; the test programs
# then keep it too.
option(KP_WINDOWS_DEBUG_INFO "Compile the Windows tree with debugging information" OFF)
if(WIN32 AND NOT KP_WINDOWS_DEBUG_INFO)
  # After the build type's -g on the command line, so it wins.
  add_compile_options(-g0)
  # The system's static libraries linked in may still carry some.
  add_link_options(LINKER:--strip-debug)
endif()
