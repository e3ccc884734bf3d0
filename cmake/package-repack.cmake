# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS).
# cpack writes a .deb's members (debian-binary, control.tar.*, data.tar.*)
# with the builder's umask in their modes and the time of the build; ar's
# deterministic mode writes them again with mode 0644, owner 0 and time 0,
# so that the .deb is the same whoever builds it.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(work "${package}.members")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND "${CPACK_ARCINSPECT_AR}" t "${package}" OUTPUT_VARIABLE members
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND "${CPACK_ARCINSPECT_AR}" x "${package}" WORKING_DIRECTORY "${work}"
                    RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "could not read the members of ${package}")
  endif()
  string(REPLACE "\n" ";" members "${members}")
  file(REMOVE "${package}")
  execute_process(COMMAND "${CPACK_ARCINSPECT_AR}" rcD "${package}" ${members} WORKING_DIRECTORY "${work}"
                  RESULT_VARIABLE failed)
  file(REMOVE_RECURSE "${work}")
  if(failed)
    message(FATAL_ERROR "could not write ${package} again")
  endif()
endforeach()
