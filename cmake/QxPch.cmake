# Precompiled headers for the checked build (QX_PCH, which scripts/build-checked turns on): Qt's
# core headers are most of what a file of this project parses, so each is parsed once into a
# header that the files then load. Three such headers, since clang takes one only where it was
# made with the same sanitizer and coverage options and the same position-independence:
#   qx_pch_tests  QtCore and the core of the test framework, for every test program. What depends
#                 on the Qt modules a test links (QTEST_MAIN's kind of application, the GUI and
#                 network helpers of <QTest>) stays out, so each test's own include of <QTest>
#                 decides it as before;
#   qx_pch_core   QtCore, for the libraries;
#   qx_pch_fuzzed the same for the libraries the fuzzers link, which carry their coverage.
# Each is made with Qt6::Core's definitions only; a user's further definitions touch none of
# these headers. Files stay written as if there were none: each includes what it uses.
option(QX_PCH "Precompiled headers of Qt's core for the libraries and the tests" OFF)

set(QX_PCH_STD_HEADERS <functional> <map> <memory> <optional> <string> <vector>)

function(qx_pch_holder name)
  cmake_parse_arguments(H "" "" "HEADERS;OPTIONS;INCLUDES" ${ARGN})
  set(source ${PROJECT_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The precompiled header's own translation unit; empty.\n")
  endif()
  add_library(${name} OBJECT ${source})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${name} PRIVATE Qt6::Core)
  target_include_directories(${name} PRIVATE ${H_INCLUDES})
  target_compile_options(${name} PRIVATE ${H_OPTIONS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # No time stamps in the header, so that ccache may take what is built with it from its cache.
    target_compile_options(${name} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  target_precompile_headers(${name} PRIVATE ${H_HEADERS} ${QX_PCH_STD_HEADERS})
endfunction()

if(QX_PCH)
  if(QX_BUILD_TESTS)
    qx_pch_holder(qx_pch_tests
      HEADERS <QtCore/QtCore> <QtTest/qtestcase.h> <QtTest/qsignalspy.h>
      INCLUDES $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
  endif()
  qx_pch_holder(qx_pch_core HEADERS <QtCore/QtCore>)
  if(QX_BUILD_FUZZERS)
    qx_pch_holder(qx_pch_fuzzed HEADERS <QtCore/QtCore> OPTIONS -fsanitize=fuzzer-no-link)
  endif()
endif()

# The test programs: called by qx_add_test.
function(qx_pch_for_test target)
  if(QX_PCH)
    target_precompile_headers(${target} REUSE_FROM qx_pch_tests)
  endif()
endfunction()

# The libraries named: called once they all exist. Those in QX_FUZZED_LIBRARIES take the header
# made with the fuzzers' coverage when the fuzzers are built.
function(qx_pch_for_libraries)
  if(NOT QX_PCH)
    return()
  endif()
  foreach(lib ${ARGN})
    if(TARGET ${lib})
      if(QX_BUILD_FUZZERS AND lib IN_LIST QX_FUZZED_LIBRARIES)
        target_precompile_headers(${lib} REUSE_FROM qx_pch_fuzzed)
      else()
        target_precompile_headers(${lib} REUSE_FROM qx_pch_core)
      endif()
    endif()
  endforeach()
endfunction()
