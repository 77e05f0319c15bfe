# cmake -DNM=... -DARCHIVE=... -DNAMESPACE=... -P check_symbols.cmake
# Fails when a side's text library defines an external symbol outside its
# renamed namespace. Two such strong symbols would fail the link, but two weak
# ones (an inline function or a template outside the namespace) would be
# merged into one silently, and both sides would then run the same code.
execute_process(COMMAND ${NM} -g --defined-only ${ARCHIVE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${ARCHIVE}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(strays "")
foreach(line IN LISTS lines)
  # "address type name"; the names the compiler itself makes are alike on both sides.
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "${NAMESPACE}" AND NOT name MATCHES "^(__x86\\.get_pc_thunk\\.[a-z]+|DW\\.ref\\.__gxx_personality_v0)$")
      list(APPEND strays "${name}")
    endif()
  endif()
endforeach()
if(strays)
  list(REMOVE_DUPLICATES strays)
  list(JOIN strays "\n  " shown)
  message(FATAL_ERROR "${ARCHIVE} defines symbols outside namespace ${NAMESPACE}, which the other side's copy may "
                      "replace:\n  ${shown}")
endif()
