# Shared compile settings and the two helpers every module uses:
#   qv_library(name SOURCES ... [WINDOWS_SOURCES ...] [POSIX_SOURCES ...] [LIBS ...])
#   qv_test(name SOURCES ... [LIBS ...] [NATIVE_ONLY] [WINDOWS_ONLY] [DISPLAY])
# A test program runs natively through ctest, and in the Windows tree under Wine
# (one Wine process per program: keep few programs with many cases each).

add_library(qv_options INTERFACE)
target_compile_options(qv_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wimplicit-fallthrough -Wno-missing-field-initializers)
target_include_directories(qv_options INTERFACE ${PROJECT_SOURCE_DIR})
# The test command's builds fail on a warning in our own code; third-party code
# (GoogleTest, the speech library, kissfft) never links qv_options.
option(QV_WERROR "Warnings in the project's own code fail the build" OFF)
if(QV_WERROR)
  target_compile_options(qv_options INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:-Werror>)
endif()

if(QV_WINDOWS)
  target_compile_definitions(qv_options INTERFACE
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_options(qv_options INTERFACE -static -static-libgcc -static-libstdc++)
else()
  option(QV_SANITIZE "AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
  if(QV_SANITIZE)
    target_compile_options(qv_options INTERFACE
      -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(qv_options INTERFACE -fsanitize=address,undefined)
  endif()
endif()

function(qv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;WINDOWS_SOURCES;POSIX_SOURCES;LIBS" ${ARGN})
  set(sources ${ARG_SOURCES})
  if(QV_WINDOWS)
    list(APPEND sources ${ARG_WINDOWS_SOURCES})
  else()
    list(APPEND sources ${ARG_POSIX_SOURCES})
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC qv_options ${ARG_LIBS})
endfunction()

function(qv_test name)
  cmake_parse_arguments(ARG "NATIVE_ONLY;WINDOWS_ONLY;DISPLAY" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_NATIVE_ONLY AND QV_WINDOWS)
    return()
  endif()
  if(ARG_WINDOWS_ONLY AND NOT QV_WINDOWS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qv_options ${ARG_LIBS} quelvorant_test_main GTest::gmock)
  if(QV_WINDOWS)
    set(display)
    if(ARG_DISPLAY)
      set(display DISPLAY)
    endif()
    qv_add_wine_test(${name} ${display})
  else()
    include(GoogleTest)
    # Listing a sanitized program's tests takes seconds on a loaded machine; the default 5 s
    # limit failed whole runs.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  endif()
endfunction()
