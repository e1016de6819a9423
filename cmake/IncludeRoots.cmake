# Includes run from the repository root ("tempo/engine.h"), yet a target should see only the
# folders it links. So each folder gets an include root of its own in the build tree, holding one
# link back to the folder: linking a target is what makes its headers reachable, and a header used
# without its library fails to compile instead of failing to link, or not at all.
function(metrovo_include_folder target scope folder)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${folder})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()
