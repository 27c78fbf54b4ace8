/*
 * Serves the pages embedded at build time and carries the messages between those pages and the
 * app. A file is found by its key in the generated table and decompressed on each read into a
 * buffer of its recorded size. Its media type, whether it is HTML, and the policy sent with it all
 * follow from the key's suffix and the generated script hashes. App addresses map to keys by
 * dropping the origin, the query and the fragment. The injected interface script sends JSON
 * messages that ler_mensagem_pagina parses, and it receives the {"ok", "valor"/"erro"} replies
 * that texto_da_resposta writes.
 */
#include "nucleo/paginas.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "comum/json_externo.hpp"
#include "nucleo/app.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/configuracao.hpp"
#include "plataforma/provedor_paginas.hpp"

namespace vantora {

namespace {

// A linear search with an exact, case-sensitive comparison; the first matching entry wins.
const PaginaEmbutida* achar(std::string_view chave) {
  for (const auto& p : paginas_embutidas()) {
    if (chave == p.chave) return &p;
  }
  return nullptr;
}

// An empty `fim` always matches.
bool termina_com(std::string_view texto, std::string_view fim) {
  return texto.size() >= fim.size() && texto.substr(texto.size() - fim.size()) == fim;
}

}  // namespace

// The buffer holds exactly the recorded size, and `feito` goes in as that capacity and comes back
// as the bytes written. A stream that would decode to more than the recorded size therefore fails
// instead of growing the buffer.
std::optional<std::string> ler_pagina(std::string_view chave) {
  const PaginaEmbutida* p = achar(chave);
  if (!p) return std::nullopt;
  std::string plano(p->tamanho, '\0');
  std::size_t feito = plano.size();
  auto r = BrotliDecoderDecompress(p->brotli.size(), p->brotli.data(), &feito,
                                   reinterpret_cast<std::uint8_t*>(plano.data()));
  // The streams come from the build and never change: one that does not decompress to its
  // recorded size is a broken build.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || feito != plano.size()) {
    invariante_quebrada("página embutida corrompida");
  }
  return plano;
}

std::vector<std::string> chaves_paginas() {
  std::vector<std::string> chaves;
  for (const auto& p : paginas_embutidas()) chaves.emplace_back(p.chave);
  return chaves;
}

