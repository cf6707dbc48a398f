# The source folders on their floors, and the folders each one uses: its
# sources include their headers and its library links theirs, those and no
# others. Read by the build, which links by it, and by check_layering.cmake,
# which holds the includes to it. A folder uses only folders of lower floors.
#   floor 1: base      the helpers every floor shares
#   floor 2: command, package, extract, side by side
#   floor 3: launcher
#   floor 4: tools
set(LODRIN_FOLDERS base command package extract launcher tools)
set(LODRIN_FLOOR_base 1)
set(LODRIN_FLOOR_command 2)
set(LODRIN_FLOOR_package 2)
set(LODRIN_FLOOR_extract 2)
set(LODRIN_FLOOR_launcher 3)
set(LODRIN_FLOOR_tools 4)
set(LODRIN_USES_base "")
set(LODRIN_USES_command base)
set(LODRIN_USES_package base)
set(LODRIN_USES_extract base)
set(LODRIN_USES_launcher base command package extract)
set(LODRIN_USES_tools base command package extract launcher)

# The lodrin_ libraries the folder's library links.
function(lodrin_used_libraries folder variable)
  set(libraries)
  foreach(used IN LISTS LODRIN_USES_${folder})
    list(APPEND libraries lodrin_${used})
  endforeach()
  set(${variable} ${libraries} PARENT_SCOPE)
endfunction()
