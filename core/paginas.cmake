# The embedded pages: a build-time generator compresses the files of src/ and computes the
# script hashes; the generated source joins the core. Any change of a page regenerates it.
add_executable(gerar_paginas ${CMAKE_CURRENT_SOURCE_DIR}/gerador/gerar_paginas.cpp)
target_link_libraries(gerar_paginas PRIVATE PkgConfig::SODIUM PkgConfig::BROTLI)

set(VANTORA_PASTA_PAGINAS ${CMAKE_CURRENT_SOURCE_DIR}/../src)
# Table order: the script hashes come out as main.js, then configurar.js.
set(VANTORA_PAGINAS index.html main.js configurar.html configurar.js style.css simbolo.svg)
list(TRANSFORM VANTORA_PAGINAS PREPEND ${VANTORA_PASTA_PAGINAS}/ OUTPUT_VARIABLE _paginas_fontes)
set(_paginas_cpp ${CMAKE_CURRENT_BINARY_DIR}/gerado/paginas_geradas.cpp)

add_custom_command(
  OUTPUT ${_paginas_cpp}
  COMMAND gerar_paginas ${_paginas_cpp} ${VANTORA_PASTA_PAGINAS} ${VANTORA_PAGINAS}
  DEPENDS gerar_paginas ${_paginas_fontes}
  COMMENT "Embedding the pages"
  VERBATIM)
target_sources(vantora_nucleo PRIVATE ${_paginas_cpp})
