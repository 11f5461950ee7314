# Include trees. Each is a folder in the build tree holding, as symbolic
# links at their paths from the top, only the headers one target offers.
# A target's include path is the trees of what it links, so an include of a
# layer it does not link is "No such file", whatever the path says.

set(SPHERE_INCLUDE_TREES ${PROJECT_BINARY_DIR}/include-trees)
# Made afresh at each configure, so a header taken off a public list is gone.
# (Removing a tree removes the links, never what they point to.)
file(REMOVE_RECURSE ${SPHERE_INCLUDE_TREES})

function(_sphere_link original link)
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${original} ${link} SYMBOLIC)
endfunction()

# sphere_folder_tree(<out-var> <folder>): a tree that holds the whole
# <folder> (a path from the top); its root goes to <out-var>.
function(sphere_folder_tree out folder)
  string(MAKE_C_IDENTIFIER ${folder} name)
  set(tree ${SPHERE_INCLUDE_TREES}/folder_${name})
  _sphere_link(${PROJECT_SOURCE_DIR}/${folder} ${tree}/${folder})
  set(${out} ${tree} PARENT_SCOPE)
endfunction()

# sphere_internal_headers(<name> <folder>): an interface target that sees
# every header of <folder>, for the folder's own libraries and for
# white-box tests; never for the layers above.
function(sphere_internal_headers name folder)
  sphere_folder_tree(tree ${folder})
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${tree})
endfunction()

# sphere_public_headers(<target> <header>...): the headers of the current
# folder that users of <target> may include. Each is also compiled alone,
# with nothing but <target>'s usage requirements, by <target>_headers_alone
# (part of the default build), so a public header that leans on an include
# it does not make, or on a layer its target does not link, fails there.
function(sphere_public_headers target)
  set(tree ${SPHERE_INCLUDE_TREES}/${target})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(checks)
  foreach(header ${ARGN})
    _sphere_link(${CMAKE_CURRENT_SOURCE_DIR}/${header} ${tree}/${folder}/${header})
    string(MAKE_C_IDENTIFIER ${header} id)
    set(check ${CMAKE_CURRENT_BINARY_DIR}/headers_alone/${id}.cpp)
    file(GENERATE OUTPUT ${check} CONTENT "#include \"${folder}/${header}\"\n")
    list(APPEND checks ${check})
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${tree})
  else()
    target_include_directories(${target} PUBLIC ${tree})
  endif()
  add_library(${target}_headers_alone OBJECT ${checks})
  target_link_libraries(${target}_headers_alone PRIVATE ${target})
endfunction()
