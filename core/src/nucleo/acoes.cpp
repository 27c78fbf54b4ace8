/*
 * Carries out tray-menu clicks. ao_clicar_menu starts a thread per click, and tratar_item_menu
 * maps the item id to an action: fixed names first, then prefixed ids that carry a prédio, mode,
 * request or session. Actions that change the collector's situation do so under situacao_trava,
 * then refresh the tray. Dashboard links are opened only for an http(s) central that
 * normalizar_central accepts.
 */
#include "nucleo/acoes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/aprovacoes.hpp"
#include "nucleo/atualizacao.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/coletor.hpp"
#include "nucleo/log.hpp"
#include "nucleo/menu.hpp"
#include "nucleo/sair_do_predio.hpp"
#include "nucleo/supervisor.hpp"
#include "nucleo/telas.hpp"
#include "nucleo/textos.hpp"

namespace vantora {

namespace {

bool comeca(std::string_view s, std::string_view prefixo) {
  // substr clamps to the length of s, so a shorter s just compares unequal; an empty prefix always
  // matches.
  return s.substr(0, prefixo.size()) == prefixo;
}

bool hex8(const std::string& s) {
  // Accepts upper- and lowercase hex, e.g. "0A1b2C3d"; anything but exactly 8 digits is refused.
  if (s.size() != 8) return false;
  for (unsigned char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Empties the menu's change key so that the next refresh rebuilds the whole menu (check marks
// read afresh).
void esquecer_menu(App& app) {
  std::lock_guard t(app.shared.bandeja_trava);
  if (app.shared.bandeja) app.shared.bandeja->chave_menu.clear();
}

void alternar_inicio(App& app) {
  {
    // alternar_trava holds the read and the write together, so two quick clicks flip the setting
    // twice instead of both reading the same value. A failed read counts as off.
    std::lock_guard t(app.alternar_trava);
    auto ligado = app.plataforma.inicio_ligado();
    (void)app.plataforma.definir_inicio(!(ligado && ligado.valor()));
  }
  esquecer_menu(app);
  atualizar_bandeja(app);
}

void alternar_avisos(App& app) {
  {
    std::lock_guard t(app.alternar_trava);
    definir_avisos(!avisos_ligados());
  }
  esquecer_menu(app);
  atualizar_bandeja(app);
}

void retomar(App& app) {
  {
    std::lock_guard t(app.shared.situacao_trava);
    auto& s = app.shared.situacao;
    s.estado.pausado = false;
    s.estado.pausadoAte.reset();
    s.pausa_ate.reset();
    // As in religar_coletor, reiniciar_ja is set alongside clearing the pause and its deadline.
    s.reiniciar_ja = true;
  }
  atualizar_bandeja(app);
}

void confirmar_saida(App& app, const std::optional<std::string>& predio) {
  std::string texto;
  if (!predio) {
    texto =
        "O prédio deixa de ver as sessões deste computador e o token dele é revogado na central. "
        "Para voltar, entre de novo.";
  } else {
    std::optional<std::string> nome;
    auto e = ler_estado(app);
    for (const auto& p : e.predios) {
      if (p.id != *predio) continue;
      // Prefers the prédio's name, then the machine's; no match leaves the generic "Esse prédio".
      nome = p.predio ? p.predio : p.maquina;
      break;
    }
    texto = (nome ? *nome : std::string("Esse prédio")) +
            " deixa de ver as sessões deste computador e o token dele é revogado na central. Os "
            "outros prédios continuam.";
  }
  // predio is copied into the callback, which runs after this function returns; app must still be
  // alive then.
  app.plataforma.confirmar("Sair do prédio?", texto, "Sair do prédio", "Cancelar",
                           [&app, predio](bool sim) { ao_responder_sair(sim, app, predio); });
}

void mudar_modo(App& app, std::string_view resto) {
  esquecer_menu(app);
  std::optional<std::string> predio;
  std::string valor(resto);
  // Splits at the first ':'. "0a1b2c3d:x" means prédio 0a1b2c3d with value x; a plain "x" applies
  // with no prédio.
  if (auto i = resto.find(':'); i != std::string_view::npos) {
    predio = std::string(resto.substr(0, i));
    valor = std::string(resto.substr(i + 1));
  }
  mostrar_aviso(app, definir_modo_aprovacao(app, valor, predio));
  atualizar_bandeja(app);
}

std::string montar_endereco_painel(const std::string& base, const Estado& e,
                                   const std::string& parametro) {
  std::vector<std::string> parametros;
  if (!parametro.empty()) parametros.push_back(parametro);
  // For example, parametro "s=abc" and maquinaId "0a1b2c3d" on base B give
  // "B/?s=abc&aqui=0a1b2c3d". A maquinaId that is not 8 hex digits is left out, and with no
  // parameters B is returned as is.
  if (e.maquinaId && hex8(*e.maquinaId)) parametros.push_back("aqui=" + *e.maquinaId);
  if (parametros.empty()) return base;
  std::string r = base + "/?";
  for (std::size_t i = 0; i < parametros.size(); ++i) {
    if (i) r += "&";
    r += parametros[i];
  }
  return r;
}

// Opens the dashboard in the browser, only when the central is an http(s) address that would
// be accepted as a central: whatever app.json holds never reaches the opener otherwise.
void abrir_painel(App& app, const Estado& e, const std::string& parametro) {
  std::string base = endereco_central();
  if (!comeca(base, "https://") && !comeca(base, "http://")) return;
  // Only the outcome of the check is used; the address opened is base as read.
  if (!normalizar_central(base)) return;
  (void)app.plataforma.abrir(montar_endereco_painel(base, e, parametro));
}

void abrir_sessao(App& app, std::string_view sessao) {
  auto e = ler_estado(app);
  // Both parts come from outside: encoded, so neither can add parameters or a fragment.
  std::string chave = codificar_url(sessao);
  // For example, machine "0a1b2c3d" and session "a b" give "s=0a1b2c3d:a%20b". The ':' is added
  // after encoding, so it stays literal.
  if (e.maquinaId) chave = codificar_url(*e.maquinaId) + ":" + chave;
  abrir_painel(app, e, "s=" + chave);
}

}  // namespace

// Keeps letters, digits and - . _ ~ and writes every other byte as %XX in uppercase hex; for
// example, "a b/é" gives "a%20b%2F%C3%A9".
std::string codificar_url(std::string_view texto) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(texto.size());
  for (unsigned char c : texto) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += HEX[c >> 4];
      r += HEX[c & 0xF];
    }
  }
  return r;
}

