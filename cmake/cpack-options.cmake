# Read by cpack for each package it makes: the .deb installs under /usr, as
# a Debian package does; the .tar.gz holds bin/ and share/ at its top.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
endif()