// Only the suffix decides, and case matters: "/a.html" is HTML, while "/a.HTML" or a key with no
// known suffix is sent as octet-stream.
std::string tipo_de_midia(std::string_view chave) {
  if (termina_com(chave, ".html")) return "text/html; charset=utf-8";
  if (termina_com(chave, ".js")) return "text/javascript; charset=utf-8";
  if (termina_com(chave, ".css")) return "text/css; charset=utf-8";
  if (termina_com(chave, ".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

bool pagina_html(std::string_view chave) {
  return termina_com(chave, ".html");
}

std::vector<std::string> hashes_scripts() {
  std::vector<std::string> h;
  for (const char* s : hashes_scripts_embutidos()) h.emplace_back(s);
  return h;
}

// For example, with two hashes the policy ends in "; script-src 'self' 'sha256-…' 'sha256-…'".
// With no hashes it ends in "; script-src 'self'".
std::string politica_paginas() {
  // The hashes join the script sources beside 'self', which the pages' own script files need.
  std::string p = POLITICA_BASE;
  p += "; script-src 'self'";
  for (const char* h : hashes_scripts_embutidos()) {
    p += ' ';
    p += h;
  }
  return p;
}

bool endereco_do_app(std::string_view url) {
  return url.starts_with(ORIGEM_APP);
}

std::optional<std::string> chave_do_endereco(std::string_view url) {
  if (!endereco_do_app(url)) return std::nullopt;
  std::string_view resto = url.substr(std::string_view(ORIGEM_APP).size());
  resto = resto.substr(0, resto.find_first_of("?#"));
  std::string chave = "/";
  chave += resto;
  return chave;
}

// The window's label must equal one of the capability's window names exactly.
bool janela_com_interface(std::string_view rotulo) {
  const auto& janelas = CAPACIDADE().janelas;
  return std::find(janelas.begin(), janelas.end(), rotulo) != janelas.end();
}

// A missing or non-string "tipo" gives none, as does any type other than "fechar" or "comando".
// "fechar" ignores the other fields. "comando" needs a string "nome". Absent "argumentos" become
// an empty object, and present ones are passed on whatever their JSON type.
std::optional<plataforma::MensagemDaPagina> ler_mensagem_pagina(std::string_view texto) {
  auto lida = json_externo(texto);
  if (!lida || !lida->is_object()) return std::nullopt;
  const auto& j = *lida;
  auto tipo = j.find("tipo");
  if (tipo == j.end() || !tipo->is_string()) return std::nullopt;
  plataforma::MensagemDaPagina m;
  if (*tipo == "fechar") {
    m.fechar = true;
    return m;
  }
  if (*tipo != "comando") return std::nullopt;
  auto nome = j.find("nome");
  if (nome == j.end() || !nome->is_string()) return std::nullopt;
  m.nome = nome->get<std::string>();
  auto args = j.find("argumentos");
  m.argumentos = args == j.end() ? nlohmann::json::object() : *args;
  return m;
}

// ordered_json keeps "ok" first. The replace handler substitutes invalid UTF-8 in the reply
// instead of letting dump throw.
std::string texto_da_resposta(const plataforma::Resposta& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ok"] = r.ok;
  if (r.ok) {
    j["valor"] = r.valor;
  } else {
    j["erro"] = r.erro;
  }
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// The script installs nothing when the platform channel is missing or `window.vantora` already
// exists, so a second injection leaves the first one in place. The word LIMITES inside it is a
// placeholder that script_interface replaces with a JSON object before injection.
const char* const CORPO_INTERFACE = R"JS((() => {
  'use strict';
  const canais = window.webkit && window.webkit.messageHandlers;
  const canal = canais && canais.vantora;
  if (!canal || window.vantora) return;
  const postar = canal.postMessage.bind(canal);
  const ouvintes = new Map();
  const comoTexto = (e) => (typeof e === 'string' ? e : String(e instanceof Error ? e.message : e));
  // The window's commands not yet answered, bounded as the windows process bounds them: one past
  // the bound is refused here at once, before it costs a message there and back. Those that
  // wait for a person are bounded apart.
  const limites = LIMITES;
  const fora = { comum: 0, pessoa: 0 };

  // Every reply arrives as {"ok":true,"valor":…} or {"ok":false,"erro":"…"}; an error is handed
  // to the page as the plain text.
  const enviar = (mensagem) => new Promise((resolver, rejeitar) => {
    let texto;
    try {
      texto = JSON.stringify(mensagem);
    } catch (e) {
      rejeitar(comoTexto(e));
      return;
    }
    postar(texto).then((resposta) => {
      let r;
      try {
        r = JSON.parse(resposta);
      } catch (e) {
        rejeitar(comoTexto(e));
        return;
      }
      if (r && r.ok === true) resolver(r.valor);
      else rejeitar(String(r && r.erro));
    }, (e) => rejeitar(comoTexto(e)));
  });

  // Called by the platform with the event's name and its payload as JSON text.
  const entregar = (evento, dados) => {
    const lista = ouvintes.get(evento);
    if (!lista || lista.size === 0) return;
    const valor = JSON.parse(dados);
    for (const funcao of [...lista]) {
      try {
        funcao(valor);
      } catch (e) {
        setTimeout(() => { throw e; }, 0);
      }
    }
  };

  const app = Object.freeze({
    comando: (nome, argumentos) => {
      const n = String(nome);
      const tipo = limites.pessoa.nomes.includes(n) ? 'pessoa' : 'comum';
      if (fora[tipo] >= limites[tipo].maximo) return Promise.reject(limites[tipo].erro);
      fora[tipo]++;
      const resposta = enviar({
        tipo: 'comando',
        nome: n,
        argumentos: argumentos === undefined ? {} : argumentos,
      });
      const solto = () => { fora[tipo]--; };
      resposta.then(solto, solto);
      return resposta;
    },
    ouvir: (evento, funcao) => {
      if (typeof funcao !== 'function') throw new TypeError('ouvir precisa de uma função');
      const nome = String(evento);
      let lista = ouvintes.get(nome);
      if (!lista) {
        lista = new Set();
        ouvintes.set(nome, lista);
      }
      // One entry per call, so that each stop function removes exactly its own listener.
      const entrada = (valor) => funcao(valor);
      lista.add(entrada);
      return () => { lista.delete(entrada); };
    },
    fecharJanela: () => enviar({ tipo: 'fechar' }),
  });
  const fixo = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, 'vantora', { ...fixo, value: app });
  Object.defineProperty(window, '__vantoraEntregar', { ...fixo, value: entregar });
})();
)JS";

}  // namespace

// The common bound adds the commands the app may run to those it lets wait. Commands that wait for
// a person get their own bound, their own error text, and the list of names the script uses to
// tell them apart.
std::string script_interface() {
  using namespace plataforma;
  const nlohmann::json limites = {
      {"comum",
       {{"maximo", MAXIMO_COMANDOS_NO_APP + MAXIMO_COMANDOS_ESPERANDO},
        {"erro", ERRO_COMANDOS_DEMAIS}}},
      {"pessoa",
       {{"maximo", MAXIMO_ESPERAM_PESSOA},
        {"erro", ERRO_ESCOLHA_ABERTA},
        {"nomes", COMANDOS_QUE_ESPERAM_PESSOA}}},
  };
  std::string script = CORPO_INTERFACE;
  const std::string_view marca = "LIMITES";
  // find stops at the first "LIMITES", which is the placeholder; the lower-case "limites" in the
  // script does not match. The dumped JSON is a valid JavaScript object literal.
  script.replace(script.find(marca), marca.size(), limites.dump());
  return script;
}

// The delivery function is looked up on `window` at each call, so a page that has no interface
// quietly ignores the event.
const char* const CORPO_ENTREGA_EVENTO =
    "const entregar = window.__vantoraEntregar;\n"
    "if (typeof entregar === 'function') entregar(evento, dados);\n";

}  // namespace vantora
