# Windows test programs run under Wine through scripts/wine-run.sh.
#
#   qv_add_wine_test(name [DISPLAY])
#   qv_add_wine_failure_check(name target message [program arguments...])
#   qv_wine_unchecked_cases(name pattern...)
#   qv_wine_shards(name count)
#
# Every ctest run shares one private WINEPREFIX under the build tree, set up by the
# wine_setup fixture (wineboot, a crash-reporting AeDebug entry, its own Xvfb display,
# a program holding Wine's desktop open) and ended by wine_teardown, which stops the
# holder, the wineserver and Xvfb by process id. Tests run in parallel; DISPLAY tests
# take a lock on the display, since focus, input and the clipboard are shared. Every
# test that touches input, windows or the clipboard must be marked DISPLAY: the
# wine_display_marking test looks for such calls in the sources of unmarked ones.

if(QV_WINDOWS)
  set(QV_WINE_RUN ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
  set(QV_WINE_STATE ${CMAKE_BINARY_DIR}/wine-run)
  set(QV_WINE_MANIFEST ${CMAKE_BINARY_DIR}/wine-tests.cmake)

  add_test(NAME wine_setup
    COMMAND ${QV_WINE_RUN} setup ${QV_WINE_STATE} $<TARGET_FILE:wine_desktop_holder>)
  set_tests_properties(wine_setup PROPERTIES FIXTURES_SETUP wine TIMEOUT 180)
  add_test(NAME wine_teardown COMMAND ${QV_WINE_RUN} teardown ${QV_WINE_STATE})
  set_tests_properties(wine_teardown PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
endif()

function(qv_add_wine_test name)
  cmake_parse_arguments(ARG "DISPLAY" "" "" ${ARGN})
  add_test(NAME ${name}
    COMMAND ${QV_WINE_RUN} run ${QV_WINE_STATE} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
  set_property(GLOBAL APPEND PROPERTY QV_WINE_TESTS ${name})
  if(ARG_DISPLAY)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_display)
    set_property(GLOBAL APPEND PROPERTY QV_WINE_DISPLAY_TESTS ${name})
  endif()
endfunction()

# A second run of a Windows test's program, with the test's environment and locks.
function(qv_add_wine_sibling name sibling)
  get_test_property(${name} ENVIRONMENT environment)
  get_test_property(${name} RESOURCE_LOCK locks)
  add_test(NAME ${sibling} COMMAND ${QV_WINE_RUN} run ${QV_WINE_STATE} $<TARGET_FILE:${name}>)
  set_tests_properties(${sibling} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
  if(environment)
    set_property(TEST ${sibling} PROPERTY ENVIRONMENT ${environment})
  endif()
  if(locks)
    set_property(TEST ${sibling} PROPERTY RESOURCE_LOCK ${locks})
  endif()
endfunction()

# Runs the named cases (GoogleTest filter patterns) of a Windows test program
# without the checking heap (its tail filler stays), in a test of their own named
# NAME_unchecked, and the program's other cases checked as before: for the few
# cases that the checking heap slows a hundredfold. The heap validations still run
# in both. Call it after the test's other properties are set.
function(qv_wine_unchecked_cases name)
  list(JOIN ARGN ":" cases)
  qv_add_wine_sibling(${name} ${name}_unchecked)
  set_property(TEST ${name}_unchecked APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=${cases}" QV_WINE_HEAP_CHECK=0)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${cases}")
endfunction()

# Splits a Windows test program's checked run into `count` processes (GoogleTest's
# shards): the test itself runs the first shard, NAME_shard1 and on the others.
# Under the checking heap, what a process runs gets slower the more it has run
# before (its free space is refilled behind every small block carved out of it).
# Call it last.
function(qv_wine_shards name count)
  math(EXPR last "${count} - 1")
  foreach(index RANGE 1 ${last})
    qv_add_wine_sibling(${name} ${name}_shard${index})
    set_property(TEST ${name}_shard${index} APPEND PROPERTY ENVIRONMENT
      GTEST_TOTAL_SHARDS=${count} GTEST_SHARD_INDEX=${index})
  endforeach()
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT GTEST_TOTAL_SHARDS=${count} GTEST_SHARD_INDEX=0)
endfunction()

# A program whose run must fail with a line matching `message` in its output.
function(qv_add_wine_failure_check name target message)
  add_test(NAME ${name}
    COMMAND sh -c "program=$1 state=$2 message=$3; shift 3; test -f \"$program\" || exit 1; out=$(\"$0\" run \"$state\" \"$program\" \"$@\" 2>&1); code=$?; printf '%s\\n' \"$out\"; test $code != 0 && printf '%s\\n' \"$out\" | grep -q \"$message\""
      ${QV_WINE_RUN} $<TARGET_FILE:${target}> ${QV_WINE_STATE} ${message} ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120)
endfunction()

# Written once every directory has declared its tests: each Windows test with its
# sources and whether it is marked DISPLAY.
function(qv_write_wine_manifest)
  get_property(tests GLOBAL PROPERTY QV_WINE_TESTS)
  get_property(display GLOBAL PROPERTY QV_WINE_DISPLAY_TESTS)
  set(text "set(qv_wine_tests \"${tests}\")\n")
  foreach(test IN LISTS tests)
    get_target_property(sources ${test} SOURCES)
    get_target_property(dir ${test} SOURCE_DIR)
    set(paths)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
      list(APPEND paths ${path})
    endforeach()
    set(marked OFF)
    if(test IN_LIST display)
      set(marked ON)
    endif()
    string(APPEND text "set(qv_sources_${test} \"${paths}\")\nset(qv_display_${test} ${marked})\n")
  endforeach()
  file(WRITE ${QV_WINE_MANIFEST} "${text}")
endfunction()

if(QV_WINDOWS)
  cmake_language(DEFER CALL qv_write_wine_manifest)
endif()
