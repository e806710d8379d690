# The Windows programs' folder holds what they load: the Qt libraries, the platform and style
# plugins in folders of their own beside the programs (where Qt looks first), and the MinGW
# run-time. Only what the window and the command line use: the ZIP stays small.
set(QX_QT_DLLS Core Gui Widgets SerialPort Network)
set(QX_QT_PLUGINS platforms/qwindows styles/qwindowsvistastyle)
set(QX_MINGW_DLLS libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)

get_target_property(qx_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT qx_qt_core_dll)
  get_target_property(qx_qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(qx_qt_bin_dir ${qx_qt_core_dll} DIRECTORY)
get_filename_component(qx_qt_prefix ${qx_qt_bin_dir} DIRECTORY)

# Installs a library, then strips its symbols from the copy (libstdc++ shrinks from 24 MB to 2).
function(qx_install_dll file folder)
  install(FILES ${file} DESTINATION ${folder})
  get_filename_component(name ${file} NAME)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}/${name}\"
                COMMAND_ERROR_IS_FATAL ANY)")
endfunction()

foreach(module ${QX_QT_DLLS})
  qx_install_dll(${qx_qt_bin_dir}/Qt6${module}.dll .)
endforeach()
foreach(plugin ${QX_QT_PLUGINS})
  get_filename_component(folder ${plugin} DIRECTORY)
  qx_install_dll(${qx_qt_prefix}/plugins/${plugin}.dll ${folder})
endforeach()
foreach(dll ${QX_MINGW_DLLS})
  find_file(qx_runtime_${dll} ${dll} PATHS ${QX_MINGW_RUNTIME_DIRS} NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  qx_install_dll(${qx_runtime_${dll}} .)
endforeach()

# The icon of the Start-menu entry, and the licences of what the folder carries: this program's,
# Qt's (LGPL 3, which builds on the GPL 3) and the MinGW-w64 run-time's (GCC's run-time library
# exception; winpthreads), as Debian records them.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/qx7305t-tool.ico DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION licences
        RENAME qx7305t-tool.txt)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/licences.txt DESTINATION licences
        RENAME README.txt)
foreach(pair "/usr/share/common-licenses/LGPL-3=Qt-LGPL-3.0.txt"
             "/usr/share/common-licenses/GPL-3=GPL-3.0.txt"
             "/usr/share/doc/gcc-mingw-w64-base/copyright=gcc-runtime.txt"
             "/usr/share/doc/mingw-w64-common/copyright=mingw-w64-runtime.txt")
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 from)
  list(GET pair 1 to)
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "${from} is missing (scripts/deps windows installs it)")
  endif()
  install(FILES ${from} DESTINATION licences RENAME ${to})
endforeach()
