# Fails when a folder includes a header of a higher floor than its own.
# Floors, lowest first; a folder may include its own headers and those of
# the folders before it.
#   cmake -DSOURCE_DIR=<checkout> -P check_layering.cmake
set(floors command package extract launcher tools)
set(faults 0)
foreach(folder IN LISTS floors)
  list(FIND floors ${folder} own_floor)
  file(GLOB sources ${SOURCE_DIR}/${folder}/*.cc ${SOURCE_DIR}/${folder}/*.h)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" included "${line}")
      list(FIND floors ${included} floor)
      if(floor GREATER own_floor)
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
        message(SEND_ERROR "${shown} includes ${included}/, a higher floor than ${folder}/")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) run back up the floors "
                      "(command < package < extract < launcher < tools)")
endif()
