# The kit as a user unpacks its archives: both into one fresh directory.
#   cmake -DDEBS=<dir with the archives> -DVERSION=<kit version> -DSTAGE=<dir> -P stage.cmake
file(REMOVE_RECURSE "${STAGE}")
foreach(component sdk sim)
  file(GLOB archive "${DEBS}/kavron-${component}-${VERSION}-linux-*.tar.gz")
  list(LENGTH archive count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one kavron-${component} archive in ${DEBS}, found '${archive}'")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${STAGE}")
endforeach()
