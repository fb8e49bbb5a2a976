# Libraries of the Windows cross-build. OpenSSL is built from Debian's source
# package, which set-up fetched (scripts/sources), by scripts/openssl-mingw
# (cached outside the build folder); the
# header-only libraries come from the Debian packages' headers, seen through a
# folder of their own so that no other host header reaches the cross compiler;
# GoogleTest is built from the sources that libgtest-dev ships.

# Windows 10 and later; the lean Windows headers (no cryptography API, whose
# names clash with OpenSSL's, and no min/max macros); wide-text procedures.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

# mingw's libstdc++ 12 has no futex, and its fallback for atomic waits (which
# std::binary_semaphore, std::latch and std::barrier use) can lose a wake-up:
# the notifier signals its condition variable without taking the mutex the
# waiter holds between checking the value and going to sleep. The stop token
# waits on such a semaphore when a stop callback is removed while another
# thread runs it, so any wait on a stop token could hang for good. With this
# setting the standard library's semaphores call sem_init, sem_post and the
# rest instead. The setting changes the layout of std::stop_token's
# internals, so it applies to every file of the build; base/task.h refuses to
# compile without it.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)
# Those calls go to our own semaphore (src/base/semaphore_windows.cpp), not to
# winpthreads': the stop token frees a callback's semaphore as soon as the
# removing thread wakes from it, and winpthreads' sem_post still touches its
# heap block after releasing the waiter, so the block could be freed under
# it (a heap fault in ntdll now and then). Ours keeps its count in place and
# wakes by address through WaitOnAddress, which the synchronization library
# holds. Every call on a semaphore made by sem_init goes there (winpthreads'
# own barrier makes such calls too). Every program that uses a semaphore
# links base, which defines them.
foreach(fn sem_init sem_destroy sem_post sem_post_multiple sem_wait sem_trywait sem_timedwait sem_getvalue)
  add_link_options(LINKER:--wrap=${fn})
endforeach()
string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -lsynchronization")
string(APPEND CMAKE_C_STANDARD_LIBRARIES " -lsynchronization")

# OpenSSL must be built with thread support (see scripts/openssl-mingw): a
# build folder that still points at a build without it looks for the libraries
# again.
if(OPENSSL_ROOT_DIR)
  file(STRINGS "${OPENSSL_ROOT_DIR}/include/openssl/configuration.h" kp_openssl_threads REGEX "define OPENSSL_THREADS")
  if(NOT kp_openssl_threads)
    message(STATUS "OpenSSL in ${OPENSSL_ROOT_DIR} has no thread support; building one that has")
    foreach(var OPENSSL_ROOT_DIR OPENSSL_INCLUDE_DIR OPENSSL_CRYPTO_LIBRARY OPENSSL_SSL_LIBRARY LIB_EAY SSL_EAY
                LIB_EAY_DEBUG LIB_EAY_RELEASE SSL_EAY_DEBUG SSL_EAY_RELEASE)
      unset(${var} CACHE)
      unset(${var})
    endforeach()
  endif()
endif()
if(NOT OPENSSL_ROOT_DIR)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/openssl-mingw
    OUTPUT_VARIABLE kp_openssl_out
    RESULT_VARIABLE kp_openssl_rc)
  if(NOT kp_openssl_rc EQUAL 0)
    message(FATAL_ERROR "scripts/openssl-mingw failed; see its output above")
  endif()
  string(STRIP "${kp_openssl_out}" kp_openssl_out)
  string(REGEX REPLACE ".*\n" "" kp_openssl_out "${kp_openssl_out}")
  set(OPENSSL_ROOT_DIR ${kp_openssl_out} CACHE PATH "OpenSSL built for Windows")
endif()
set(OPENSSL_USE_STATIC_LIBS TRUE)
list(APPEND CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})
find_package(OpenSSL 3 REQUIRED)
# The static libraries need these system libraries on Windows.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 user32 advapi32 bcrypt)

