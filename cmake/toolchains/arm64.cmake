# Cross-build for arm64 (64-bit ARM) with Debian's cross toolchain: cmake -DCMAKE_TOOLCHAIN_FILE=...
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QX_CROSS_TRIPLET aarch64-linux-gnu)
set(QX_CROSS_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
