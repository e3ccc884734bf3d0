# Read by cpack for each package it makes.
#
# - The .deb installs the dynamic programs (arcinspect and arcinspect-check)
#   under /usr, as a Debian package does.
# - The RPM installs the static programs under /usr: the dynamic ones need
#   glibc 2.34, which RHEL 8 and SLES 15 do not have.
# - The .tar.gz holds the static programs under arcinspect-<version>-Linux-<cpu>/,
#   with README.md and LICENSE.
# - The .zip holds arcinspect.exe and arcinspect-check.exe with README.md and
#   LICENSE.

cmake_policy(VERSION 3.25)

if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ARCINSPECT_BINARY_DIR};arcinspect;static;/")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  # The top folder is staged as a folder of its own, so that the tarball
  # holds an entry for it too.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/${CPACK_PACKAGE_FILE_NAME}")
  # The static programs where the build has them, the dynamic ones otherwise.
  if(CPACK_ARCINSPECT_STATIC)
    set(program_component static)
  else()
    set(program_component Unspecified)
  endif()
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ARCINSPECT_BINARY_DIR};arcinspect;${program_component};/"
                                   "${CPACK_ARCINSPECT_BINARY_DIR};arcinspect;tarball;/")
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
endif()

# Every file's time in every package, whatever the build tree's times are:
# SOURCE_DATE_EPOCH as cpack finds it, or the one the build was configured
# with.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_ARCINSPECT_SOURCE_DATE_EPOCH})
endif()

if(CPACK_GENERATOR STREQUAL "RPM")
  # The RPM's own changelog, dated like everything else.
  string(TIMESTAMP rpm_date "%a %b %d %Y" UTC)
  file(WRITE "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/rpm-changelog"
       "* ${rpm_date} ${CPACK_ARCINSPECT_MAINTAINER} - ${CPACK_ARCINSPECT_VERSION}-1\n"
       "- First release: one report line per archive file's header block.\n")
  set(CPACK_RPM_CHANGELOG_FILE "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/rpm-changelog")
  # Its packager is the maintainer. The same bytes from every build: no
  # build host, no build time but the one above, no file time past it, no
  # links or debuginfo of rpmbuild's own. (%{nil} keeps rpmbuild's strip and compression from running: the
  # files are stripped and compressed already.)
  set(CPACK_RPM_SPEC_MORE_DEFINE
      "%define packager ${CPACK_ARCINSPECT_MAINTAINER}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define source_date_epoch_from_changelog 0
%define _build_id_links none
%define debug_package %{nil}
%define __os_install_post %{nil}")
endif()
