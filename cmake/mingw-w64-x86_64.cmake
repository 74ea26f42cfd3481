# Cross-compiling for 64-bit Windows with mingw-w64. The -posix compilers are named on
# purpose: the default win32 thread model has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAVRIO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVRIO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRIO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRIO_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${TAVRIO_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TAVRIO_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Look for libraries and headers only in the mingw tree and in the dependency prefix
# (TAVRIO_DEPS_PREFIX, passed on the command line), never in the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRIO_MINGW_TRIPLET} ${TAVRIO_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives first, so nothing pulls in a DLL import library.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a .lib)
# Programs need only system DLLs: the compiler's runtime and winpthreads go in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
