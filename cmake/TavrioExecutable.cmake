# Every executable of ours carries a version marker that the version seam reads back
# from the file (the POSIX stand-in for a Windows version resource).
set(TAVRIO_FILE_VERSION "${PROJECT_VERSION}" CACHE STRING "File version embedded in the executables")
set(TAVRIO_PRODUCT_VERSION "${PROJECT_VERSION}" CACHE STRING "Product version embedded in the executables")
configure_file(${CMAKE_CURRENT_LIST_DIR}/version_marker.cpp.in
               ${CMAKE_BINARY_DIR}/generated/version_marker.cpp @ONLY)

function(tavrio_executable name)
  add_executable(${name} ${ARGN} ${CMAKE_BINARY_DIR}/generated/version_marker.cpp)
endfunction()
