# The memory allocator of the programs that run the engine and the broker. Messages are made on one thread
# and freed on another all the time (each node's task runs wherever the pool finds a free thread), which
# glibc's allocator serves under its arena locks; mimalloc (libmimalloc-dev) keeps such frees cheap (about
# a fifth more messages a second through a chain of function nodes on eight cores). Linked ahead of the
# C library, it replaces malloc and free for the whole process, libraries opened later included.
# Sanitized builds keep the allocator of the sanitizer, which must see every allocation.
if(NOT KV_SANITIZE)
  find_package(mimalloc 2.0 CONFIG REQUIRED GLOBAL)
endif()

function(kv_use_program_allocator target)
  if(NOT KV_SANITIZE)
    target_link_libraries(${target} PRIVATE mimalloc)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/allocator_options.cpp)
  endif()
endfunction()
