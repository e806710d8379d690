# Cross-build for armhf (32-bit ARM, hard float) with Debian's cross toolchain:
# cmake -DCMAKE_TOOLCHAIN_FILE=...
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QX_CROSS_TRIPLET arm-linux-gnueabihf)
set(QX_CROSS_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
