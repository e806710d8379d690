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

foreach(module ${QX_QT_DLLS})
  install(FILES ${qx_qt_bin_dir}/Qt6${module}.dll DESTINATION .)
endforeach()
foreach(plugin ${QX_QT_PLUGINS})
  get_filename_component(folder ${plugin} DIRECTORY)
  install(FILES ${qx_qt_prefix}/plugins/${plugin}.dll DESTINATION ${folder})
endforeach()
foreach(dll ${QX_MINGW_DLLS})
  find_file(qx_runtime_${dll} ${dll} PATHS ${QX_MINGW_RUNTIME_DIRS} NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  install(FILES ${qx_runtime_${dll}} DESTINATION .)
endforeach()
