# Windows test programs run under Wine (placeholder until the Wine runner lands).
function(qv_add_wine_test name)
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh $<TARGET_FILE:${name}>)
endfunction()
