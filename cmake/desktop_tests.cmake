# Tests that need a desktop start a display server of their own (Xvfb, weston
# inside one) and the tools they drive it with; a test whose tools are missing
# skips (exit 77). ctest shows no reason for a skip, so the reasons are told
# here, when the build is configured, and README.md lists the tests.

# sphere_desktop_test(NAME <name> TOOLS <tool>... [TIMEOUT <s>] COMMAND <command>...)
# adds the test, taking turns with the other desktop tests (RESOURCE_LOCK
# desktop: each keeps a display server busy and some time their input), and
# notes the tools it lacks here.
function(sphere_desktop_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "TOOLS;COMMAND" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  set_tests_properties(${T_NAME} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${T_TIMEOUT} RESOURCE_LOCK desktop)
  foreach(tool IN LISTS T_TOOLS)
    string(MAKE_C_IDENTIFIER "SPHERE_TOOL_${tool}" var)
    find_program(${var} ${tool})
    if(NOT ${var})
      set_property(GLOBAL APPEND PROPERTY SPHERE_MISSING_TOOLS ${tool})
      set_property(GLOBAL APPEND PROPERTY SPHERE_SKIPPED_BY_${var} ${T_NAME})
    endif()
  endforeach()
endfunction()

# One line per missing tool, naming the tests that will skip for want of it.
function(sphere_report_skipped_desktop_tests)
  get_property(missing GLOBAL PROPERTY SPHERE_MISSING_TOOLS)
  if(NOT missing)
    return()
  endif()
  list(REMOVE_DUPLICATES missing)
  foreach(tool IN LISTS missing)
    string(MAKE_C_IDENTIFIER "SPHERE_TOOL_${tool}" var)
    get_property(tests GLOBAL PROPERTY SPHERE_SKIPPED_BY_${var})
    list(REMOVE_DUPLICATES tests)
    list(JOIN tests ", " names)
    message(STATUS "Desktop tests that will be skipped: ${names} (${tool} is not installed)")
  endforeach()
  message(STATUS "scripts/install-deps.sh installs what the desktop tests need")
endfunction()
