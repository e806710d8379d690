# What the package carries besides the programs, and the package itself: a Debian package off
# Windows (scripts/package), a ZIP of the program's own folder on Windows.
set(QX_PACKAGE_MAINTAINER "qx7305t-tool developers <qx7305t-tool@example.com>")

if(UNIX AND NOT APPLE)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/qx7305t-tool.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/${size}x${size}/qx7305t-tool.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${QX_INSTALL_DOCDIR})
  # The monitoring service: its unit (shipped disabled), the folder of its configs and an example
  # config. The package (prefix /usr) puts the unit where Debian 12 keeps packaged units and the
  # folder in /etc; any other prefix keeps both inside itself. Decided at install time, as CPack
  # installs with prefix /usr whatever the build was configured with.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/examples/line1.toml
          DESTINATION ${QX_INSTALL_DOCDIR}/examples)
  # docs/monitoring.md links to the example where the source tree keeps it; a link from there
  # keeps that link whole among the installed documents.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/doc)
  file(CREATE_LINK ../../examples/line1.toml ${PROJECT_BINARY_DIR}/doc/line1.toml SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/doc/line1.toml DESTINATION ${QX_INSTALL_DOCDIR}/packaging/examples)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(qx_system_root \"\")
    else()
      set(qx_system_root \"\${CMAKE_INSTALL_PREFIX}\")
    endif()
    file(INSTALL DESTINATION \"\${qx_system_root}/lib/systemd/system\" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         FILES \"${PROJECT_SOURCE_DIR}/packaging/qx7305t-monitor@.service\")
    file(INSTALL DESTINATION \"\${qx_system_root}/etc/qx7305t-tool\" TYPE DIRECTORY FILES \"\")
  ")
  if(QX_PACKAGE_DOCS)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog
                   @ONLY)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
      COMMAND ${QX_GZIP} -9nkf ${PROJECT_BINARY_DIR}/doc/changelog
      DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
      VERBATIM)
    add_custom_target(qx-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION ${QX_INSTALL_DOCDIR})
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${QX_INSTALL_DOCDIR})
# The documents the README links to, in the same relative place, so that every link between the
# installed documents holds (scripts/test-package follows them).
install(FILES ${PROJECT_SOURCE_DIR}/docs/window.md ${PROJECT_SOURCE_DIR}/docs/cli.md
              ${PROJECT_SOURCE_DIR}/docs/monitoring.md ${PROJECT_SOURCE_DIR}/docs/developing.md
        DESTINATION ${QX_INSTALL_DOCDIR}/docs)
install(FILES ${PROJECT_SOURCE_DIR}/docs/images/status-page-wide.png
              ${PROJECT_SOURCE_DIR}/docs/images/status-page-phone.png
        DESTINATION ${QX_INSTALL_DOCDIR}/docs/images)
foreach(folder tests bench sim)
  install(FILES ${PROJECT_SOURCE_DIR}/${folder}/README.md DESTINATION ${QX_INSTALL_DOCDIR}/${folder})
endforeach()

set(CPACK_PACKAGE_NAME qx7305t-tool)
set(CPACK_PACKAGE_VENDOR "qx7305t-tool developers")
set(CPACK_PACKAGE_CONTACT "${QX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configure and monitor a QX7305T pH sensor over Modbus RTU")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # qx7305t-tool-<version>-win64/ holding the program, its Qt libraries and the README.
  set(CPACK_PACKAGE_FILE_NAME qx7305t-tool-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # The run-time libraries come from cmake/QxWindowsDeploy.cmake.
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # CPack names the machine it runs on; a cross-build's package is for its target (the name
  # Debian gives the toolchain's architecture, which scripts/package passes).
  if(QX_DEB_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QX_DEB_ARCHITECTURE})
  endif()
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QX_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # CPack puts the summary above this as the first line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "A window for installers and engineers: choose the serial port and baud
rate, read the pH value once or on a timer, read and write the range
scaling coefficient, compute it from a two-point calibration, and read or
change the sensor's device address. Also a virtual sensor on a
pseudo-terminal for trying the tool without hardware, and a systemd
service (qx7305t-monitor@, shipped disabled) that polls every sensor on
an RS-485 line and keeps each reading in SQLite.")
  # Library dependencies come from dpkg-shlibdeps; a CJK font shows the window's Chinese texts.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # systemd learns of the monitor's unit at install and forgets it at removal; running monitors
  # are stopped before their program is removed.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
      ${PROJECT_SOURCE_DIR}/packaging/debian/prerm ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
endif()
include(CPack)
