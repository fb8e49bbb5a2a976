# Run by CTest (a TEST_INCLUDE_FILES script) before it runs or lists tests:
# registers one test per GoogleTest suite of a test binary, each running the
# suite's cases in one process with --gtest_filter=<Suite>.*<negative>.
#
# Each process of a sanitizer build takes about half a second to start, and
# most cases take less than a second themselves; run one by one, the
# starts of about a thousand cases would cost minutes on a small machine.
# The list is cached beside the binary and made again when the binary is
# newer or the filter changed.
#
# Set by the including file: KP_SUITES_EXE, KP_SUITES_NEGATIVE (the filter's
# "-..." part, or empty), KP_SUITES_CACHE, KP_SUITES_PROPERTIES (a list of
# property/value pairs for every test).
if(NOT EXISTS "${KP_SUITES_EXE}")
  add_test("${KP_SUITES_EXE}_NOT_BUILT" "${KP_SUITES_EXE}_NOT_BUILT")
  return()
endif()
set(KP_SUITES_FOR "")
if(EXISTS "${KP_SUITES_CACHE}")
  include("${KP_SUITES_CACHE}")
endif()
if(NOT EXISTS "${KP_SUITES_CACHE}" OR "${KP_SUITES_EXE}" IS_NEWER_THAN "${KP_SUITES_CACHE}"
   OR NOT KP_SUITES_FOR STREQUAL "${KP_SUITES_NEGATIVE}")
  execute_process(
    COMMAND "${KP_SUITES_EXE}" --gtest_list_tests "--gtest_filter=*${KP_SUITES_NEGATIVE}"
    OUTPUT_VARIABLE listed
    RESULT_VARIABLE rc
    TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${KP_SUITES_EXE} --gtest_list_tests failed (${rc}):\n${listed}")
  endif()
  # A suite's line starts at the first column and ends with its dot (a
  # typed suite's line goes on with a comment); a case's line is indented.
  string(REPLACE "\n" ";" lines "${listed}")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  file(WRITE "${KP_SUITES_CACHE}.tmp" "set(KP_SUITES \"${suites}\")\nset(KP_SUITES_FOR \"${KP_SUITES_NEGATIVE}\")\n")
  file(RENAME "${KP_SUITES_CACHE}.tmp" "${KP_SUITES_CACHE}")
  set(KP_SUITES "${suites}")
endif()
foreach(suite IN LISTS KP_SUITES)
  add_test("${suite}" "${KP_SUITES_EXE}" "--gtest_filter=${suite}.*${KP_SUITES_NEGATIVE}")
  set_tests_properties("${suite}" PROPERTIES ${KP_SUITES_PROPERTIES})
endforeach()
