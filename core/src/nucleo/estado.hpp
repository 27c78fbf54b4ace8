#pragma once
// The shared state of the application and the status snapshot `Estado`.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "comum/mais_novo.hpp"
#include "comum/processo.hpp"
#include "plataforma/plataforma.hpp"

namespace vantora {

using Json = nlohmann::json;

// One agent session that wants the user.
struct SessaoPedindo {
  std::string id;
  std::string titulo;
  std::string status;  // "waiting" or "ready"
  bool operator==(const SessaoPedindo&) const = default;
};

// One pending approval request.
struct Pedido {
  std::string id;
  std::string sessao;
  std::string ferramenta;
  std::string resumo;
  std::string titulo;
  std::optional<std::string> regra;  // with a policy the request is answered on the dashboard
  bool operator==(const Pedido&) const = default;
};

// One linked prédio as the menu and the pages see it.
struct PredioEstado {
  std::string id;
  std::string central;
  bool conectado = false;
  std::optional<std::string> maquina;
  std::optional<std::string> predio;
  std::vector<std::string> pastas;
  std::optional<std::string> erro;
  std::string modo;
  bool operator==(const PredioEstado&) const = default;
};

// The status snapshot: one JSON key per member, with the member's name, in this order.
struct Estado {
  bool conectado = false;
  std::string central;
  std::optional<std::string> maquina;
  std::uint64_t sessoes = 0;
  std::uint64_t aprovacao = 0;
  std::uint64_t suaVez = 0;
  std::optional<std::string> erro;
  bool pausado = false;
  std::optional<std::string> pausadoAte;
  bool precisaEntrar = false;
  std::optional<std::string> maquinaId;
  std::vector<SessaoPedindo> pedem;
  Json hooks;  // null when none
  std::optional<std::uint64_t> hookPort;
  bool portaMudou = false;
  Json uso;  // null when none
  std::optional<double> custoHoje;
  std::vector<std::string> orcamento;
  std::vector<Pedido> pedidos;
  std::string modo;
  std::vector<std::string> pastas;
  std::vector<PredioEstado> predios;
  std::optional<std::string> predio;
  std::optional<std::string> versaoNova;
  Json agentes;  // null when none
  std::optional<bool> python;
  std::optional<std::uint64_t> ultimoContato;
  std::optional<std::string> build;
  std::optional<std::string> buildCentral;
};

// Everything the collector supervision, the status lines, the menu actions and the commands
// change. Guarded by `Shared::situacao_trava`.
struct Situacao {
  Estado estado;
  std::string chave_app;
  std::optional<Filho> filho_coletor;
  std::optional<plataforma::InstanteComSono> pausa_ate;  // counts the time the computer slept
  std::optional<plataforma::Instante> sem_contato_desde;
  // The dashboard's latest invitation to add a prédio, until the configure page reads it.
  std::optional<Json> convite_painel;
  // The read of it last asked of the configure page: that window's number and when.
  struct LeituraDoConvite {
    std::uint64_t janela = 0;
    plataforma::Instante quando{};
  };
  std::optional<LeituraDoConvite> leitura_do_convite;
  std::set<std::string> ja_avisados;
  bool saindo = false;
  bool reiniciar_ja = false;
  bool entrar_aberta = false;
  bool token_recusado = false;
  bool passos_aberto = false;
  bool avisos_prontos = false;
  bool aviso_sem_contato = false;
};

// The status item's bookkeeping. Guarded by `Shared::bandeja_trava`.
struct Bandeja {
  std::string id;  // id of the status item
  std::string chave_menu;
  std::string ultimo_estado;
  // Number of the snapshot last shown: a refresh posted with an older snapshot never replaces
  // what a newer one already showed.
  std::uint64_t numero_mostrado = 0;
  // What the status item shows now (none: not known yet): a refresh that changes none of it
  // costs the desktop nothing.
  std::optional<bool> imagem_ativa{};
  std::optional<std::optional<std::string>> titulo{};
  std::optional<std::string> dica{};
};

// The status and the tray's shared state (a few other records keep their own, each behind its
// own lock: the settings files' memo LEMBRADOS, the blocked-folder list PASTAS_BLOQUEADAS, the
// offered update ATUALIZACAO_PENDENTE, the pairing child COLETOR_PAREANDO, the keychain's memo in
// App), behind three locks, each guarding the members that follow it up to the next lock, and the
// pending tray refresh's slot, which locks itself. No two of these are ever held together, so they
// have no order among themselves; under the tray lock a refresh still takes the blocked-folder
// list's lock (lista_bloqueadas.hpp), never the other way round.
struct Shared {
  std::mutex situacao_trava;
  Situacao situacao;
  // The number of the last snapshot a refresh took: snapshots are numbered in the order taken.
  std::uint64_t ultimo_numero = 0;
  std::mutex bandeja_trava;
  std::optional<Bandeja> bandeja;
  // The pages' `estado` events, and the answers that carry a snapshot (`info`), leave through
  // one sender at a time, in the order of their numbers. A refresh that finds another thread
  // sending leaves its snapshot queued for it and returns: no one waits for another's send,
  // and nothing waits for room in the channel while holding this lock. Only the queue is under
  // this lock, and no other lock is taken while it is held.
  struct EventoPendente {
    std::uint64_t numero = 0;
    std::shared_ptr<const nlohmann::ordered_json> instantaneo;
    std::string texto;
    bool evento = true;  // false: only the answers go, no window listens
    // Answers that leave right after this snapshot and carry it.
    std::vector<std::function<void(const nlohmann::ordered_json&)>> respostas;
  };
  std::mutex evento_trava;
  std::uint64_t numero_emitido = 0;  // the newest snapshot queued: an older one's event is dropped
  std::string texto_emitido;         // the last `estado` event sent, unsent again while unchanged
  std::shared_ptr<const nlohmann::ordered_json> instantaneo_emitido;  // the last snapshot sent
  // A state road (comum/mais_novo.hpp, `juntar_no_fim`): a later snapshot takes the place of
  // the last one queued while no answer waits on that one; one with answers stays apart.
  std::deque<EventoPendente> eventos_pendentes;
  bool emitindo = false;  // a thread is sending what is queued
  // The tray refresh posted from another thread that the main thread has not run yet. A state
  // road (comum/mais_novo.hpp, `MaisNovo`): only the newest snapshot waits, by its number, so a
  // flood of status lines leaves one refresh pending, not one per line.
  struct BandejaPendente {
    Estado instantaneo;
    std::uint64_t numero;
  };
  MaisNovo<BandejaPendente> bandeja_pendente;
};

Estado clonar_estado(const Estado& e);
// The snapshot's compact JSON text, keys in their fixed order.
std::string serializar_estado(const Estado& e);
std::string serializar_predio_estado(const std::vector<PredioEstado>& predios);
// The same as JSON values (for replies that embed them).
nlohmann::ordered_json estado_json(const Estado& e);
nlohmann::ordered_json predios_json(const std::vector<PredioEstado>& predios);

// Writes JSON the one way this program writes it: invalid UTF-8 from outside never throws.
std::string escrever_json(const nlohmann::ordered_json& j, int recuo = -1);
std::string escrever_json(const Json& j, int recuo = -1);

}  // namespace vantora
