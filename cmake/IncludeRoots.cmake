# qm_include_root(<target> <folder> [<header>...])
# Gives <target> (PUBLIC) an include root of its own in the build tree that shows src/<folder> as
# "<folder>/...": the whole folder, or only the headers named. No target gets src/ itself, so a
# target sees the headers of its own layer and of the layers it links, and an include of a layer
# above it does not resolve. The root holds symbolic links to the sources, never copies.
function(qm_include_root target folder)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
  if(ARGN)
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header IN LISTS ARGN)
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endforeach()
  else()
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