void ao_clicar_menu(App& app, const std::string& id) {
  // A click comes at a person's pace: it has a thread of its own.
  if (auto e = app.plataforma.iniciar_thread([&app, id] { tratar_item_menu(app, id); })) {
    // The thread gets a copy of id and app by reference. If it cannot start, the click is logged
    // and dropped.
    registrar("app: não consegui atender o clique em " + id + ": " + *e);
  }
}

// Exact ids are matched before the prefixes, so "sair" and "sair-predio" never reach the "sair:"
// branch. An unknown id does nothing.
void tratar_item_menu(App& app, const std::string& id) {
  if (id == "log") {
    (void)app.plataforma.abrir(arquivo_log().string());
  } else if (id == "sair") {
    app.plataforma.sair(0);
  } else if (id == "painel") {
    abrir_painel(app, ler_estado(app), "");
  } else if (id == "inicio") {
    alternar_inicio(app);
  } else if (id == "avisos") {
    alternar_avisos(app);
  } else if (id == "retomar") {
    retomar(app);
  } else if (id == "destrancar-cofre") {
    pedir_destrancar(app);
  } else if (id == "pausa-1h") {
    pausar_coletor(app, "1h");
  } else if (id == "pausa-amanha") {
    pausar_coletor(app, "amanha");
  } else if (id == "pausa-sempre") {
    pausar_coletor(app, "sempre");
  } else if (id == "configurar" || id == "pastas-mac") {
    mostrar_configurar(app, "passos");
  } else if (id == "detalhes") {
    mostrar_configurar(app, "detalhes");
  } else if (id == "adicionar-predio") {
    mostrar_configurar(app, "pastas");
  } else if (id == "sair-predio") {
    confirmar_saida(app, std::nullopt);
  } else if (id == "atualizar-app") {
    // The install takes its own copy of the pending update and does nothing without one; the
    // click has a thread of its own already.
    instalar_atualizacao(app);
  } else if (comeca(id, "sair:")) {
    // The text after the 5-character "sair:" goes to confirmar_saida as the prédio.
    confirmar_saida(app, id.substr(5));
  } else if (comeca(id, "modo:")) {
    mudar_modo(app, std::string_view(id).substr(5));
  } else if (comeca(id, "aprovar:")) {
    // 8 and 6 are the lengths of "aprovar:" and "negar:"; the rest is the request handed to
    // decidir_pedido.
    mostrar_aviso(app, decidir_pedido(app, id.substr(8), "allow"));
  } else if (comeca(id, "negar:")) {
    mostrar_aviso(app, decidir_pedido(app, id.substr(6), "deny"));
  } else if (comeca(id, "s:")) {
    abrir_sessao(app, std::string_view(id).substr(2));
  }
}

