#include "nucleo/bandeja.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "nucleo/app.hpp"
#include "nucleo/imagens.hpp"
#include "nucleo/lista_bloqueadas.hpp"
#include "nucleo/log.hpp"
#include "nucleo/menu.hpp"
#include "nucleo/textos.hpp"

namespace vantora {

namespace {

bool ativo(const Estado& e) {
  return e.conectado && !e.pausado;
}

std::string_view sem_prefixos(std::string_view central) {
  while (central.starts_with("https://")) central.remove_prefix(8);
  while (central.starts_with("http://")) central.remove_prefix(7);
  return central;
}

std::string cabeca_de(const Estado& e) {
  if (e.pausado) return "Pausado até " + e.pausadoAte.value_or("você retomar");
  if (e.erro) return encurtar(*e.erro, 70);
  if (e.conectado) {
    std::string t = "Conectado a ";
    t += sem_prefixos(e.central);
    t += " · ";
    t += e.maquina.value_or("esta máquina");
    t += " · ";
    t += contar(e.sessoes, "sessão", "sessões");
    return encurtar(t, 70);
  }
  return "Conectando à central…";
}

const char* palavra_de(const Estado& e) {
  if (e.pausado) return "pausado";
  if (e.erro) return "erro";
  if (e.conectado) return "conectado";
  return "conectando";
}

// The change key is built from length-prefixed fields, so two different menus can never
// share a key by the way their texts happen to run together.
class Chave {
 public:
  Chave() { t_.reserve(512); }
  void texto(std::string_view s) {
    t_ += std::to_string(s.size());
    t_ += ':';
    t_ += s;
  }
  void opcional(const std::optional<std::string>& s) {
    if (s) {
      texto(*s);
    } else {
      t_ += '~';
    }
  }
  void logico(bool b) { t_ += b ? "true" : "false"; }
  void parte() { t_ += '|'; }
  std::string tirar() { return std::move(t_); }

