# Helpers shared by every folder's CMakeLists.txt.

# tessaly_library(NAME [DEPS target...] [EXCLUDE regex...] [ALSO folder...])
# One static library from the .cpp files of the calling folder (a sub-folder is a library of its own), and of the
# folders named after ALSO (relative to the project root) when two folders' code calls each other. Headers are reached from the
# project root ("core/Supervisor.h") and, for platform layers, from platform/ ("fnd/Value.h").
function(tessaly_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE;ALSO" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder ${ARG_ALSO})
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND sources ${more})
  endforeach()
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  list(SORT sources)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  target_compile_definitions(${name} PUBLIC TESSALY_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             TESSALY_BUILD_DIR="${CMAKE_BINARY_DIR}")
endfunction()

set(TESSALY_DEVICE_TOOL ${CMAKE_SOURCE_DIR}/tools/device)
set(TESSALY_TEST_AREA ${CMAKE_BINARY_DIR}/test-area)

# tessaly_test(NAME SOURCES src... [LIBS target...] [LABELS label...] [DEVICE] [DEVICE_OPTIONS opt...] [TIMEOUT s])
# A GoogleTest binary registered with ctest. With DEVICE it runs in a fresh simulated device made in
# the build's test area; the build and source folders are visible inside read-only at their own paths.
# DEVICE_OPTIONS are further options of `tools/device run` (a small file system with --tmpfs, say).
# Without DEVICE it runs on the host and may write only below the build folder or a temporary folder.
function(tessaly_test name)
  cmake_parse_arguments(ARG "DEVICE" "TIMEOUT" "SOURCES;LIBS;LABELS;DEVICE_OPTIONS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # A crash's backtrace names the binary's own functions.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_crash_report GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform
                             ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE TESSALY_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             TESSALY_BUILD_DIR="${CMAKE_BINARY_DIR}")
  set(labels ${ARG_LABELS})
  if(ARG_DEVICE)
    list(REMOVE_ITEM labels unit)
    list(APPEND labels device)
    list(REMOVE_DUPLICATES labels)
    add_test(NAME ${name}
             COMMAND ${TESSALY_DEVICE_TOOL} fresh ${TESSALY_TEST_AREA}/${name}
                     --ro-bind ${CMAKE_BINARY_DIR}:${CMAKE_BINARY_DIR}
                     --ro-bind ${CMAKE_SOURCE_DIR}:${CMAKE_SOURCE_DIR}
                     ${ARG_DEVICE_OPTIONS}
                     -- $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "TESSALY_BUILD_DIR=${CMAKE_BINARY_DIR}")
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "TMPDIR=${TESSALY_TEST_AREA}/tmp")
  endif()
  if(NOT labels)
    set(labels unit)
  endif()
  set(timeout 300)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
endfunction()

# The application bundle: build/Tessaly.app with the executable (placed there by core/) and the
# resources, copied again only when one of them changes.
set(TESSALY_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Tessaly.app)
set(TESSALY_BUNDLE_RESOURCE_DIRS en.lproj images display templates)
function(tessaly_app_bundle)
  set(outputs)
  foreach(sub ${TESSALY_BUNDLE_RESOURCE_DIRS})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/${sub}/*)
    foreach(src ${files})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/resources ${src})
      set(dst ${TESSALY_BUNDLE_DIR}/${rel})
      add_custom_command(OUTPUT ${dst} COMMAND ${CMAKE_COMMAND} -E copy ${src} ${dst} DEPENDS ${src} VERBATIM)
      list(APPEND outputs ${dst})
    endforeach()
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/resources/bundle/Info.plist.in ${TESSALY_BUNDLE_DIR}/Info.plist @ONLY)
  add_custom_target(bundle_resources ALL DEPENDS ${outputs})
  file(MAKE_DIRECTORY ${TESSALY_TEST_AREA}/tmp)
endfunction()
