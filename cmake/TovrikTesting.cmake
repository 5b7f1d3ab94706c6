# Helpers that every folder uses to declare its tests.
#
#   tovrik_unit_test(NAME [USES_DISPLAY] SOURCES a.cpp b.cpp LIBS lib1 lib2)
#     A GoogleTest binary with gtest_main; each test case becomes a CTest test.
#     USES_DISPLAY: its tests make X windows of their own, so they take the
#     display like the GUI tests do.
#
#   tovrik_gui_test(NAME SOURCES a.cpp LIBS lib1)
#     A GoogleTest binary over the GUI harness main (real wx windows under Xvfb).
#     One CTest test per binary. One X display has one focus, so GUI tests
#     take the display one at a time; tests without windows run beside them.
#     They are the longest, so they start first and the short ones fill the
#     other cores.

# The sanitizer build runs every test several times slower; the limits that
# end a hung test program stretch with it.
if(TOVRIK_ASAN)
  set(TOVRIK_TEST_TIMEOUT_SCALE 3)
else()
  set(TOVRIK_TEST_TIMEOUT_SCALE 1)
endif()

function(tovrik_unit_test name)
  cmake_parse_arguments(T "USES_DISPLAY" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOVRIK_TEST_BIN_DIR})
  math(EXPR timeout "300 * ${TOVRIK_TEST_TIMEOUT_SCALE}")
  set(display_lock)
  if(T_USES_DISPLAY)
    set(display_lock RESOURCE_LOCK x-display)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${TOVRIK_TEST_BIN_DIR}
    PROPERTIES ENVIRONMENT "TOVRIK_BIN_DIR=${TOVRIK_BIN_DIR}" TIMEOUT ${timeout} ${display_lock})
endfunction()

function(tovrik_gui_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tovrik_gui_harness GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOVRIK_TEST_BIN_DIR})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${TOVRIK_TEST_BIN_DIR})
  math(EXPR timeout "600 * ${TOVRIK_TEST_TIMEOUT_SCALE}")
  set_tests_properties(${name} PROPERTIES
    RESOURCE_LOCK x-display
    COST 1000
    LABELS gui
    TIMEOUT ${timeout}
    ENVIRONMENT "TOVRIK_BIN_DIR=${TOVRIK_BIN_DIR};GDK_BACKEND=x11;NO_AT_BRIDGE=1")
endfunction()

# Benchmark programs (targets named *_bench) leave the default build: the
# sanitizer build has no use for figures measured under instrumentation.
# `cmake --build . --target bench` still builds and runs them.
function(tovrik_exclude_benchmarks_from_all)
  set(folders ${CMAKE_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      if(target MATCHES "_bench$")
        set_property(TARGET ${target} PROPERTY EXCLUDE_FROM_ALL TRUE)
      endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
  endwhile()
endfunction()
