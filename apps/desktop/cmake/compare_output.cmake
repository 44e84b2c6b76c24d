# Runs PROGRAM with ARGUMENT and fails unless its standard output equals the file EXPECTED.
# Usage: cmake -DPROGRAM=... -DARGUMENT=... -DEXPECTED=... -DACTUAL=... -P compare_output.cmake
execute_process(COMMAND "${PROGRAM}" "${ARGUMENT}" OUTPUT_FILE "${ACTUAL}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${result})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${EXPECTED}" "${ACTUAL}" RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${EXPECTED} differs from what the readers make now (${ACTUAL}); "
                      "if the change is meant, copy ${ACTUAL} over it")
endif()
