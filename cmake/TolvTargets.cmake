# Shared build rules: warnings (errors with TOLV_WERROR), sanitizers, and the per-folder test
# executables.

function(tolv_apply_warnings target)
  set(werror "")
  if(TOLV_WERROR)
    set(werror -Werror)
  endif()
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic ${werror} -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
    -Wno-missing-field-initializers)
endfunction()

# The fuzz build instruments every library for libFuzzer's coverage and the sanitizers; only
# the targets themselves link libFuzzer's main.
if(TOLV_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOLV_BUILD_FUZZ needs clang (the fuzz preset uses clang-16)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TOLV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# A library whose sources are every .cpp below src/ and whose public headers live in include/.
function(tolv_library target)
  cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                       PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  tolv_apply_warnings(${target})
endfunction()

# One GoogleTest executable per folder below tests/ (tests/uri -> <prefix>_uri_tests).
# A folder whose name ends in "_lab" holds tests with real peers in network namespaces;
# they carry the CTest label "lab" so that the fast unit tests can run alone.
function(tolv_test_folders prefix library)
  if(NOT TOLV_BUILD_TESTS)
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/tests/*")
  foreach(dir ${children})
    if(NOT IS_DIRECTORY "${dir}")
      continue()
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
    if(NOT sources)
      continue()
    endif()
    get_filename_component(name "${dir}" NAME)
    set(exe "${prefix}_${name}_tests")
    add_executable(${exe} ${sources})
    target_link_libraries(${exe} PRIVATE ${library} tolv_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${exe} PRIVATE "${dir}")
    target_compile_definitions(${exe} PRIVATE
      TOLV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      TOLV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    tolv_apply_warnings(${exe})
    if(name MATCHES "_lab$")
      set(labels "lab")
    else()
      set(labels "unit")
    endif()
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}" TIMEOUT 600)
  endforeach()
endfunction()

# Benchmarks: every .cpp below bench/ becomes one Google Benchmark executable.
function(tolv_benchmarks prefix library)
  if(NOT TOLV_BUILD_BENCHMARKS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp")
  foreach(src ${sources})
    get_filename_component(name "${src}" NAME_WE)
    set(exe "${prefix}_${name}")
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${library} benchmark::benchmark)
    tolv_apply_warnings(${exe})
  endforeach()
endfunction()
