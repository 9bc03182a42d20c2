# The layering of src/, checked on the include lines:
#
#   cmake -DSRC=<folder holding the layers> -P CheckLayers.cmake
#
# A folder may include its own headers and those of any layer below it, never
# one of a layer above nor a neighbour in its own layer (the drivers of one
# kind do not reach into another kind's). Every folder under SRC that holds
# source files must have a place here: a new folder is placed, not guessed.
#
# Bottom first; folders in one string share a layer.
set(TAVRIX_LAYERS
  "platform"
  "tasks"
  "storage"
  "protocols/transport"
  "protocols/base"
  "protocols/fiscal protocols/printers protocols/payment protocols/scales"
  "core"
  "ui app"
)

if(NOT SRC OR NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "CheckLayers: SRC (${SRC}) is not a folder")
endif()
file(REAL_PATH "${SRC}" SRC)

# folder -> rank; the longest folder first, so that "protocols/base/x.h"
# is found as protocols/base.
set(folders "")
set(rank 0)
foreach(layer IN LISTS TAVRIX_LAYERS)
  separate_arguments(members UNIX_COMMAND "${layer}")
  foreach(f IN LISTS members)
    set(RANK_${f} ${rank})
    list(APPEND folders ${f})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

function(folder_of path out)
  set(best "")
  foreach(f IN LISTS folders)
    string(LENGTH "${f}" n)
    string(LENGTH "${best}" b)
    if(path MATCHES "^${f}/" AND n GREATER b)
      set(best ${f})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(faults "")
file(GLOB_RECURSE sources RELATIVE "${SRC}" "${SRC}/*.h" "${SRC}/*.cpp")
list(SORT sources)
foreach(file IN LISTS sources)
  folder_of("${file}" from)
  if(from STREQUAL "")
    get_filename_component(dir "${file}" DIRECTORY)
    string(APPEND faults "  ${file}: the folder ${dir} has no layer (add it to TAVRIX_LAYERS in cmake/CheckLayers.cmake)\n")
    continue()
  endif()
  file(STRINGS "${SRC}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    folder_of("${header}" to)
    if(to STREQUAL "" OR to STREQUAL from)
      continue()  # not one of ours (or not in a placed folder), or the folder's own
    endif()
    if(RANK_${to} GREATER_EQUAL RANK_${from})
      string(APPEND faults "  ${file} includes ${header}: ${to} is not below ${from}\n")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN TAVRIX_LAYERS " < " order)
  message(FATAL_ERROR "Includes against the layering (${order}):\n${faults}")
endif()
list(LENGTH sources count)
message(STATUS "layering kept in ${count} files")
