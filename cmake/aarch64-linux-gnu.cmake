# Cross-builds for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), whose C library and loader are in
# /usr/aarch64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(cross_prefix aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${cross_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${cross_prefix}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${cross_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs built, the test programs among them, run here under qemu's
# user-mode emulator where it is installed (Debian's qemu-user), with the
# cross C library's loader and libraries for the programs that need them.
# CTest starts each test program through it; nothing relies on the kernel
# knowing how to start an arm64 program by itself.
find_program(BISTABIL_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(BISTABIL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BISTABIL_QEMU} -L /usr/${cross_prefix})
endif()
