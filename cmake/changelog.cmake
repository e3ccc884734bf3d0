# Writes the changelog from its template, dated by the given time (seconds
# since 1970, as SOURCE_DATE_EPOCH gives it): at configure time for
# cmake --install, and again by the packages for the time cpack runs under.
function(arcinspect_write_changelog template output epoch version maintainer)
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  set(PROJECT_VERSION ${version})
  set(ARCINSPECT_MAINTAINER "${maintainer}")
  configure_file(${template} ${output} @ONLY)
endfunction()
