# libsodium: SHA-256 of downloaded models (and signatures of updates). Debian's
# libsodium-dev natively; a static cross-build for Windows
# (scripts/mingw-deps/libsodium.sh).
add_library(qv_libsodium INTERFACE)
if(QV_WINDOWS)
  set(qv_libsodium_prefix ${QV_DEPS_PREFIX}/libsodium)
  if(NOT EXISTS ${qv_libsodium_prefix}/lib/libsodium.a)
    message(FATAL_ERROR "libsodium for MinGW is missing in ${qv_libsodium_prefix}: run scripts/mingw-deps/libsodium.sh")
  endif()
  target_include_directories(qv_libsodium SYSTEM INTERFACE ${qv_libsodium_prefix}/include)
  target_compile_definitions(qv_libsodium INTERFACE SODIUM_STATIC)
  target_link_libraries(qv_libsodium INTERFACE ${qv_libsodium_prefix}/lib/libsodium.a)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(qv_libsodium_pc REQUIRED IMPORTED_TARGET libsodium>=1.0.18)
  target_link_libraries(qv_libsodium INTERFACE PkgConfig::qv_libsodium_pc)
endif()
