# Read by ctest before it runs the tests (a test include file): lists the suites of a test
# program and adds tests that run a few suites each in a process of their own. Starting a
# test program (Qt, fonts, the library, a Python with Pillow for the interop suites) costs
# a tenth of a second plain and half a second under the address sanitizer, more than most
# suites take, so consecutive suites share a process, up to KX_SUITES_PER_TEST of them;
# the longest suites (below) run alone. A test is named "<program>:<suite>" for one suite,
# "<program>:<first suite>..<last suite>" for several (run one suite by hand with
# `<program> --gtest_filter='<suite>.*'`).
#
# kx_add_suites(<name> <program> <mode> <labels> <timeout> [<environment>])
#   mode: "interop" for the suites whose name holds "Interop", "plain" for the others, "all"
#   labels: separated by commas

# The suites that run longest, with their seconds in a cold two-core run (the hostile
# suites under the address sanitizer, the thread suites under the thread sanitizer): each
# runs alone, and ctest starts the costliest first when it has no times of its own yet, so
# no long suite starts last and runs alone while the other core waits.
set(KX_LONG_SUITES
    codecs:RawPipelineDecode=14 codecs:PdfInterop=8 codecs:TIFFReadInterop=8 codecs:JpegTransformInterop=7
    codecs:BmpInterop=6 app:SequenceInterop=6 app:UserTourInterop=6 io:AVIReadInterop=5 io:EXIFInterop=4
    app:Sequence=4 acquire:WiaSaneInterop=6 acquire:GstMediaFilesInterop=72 view:MViewMediaFilesInterop=6
    io:MoviesByContentInterop=6
    codecs_hostile:CamRawHostile=73 view_hostile:HostileVectDraw=30 codecs_hostile:HostileBmp=22
    view_hostile:ImagingAnnotHostile=18 view_hostile:HostileVect=11 dialogs_hostile:PreviewsHostile=11
    codecs_hostile:RawDecodeHostile=10 view_hostile:HostileLayersFile=9 io_hostile:HostileKestrixMIO=6
    acquire_hostile:HostileGstFiles=15
    proc_threads:FieldWarpThreads=13 view_threads:MViewLoader=5 acquire_threads:GstMediaSound=7)

set(KX_SUITES_PER_TEST 6)

# Suites that check that two clocks keep in step (a media file's sound beside its video):
# they run with no other test beside them, so that a busy machine cannot hold one clock's
# thread back for longer than the steps they allow.
set(KX_SERIAL_SUITES acquire_threads:GstMediaSound)

# The seconds KX_LONG_SUITES gives "<name>:<suite>", or "" for a suite not listed there.
function(kx_suite_cost key out)
  set(cost "")
  foreach(entry IN LISTS KX_LONG_SUITES)
    if(entry MATCHES "^${key}=([0-9]+)$")
      set(cost ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} "${cost}" PARENT_SCOPE)
endfunction()

# One test of the suites in "group" (a list); a single long suite carries its cost.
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
  kx_suite_cost("${test}" cost)
  if(cost)
    set_tests_properties("${test}" PROPERTIES COST ${cost})
  endif()
  list(FIND KX_SERIAL_SUITES "${test}" serial)
  if(serial GREATER -1)
    set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
  endif()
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
  # The empty item after the suites closes the last group.
  foreach(suite IN LISTS suites ITEMS "")
    string(STRIP "${suite}" suite)
    string(REGEX REPLACE "\\.$" "" suite "${suite}")
    if(suite MATCHES "Interop" AND mode STREQUAL "plain")
      continue()
    elseif(suite AND NOT suite MATCHES "Interop" AND mode STREQUAL "interop")
      continue()
    endif()
    kx_suite_cost("${name}:${suite}" cost)
    if(cost)
      kx_add_suite_group("${name}" "${program}" "${labels}" ${timeout} "${environment}" "${suite}")
      continue()
    elseif(suite)
      list(APPEND group "${suite}")
    endif()
    list(LENGTH group count)
    if(group AND (count EQUAL KX_SUITES_PER_TEST OR NOT suite))
      kx_add_suite_group("${name}" "${program}" "${labels}" ${timeout} "${environment}" "${group}")
      set(group)
    endif()
  endforeach()
endfunction()
