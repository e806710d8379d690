# Shared part of the cross-build toolchain files: Debian's cross compiler for QX_CROSS_TRIPLET,
# the target's libraries from the multiarch folders beside the host's (/usr/lib/<triplet>), and
# the host's moc and rcc, whose output is the same for every architecture.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QX_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QX_CROSS_TRIPLET})

# Libraries, headers and packages come from the target's folders only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QX_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QX_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} /)

set(QT_HOST_PATH /usr)
# The target's programs (tests under ctest, the manual pages' help2man) run under qemu.
find_program(QX_CROSS_EMULATOR qemu-${QX_CROSS_QEMU}-static)
if(QX_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QX_CROSS_EMULATOR})
endif()
