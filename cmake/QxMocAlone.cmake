# AUTOMOC without the include path, for every target of the build (QX_MOC_ALONE, on by default
# where bash runs the wrapper). Most of a build's moc time went into preprocessing the Qt and
# standard headers each file includes, which moc needs only for macros it already knows. When
# this was set up, all 76 files of the project that moc reads (the libraries' headers, the
# programs' and the tests' sources) gave byte-identical output with and without the include
# path. Without the include path moc knows no macro the headers define, and it does not say so:
# a signal or slot under "#ifdef Q_OS_LINUX" is silently left out (measured: a probe header gave
# 6 mentions of its signal with the include path, none without, moc exiting 0 both times).
# scripts/check-moc-input (run by scripts/test) therefore fails on any preprocessor conditional in
# a file moc reads; a file that needs one goes without moc, or the build with QX_MOC_ALONE=OFF.
option(QX_MOC_ALONE "Run moc without the include path (much faster; same output here)" ${UNIX})

function(qx_moc_alone_in dir wrapper)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(automoc ${t} AUTOMOC)
    if(automoc)
      set_target_properties(${t} PROPERTIES AUTOMOC_EXECUTABLE ${wrapper})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    qx_moc_alone_in(${sub} ${wrapper})
  endforeach()
endfunction()

# Called last in the top CMakeLists.txt, when every target exists.
function(qx_moc_alone)
  if(NOT QX_MOC_ALONE)
    return()
  endif()
  get_target_property(QX_REAL_MOC Qt6::moc LOCATION)
  if(NOT QX_REAL_MOC)
    return()
  endif()
  set(wrapper ${PROJECT_BINARY_DIR}/moc-alone)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/moc-alone.in ${wrapper}
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                     WORLD_EXECUTE
    @ONLY)
  qx_moc_alone_in(${PROJECT_SOURCE_DIR} ${wrapper})
endfunction()
