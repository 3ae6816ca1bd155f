# Run by ctest before it runs the tests (see phone_test in cmake/Phone.cmake): lists a GoogleTest
# binary's cases and registers one ctest test per test suite, "binary:Suite.*", after the binary
# and the filter it runs (suite names repeat across binaries, and ctest would give all tests of one
# name the properties of the last). One process per suite instead of per case: the sanitizers'
# start and leak check, which cost more than most cases, are paid once per suite.

function(phone_test_suites)
  cmake_parse_arguments(P "" "NAME;EXECUTABLE;CTEST_FILE;LABEL;WORKING_DIRECTORY;TIMEOUT" "" ${ARGN})
  execute_process(COMMAND "${P_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${P_WORKING_DIRECTORY}"
    TIMEOUT 60
    OUTPUT_VARIABLE output
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${P_EXECUTABLE} failed (${result}):\n${output}")
  endif()
  # Count the cases of each suite. A suite line ends in "." (before a type parameter's comment),
  # a case line starts with two spaces; gtest_main prints a line of its own first.
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites)
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ")
      math(EXPR "cases_${suite}" "${cases_${suite}} + 1")
    elseif(line MATCHES "\\.( *#.*)?$")
      string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
      list(APPEND suites "${suite}")
      set("cases_${suite}" 0)
    endif()
  endforeach()
  # A suite counts as skipped only when it passed nothing and failed nothing: gtest's summary is
  # then "PASSED 0" followed by nothing but its SKIPPED lines.
  set(nl "\n")
  set(skipped "\\[  PASSED  \\] 0 tests\\.${nl}(\\[  SKIPPED \\] [^${nl}]*${nl})+$")
  set(script "")
  foreach(suite IN LISTS suites)
    if(suite MATCHES "^DISABLED_" OR cases_${suite} EQUAL 0)
      continue()
    endif()
    # Each case keeps the time a test had on its own: the first the whole default, each further
    # one a fifth of it.
    math(EXPR timeout "${P_TIMEOUT} + (${cases_${suite}} - 1) * ${P_TIMEOUT} / 5")
    set(test "${P_NAME}:${suite}.*")
    string(APPEND script
      "add_test([==[${test}]==] [==[${P_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${test}]==] PROPERTIES LABELS [==[${P_LABEL}]==]"
      " WORKING_DIRECTORY [==[${P_WORKING_DIRECTORY}]==] TIMEOUT ${timeout}"
      " SKIP_REGULAR_EXPRESSION [==[${skipped}]==])\n")
  endforeach()
  file(WRITE "${P_CTEST_FILE}" "${script}")
endfunction()
