# Cross-builds for 64-bit Windows with clang++ and the MinGW-w64 runtime of
# Debian's g++-mingw-w64-x86-64-posix: its libstdc++, libgcc and winpthreads,
# which clang does not find by itself there.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${mingw_prefix})
set(CMAKE_CXX_COMPILER_TARGET ${mingw_prefix})

set(gcc_dir /usr/lib/gcc/${mingw_prefix}/12-posix)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${gcc_dir}/include/c++ -isystem ${gcc_dir}/include/c++/${mingw_prefix}")
# libgcc's exception code takes its locks from winpthreads, which the
# driver does not link after it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${gcc_dir}")
set(CMAKE_CXX_STANDARD_LIBRARIES "-Wl,-Bstatic -lstdc++ -lwinpthread")
