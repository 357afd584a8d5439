# Link dependencies of kv::runtime beyond those in CMakeLists.txt: the path reader and record decoder, and
# the interpreter wrapper behind value-reference expressions.
target_link_libraries(kv_runtime PUBLIC kv::json PRIVATE kv::js)
