# The release archive of the self-update: the application folder packed as a gzip-compressed
# tar whose one top folder is `Vantora/`. It is built only on request; a maintainer then signs
# it with minisign, and the manifest's "signature" is the base64 form of the whole .minisig file:
#
#   cmake --build build --target pacote_atualizacao
#   minisign -S -s vantora.key -m build/vantora-<version>-linux-x86_64.tar.gz
#   base64 -w0 build/vantora-<version>-linux-x86_64.tar.gz.minisig
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" _plataforma_pacote)
set(PACOTE_ATUALIZACAO
    ${CMAKE_BINARY_DIR}/vantora-${PROJECT_VERSION}-${_plataforma_pacote}.tar.gz)
get_filename_component(_nome_pasta_app ${PASTA_APP} NAME)
get_filename_component(_pai_pasta_app ${PASTA_APP} DIRECTORY)
add_custom_target(pacote_atualizacao
  COMMAND ${CMAKE_COMMAND} -E rm -f ${PACOTE_ATUALIZACAO}
  COMMAND ${CMAKE_COMMAND} -E tar czf ${PACOTE_ATUALIZACAO} -- ${_nome_pasta_app}
  COMMAND ${CMAKE_COMMAND} -E echo "release archive: ${PACOTE_ATUALIZACAO}"
  WORKING_DIRECTORY ${_pai_pasta_app}
  BYPRODUCTS ${PACOTE_ATUALIZACAO}
  VERBATIM)
add_dependencies(pacote_atualizacao vantora vantora-janelas vantora-atualizador vantora-collector
                 icones_app)
