# Read by cpack for each package it makes: the .deb installs under /usr, as
# a Debian package does; the .tar.gz holds its files under
# arcinspect-<version>-Linux/, with the static program.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  if(CPACK_ARCINSPECT_STATIC)
    set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ARCINSPECT_BINARY_DIR};arcinspect;tarball;/")
  endif()
endif()

# Every file's time in both packages, whatever the build tree's times are.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_ARCINSPECT_SOURCE_DATE_EPOCH})
