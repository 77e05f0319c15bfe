# fx_add_version_resource(<target> [DESCRIPTION text]): gives a Windows
# executable or DLL a VERSIONINFO resource, so that its file properties show
# the product name, the version from VERSION, the description and the
# copyright line of LICENSE. Does nothing on other platforms.

set(FX_VERSION_RESOURCE_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/version.rc.in")

# The copyright line is kept in LICENSE only.
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" FX_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT FX_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no Copyright line")
endif()

if(WIN32)
  enable_language(RC)
endif()

function(fx_add_version_resource target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  if(NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "fx_add_version_resource(${target}) needs a DESCRIPTION")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(FX_RC_FILE_TYPE VFT_APP)
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(FX_RC_FILE_TYPE VFT_DLL)
  else()
    message(FATAL_ERROR "fx_add_version_resource: ${target} is neither a program nor a DLL")
  endif()
  # Kept on the target too, for the test that reads the resource back.
  set_target_properties(${target} PROPERTIES FX_DESCRIPTION "${ARG_DESCRIPTION}")
  set(FX_RC_TARGET ${target})
  set(FX_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  # Version and texts first; the file names, generator expressions, at generate time.
  set(configured "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc.in")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${FX_VERSION_RESOURCE_TEMPLATE}" "${configured}" @ONLY)
  file(GENERATE OUTPUT "${generated}" INPUT "${configured}")
  target_sources(${target} PRIVATE "${generated}")
endfunction()
