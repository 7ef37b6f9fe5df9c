# Read by ctest before it runs the tests (a test include file): lists the suites of a test
# program and adds one test per suite, which runs that suite in a process of its own. A
# process per suite rather than per test: starting a test program (Qt, fonts, the library)
# costs a quarter of a second, more than most tests take.
#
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
    foreach(entry IN LISTS KX_LONG_SUITES)
      if(entry MATCHES "^${name}:${suite}=([0-9]+)$")
        set_tests_properties("${name}:${suite}" PROPERTIES COST ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
endfunction()
