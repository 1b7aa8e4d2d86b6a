# dorvane_add_test(<name> [WHOLE] [WEBENGINE] SOURCES ... [LIBS ...] [RESOURCES ...] [PACKED_RESOURCES ...])
# A GoogleTest program whose cases CTest lists one by one, or, with WHOLE, runs as one entry, so
# that its cases share one process (one start of the web engine). WEBENGINE (with WHOLE) labels the
# entry "webengine": tests of the web views, which scripts/test also runs from a build without the
# sanitizers, where the window thread's pauses are the engine's own (target
# dorvane_webengine_tests builds them all). Tests find the project's
# folders through compile definitions and run widgets under the offscreen platform.
set(DORVANE_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/../shared/testdata/edeklaracje" CACHE PATH
    "The real e-Deklaracje data the tests read")

add_library(dorvane_test_support INTERFACE)
target_include_directories(dorvane_test_support INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(dorvane_test_support INTERFACE
  DORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  DORVANE_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  DORVANE_TESTDATA_DIR="${DORVANE_TESTDATA_DIR}")
target_link_libraries(dorvane_test_support INTERFACE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)

# The web engine frees what it allocated in one way with another (inside its own library); the
# sanitizer's allocator gives freed memory back to the system in long pauses of whichever thread
# frees, the window thread among them. For the ENVIRONMENT_MODIFICATION of the engine's tests.
set(DORVANE_ASAN_FOR_ENGINE
    "ASAN_OPTIONS=string_append::new_delete_type_mismatch=0:allocator_release_to_os_interval_ms=-1")

function(dorvane_add_test name)
  cmake_parse_arguments(ARG "WHOLE;WEBENGINE" "" "SOURCES;LIBS;RESOURCES;PACKED_RESOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} dorvane_test_support)
  if(ARG_RESOURCES OR ARG_PACKED_RESOURCES)
    dorvane_embed_resources(${name} RESOURCES ${ARG_RESOURCES} PACKED_RESOURCES ${ARG_PACKED_RESOURCES})
  endif()
  if(ARG_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8" TIMEOUT 600
      ENVIRONMENT_MODIFICATION "${DORVANE_ASAN_FOR_ENGINE}")
    if(ARG_WEBENGINE)
      set_tests_properties(${name} PROPERTIES LABELS webengine)
      # Builds every program of the label, for the build without the sanitizers.
      if(NOT TARGET dorvane_webengine_tests)
        add_custom_target(dorvane_webengine_tests)
      endif()
      add_dependencies(dorvane_webengine_tests ${name})
    endif()
  else()
    if(ARG_WEBENGINE)
      message(FATAL_ERROR "dorvane_add_test(${name}): WEBENGINE goes with WHOLE")
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8" TIMEOUT 300
        ENVIRONMENT_MODIFICATION "${DORVANE_ASAN_FOR_ENGINE}")
  endif()
endfunction()
