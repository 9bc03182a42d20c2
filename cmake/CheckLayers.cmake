# The layering of src/ (cmake/Layers.cmake), checked on the include lines:
#
#   cmake -DSRC=<folder holding the layers> -P CheckLayers.cmake
#
# Every folder under SRC that holds source files must have a layer: a new
# folder is placed, not guessed.
#
# The operating system's own headers (<unistd.h>, <termios.h>, <poll.h>,
# <fcntl.h>, <dlfcn.h>, <sys/...>) belong to the platform folder alone:
# everything else reaches the system through its small interfaces.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)

if(NOT SRC OR NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "CheckLayers: SRC (${SRC}) is not a folder")
endif()
file(REAL_PATH "${SRC}" SRC)

tavrix_layer_ranks()
set(folders ${TAVRIX_LAYER_FOLDERS})

# The folder of a path: the longest one that holds it, so that
# "protocols/base/x.h" is found in protocols/base.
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
set(system_headers_re "^(unistd|termios|poll|fcntl|dlfcn)\\.h$|^sys/")
# Files outside the platform folder that may still include such a header
# until their calls move behind the platform's interfaces (paths relative to
# SRC). Keep it short: each entry is a debt.
set(system_header_exceptions "")
file(GLOB_RECURSE sources RELATIVE "${SRC}" "${SRC}/*.h" "${SRC}/*.cpp")
list(SORT sources)
foreach(file IN LISTS sources)
  folder_of("${file}" from)
  if(from STREQUAL "")
    get_filename_component(dir "${file}" DIRECTORY)
    string(APPEND faults "  ${file}: the folder ${dir} has no layer (add it to TAVRIX_LAYERS in cmake/Layers.cmake)\n")
    continue()
  endif()
  if(NOT from STREQUAL "platform" AND NOT file IN_LIST system_header_exceptions)
    file(STRINGS "${SRC}/${file}" syslines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
    foreach(line IN LISTS syslines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*" "\\1" header "${line}")
      if(header MATCHES "${system_headers_re}")
        string(APPEND faults "  ${file} includes <${header}>: only platform may use the system's own headers\n")
      endif()
    endforeach()
  endif()
  file(STRINGS "${SRC}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    folder_of("${header}" to)
    if(to STREQUAL "" OR to STREQUAL from)
      continue()  # not one of ours (or not in a placed folder), or the folder's own
    endif()
    if(TAVRIX_LAYER_RANK_${to} GREATER_EQUAL TAVRIX_LAYER_RANK_${from})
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
