# Sources generated at build time, added to the rest layer (included from src/rest).

# The distribution's root certificates, compiled into the module so that TLS verification
# never depends on files (or environment variables naming files) at run time.
set(QCLI_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of the root certificates embedded into the module")
if(NOT EXISTS "${QCLI_CA_BUNDLE}")
  message(FATAL_ERROR "No CA bundle at ${QCLI_CA_BUNDLE} (install ca-certificates or set QCLI_CA_BUNDLE)")
endif()
set(QCLI_CA_BUNDLE_SOURCE ${CMAKE_BINARY_DIR}/generated/ca_bundle_data.cpp)
add_custom_command(
  OUTPUT ${QCLI_CA_BUNDLE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${QCLI_CA_BUNDLE} -DOUTPUT=${QCLI_CA_BUNDLE_SOURCE}
          -DSYMBOL=ca_bundle_data -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
  DEPENDS ${QCLI_CA_BUNDLE} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
  COMMENT "Embedding the root certificates from ${QCLI_CA_BUNDLE}"
  VERBATIM)
target_sources(rest PRIVATE ${QCLI_CA_BUNDLE_SOURCE})
