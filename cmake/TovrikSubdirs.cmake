# Adds every listed sub-folder that has a CMakeLists.txt. Folders grow one
# component at a time; a component joins the build once its folder exists.
function(tovrik_add_subdirs)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
