# Brotli's decoder, for the pages compiled into the program: Debian's libbrotli-dev
# natively; for Windows a static cross-build of Debian's source package
# (scripts/mingw-deps/brotli.sh).
add_library(qv_brotli INTERFACE)
if(QV_WINDOWS)
  set(qv_brotli_prefix ${QV_DEPS_PREFIX}/brotli)
  if(NOT EXISTS ${qv_brotli_prefix}/lib/libbrotlidec.a)
    message(FATAL_ERROR "Brotli for MinGW is missing in ${qv_brotli_prefix}: run scripts/install-deps.sh")
  endif()
  target_include_directories(qv_brotli SYSTEM INTERFACE ${qv_brotli_prefix}/include)
  target_link_libraries(qv_brotli INTERFACE
    ${qv_brotli_prefix}/lib/libbrotlidec.a ${qv_brotli_prefix}/lib/libbrotlicommon.a)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QV_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  target_link_libraries(qv_brotli INTERFACE PkgConfig::QV_BROTLIDEC)
endif()