# Header-only libraries: a folder in the build tree holding links to the host
# package's header folders only.
set(kp_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${kp_host_headers})
foreach(dir nlohmann)
  if(NOT EXISTS ${kp_host_headers}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${kp_host_headers}/${dir} SYMBOLIC)
  endif()
endforeach()
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${kp_host_headers})
endif()

# zlib, minizip and cpp-httplib from Debian's source packages (set-up fetches
# them into the cache folder, scripts/sources-mingw points at them), built
# here under the targets the Linux build gets from the system.
if(NOT KP_MINGW_SOURCES)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/sources-mingw
    OUTPUT_VARIABLE kp_sources_out
    RESULT_VARIABLE kp_sources_rc)
  if(NOT kp_sources_rc EQUAL 0)
    message(FATAL_ERROR "scripts/sources-mingw failed; see its output above")
  endif()
  string(STRIP "${kp_sources_out}" kp_sources_out)
  string(REGEX REPLACE ".*\n" "" kp_sources_out "${kp_sources_out}")
  set(KP_MINGW_SOURCES ${kp_sources_out} CACHE PATH "zlib, minizip and cpp-httplib sources for Windows")
endif()
set(kp_zlib_dir ${KP_MINGW_SOURCES}/zlib)
add_library(kp_zlib STATIC
  ${kp_zlib_dir}/adler32.c ${kp_zlib_dir}/compress.c ${kp_zlib_dir}/crc32.c ${kp_zlib_dir}/deflate.c
  ${kp_zlib_dir}/gzclose.c ${kp_zlib_dir}/gzlib.c ${kp_zlib_dir}/gzread.c ${kp_zlib_dir}/gzwrite.c
  ${kp_zlib_dir}/infback.c ${kp_zlib_dir}/inffast.c ${kp_zlib_dir}/inflate.c ${kp_zlib_dir}/inftrees.c
  ${kp_zlib_dir}/trees.c ${kp_zlib_dir}/uncompr.c ${kp_zlib_dir}/zutil.c)
target_include_directories(kp_zlib SYSTEM PUBLIC ${kp_zlib_dir})
target_compile_options(kp_zlib PRIVATE -w)
add_library(ZLIB::ZLIB ALIAS kp_zlib)
# The sources' folder is reached as <minizip/...>, as on Linux.
set(kp_minizip_headers ${CMAKE_BINARY_DIR}/minizip-headers)
file(MAKE_DIRECTORY ${kp_minizip_headers})
if(NOT EXISTS ${kp_minizip_headers}/minizip)
  file(CREATE_LINK ${KP_MINGW_SOURCES}/minizip ${kp_minizip_headers}/minizip SYMBOLIC)
endif()
set(kp_minizip_dir ${KP_MINGW_SOURCES}/minizip)
add_library(kp_minizip STATIC ${kp_minizip_dir}/ioapi.c ${kp_minizip_dir}/unzip.c ${kp_minizip_dir}/zip.c)
target_include_directories(kp_minizip SYSTEM PUBLIC ${kp_minizip_headers} PRIVATE ${kp_minizip_dir})
target_compile_options(kp_minizip PRIVATE -w)
target_link_libraries(kp_minizip PUBLIC kp_zlib)
add_library(PkgConfig::MINIZIP ALIAS kp_minizip)

# cpp-httplib is one header, whole in its source; on Windows it needs
# Winsock. It speaks TLS through the OpenSSL built above, as on Linux, so
# update checks, downloads and feedback reach HTTPS servers; with no trusted
# servers' file it trusts the roots of the system's certificate store.
set(kp_httplib_headers ${CMAKE_BINARY_DIR}/httplib-headers)
file(MAKE_DIRECTORY ${kp_httplib_headers})
if(NOT EXISTS ${kp_httplib_headers}/httplib.h)
  file(CREATE_LINK ${KP_MINGW_SOURCES}/httplib/httplib.h ${kp_httplib_headers}/httplib.h SYMBOLIC)
endif()
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${kp_httplib_headers}
  INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_OPENSSL_SUPPORT
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ws2_32;crypt32")

if(KP_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()
