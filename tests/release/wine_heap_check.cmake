# cmake -DPROGRAM=... [-DARGS=...] -DWINEPREFIX=... -DLOG=... -P wine_heap_check.cmake
# Runs a test program under Wine with its heap validation on, which checks
# every heap block on every heap call and reports a damaged block, an overrun
# or a double free as an err:heap or warn:heap line. Fails on the program's
# failure or on any such line; the whole trace (long) stays in LOG.
execute_process(
  COMMAND /usr/bin/env "WINEPREFIX=${WINEPREFIX}" "WINEDEBUG=+heap" "WINEDLLOVERRIDES=mscoree,mshtml=" wine ${PROGRAM} ${ARGS}
  OUTPUT_VARIABLE output ERROR_FILE "${LOG}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${PROGRAM} failed (${failed}):\n${output}")
endif()
file(STRINGS "${LOG}" warnings REGEX "(err|warn):heap")
if(warnings)
  list(JOIN warnings "\n" warnings)
  message(FATAL_ERROR "heap validation reported (full trace in ${LOG}):\n${warnings}")
endif()
message(STATUS "no heap warnings; trace in ${LOG}")
