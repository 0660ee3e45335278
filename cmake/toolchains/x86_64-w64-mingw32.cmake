# 64-bit Windows with Debian's MinGW-w64 cross compiler.
#
#   cmake -S . -B build/windows/app -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake
#
# scripts/build-windows.sh passes the rest (where the dependencies and the host tools are).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CORVELLA_MINGW_TRIPLET x86_64-w64-mingw32)

# The POSIX thread model: the framework needs std::thread and std::mutex, which the win32
# model of this GCC does not provide.
set(CMAKE_C_COMPILER ${CORVELLA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVELLA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVELLA_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${CORVELLA_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${CORVELLA_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and the prefixes passed in
# CMAKE_PREFIX_PATH; programs (the build's own tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${CORVELLA_MINGW_TRIPLET})
# The dependencies built from Debian's sources for this target (scripts/build-windows.sh).
if(CORVELLA_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH "${CORVELLA_WINDOWS_DEPS}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVELLA_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib's static archive rather than its import library (MinGW's zlib ships both), and the
# compiler's own runtime (libgcc, libstdc++, winpthread) linked in: no MinGW DLL has to
# travel with a program.
set(ZLIB_USE_STATIC_LIBS ON)

# The same bytes from every build of one commit, wherever it is checked out: paths under the
# checkout (the sources, the build tree and the dependencies built in it) are written
# relative to it, and the linker leaves the PE header's time stamp at zero. Other times come
# from SOURCE_DATE_EPOCH (scripts/build-windows.sh).
get_filename_component(CORVELLA_CHECKOUT "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_C_FLAGS_INIT "-ffile-prefix-map=${CORVELLA_CHECKOUT}=.")
set(CMAKE_CXX_FLAGS_INIT "-ffile-prefix-map=${CORVELLA_CHECKOUT}=.")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
