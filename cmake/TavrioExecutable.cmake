# Every executable of ours carries its version: on Windows a version resource, elsewhere a
# version marker that the version seam reads back from the file (the POSIX stand-in).
set(TAVRIO_FILE_VERSION "${PROJECT_VERSION}" CACHE STRING "File version embedded in the executables")
set(TAVRIO_PRODUCT_VERSION "${PROJECT_VERSION}" CACHE STRING "Product version embedded in the executables")

if(WIN32)
  # A resource version has four numbers separated by commas; missing parts are 0.
  function(_tavrio_rc_version text out)
    string(REPLACE "." ";" parts "${text}")
    list(LENGTH parts n)
    while(n LESS 4)
      list(APPEND parts 0)
      math(EXPR n "${n} + 1")
    endwhile()
    list(SUBLIST parts 0 4 parts)
    string(REPLACE ";" "," rc "${parts}")
    set(${out} "${rc}" PARENT_SCOPE)
  endfunction()
  _tavrio_rc_version("${TAVRIO_FILE_VERSION}" TAVRIO_RC_FILE_VERSION)
  _tavrio_rc_version("${TAVRIO_PRODUCT_VERSION}" TAVRIO_RC_PRODUCT_VERSION)
  enable_language(RC)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/version.rc.in ${CMAKE_BINARY_DIR}/generated/version.rc @ONLY)
  set(TAVRIO_VERSION_SOURCE ${CMAKE_BINARY_DIR}/generated/version.rc)
else()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/version_marker.cpp.in
                 ${CMAKE_BINARY_DIR}/generated/version_marker.cpp @ONLY)
  set(TAVRIO_VERSION_SOURCE ${CMAKE_BINARY_DIR}/generated/version_marker.cpp)
endif()

function(tavrio_executable name)
  add_executable(${name} ${ARGN} ${TAVRIO_VERSION_SOURCE})
endfunction()
