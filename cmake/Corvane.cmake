# Helpers shared by every deliverable's CMakeLists.

# corvane_application_targets(<variable>): every target defined so far in the source tree's
# folders (the tests, benchmarks and fuzz targets join later), for the aggregate target
# "application".
function(corvane_application_targets variable)
  set(found)
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND found ${target})
      endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
  endwhile()
  set(${variable} ${found} PARENT_SCOPE)
endfunction()

# corvane_plugin(<target> <folder below the app folder> <sources...>)
# A plug-in library named like the deliverable (Portway -> Portway.so), laid
# into its folder of the application and linked against plinth by RPATH.
function(corvane_plugin target folder)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CORVANE_APP_DIR}/${folder})
  file(RELATIVE_PATH up ${CORVANE_APP_DIR}/${folder} ${CORVANE_APP_DIR})
  if(up STREQUAL "")
    set(rpath "$ORIGIN")
  else()
    set(rpath "$ORIGIN/${up}")
  endif()
  set_target_properties(${target} PROPERTIES BUILD_RPATH "${rpath}" INSTALL_RPATH "${rpath}")
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
  target_link_libraries(${target} PRIVATE corvane_common plinth)
endfunction()

# corvane_test(<name> SOURCES <files...> LIBS <targets...>)
# One test program, run by ctest on Qt's offscreen platform.
function(corvane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} corvane_testsupport GTest::gtest GTest::gmock)
  # Line tables only: backtraces and sanitizer reports keep their files and lines, and the
  # test programs compile and link in about two thirds of the time full debug information takes.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${CORVANE_APP_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CORVANE_TEST_APP=${CORVANE_APP_DIR};CORVANE_TEST_BIN=${CMAKE_BINARY_DIR}"
    TIMEOUT 300)
endfunction()
