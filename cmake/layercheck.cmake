# Holds the includes of the layers' sources to the layers' order: a source of a layer may
# include headers of its own layer and of the layers below it, never of one above. Run as
#   cmake -DROOT=<source tree> -DLAYERS="<floors, bottom up>" -P layercheck.cmake
# A floor is a folder, or several separated by commas that stand side by side: those may
# include the floors below, never one another (the device modules, each loaded on its own).
# Sources, headers and included fragments (.inc) are read; a quoted include is taken as the
# compiler finds it, beside its file first ("../view/x.h", "sub/x.h"), else from the root;
# either way its folder is judged after its climbs are resolved.
# It names every include that breaks the order, and fails when there is one.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT OR NOT LAYERS)
  message(FATAL_ERROR "layercheck: give ROOT and LAYERS")
endif()
set(wrong)
set(above ${LAYERS})
foreach(floor IN LISTS LAYERS)
  list(REMOVE_AT above 0)
  string(REPLACE "," ";" beside "${floor}")
  string(REPLACE "," ";" barred "${above}")
  foreach(layer IN LISTS beside)
    # The folders above, and the others on its own floor.
    set(out ${barred} ${beside})
    list(REMOVE_ITEM out ${layer})
    file(GLOB_RECURSE sources RELATIVE "${ROOT}"
         "${ROOT}/${layer}/*.cpp" "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.inc")
    foreach(source IN LISTS sources)
      file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*(\"[^\"]+\"|<[^>]+>)")
      get_filename_component(dir "${source}" DIRECTORY)
      foreach(line IN LISTS includes)
        string(REGEX MATCH "([\"<])([^\">]+)" name "${line}")
        set(quote "${CMAKE_MATCH_1}")
        set(path "${CMAKE_MATCH_2}")
        # "./" and "../" are no exception: where nothing is beside the file the compiler goes to
        # the root, so "./view/x.h" in io/ is the view's.
        if(quote STREQUAL "\"" AND EXISTS "${ROOT}/${dir}/${path}")
          cmake_path(APPEND dir "${path}" OUTPUT_VARIABLE path)
        endif()
        # A path from the root may climb too ("io/../view/x.h" is the view's).
        cmake_path(NORMAL_PATH path)
        string(REGEX MATCH "^[^/]+" folder "${path}")
        if(folder IN_LIST out)
          string(STRIP "${line}" line)
          list(APPEND wrong "${source}: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(wrong)
  list(JOIN wrong "\n  " text)
  string(REPLACE "," " | " order "${LAYERS}")
  list(JOIN order ", " order)
  message(FATAL_ERROR "includes out of the layers' order (bottom up: ${order}):\n  ${text}")
endif()
