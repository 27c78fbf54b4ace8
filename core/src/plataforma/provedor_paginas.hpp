#pragma once
// What the windows process needs from the core to show the embedded pages: the provider of the
// served bytes and their policy, the page interface and the window icon. The windows process's
// entry point fills it from the core; the WebKit host reads only this.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plataforma/plataforma.hpp"

namespace vantora::plataforma {

// Per window: the commands that may be with the application, not yet answered, at one time, and
// those that may wait in the windows process for their turn. Past them a command is refused at
// once with `ERRO_COMANDOS_DEMAIS`: by the page interface before it posts anything, and by the
// windows process for whatever gets past it.
inline constexpr std::size_t MAXIMO_COMANDOS_NO_APP = 4;
inline constexpr std::size_t MAXIMO_COMANDOS_ESPERANDO = 64;
inline constexpr const char* ERRO_COMANDOS_DEMAIS = "comandos demais esperando nesta janela";
// Per window: the commands whose answer waits for a person (they open the folder picker) that
// may be with the application at one time. They never wait for a turn: one past this is
// refused with `ERRO_ESCOLHA_ABERTA`.
inline constexpr std::size_t MAXIMO_ESPERAM_PESSOA = 1;
inline constexpr const char* ERRO_ESCOLHA_ABERTA =
    "Já há uma escolha de pasta aberta nesta janela.";

// A message of the page interface, as it arrives from a page.
struct MensagemDaPagina {
  bool fechar = false;        // the page asks to close its own window
  std::string nome;           // otherwise a command: its name
  nlohmann::json argumentos;  // and its arguments, as the page gave them
};

struct ProvedorPaginas {
  std::string esquema;  // "vantora"
  std::string origem;   // "vantora://app/": every page address is relative to it
  std::string canal;    // the name of the message channel the page interface posts to
  // Injected at the start of every page of a window with the interface.
  std::string script_interface;
  // The body of the function that hands an event to a page (arguments `evento` and `dados`).
  std::string corpo_entrega_evento;
  // The default window icon, 32 x 32 RGBA.
  std::span<const unsigned char> icone;

  // The table key of an address of the origin; none for any other address.
  std::function<std::optional<std::string>(std::string_view url)> chave_do_endereco;
  std::function<bool(std::string_view url)> endereco_do_app;
  // The plain bytes of a file, its media type, and whether it gets the page policy.
  std::function<std::optional<std::string>(std::string_view chave)> ler;
  std::function<std::string(std::string_view chave)> tipo_de_midia;
  std::function<bool(std::string_view chave)> html;
  std::function<std::string()> politica;
  // Whether a window with that label gets the page interface.
  std::function<bool(std::string_view rotulo)> com_interface;
  // None for a message that is not one of the interface's.
  std::function<std::optional<MensagemDaPagina>(std::string_view texto)> ler_mensagem;
  // The reply text the page interface turns into a resolved or rejected promise.
  std::function<std::string(const Resposta&)> texto_da_resposta;
  // Whether a command's answer may wait for a person (a dialog the user has to close): such
  // commands are bounded apart, so one left open never holds back the others.
  std::function<bool(std::string_view nome)> espera_pessoa;
};

}  // namespace vantora::plataforma