 private:
  std::string t_;
};

std::string chave_do_menu(App& app, const Estado& e, const std::string& cabeca) {
  Chave k;
  k.texto(cabeca);
  k.logico(cofre_trancado(e));
  k.parte();
  for (const auto& p : e.predios) {
    k.texto(p.id);
    k.logico(p.conectado);
    k.texto(p.modo);
    k.opcional(p.predio);
    k.opcional(p.maquina);
    k.opcional(p.erro);
  }
  k.parte();
  k.opcional(e.versaoNova);
  k.parte();
  k.logico(e.conectado);
  k.parte();
  k.logico(e.pausado);
  k.parte();
  k.opcional(texto_uso(app, e.uso));
  k.parte();
  k.texto(e.custoHoje ? formatar_dolares(*e.custoHoje) : std::string());
  k.parte();
  for (const auto& o : e.orcamento) k.texto(o);
  k.parte();
  for (const auto& s : e.pedem) {
    k.texto(s.id);
    k.texto(s.status);
    k.texto(s.titulo);
  }
  k.parte();
  for (const auto& p : e.pedidos) k.texto(p.id);
  k.parte();
  k.texto(e.modo);
  k.parte();
  k.logico(e.buildCentral && (!e.build || *e.build != *e.buildCentral));
  k.parte();
  {
    auto& lista = PASTAS_BLOQUEADAS();
    std::lock_guard t(lista.trava);
    for (const auto& n : lista.nomes) k.texto(n);
  }
  return k.tirar();
}

// The tray part of a refresh: runs on the main thread only, under the tray lock.
void mostrar_na_bandeja(App& app, const Estado& e, std::uint64_t numero) {
  auto& p = app.plataforma;
  std::lock_guard t(app.shared.bandeja_trava);
  if (!app.shared.bandeja) return;
  auto& b = *app.shared.bandeja;
  // Refreshes posted from other threads may arrive after a newer one ran on the main thread.
  if (numero < b.numero_mostrado) return;
  b.numero_mostrado = numero;

  std::string cabeca = cabeca_de(e);
  std::string palavra = palavra_de(e);
  if (palavra != b.ultimo_estado) {
    registrar("app: " + (palavra == "erro" ? *e.erro : palavra));
    b.ultimo_estado = std::move(palavra);
  }

  std::string chave = chave_do_menu(app, e, cabeca);
  if (chave != b.chave_menu) {
    auto menu = montar_menu(app, e, cabeca);
    // Realising the menu is where the platform can fail; then the old menu and key stay, and the
    // next refresh tries again.
    if (Falha erro = p.bandeja_menu(menu)) {
      registrar("app: não consegui montar o menu: " + *erro);
    } else {
      b.chave_menu = std::move(chave);
    }
  }

  bool a = ativo(e);
  if (b.imagem_ativa != a) {
    // Errors of both are ignored: a failed image still leaves the template flag set, and is
    // tried again at the next refresh.
    if (!p.bandeja_imagem(a ? imagem_ativa() : imagem_ociosa())) b.imagem_ativa = a;
    (void)p.bandeja_modelo(true);
  }

  std::uint64_t n = std::max<std::uint64_t>(e.aprovacao, e.pedidos.size());
  auto titulo = a && n > 0 ? std::optional<std::string>(std::to_string(n)) : std::nullopt;
  if ((!b.titulo || *b.titulo != titulo) && !p.bandeja_titulo(titulo)) b.titulo = titulo;
  std::string dica = std::string("Vantora: ") + (a           ? "conectado"
                                                 : e.pausado ? "pausado"
                                                             : "sem conexão");
  if (b.dica != dica && !p.bandeja_dica(dica)) b.dica = std::move(dica);
}

using OJson = nlohmann::ordered_json;
using RespostaComEstado = std::function<void(const OJson&)>;

// Sends what is queued, in order, until the queue is empty. Only the thread that set
// `emitindo` runs it; the lock is never held while `emitir` or an answer may wait for room.
void enviar_pendentes(App& app) {
  auto& s = app.shared;
  for (;;) {
    Shared::EventoPendente item;
    bool mandar;
    {
      std::lock_guard t(s.evento_trava);
      if (s.eventos_pendentes.empty()) {
        s.emitindo = false;
        return;
      }
      item = std::move(s.eventos_pendentes.front());
      s.eventos_pendentes.pop_front();
      // A snapshot is state: the pages already hold the same one (or read it through `info`
      // when they load). Sent again, it would reach a page that acted since as if it were
      // news: the sign-in page ends the attempt a person has just started on a repeated
      // "sign in" request.
      mandar = item.evento && item.texto != s.texto_emitido;
      if (mandar) s.texto_emitido = item.texto;
      s.instantaneo_emitido = item.instantaneo;
    }
    if (mandar) (void)app.plataforma.emitir(plataforma::EVENTO_ESTADO, item.texto);
    for (auto& r : item.respostas) r(*item.instantaneo);
  }
}

// Queues a snapshot for the pages, with an answer that must carry it (or a newer one). Snapshots
// taken on two threads may get here in the other order: an older snapshot's event is dropped,
// and an answer with an older snapshot goes with the newest snapshot instead.
void enfileirar(App& app, std::uint64_t numero, const Estado& e, bool evento,
                RespostaComEstado resposta) {
  auto& s = app.shared;
  auto instantaneo = std::make_shared<const OJson>(estado_json(e));
  std::string texto = escrever_json(*instantaneo);
  {
    std::lock_guard t(s.evento_trava);
    auto& fila = s.eventos_pendentes;
    if (numero > s.numero_emitido) {
      s.numero_emitido = numero;
      // A snapshot is state: a newer one takes the place of the last one queued, unless an
      // answer waits on that one (the answer must leave with the snapshot it was promised).
      // Only the last entry merges, so the order of what leaves stays that of the snapshots.
      juntar_no_fim(
          fila,
          Shared::EventoPendente{numero, std::move(instantaneo), std::move(texto), evento, {}},
          [](Shared::EventoPendente& ultima, Shared::EventoPendente& nova) {
            if (!ultima.respostas.empty()) return false;
            ultima = std::move(nova);
            return true;
          });
    } else if (!resposta) {
      return;
    } else if (fila.empty()) {
      // The newest snapshot has already left (or is leaving): the answer follows with it.
      Shared::EventoPendente item;
      item.numero = s.numero_emitido;
      item.instantaneo = s.instantaneo_emitido ? s.instantaneo_emitido : instantaneo;
      item.evento = false;
      fila.push_back(std::move(item));
    }
    if (resposta) fila.back().respostas.push_back(std::move(resposta));
    if (s.emitindo) return;
    s.emitindo = true;
  }
  enviar_pendentes(app);
}

bool janela_ouvindo(App& app) {
  return app.plataforma.janela_existe("entrar") || app.plataforma.janela_existe("configurar");
}

// The pages' part of a refresh. Only an open window listens, so with none the snapshot is
// not even written out.
void emitir_estado(App& app, const Estado& e, std::uint64_t numero) {
  if (!janela_ouvindo(app)) return;
  enfileirar(app, numero, e, true, nullptr);
}

// Takes a snapshot (instantâneo) of the status, numbered as the refreshes number theirs.
std::pair<Estado, std::uint64_t> tirar_instantaneo(App& app) {
  std::lock_guard t(app.shared.situacao_trava);
  return {clonar_estado(app.shared.situacao.estado), ++app.shared.ultimo_numero};
}

}  // namespace

void responder_com_estado(App& app, nlohmann::ordered_json resposta,
                          std::function<void(nlohmann::ordered_json)> enviar) {
  auto [instantaneo, numero] = tirar_instantaneo(app);
  enfileirar(app, numero, instantaneo, janela_ouvindo(app),
             [resposta = std::move(resposta), enviar = std::move(enviar)](const OJson& e) mutable {
               resposta["estado"] = e;
               enviar(std::move(resposta));
             });
}

void atualizar_bandeja(App& app) {
  auto [instantaneo, numero] = tirar_instantaneo(app);
  emitir_estado(app, instantaneo, numero);
  if (app.plataforma.na_principal()) {
    mostrar_na_bandeja(app, instantaneo, numero);
  } else {
    // Never wait for the main thread here: it may itself be waiting to refresh. The tray shows
    // state, so one refresh pending is enough: it shows the newest snapshot there is when it runs
    // (an older snapshot that comes late never takes a newer one's place).
    if (app.shared.bandeja_pendente.por({std::move(instantaneo), numero}, numero)) {
      app.plataforma.no_principal([&app] {
        if (auto c = app.shared.bandeja_pendente.tirar()) {
          mostrar_na_bandeja(app, c->instantaneo, c->numero);
        }
      });
    }
  }
}

}  // namespace vantora
