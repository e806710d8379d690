# Installing the programs. qx_install_program(<target> SUMMARY <one line>) installs one program
# with its manual page (made by help2man from its --help and --version when QX_PACKAGE_DOCS is
# on). On Windows the Qt and MinGW libraries the programs load go beside them
# (QxWindowsDeploy.cmake).
include(GNUInstallDirs)

# Folders the installation makes are 0755 whatever the umask of the one who builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # A folder of its own: the program, its Qt libraries and comm.set side by side.
  set(QX_INSTALL_BINDIR .)
  set(QX_INSTALL_DOCDIR .)
  # The Qt and MinGW libraries the programs load, beside them.
  include(${CMAKE_CURRENT_LIST_DIR}/QxWindowsDeploy.cmake)
  # Placed by the installer only (packaging/windows/installer.nsi): a program under Program
  # Files keeps comm.set in each user's folder, one unpacked from the ZIP beside itself.
  set(QX_INSTALL_MARKER installed.txt)
else()
  set(QX_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(QX_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  # The marker of an installed program: the programs find it from their own folder (the path in
  # QX_INSTALL_MARKER, relative to the program folder) and then never keep comm.set beside
  # themselves. Only the install rules place it, so the package, an unpacked package and any
  # `cmake --install` prefix have it, a build folder never.
  file(RELATIVE_PATH QX_INSTALL_MARKER ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_FULL_DATADIR}/qx7305t-tool/installed)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/install-marker/installed CONTENT
"qx7305t-tool is installed here: its programs keep comm.set and the ports/ links in each user's
configuration folder (~/.config/qx7305t-tool), never beside themselves.
")
  install(FILES ${PROJECT_BINARY_DIR}/install-marker/installed
          DESTINATION ${CMAKE_INSTALL_DATADIR}/qx7305t-tool)
endif()

if(QX_PACKAGE_DOCS)
  find_program(QX_HELP2MAN help2man REQUIRED)
  find_program(QX_GZIP gzip REQUIRED)
endif()

function(qx_install_program target)
  cmake_parse_arguments(P "" "SUMMARY" "" ${ARGN})
  install(TARGETS ${target} RUNTIME DESTINATION ${QX_INSTALL_BINDIR})
  if(QX_PACKAGE_DOCS)
    set(page ${PROJECT_BINARY_DIR}/man/${target}.1)
    set(program $<TARGET_FILE:${target}>)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      # help2man runs the program itself: a cross-built one through a script of the same name
      # that hands it to the emulator, so that the page shows the program's own name.
      set(program ${PROJECT_BINARY_DIR}/man/emulated/${target})
      list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
      file(GENERATE OUTPUT ${program}
           CONTENT "#!/bin/sh\nexec ${emulator} \"$<TARGET_FILE:${target}>\" \"$@\"\n"
           FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                            WORLD_READ WORLD_EXECUTE)
    endif()
    # The window answers --help before it needs a display; offscreen keeps it so regardless.
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
              ${QX_HELP2MAN} --no-info --no-discard-stderr --name=${P_SUMMARY}
              --include=${PROJECT_SOURCE_DIR}/packaging/see-also.h2m
              --output=${page} ${program}
      COMMAND ${QX_GZIP} -9nf ${page}
      DEPENDS ${target} ${PROJECT_SOURCE_DIR}/packaging/see-also.h2m
      COMMENT "Manual page of ${target}"
      VERBATIM)
    add_custom_target(${target}-man ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endfunction()