void pausar_coletor(App& app, const std::string& tipo) {
  std::int64_t s = static_cast<std::int64_t>(agora_ms(app) / 1000) + app.plataforma.fuso_segundos();
  // f is the local second of the day, brought into 0–86399 even for a negative s.
  std::int64_t f = ((s % 86'400) + 86'400) % 86'400;
  // ate stays empty for any tipo other than "amanha" and "1h", "sempre" included, so the pause
  // then has no deadline.
  std::optional<std::string> ate;
  std::int64_t espera = 0;
  if (tipo == "amanha") {
    // At 22:00 local, f = 79200 ≥ 21600 (6:00), so the wait is 108000 − 79200 = 28800 s, until
    // 6:00 the next day (108000 = 86400 + 21600). At 3:00, f = 10800, and the wait is 21600 −
    // 10800 = 10800 s.
    if (f >= 21'600) {
      ate = "amanhã, 6:00";
      espera = 108'000 - f;
    } else {
      ate = "6:00";
      espera = 21'600 - f;
    }
  } else if (tipo == "1h") {
    ate = hora_local(app, static_cast<std::int64_t>(agora_ms(app)) + 3'600'000);
    espera = 3'600;
  }
  // The time shown is a time of day: the deadline runs on while the computer sleeps.
  auto agora = app.plataforma.agora_com_sono();
  {
    std::lock_guard t(app.shared.situacao_trava);
    auto& sit = app.shared.situacao;
    sit.estado.pausado = true;
    if (ate) {
      sit.pausa_ate = agora + std::chrono::seconds(espera);
    } else {
      sit.pausa_ate.reset();
    }
    sit.estado.pausadoAte = ate;
  }
  // The pause is recorded before the child is killed, so anything reacting to its end finds
  // pausado set.
  parar_coletor(app);
  atualizar_bandeja(app);
}

std::string endereco_painel(App& app, const std::string& parametro) {
  // Unlike abrir_painel, this applies no scheme or normalizar_central check to the central.
  return montar_endereco_painel(endereco_central(), ler_estado(app), parametro);
}

void ao_responder_sair(bool sim, App& app, const std::optional<std::string>& predio) {
  if (!sim) return;
  // Leaving runs on its own thread; if that thread cannot start, the reason is shown to the user.
  if (auto e = app.plataforma.iniciar_thread([&app, predio] { sair_do_predio(app, predio); })) {
    mostrar_aviso(app, "Não consegui sair do prédio agora: " + *e);
  }
}

}  // namespace vantora
