# zx_module(NAME DEPS...): a library from the .cc files of the current folder.
# Headers are included as "module/file.h" from src/.
function(zx_module name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# zx_tests(NAME DEPS...): one test binary from the *_test.cc files of the
# current folder, each test case registered with ctest.
#
# The target unit_tests builds every test binary but the end-to-end ones
# (ZX_END_TO_END set in their folder), which the sanitizer runs of `make
# sanitize` leave out. Tests of threads meeting (overlapping scrapes, calls,
# checks) carry "Concurren" in their suite or test name; the target
# concurrency_tests builds every binary that holds one, for its
# ThreadSanitizer run (ctest -R Concurren).
include(GoogleTest)
if(NOT TARGET unit_tests)
  add_custom_target(unit_tests)
  add_custom_target(concurrency_tests)
endif()
function(zx_tests name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(NOT srcs)
    return()
  endif()
  if(ZX_SANITIZE STREQUAL "thread")
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/tests/tsan_suppressions.cc)
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tools)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                       PROPERTIES LABELS ${name} TIMEOUT 300)
  if(NOT ZX_END_TO_END)
    add_dependencies(unit_tests ${name})
  endif()
  foreach(src IN LISTS srcs)
    if(ZX_SANITIZE STREQUAL "thread")
      # A test renamed or added there is found without a fresh configure.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    endif()
    file(STRINGS ${src} concurrent REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_, ]*Concurren")
    if(concurrent)
      add_dependencies(concurrency_tests ${name})
    endif()
  endforeach()
endfunction()
