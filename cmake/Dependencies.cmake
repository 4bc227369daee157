# Third-party libraries. Nothing here is vendored: the scripts in scripts/ install
# Debian packages and cross-build what the Windows tree needs into QV_DEPS_PREFIX.

if(DEFINED ENV{QV_DEPS_PREFIX})
  set(qv_default_deps_prefix "$ENV{QV_DEPS_PREFIX}")
else()
  set(qv_default_deps_prefix "$ENV{HOME}/.cache/quelvorant/mingw")
endif()
set(QV_DEPS_PREFIX "${qv_default_deps_prefix}" CACHE PATH
    "Prefix holding the MinGW builds of third-party libraries (scripts/build-mingw-deps.sh)")

# GoogleTest from Debian's source, built with this tree's compiler and flags.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
if(NOT TARGET GTest::gtest_main)
  add_library(GTest::gtest_main ALIAS gtest_main)
  add_library(GTest::gmock ALIAS gmock)
endif()

# Header-only libraries. The Windows tree sees a folder holding only their headers,
# never /usr/include.
if(QV_WINDOWS)
  set(qv_headers ${CMAKE_BINARY_DIR}/_deps/headers)
  file(MAKE_DIRECTORY ${qv_headers})
  foreach(dir nlohmann fmt)
    if(NOT EXISTS ${qv_headers}/${dir})
      file(CREATE_LINK /usr/include/${dir} ${qv_headers}/${dir} SYMBOLIC)
    endif()
  endforeach()
  add_library(qv_nlohmann INTERFACE)
  target_include_directories(qv_nlohmann SYSTEM INTERFACE ${qv_headers})
  add_library(qv_fmt INTERFACE)
  target_include_directories(qv_fmt SYSTEM INTERFACE ${qv_headers})
  target_compile_definitions(qv_fmt INTERFACE FMT_HEADER_ONLY)
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  add_library(qv_nlohmann INTERFACE)
  target_link_libraries(qv_nlohmann INTERFACE nlohmann_json::nlohmann_json)
  add_library(qv_fmt INTERFACE)
  target_compile_definitions(qv_fmt INTERFACE FMT_HEADER_ONLY)
endif()

# ICU 72: Debian's natively; a static cross-build with reduced data for Windows.
add_library(qv_icu INTERFACE)
if(QV_WINDOWS)
  set(qv_icu_prefix ${QV_DEPS_PREFIX}/icu)
  if(NOT EXISTS ${qv_icu_prefix}/lib/libsicuuc.a)
    message(FATAL_ERROR "ICU for MinGW is missing in ${qv_icu_prefix}: run scripts/build-mingw-deps.sh")
  endif()
  target_include_directories(qv_icu SYSTEM INTERFACE ${qv_icu_prefix}/include)
  # As ICU itself was built: char strings are UTF-8, never the ANSI code page.
  target_compile_definitions(qv_icu INTERFACE U_STATIC_IMPLEMENTATION U_CHARSET_IS_UTF8=1)
  target_link_libraries(qv_icu INTERFACE
    ${qv_icu_prefix}/lib/libsicuin.a ${qv_icu_prefix}/lib/libsicuuc.a
    ${qv_icu_prefix}/lib/libsicudt.a)
else()
  find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
  target_link_libraries(qv_icu INTERFACE ICU::i18n ICU::uc ICU::data)
endif()

# One file per further library (cmake/deps/NAME.cmake), so each stands on its own.
file(GLOB qv_dependency_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/deps/*.cmake)
list(SORT qv_dependency_files)
foreach(file IN LISTS qv_dependency_files)
  include(${file})
endforeach()

include(cmake/Wine.cmake)
