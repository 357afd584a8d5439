# Link dependencies of kv::runtime beyond those in CMakeLists.txt: the path reader and record decoder, and
# the interpreter wrapper behind value-reference expressions.
if(NOT TARGET kv_js)
  add_subdirectory(${PROJECT_SOURCE_DIR}/src/lib/js ${CMAKE_BINARY_DIR}/src/lib/js)
endif()
target_link_libraries(kv_runtime PUBLIC kv::json PRIVATE kv::js)

# The node contract, handler and events: the bus helpers, small utilities and gzip (libdeflate, with zlib
# for what it leaves).
include(${PROJECT_SOURCE_DIR}/cmake/libdeflate.cmake)
target_link_libraries(kv_runtime PUBLIC kv::messaging kv::utils
  PRIVATE ZLIB::ZLIB PkgConfig::LIBDEFLATE fmt::fmt kv::codec)
# Test node types and harness (test binaries only), linked into the engine's bus tests once they exist.
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/testing ${CMAKE_CURRENT_BINARY_DIR}/testing)
# EVAL expands ${t} now; the deferred call runs after the test targets exist.
foreach(t handler_test node_test runstate_test plugin_test events_test run_test)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${t}.cpp)
    cmake_language(EVAL CODE
      "cmake_language(DEFER CALL target_link_libraries runtime_${t} PRIVATE kv::runtime_testing)")
  endif()
endforeach()
set(runtime_bus_tests handler_test node_test runstate_test plugin_test run_test)
foreach(t ${runtime_bus_tests})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${t}.cpp)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL set_tests_properties runtime_${t} runtime_${t}_inprocess
                                PROPERTIES LABELS peer)")
  endif()
endforeach()
