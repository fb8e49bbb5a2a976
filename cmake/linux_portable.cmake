# The portable Linux program (KP_PORTABLE, on in the release preset): one
# program file that needs nothing of the computer it runs on but the C
# library, the same file the node hands to computers that do not have the
# program yet. Every library Debian ships as a static archive is linked in
# (OpenSSL, ICU with its data, zlib, minizip, libfuse3, the C++ runtime);
# cpp-httplib is used as the one-header library it is upstream; the X
# libraries and libsystemd are opened by name at run time in every build.
# Two functions the static C++ runtime asks of a newer C library are the
# program's own (src/entry/portable_glibc_linux.c), so that it needs the C
# library 2.34 or later.
#
# Included from the root CMakeLists.txt before the libraries are looked for.

# Static archives only, for every library looked for from here on.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)

# The C++ runtime and the compiler's support library go into the program.
add_link_options(-static-libstdc++ -static-libgcc)
# The program stays position independent.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_link_options(-pie)
# The program file is what a joining computer downloads: it carries its
# symbols but not the debugging information, which made it three times as
# large (about 150 MB against 45 MB).
add_link_options(LINKER:--strip-debug)

# cpp-httplib: Debian's binary package splits it into a header of
# declarations and a shared library; its source package holds the whole
# library in one header, which set-up fetches into the cache folder outside
# the build folder (scripts/sources; the Windows build uses the same header).
if(NOT KP_HTTPLIB_SOURCES)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/sources-mingw cpp-httplib
    OUTPUT_VARIABLE kp_sources_out
    RESULT_VARIABLE kp_sources_rc)
  if(NOT kp_sources_rc EQUAL 0)
    message(FATAL_ERROR "scripts/sources-mingw failed; see its output above")
  endif()
  string(STRIP "${kp_sources_out}" kp_sources_out)
  string(REGEX REPLACE ".*\n" "" kp_sources_out "${kp_sources_out}")
  set(KP_HTTPLIB_SOURCES ${kp_sources_out}/httplib CACHE PATH "cpp-httplib's source, holding the whole httplib.h")
endif()
# A folder of its own holds only that header, searched before /usr/include,
# whose httplib.h is the split one.
set(kp_httplib_headers ${CMAKE_BINARY_DIR}/httplib-headers)
file(MAKE_DIRECTORY ${kp_httplib_headers})
if(NOT EXISTS ${kp_httplib_headers}/httplib.h)
  file(CREATE_LINK ${KP_HTTPLIB_SOURCES}/httplib.h ${kp_httplib_headers}/httplib.h SYMBOLIC)
endif()

# kp_portable_targets(): the imported targets the packages link, made from
# the static archives. Called after OpenSSL and ZLIB were found.
function(kp_portable_targets)
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
  set_target_properties(PkgConfig::HTTPLIB PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${kp_httplib_headers}
    INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_OPENSSL_SUPPORT
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;Threads::Threads")

  find_library(KP_MINIZIP_ARCHIVE libminizip.a REQUIRED)
  find_path(KP_MINIZIP_INCLUDE minizip/unzip.h REQUIRED)
  add_library(PkgConfig::MINIZIP INTERFACE IMPORTED GLOBAL)
  set_target_properties(PkgConfig::MINIZIP PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${KP_MINIZIP_INCLUDE}/minizip
    INTERFACE_LINK_LIBRARIES "${KP_MINIZIP_ARCHIVE};ZLIB::ZLIB")

  find_library(KP_FUSE3_ARCHIVE libfuse3.a REQUIRED)
  find_path(KP_FUSE3_INCLUDE fuse3/fuse_lowlevel.h REQUIRED)
  add_library(PkgConfig::FUSE3 INTERFACE IMPORTED GLOBAL)
  set_target_properties(PkgConfig::FUSE3 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${KP_FUSE3_INCLUDE}/fuse3
    INTERFACE_LINK_LIBRARIES "${KP_FUSE3_ARCHIVE};Threads::Threads;${CMAKE_DL_LIBS}")

  # ICU's archives name each other's symbols: i18n uses uc, uc uses data;
  # the archives also need the loader and threads of the C library.
  set_property(TARGET ICU::i18n APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::uc)
  set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data Threads::Threads ${CMAKE_DL_LIBS})
endfunction()
