# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix threads) and a Qt built for it:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/windows.cmake -DQX_QT_WINDOWS=<Qt's folder> ...
# (QX_QT_WINDOWS may come from the environment). moc, rcc and uic are Debian's own Qt of the same
# version, run on the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QX_MINGW_TRIPLET}-windres)

if(NOT QX_QT_WINDOWS AND DEFINED ENV{QX_QT_WINDOWS})
  set(QX_QT_WINDOWS $ENV{QX_QT_WINDOWS})
endif()
if(NOT QX_QT_WINDOWS OR NOT EXISTS ${QX_QT_WINDOWS}/lib/cmake/Qt6)
  message(FATAL_ERROR "QX_QT_WINDOWS must name an unpacked Qt for MinGW-w64 (with lib/cmake/Qt6)")
endif()
# Kept for the try_compile projects CMake makes with this file.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QX_QT_WINDOWS)

set(CMAKE_FIND_ROOT_PATH /usr/${QX_MINGW_TRIPLET} ${QX_QT_WINDOWS})
set(CMAKE_PREFIX_PATH ${QX_QT_WINDOWS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# The MinGW run-time libraries the programs load, for the package.
set(QX_MINGW_RUNTIME_DIRS /usr/lib/gcc/${QX_MINGW_TRIPLET}/12-posix /usr/${QX_MINGW_TRIPLET}/lib)
# The tests run under Wine, where it is there.
find_program(QX_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(QX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QX_WINE64})
endif()
