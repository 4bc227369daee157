# Windows test programs run under Wine through scripts/wine-run.sh.
#
#   qv_add_wine_test(name [DISPLAY])
#
# Every ctest run shares one private WINEPREFIX under the build tree, set up by the
# wine_setup fixture (wineboot, a crash-reporting AeDebug entry, its own Xvfb display)
# and ended by wine_teardown, which stops the wineserver and Xvfb by process id.
# Tests run in parallel; DISPLAY tests take a lock on the display, since focus,
# input and the clipboard are shared.

if(QV_WINDOWS)
  set(QV_WINE_RUN ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
  set(QV_WINE_STATE ${CMAKE_BINARY_DIR}/wine-run)

  add_test(NAME wine_setup COMMAND ${QV_WINE_RUN} setup ${QV_WINE_STATE})
  set_tests_properties(wine_setup PROPERTIES FIXTURES_SETUP wine TIMEOUT 180)
  add_test(NAME wine_teardown COMMAND ${QV_WINE_RUN} teardown ${QV_WINE_STATE})
  set_tests_properties(wine_teardown PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
endif()

function(qv_add_wine_test name)
  cmake_parse_arguments(ARG "DISPLAY" "" "" ${ARGN})
  add_test(NAME ${name}
    COMMAND ${QV_WINE_RUN} run ${QV_WINE_STATE} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
  if(ARG_DISPLAY)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_display)
  endif()
endfunction()
