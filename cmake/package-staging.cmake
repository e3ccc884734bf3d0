# Run by cpack on each package's staged files, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS), so that every package holds the same bytes
# whoever builds it, and under any umask:
#
# - every folder and the program get mode 0755, every other file 0644;
# - the programs are stripped of their symbols and of the compiler's
#   .comment, which cpack's own strip leaves (a static program is not
#   stripped by cpack at all);
# - the changelog is dated by SOURCE_DATE_EPOCH as cpack runs, and every
#   file and folder gets that time too (rpmbuild keeps a file's own time
#   where it is older);
# - the .deb carries its lintian overrides.

cmake_policy(VERSION 3.25)

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

if(CPACK_GENERATOR STREQUAL "DEB")
  file(MAKE_DIRECTORY "${root}/usr/share/lintian/overrides")
  file(COPY_FILE "${CPACK_ARCINSPECT_SOURCE_DIR}/packaging/lintian-overrides"
       "${root}/usr/share/lintian/overrides/arcinspect")
endif()

file(GLOB_RECURSE changelogs "${root}/*/changelog.gz")
if(changelogs)
  include("${CPACK_ARCINSPECT_SOURCE_DIR}/cmake/changelog.cmake")
  set(text "${CPACK_TOPLEVEL_DIRECTORY}/changelog")
  arcinspect_write_changelog("${CPACK_ARCINSPECT_SOURCE_DIR}/packaging/changelog.in" "${text}"
                             "$ENV{SOURCE_DATE_EPOCH}" "${CPACK_ARCINSPECT_VERSION}"
                             "${CPACK_ARCINSPECT_MAINTAINER}")
endif()
foreach(changelog IN LISTS changelogs)
  execute_process(COMMAND gzip -9 -n -c "${text}" OUTPUT_FILE "${changelog}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not compress ${text}")
  endif()
endforeach()

file(GLOB_RECURSE programs "${root}/*/bin/*" "${root}/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_ARCINSPECT_OBJCOPY}" --strip-all --remove-section=.comment "${program}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not strip ${program}")
  endif()
endforeach()

file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${entries} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not set the files' time")
endif()
foreach(entry IN LISTS entries ITEMS "${root}")
  if(IS_DIRECTORY "${entry}" OR entry IN_LIST programs)
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
