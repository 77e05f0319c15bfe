# Read after the project() of each side's own build (CMAKE_PROJECT_INCLUDE):
# the one change fxjson_compare makes to that tree's flags. Renaming the
# namespace renames every external symbol of its text library, so that two
# copies link into one program; the alignment, when asked for, puts every
# function of both copies on the same boundary, so that where the link
# happens to place them cannot favour either.
add_compile_options(-Dfxjson=${FX_COMPARE_NAMESPACE})
if(FX_COMPARE_ALIGN)
  add_compile_options(-falign-functions=${FX_COMPARE_ALIGN})
endif()
