# The object lists that the checks of scripts/ read (check_static_guards.py,
# check_lock_table.py): code_objects.txt, every object of src/ and platform/,
# and program_objects.txt, every object of the other targets (tests, fuzz
# targets, benchmarks), whose units make the inline functions of src/ and
# platform/ that only they call. Written for every preset, with or without
# the tests. Included last, when every target exists.
function(veldra_code_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(found)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
      list(APPEND found ${target})
    endif()
  endforeach()
  foreach(sub IN LISTS subdirs)
    veldra_code_targets(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(veldra_object_list file)
  set(list)
  foreach(target IN LISTS ARGN)
    string(APPEND list "$<JOIN:$<TARGET_OBJECTS:${target}>,\n>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/${file} CONTENT "${list}")
endfunction()

set(_code_targets)
foreach(tree src platform)
  veldra_code_targets(${VELDRA_SOURCE_ROOT}/${tree} _found)
  list(APPEND _code_targets ${_found})
endforeach()
veldra_code_targets(${VELDRA_SOURCE_ROOT} _all_targets)
set(_program_targets ${_all_targets})
list(REMOVE_ITEM _program_targets ${_code_targets})
veldra_object_list(code_objects.txt ${_code_targets})
veldra_object_list(program_objects.txt ${_program_targets})
