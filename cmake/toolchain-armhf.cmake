# Cross build for the board: 32-bit ARM, hard-float (arm-linux-gnueabihf), with Debian's
# cross compiler and the multiarch armhf Qt 5 installed next to the host Qt.
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
#         -DMX_HOST_TOOLS_DIR=$PWD/build-host/bin
# (scripts/cross-build does this.) The Qt packages live in the normal prefix under the
# multiarch folder, so no find-root path is set: the library architecture alone makes
# find_package pick /usr/lib/arm-linux-gnueabihf/cmake/Qt5. moc, uic and rcc stay the
# host tools that the armhf Qt configuration names.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# 64-bit file offsets and directory cookies, as Qt itself is built. Without them
# readdir() fails with EOVERFLOW on a file system that hands out 64-bit cookies (ext4
# under user-mode qemu on a 64-bit host does), and files past 2 GiB cannot be opened.
# -Wno-psabi: GCC notes that passing some std types changed in GCC 7.1; everything of
# the unit, Qt included, is built by one newer compiler.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi")

# pkg-config (if anything asks) must see the armhf .pc files, not the host ones.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)

# Tests and the simulator run the ARM programs in user-mode qemu. No -L / QEMU_LD_PREFIX:
# the armhf loader and libraries are installed at their normal multiarch paths, and with
# a prefix every thread creation crashes.
find_program(MX_QEMU_ARM NAMES qemu-arm-static qemu-arm)
if(MX_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MX_QEMU_ARM})
endif()

# Generators that run during the build come from a host build of this tree
# (scripts/cross-build makes it in build-host/).
if(NOT MX_HOST_TOOLS_DIR)
  get_filename_component(MX_HOST_TOOLS_DIR ${CMAKE_CURRENT_LIST_DIR}/../build-host/bin ABSOLUTE)
endif()
set(MX_HOST_TOOLS_DIR ${MX_HOST_TOOLS_DIR} CACHE PATH "bin/ of a host build of this tree: its generators run during the cross build")
