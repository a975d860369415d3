# The layers link in one direction only (see the README): core <- ui, rest <- api <- commands
# <- cli <- module. Static archives alone let a layer call into one above it and still link,
# as long as the final program holds both. So that such a call fails the build, each layer is
# also linked as a throw-away shared object from its own objects and its declared
# dependencies only, with every symbol required to resolve (-z defs). The sanitizer and fuzzer
# runtimes leave symbols for the executable to provide, so those builds skip the check.
function(qcli_check_layer_links layer)
  if(QCLI_SANITIZE OR QCLI_FUZZ)
    return()
  endif()
  get_target_property(dependencies ${layer} LINK_LIBRARIES)
  if(NOT dependencies)
    set(dependencies "")
  endif()
  add_library(${layer}_link_check SHARED $<TARGET_OBJECTS:${layer}>)
  target_link_libraries(${layer}_link_check PRIVATE ${dependencies})
  target_link_options(${layer}_link_check PRIVATE -Wl,-z,defs)
  set_target_properties(${layer}_link_check PROPERTIES
    LINKER_LANGUAGE CXX
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer_link_checks)
endfunction()
