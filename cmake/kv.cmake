# Small helpers so that a module's CMakeLists.txt is a few declarative lines:
#   kv_library(NAME json SRCS writer.cpp path.cpp DEPS kv::platform PUBLIC_DEPS nlohmann_json::nlohmann_json)
#   kv_test(NAME json_test SRCS writer_test.cpp DEPS kv::json LABELS peer)
# Our own code is built with warnings on; with KV_WERROR (scripts/test and CI) they are errors. Third-party
# code is built without warnings.

set(KV_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(KV_WERROR)
  list(APPEND KV_WARNINGS -Werror)
  # g++ 12 warns falsely about overlapping copies inside standard string code at -O2 and above.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND KV_WARNINGS -Wno-error=restrict)
  endif()
endif()
set(KV_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# Our own targets compile as unity builds: each batch of a target's sources is one translation unit, so the
# headers they share (the standard library, GoogleTest, nlohmann/json, fmt) are parsed and their templates
# instantiated once per batch instead of once per file. This takes about half off a cold build. A file's
# local names therefore share a translation unit with its neighbours' and must differ from theirs.
option(KV_UNITY "Compile our own targets in unity batches" ON)
set(KV_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
if(KV_UNITY)
  # g++ takes a source included into a batch for a header, and warns about every class there with a member
  # of a file-local type; in a source file such a class is meant to be file-local too.
  list(APPEND KV_WARNINGS -Wno-subobject-linkage)
endif()

function(kv_apply_common target)
  target_compile_options(${target} PRIVATE ${KV_WARNINGS})
  if(KV_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KV_UNITY_BATCH_SIZE})
  endif()
  if(KV_SANITIZE)
    # -O1 and line tables only: sanitized builds are for tests, and this halves their compile time.
    target_compile_options(${target} PRIVATE ${KV_SANITIZE_FLAGS} -O1 -g1)
    target_link_options(${target} PRIVATE ${KV_SANITIZE_FLAGS})
  endif()
endfunction()

# kv_test_code(target): the code of a test itself (test files, fakes and harnesses, not the code under test)
# is compiled without optimisation and with AddressSanitizer only in sanitized builds. Code generation for
# GoogleTest's and the harnesses' templates is most of a sanitized build's time, and the undefined-behaviour
# checks there guard only the test's own lines: together this takes about 60% off a test file's compile time,
# while the libraries under test keep both sanitizers at -O1.
function(kv_test_code target)
  if(KV_SANITIZE)
    target_compile_options(${target} PRIVATE -O0 -fno-sanitize=undefined)
  endif()
endfunction()

if(KV_SANITIZE)
  # Libraries link into sanitized executables, so every target needs the runtime.
  add_link_options(-fsanitize=address,undefined)
endif()

# kv_library(NAME n SRCS ... [DEPS ...] [PUBLIC_DEPS ...] [TESTING]) -> static library kv_n, alias kv::n.
# DEPS are PRIVATE; PUBLIC_DEPS appear in the module's headers. TESTING marks a library that only tests link
# (fakes, peers, harnesses): it is compiled as test code.
function(kv_library)
  cmake_parse_arguments(A "TESTING" "NAME" "SRCS;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(kv_${A_NAME} STATIC ${A_SRCS})
  add_library(kv::${A_NAME} ALIAS kv_${A_NAME})
  target_include_directories(kv_${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kv_${A_NAME} PRIVATE ${A_DEPS} PUBLIC ${A_PUBLIC_DEPS})
  kv_apply_common(kv_${A_NAME})
  if(A_TESTING)
    kv_test_code(kv_${A_NAME})
  endif()
endfunction()

# kv_test(NAME n SRCS ... [DEPS ...] [LABELS ...] [LOCKS ...] [TIMEOUT s] [BOTH_BUSES])
# A GoogleTest executable registered with CTest as one test; each test gets its own HOME and TMPDIR.
# BOTH_BUSES: a test whose bus is runtime::testing::BusEnvironment runs twice, as n over nats-server and
# libnats, and as n_inprocess over the robot's own broker attached in the process (KV_TEST_BUS=in-process).
function(kv_test)
  cmake_parse_arguments(A "BOTH_BUSES" "NAME;TIMEOUT" "SRCS;DEPS;LABELS;LOCKS" ${ARGN})
  add_executable(${A_NAME} ${A_SRCS})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  kv_apply_common(${A_NAME})
  kv_test_code(${A_NAME})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(runs ${A_NAME})
  if(A_BOTH_BUSES)
    list(APPEND runs ${A_NAME}_inprocess)
  endif()
  foreach(run ${runs})
    set(home ${CMAKE_BINARY_DIR}/testhome/${run})
    add_test(NAME ${run}
             COMMAND ${CMAKE_COMMAND} -E env HOME=${home}/home TMPDIR=${home}/tmp
                     ${PROJECT_SOURCE_DIR}/scripts/in-fresh-dirs ${home} $<TARGET_FILE:${A_NAME}>)
    set(env "KV_SOURCE_DIR=${PROJECT_SOURCE_DIR};KV_BINARY_DIR=${CMAKE_BINARY_DIR}")
    if(run STREQUAL "${A_NAME}_inprocess")
      list(APPEND env "KV_TEST_BUS=in-process")
    endif()
    set_tests_properties(${run} PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${env}")
    if(A_LABELS)
      set_tests_properties(${run} PROPERTIES LABELS "${A_LABELS}")
    endif()
    if(A_LOCKS)
      set_tests_properties(${run} PROPERTIES RESOURCE_LOCK "${A_LOCKS}")
    endif()
  endforeach()
endfunction()

# kv_program(NAME n SRCS ... DEPS ...): an executable of ours.
function(kv_program)
  cmake_parse_arguments(A "" "NAME" "SRCS;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SRCS})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} Threads::Threads)
  kv_apply_common(${A_NAME})
endfunction()

# kv_subdirectories(dir ...): adds each listed module folder (relative to the source root). A listed folder
# without a CMakeLists.txt stops the configuration: a module that vanished must not leave the build quietly
# smaller.
macro(kv_subdirectories)
  foreach(dir ${ARGN})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "module folder ${dir} is listed but ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt is missing")
    endif()
    add_subdirectory(${PROJECT_SOURCE_DIR}/${dir} ${PROJECT_BINARY_DIR}/${dir})
  endforeach()
endmacro()

# kv_headers_of(target imported [PUBLIC]): the compile settings of an imported library without linking it,
# for code that opens that library itself on first use (platform::LibraryFunction), so that a program does
# not load it at every start. PUBLIC when the target's own headers include the library's.
function(kv_headers_of target imported)
  set(scope PRIVATE)
  if(ARGV2)
    set(scope ${ARGV2})
  endif()
  target_include_directories(${target} SYSTEM ${scope} $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${target} ${scope} $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_OPTIONS>)
endfunction()
