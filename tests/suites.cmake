# Read by ctest before it runs the tests (a test include file): lists the suites of a test
# program and adds tests that run a few suites each in a process of their own. Starting a
# test program (Qt, fonts, the library, a Python with Pillow for the interop suites) costs
# a tenth of a second plain and half a second under the address sanitizer, more than most
# suites take, so consecutive suites share a process, up to KX_SUITES_PER_TEST of them;
# the longest suites (below) run alone. A test is named "<program>:<suite>" for one suite,
# "<program>:<first suite>..<last suite>" for several (run one suite by hand with
# `<program> --gtest_filter='<suite>.*'`).
# kx_add_suites(<name> <program> <mode> <labels> <timeout> [<environment>])
#   mode: "interop" for the suites whose name holds "Interop", "plain" for the others, "all"
#   labels: separated by commas
# The suites that run longest, with their seconds in a cold two-core run: ctest starts the
# costliest first when it has no times of its own yet, so no long suite starts last and
# runs alone while the other core waits.
set(KX_LONG_SUITES
    app:UserTourInterop=24 app:SequenceInterop=23 app:Sequence=16 codecs:RawPipelineDecode=14
    proc:TransitionRoutines=14 codecs:TIFFReadInterop=13 proc_threads:FieldWarpThreads=13
    codecs:RawDecodePack=12 codecs:RawDecodeShort=11 codecs:JpegTransformInterop=10 codecs:PdfInterop=9
    codecs_hostile:HostileBmp=33 view_hostile:HostileVectDraw=29 codecs_hostile:CamRawHostile=27
    view_hostile:ImagingAnnotHostile=15 codecs_hostile:RawDecodeHostile=15 view_hostile:HostileVect=9
    view_hostile:HostileLayersFile=8 view_threads:MViewLoader=7)

set(KX_SUITES_PER_TEST 6)

# One test of the suites in "group" (a list).
function(kx_add_suite_group name program labels timeout environment group)
  list(LENGTH group count)
  list(GET group 0 first)
  if(count EQUAL 1)
    set(test "${name}:${first}")
  else()
    list(GET group -1 last)
    set(test "${name}:${first}..${last}")
  endif()
  list(TRANSFORM group APPEND ".*" OUTPUT_VARIABLE filters)
  string(JOIN ":" filter ${filters})
  add_test("${test}" "${program}" "--gtest_filter=${filter}")
  set_tests_properties("${test}" PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
  if(environment)
    set_tests_properties("${test}" PROPERTIES ENVIRONMENT "${environment}")
  endif()
  foreach(entry IN LISTS KX_LONG_SUITES)
    if(count EQUAL 1 AND entry MATCHES "^${name}:${first}=([0-9]+)$")
      set_tests_properties("${test}" PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()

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
  set(group)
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
    set(long FALSE)
    foreach(entry IN LISTS KX_LONG_SUITES)
      if(entry MATCHES "^${name}:${suite}=")
        set(long TRUE)
      endif()
    endforeach()
    if(long)
      kx_add_suite_group("${name}" "${program}" "${labels}" ${timeout} "${environment}" "${suite}")
      continue()
    endif()
    list(APPEND group "${suite}")
    list(LENGTH group count)
    if(count EQUAL KX_SUITES_PER_TEST)
      kx_add_suite_group("${name}" "${program}" "${labels}" ${timeout} "${environment}" "${group}")
      set(group)
    endif()
  endforeach()
  if(group)
    kx_add_suite_group("${name}" "${program}" "${labels}" ${timeout} "${environment}" "${group}")
  endif()
endfunction()
