# The layers of src/, bottom first; folders in one string share a layer.
# A folder may use its own code and that of any layer below it, never one of
# a layer above nor a neighbour in its own layer (the drivers of one kind do
# not reach into another kind's). Two checks read this list: the include
# lines (CheckLayers.cmake, a test) and the links between the build targets
# (tavrix_check_links, when the build is configured).
set(TAVRIX_LAYERS
  "platform"
  "tasks"
  "storage"
  "protocols/transport"
  "protocols/base"
  "protocols/fiscal protocols/printers protocols/payment protocols/scales"
  "core"
  "com maintenance"
  "ui"
  "emulator"
  "app ctl"
)

# Sets TAVRIX_LAYER_RANK_<folder> for every folder, and TAVRIX_LAYER_FOLDERS.
macro(tavrix_layer_ranks)
  set(TAVRIX_LAYER_FOLDERS "")
  set(_rank 0)
  foreach(_layer IN LISTS TAVRIX_LAYERS)
    separate_arguments(_members UNIX_COMMAND "${_layer}")
    foreach(_f IN LISTS _members)
      set(TAVRIX_LAYER_RANK_${_f} ${_rank})
      list(APPEND TAVRIX_LAYER_FOLDERS ${_f})
    endforeach()
    math(EXPR _rank "${_rank} + 1")
  endforeach()
endmacro()

# Each target named here has the property TAVRIX_LAYER (its folder); it may
# link only targets of lower layers, so the target graph has no cycle and
# no layer reaches up.
function(tavrix_check_links)
  tavrix_layer_ranks()
  foreach(target IN LISTS ARGN)
    get_target_property(from ${target} TAVRIX_LAYER)
    if(NOT DEFINED TAVRIX_LAYER_RANK_${from})
      message(FATAL_ERROR "${target}: its folder \"${from}\" has no layer (cmake/Layers.cmake)")
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(lib IN LISTS links)
      if(NOT TARGET ${lib})
        continue()
      endif()
      get_target_property(to ${lib} TAVRIX_LAYER)
      if(to AND NOT TAVRIX_LAYER_RANK_${to} LESS TAVRIX_LAYER_RANK_${from})
        message(FATAL_ERROR "${target} (${from}) links ${lib} (${to}), which is not below it (cmake/Layers.cmake)")
      endif()
    endforeach()
  endforeach()
endfunction()
