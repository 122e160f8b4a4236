# Include roots per library: each library's headers are reached only by the library itself and
# by what links it, with the spelling every source uses ("sim/cModule.h", "model/...").
#
# kv_include_root(<target> <PUBLIC|INTERFACE> <prefix> [<folder>])
#   Makes an include root of its own in the build tree that holds nothing but a link named
#   <prefix> (for example "sim" or "tools/export") to <folder> (default: the current source
#   folder), and adds that root to <target>'s include directories with the given scope.
function(kv_include_root target scope prefix)
  if(ARGC GREATER 3)
    set(folder ${ARGV3})
  else()
    set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(root ${CMAKE_BINARY_DIR}/include-roots/${prefix})
  get_filename_component(parent ${root}/${prefix} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${folder} ${root}/${prefix} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()
