#include "nucleo/supervisor.hpp"

#include <string_view>
#include <variant>

#include "comum/processo.hpp"
#include "nucleo/agente_comando.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/caminho.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/ligacoes.hpp"
#include "nucleo/log.hpp"
#include "nucleo/mensagens.hpp"
#include "nucleo/telas.hpp"
#include "nucleo/textos.hpp"

namespace vantora {

namespace fs = std::filesystem;
using plataforma::Instante;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr const char* TEXTO_COMANDO =
    "O coletor instalado pelo comando está ligado neste computador.";
constexpr const char* TEXTO_ENTRAR = "Entre para conectar esta máquina.";
constexpr const char* TEXTO_SEM_BINARIO = "O coletor não veio dentro do app. Instale de novo.";
constexpr const char* TEXTO_RECUSADO = "A central recusou o token desta máquina.";

void abrir_entrar(App& app) {
  abrir_janela(app, "entrar", "index.html", 560);
}

void definir_erro(App& app, std::string texto) {
  {
    std::lock_guard t(app.shared.situacao_trava);
    app.shared.situacao.estado.erro = std::move(texto);
  }
  atualizar_bandeja(app);
}

// 32 bytes from the system's random source as 64 lowercase hex digits.
Resultado<std::string> nova_chave(App& app) {
  unsigned char bytes[32];
  if (auto e = app.plataforma.aleatorio(bytes)) return Resultado<std::string>::erro(*e);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string chave;
  chave.reserve(64);
  for (unsigned char b : bytes) {
    chave += HEX[b >> 4];
    chave += HEX[b & 0x0F];
  }
  return chave;
}

// The first line of the child's standard input: the default token, or one token per link.
std::string linha_de_tokens(App& app, const std::string& token_padrao) {
  auto ligacoes = ler_ligacoes();
  if (!ligacoes) return token_padrao;
  Json tokens = Json::object();  // sorted by id, byte order
  for (const auto& l : *ligacoes) {
    if (auto t = token_do_predio(app, l.id)) tokens[l.id] = *t;
  }
  return escrever_json(Json{{"tokens", std::move(tokens)}});
}

// Kills a child that was started but will not be supervised, and reaps it.
void descartar(FilhoIniciado& f) {
  f.entrada.fechar();
  f.saida.fechar();
  f.erro.fechar();
  (void)f.filho.matar();
  (void)f.filho.esperar();
}

// What a start needs once the computer is signed in.
struct Entrada {
  ConfigApp config;
  std::string token;
};

// The sign-in check: the settings and the token, or, when either is missing, the sign-in window
// asked for and the moment of the next try. A keychain that fails (other than with no item) says
// nothing about a sign-in: its failure is shown instead, without asking to sign in again, and the
// next check, 2 s on, reads it again. So does a locked keychain, which the first check of the run
// asks the desktop to unlock; the checks that follow read it without asking, so that they see
// it unlocked by anyone, and only the person asks again (the menu).
std::variant<Entrada, Instante> conferir_entrada(App& app) {
  constexpr const char* TEXTO_COFRE = "Não consegui ler o cofre de senhas: ";
  auto& p = app.plataforma;
  std::optional<ConfigApp> config;
  std::optional<std::string> token;
  std::string falta;
  bool pede_entrar = true;
  bool trancado = false;
  if (ler_agente_do_comando()) {
    falta = TEXTO_COMANDO;
  } else {
    config = ler_config_app();
    std::optional<std::string> falha_cofre;
    if (config) {
      auto lido = consultar_token(app);
      if (lido) {
        token = std::move(lido).valor();
      } else {
        falha_cofre = lido.erro();
      }
    }
    // A stored token that is not token-shaped (a line break in it, say) must never reach the
    // collector's standard input, where it would split the protocol's lines.
    if (token && !token_no_formato(*token)) token.reset();
    if (falha_cofre == plataforma::COFRE_TRANCADO) {
      falta = TEXTO_COFRE_TRANCADO;
      pede_entrar = false;
      trancado = true;
    } else if (falha_cofre) {
      falta = TEXTO_COFRE + *falha_cofre;
      pede_entrar = false;
    } else if (!config || !token) {
      falta = TEXTO_ENTRAR;
    }
  }
  if (falta.empty()) return Entrada{std::move(*config), std::move(*token)};
  bool ja_aberta = true;
  bool mudou;
  {
    std::lock_guard t(app.shared.situacao_trava);
    auto& s = app.shared.situacao;
    // A sign-in that came in while the settings were read asked for a restart: what was read
    // is already old, and its request to sign in would undo the sign-in. Start again at once.
    if (s.reiniciar_ja) return p.agora();
    mudou = (pede_entrar && !s.estado.precisaEntrar) || s.estado.erro != falta;
    s.estado.erro = falta;
    if (pede_entrar) {
      s.estado.precisaEntrar = true;
      ja_aberta = s.entrar_aberta;
      s.entrar_aberta = true;
    }
  }
  // The same request every 2 s is no news: sent again, it would reach a sign-in page after the
  // person pasted a token there and end that attempt.
  if (mudou) atualizar_bandeja(app);
  if (!ja_aberta) abrir_entrar(app);
  if (trancado) pedir_destrancar_na_partida(app);
  return p.agora() + seconds(2);
}

// A line of the collector's standard error, into the log. One that is not UTF-8 is still worth
// seeing, with its bad bytes replaced.
void registrar_erro_do_coletor(std::string_view linha) {
  if (utf8_valido(linha)) {
    registrar(linha);
  } else {
    registrar(utf8_com_substituicao(linha));
  }
}

// Reads the child's status lines, its standard error going to the log meanwhile, until the child
// has ended (a process it left behind that holds its pipes does not count); true when a line said
// the token was refused. The child stays recorded, and so killable, until it has really ended.
bool ler_ate_o_fim(App& app, LeitorDoFilho& leitor) {
  bool recusa_vista = false;
  while (auto linha = leitor.proxima()) {
    if (!utf8_valido(*linha)) break;
    tratar_mensagem_do_coletor(app, *linha, recusa_vista);
  }
  // Its output ended, or no longer counts: what it still says on standard error does.
  leitor.esperar_fim();
  return recusa_vista;
}

// After the child has ended: forgets and reaps it, and says so. Returns the moment the next start
// is due.
Instante depois_do_fim(App& app, bool recusa_vista, Instante ligado_em) {
  std::optional<Filho> filho;
  {
    std::lock_guard t(app.shared.situacao_trava);
    filho.swap(app.shared.situacao.filho_coletor);
  }
  // -1 stands for none: ended by a signal, or a failed wait.
  int codigo = -1;
  if (filho) codigo = filho->esperar().value_or(-1);

  {
    std::lock_guard t(app.shared.situacao_trava);
    auto& s = app.shared.situacao;
    s.estado.conectado = false;
    s.estado.pedidos.clear();
    s.chave_app.clear();
    if (recusa_vista || codigo == 2) {
      s.token_recusado = true;
      s.estado.precisaEntrar = true;
      if (!s.estado.erro) s.estado.erro = TEXTO_RECUSADO;
    }
  }
  registrar("o coletor saiu (código " +
            (codigo >= 0 ? "Some(" + std::to_string(codigo) + ")" : std::string("None")) + ")");
  atualizar_bandeja(app);

  bool recusado;
  {
    std::lock_guard t(app.shared.situacao_trava);
    recusado = app.shared.situacao.token_recusado;
  }
  if (recusado) abrir_entrar(app);

  auto agora = app.plataforma.agora();
  return agora + (agora - ligado_em < seconds(10) ? seconds(30) : seconds(3));
}

// One start and, when it succeeds, the whole run of that child: the sign-in check, the start,
// the status lines, what follows the end. Returns the moment at which the next start is due.
Instante ligar_e_acompanhar(App& app) {
  auto& p = app.plataforma;
  auto conferida = conferir_entrada(app);
  if (auto* proxima = std::get_if<Instante>(&conferida)) return *proxima;
  auto& [config, token] = std::get<Entrada>(conferida);

  auto binario = binario_do_coletor(app);
  if (!binario) {
    definir_erro(app, TEXTO_SEM_BINARIO);
    return p.agora() + seconds(60);
  }

  auto falhou = [&](const std::string& e) {
    registrar("não consegui ligar o coletor: " + e);
    definir_erro(app, "Não consegui ligar o coletor: " + e);
    return p.agora() + seconds(30);
  };

  auto chave = nova_chave(app);
  if (!chave) return falhou(chave.erro());

  fs::path home = pasta_home();
  fs::path pasta = home / ".vantora";
  std::error_code ec;
  fs::create_directories(pasta, ec);
  ComandoFilho comando{
      *binario,
      {"--central", config.central, "--hook-port", config.hookPort, "--status-stdout"},
      pasta,
      {{"HOME", home.native()},
       {"PATH", montar_path(home)},
       {"PAINEL_TOKEN_STDIN", "1"},
       {"PAINEL_TOKEN", std::nullopt}}};
  auto iniciado = iniciar_filho(comando);
  if (!iniciado) return falhou(iniciado.erro());
  FilhoIniciado& f = iniciado.valor();
  // Taken now, while nobody else may have reaped the child.
  auto fim = f.filho.vigiar_fim();
  if (!fim) {
    descartar(f);
    return falhou(fim.erro());
  }

  std::string entrada = linha_de_tokens(app, token) + "\n" + chave.valor() + "\n";
  if (auto e = escrever_tudo(f.entrada.fd(), entrada)) {
    descartar(f);
    return falhou(*e);
  }
  f.entrada.fechar();

  LeitorDoFilho leitor(std::move(f.saida), std::move(f.erro), std::move(fim.valor()),
                       registrar_erro_do_coletor, registrar);
  auto ligado_em = guardar_filho_coletor(app, f, chave.valor(), config.central);
  if (!ligado_em) return p.agora();
  atualizar_bandeja(app);

  bool recusa_vista = ler_ate_o_fim(app, leitor);
  return depois_do_fim(app, recusa_vista, *ligado_em);
}

}  // namespace

