# Read by ctest before it runs the tests (a test include file): lists the suites of a test
# program and adds one test per suite, which runs that suite in a process of its own. A
# process per suite rather than per test: starting a test program (Qt, fonts, the library)
# costs a quarter of a second, more than most tests take.
#
# kx_add_suites(<name> <program> <mode> <labels> <timeout> [<environment>])
#   mode: "interop" for the suites whose name holds "Interop", "plain" for the others, "all"
#   labels: separated by commas
function(kx_add_suites name program mode labels timeout)
  set(environment "${ARGN}")
  if(NOT EXISTS "${program}")
    add_test("${name}:NOT_BUILT" "${name}:NOT_BUILT")
    return()
  endif()
  execute_process(COMMAND "${program}" --gtest_list_tests
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests failed (${result}):\n${listing}")
  endif()
  # Suite lines start in the first column and end in "."; test lines are indented.
  string(REGEX MATCHALL "\n[^ \n#][^ \n]*\\." suites "\n${listing}")
  string(REPLACE "," ";" labels "${labels}")
  foreach(suite IN LISTS suites)
    string(STRIP "${suite}" suite)
    string(REGEX REPLACE "\\.$" "" suite "${suite}")
    if(suite MATCHES "Interop")
      if(mode STREQUAL "plain")
        continue()
      endif()
    elseif(mode STREQUAL "interop")
      continue()
    endif()
    add_test("${name}:${suite}" "${program}" "--gtest_filter=${suite}.*")
    set_tests_properties("${name}:${suite}" PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
    if(environment)
      set_tests_properties("${name}:${suite}" PROPERTIES ENVIRONMENT "${environment}")
    endif()
  endforeach()
endfunction()
