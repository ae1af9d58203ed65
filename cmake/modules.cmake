# ravlin_module(NAME [PUBLIC DEPS...] [PRIVATE DEPS...] [TEST_DEPS DEPS...]): a static
# library ravlin_NAME from the folder's *.cpp files; its *_test.cpp files join the single
# unit-test binary. PUBLIC: what the module's headers need; PRIVATE: what only its sources need.
# With RAVLIN_CHECK_INCLUDES, every `#include "X/..."` of the folder's code must name the module
# itself or one it links (from a header: one it links PUBLIC).
option(RAVLIN_MODULE_TESTS "Also build one test binary per module (for development)" OFF)
option(RAVLIN_CHECK_INCLUDES "Fail to configure when a module includes one it does not link" OFF)

# ravlin_check_includes(WHAT ALLOWED_IN_HEADERS ALLOWED FILES...): the include rule above.
function(ravlin_check_includes what public all)
  foreach(file ${ARGN})
    file(STRINGS ${file} lines REGEX "^#include \"[a-z0-9_]+/")
    set(allowed ${all})
    if(file MATCHES "\\.h$")
      set(allowed ${public})
    endif()
    foreach(line ${lines})
      string(REGEX REPLACE "^#include \"([a-z0-9_]+)/.*" "\\1" folder "${line}")
      if(NOT folder IN_LIST allowed)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${file})
        message(SEND_ERROR "${rel} includes ${folder}/, which ${what} does not link"
          " ${file}"  # the full path, for editors
        )
      endif()
    endforeach()
  endforeach()
endfunction()

# The module folders among a list of link targets: ravlin_X gives X.
function(ravlin_module_names out)
  set(names)
  foreach(dep ${ARGN})
    if(dep MATCHES "^ravlin_(.+)$")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(ravlin_module name)
  cmake_parse_arguments(M "" "" "PUBLIC;PRIVATE;TEST_DEPS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(sources ${all})
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  set(tests ${all})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  if(sources)
    add_library(ravlin_${name} STATIC ${sources})
    target_include_directories(ravlin_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(ravlin_${name} PUBLIC ${M_PUBLIC} PRIVATE ${M_PRIVATE})
  else()  # a module whose code is header-only so far
    add_library(ravlin_${name} INTERFACE)
    target_include_directories(ravlin_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(ravlin_${name} INTERFACE ${M_PUBLIC} ${M_PRIVATE})
  endif()
  if(RAVLIN_CHECK_INCLUDES)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(FILTER headers EXCLUDE REGEX "/test_[^/]*\\.h$")  # test-only headers beside the tests
    ravlin_module_names(public ${M_PUBLIC})
    ravlin_module_names(private ${M_PRIVATE})
    ravlin_check_includes(ravlin_${name} "${name};${public}" "${name};${public};${private}"
      ${sources} ${headers})
  endif()
  if(tests)
    set_property(GLOBAL APPEND PROPERTY RAVLIN_TEST_SOURCES ${tests})
    set_property(GLOBAL APPEND PROPERTY RAVLIN_TEST_LIBS ravlin_${name} ${M_TEST_DEPS})
    if(RAVLIN_MODULE_TESTS AND BUILD_TESTING)
      add_executable(ravlin_${name}_tests ${tests})
      ravlin_test_code(ravlin_${name}_tests)
      target_link_libraries(ravlin_${name}_tests PRIVATE ravlin_${name} ${M_PUBLIC} ${M_PRIVATE}
        ${M_TEST_DEPS} ravlin_testsupport GTest::gmock_main)
      target_compile_definitions(ravlin_${name}_tests PRIVATE RAVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    endif()
  endif()
endfunction()

# The one unit-test binary: every module's *_test.cpp.
function(ravlin_test_binary)
  get_property(sources GLOBAL PROPERTY RAVLIN_TEST_SOURCES)
  get_property(libs GLOBAL PROPERTY RAVLIN_TEST_LIBS)
  add_executable(ravlin_tests ${sources})
  ravlin_test_code(ravlin_tests)
  target_link_libraries(ravlin_tests PRIVATE ${libs} ravlin_testsupport GTest::gmock_main)
  target_compile_definitions(ravlin_tests PRIVATE RAVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  include(GoogleTest)
  gtest_discover_tests(ravlin_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit)
endfunction()
