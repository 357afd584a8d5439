# libdeflate (libdeflate-dev): whole-buffer gzip for the engine's messages. GLOBAL, so every program that
# links the engine from any folder resolves the target; included from each module that needs it.
if(NOT TARGET PkgConfig::LIBDEFLATE)
  pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET GLOBAL libdeflate)
endif()