std::optional<Instante> guardar_filho_coletor(App& app, FilhoIniciado& f, const std::string& chave,
                                              const std::string& central) {
  // A pause, a quit, an update install or a restart asked for while the child was starting
  // found no child to stop: such a child is ended here instead of being left to run (a restart
  // leaves `reiniciar_ja` set, so the next tick starts a new child with what is stored now).
  std::optional<Instante> ligado_em;
  {
    std::lock_guard t(app.shared.situacao_trava);
    auto& s = app.shared.situacao;
    if (!s.saindo && !s.estado.pausado && !s.reiniciar_ja) {
      s.filho_coletor.reset();
      s.filho_coletor.emplace(std::move(f.filho));
      s.chave_app = chave;
      s.estado = Estado{};
      s.estado.central = central;
      ligado_em = app.plataforma.agora();
    }
  }
  if (!ligado_em) descartar(f);
  return ligado_em;
}

void vigiar_coletor(App& app) {
  auto& p = app.plataforma;
  Instante ligar_em = p.agora();
  while (p.dormir(milliseconds(400))) {
    bool pausa_acabou = false;
    {
      std::lock_guard t(app.shared.situacao_trava);
      auto& s = app.shared.situacao;
      if (s.estado.pausado && s.pausa_ate && p.agora_com_sono() >= *s.pausa_ate) {
        s.estado.pausado = false;
        s.estado.pausadoAte.reset();
        s.pausa_ate.reset();
        pausa_acabou = true;
      }
    }
    if (pausa_acabou) atualizar_bandeja(app);

    {
      std::lock_guard t(app.shared.situacao_trava);
      auto& s = app.shared.situacao;
      // Quitting or installing an update: start nothing, and resume if it is cleared again.
      if (s.saindo) continue;
      if (s.reiniciar_ja) {
        s.reiniciar_ja = false;
        ligar_em = p.agora();
      }
      if (s.estado.pausado || s.token_recusado || p.agora() < ligar_em) continue;
    }
    ligar_em = ligar_e_acompanhar(app);
  }
}

void parar_coletor(App& app) {
  std::lock_guard t(app.shared.situacao_trava);
  if (app.shared.situacao.filho_coletor) (void)app.shared.situacao.filho_coletor->matar();
}

void religar_coletor(App& app) {
  {
    std::lock_guard t(app.shared.situacao_trava);
    auto& s = app.shared.situacao;
    s.reiniciar_ja = true;
    s.token_recusado = false;
    s.estado.pausado = false;
    s.estado.erro.reset();
    s.estado.precisaEntrar = false;
  }
  parar_coletor(app);
  atualizar_bandeja(app);
}

std::optional<fs::path> binario_do_coletor(App& app) {
  fs::path exe = executavel_atual(app.opcoes.executavel);
  if (!exe.has_parent_path()) return std::nullopt;
  fs::path coletor = programa_ao_lado(exe, "vantora-collector");
  std::error_code ec;
  auto st = fs::status(coletor, ec);
  if (ec || st.type() == fs::file_type::not_found) return std::nullopt;
  return coletor;
}

std::string porta_ou_padrao(const std::optional<std::string>& porta) {
  return porta ? *porta : PORTA_HOOK_PADRAO;
}

}  // namespace vantora
