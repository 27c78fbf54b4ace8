#pragma once
// The embedded pages and how the platform serves them and talks to them.
//
// The files of src/ are compressed at build time (one Brotli stream each) into a table
// keyed by "/" + file name; they are decompressed each time a window asks for one. The platform
// serves them from the app origin `vantora://app/` with the page policy below, and injects the
// page interface (`SCRIPT_INTERFACE`) into the windows the capability names.
//
// The page interface, `window.vantora`, has three things only:
//   comando(nome, argumentos) -> Promise: resolves with the command's JSON reply or rejects with
//                                 its error text, unchanged, as a plain string;
//   ouvir(evento, funcao)     -> a function that stops listening; `funcao` gets the event's
//                                 payload as a value;
//   fecharJanela()            -> closes the page's own window.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plataforma/plataforma.hpp"
#include "plataforma/provedor_paginas.hpp"

namespace vantora {

inline constexpr const char* ESQUEMA_APP = "vantora";
// Every page address is relative to this origin; nothing outside it is ever shown.
inline constexpr const char* ORIGEM_APP = "vantora://app/";
// The name of the platform's message channel that the page interface posts to (the interface
// script names it as window.webkit.messageHandlers.vantora).
inline constexpr const char* CANAL_PAGINA = "vantora";

// One embedded file, as the build generates it.
struct PaginaEmbutida {
  const char* chave;  // "/index.html"
  std::span<const unsigned char> brotli;
  std::size_t tamanho;  // plain size
};
// Generated at build time.
std::span<const PaginaEmbutida> paginas_embutidas();
std::span<const char* const> hashes_scripts_embutidos();

// ---- the embedded-page provider ----
// The plain bytes of the file with that key, or none for a key outside the table.
std::optional<std::string> ler_pagina(std::string_view chave);
std::vector<std::string> chaves_paginas();
// The media type the platform sends with a file ("text/html; charset=utf-8", ...).
std::string tipo_de_midia(std::string_view chave);
bool pagina_html(std::string_view chave);
// The application-wide script hashes ("'sha256-…'"): main.js, then configurar.js.
std::vector<std::string> hashes_scripts();
// The policy sent with every HTML page: the base policy plus the script hashes.
std::string politica_paginas();

// ---- addresses ----
// True for an address of the app origin.
bool endereco_do_app(std::string_view url);
// The table key of an app address ("vantora://app/configurar.html#passos" ->
// "/configurar.html"); none for any other origin.
std::optional<std::string> chave_do_endereco(std::string_view url);

// ---- the page interface ----
// Whether the capability gives a window the page interface.
bool janela_com_interface(std::string_view rotulo);
// Injected at the start of every page of such a window, before the page's own scripts.
std::string script_interface();
// The body of the function that hands an event to a page: its arguments `evento` (the name)
// and `dados` (the payload's JSON text) are passed as data, never written into the script.
extern const char* const CORPO_ENTREGA_EVENTO;

// A message of the page interface as it arrives from the page (`plataforma::MensagemDaPagina`,
// which the windows process reads through its provider); none for a message that is not one of
// the interface's.
std::optional<plataforma::MensagemDaPagina> ler_mensagem_pagina(std::string_view texto);
// The reply text the page interface turns into a resolved or rejected promise.
std::string texto_da_resposta(const plataforma::Resposta& r);

}  // namespace vantora
