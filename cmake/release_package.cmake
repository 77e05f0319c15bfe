# fx_stage_for_release(<target>): after each link, puts a stripped copy of the
# target's file into ${CMAKE_BINARY_DIR}/package, the directory that
# `make dist` zips. The tests that read the release file back take it from
# there, so what ships is what they checked.

set(FX_PACKAGE_DIR "${CMAKE_BINARY_DIR}/package")

function(fx_stage_for_release target)
  if(WIN32)
    # No time in the PE header, so one commit always gives the same file.
    target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
  endif()
  set(staged "${FX_PACKAGE_DIR}/$<TARGET_FILE_NAME:${target}>")
  if(CMAKE_STRIP)
    # strip stamps the PE header with the time unless told a date.
    set(copy "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0
             "${CMAKE_STRIP}" --strip-all -o "${staged}" "$<TARGET_FILE:${target}>")
  else()
    set(copy "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:${target}>" "${staged}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${FX_PACKAGE_DIR}"
    COMMAND ${copy}
    VERBATIM)
endfunction()
