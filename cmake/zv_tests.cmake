# Tests mirror the source folders: every folder under a tests root becomes one GoogleTest
# program of all its *_test.cpp files, and its *_gui_test.cpp files a second one labelled gui
# (they need a display). LABEL groups the rest for ctest -L (core, app).
#
# Each GUI test runs on a virtual display and session bus of its own (scripts/gui-test), so the
# GUI tests run side by side like the others: no pointer, focus, keyboard layout or bus is
# shared between two of them.
function(zv_add_test_program target label sources)
  cmake_parse_arguments(ARG "" "PREFIX;SUPPORT" "LIBS" ${ARGN})
  add_executable(${target} ${sources})
  if(label STREQUAL "gui")
    set_target_properties(${target} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/gui-test)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support ${ARG_SUPPORT})
  target_compile_definitions(${target} PRIVATE
    ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(ZV_PCH)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <zv_core/base/json.hpp>)
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${ARG_PREFIX}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label})
  add_dependencies(${label}_tests ${target})
endfunction()

function(zv_add_test_folders root label)
  cmake_parse_arguments(ARG "" "" "LIBS;GUI_LIBS" ${ARGN})
  file(GLOB folders LIST_DIRECTORIES true CONFIGURE_DEPENDS ${root}/*)
  foreach(folder ${folders})
    if(NOT IS_DIRECTORY ${folder})
      continue()
    endif()
    get_filename_component(name ${folder} NAME)
    # A tests root's support/ folder holds fixtures shared by its test programs.
    if(name STREQUAL "support")
      continue()
    endif()
    file(GLOB all_tests CONFIGURE_DEPENDS ${folder}/*_test.cpp)
    file(GLOB gui_tests CONFIGURE_DEPENDS ${folder}/*_gui_test.cpp)
    set(plain_tests ${all_tests})
    if(gui_tests)
      list(REMOVE_ITEM plain_tests ${gui_tests})
      zv_add_test_program(${label}_${name}_gui gui "${gui_tests}" PREFIX ${label}.${name}.gui SUPPORT ${root}/support
        LIBS ${ARG_LIBS} ${ARG_GUI_LIBS})
    endif()
    if(plain_tests)
      zv_add_test_program(${label}_${name} ${label} "${plain_tests}" PREFIX ${label}.${name} SUPPORT ${root}/support
        LIBS ${ARG_LIBS})
    endif()
  endforeach()
endfunction()
