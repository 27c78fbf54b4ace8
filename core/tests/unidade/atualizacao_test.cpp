/*
 * Exercises the app's self-update, from the periodic manifest check on the virtual clock to
 * installing a signed package and restarting. A fixture builds a local certificate authority, an
 * HTTPS server with a route table, a signing key and a copy of the app folder, and snapshots that
 * folder for later comparison. The platform subclass counts sleeps so tests know when the update
 * thread is waiting, and on restart it runs the executable path to its end. Tests compare log
 * lines, dialogs, shared flags, the folder contents and the server's request list, and some hand
 * the app a live child to see the install kill it.
 */
#include "nucleo/atualizacao.hpp"

#include <atomic>
#include <thread>

#include "atualizacao_ajuda.hpp"
#include "nucleo/log.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using atualizador::Atualizacao;
using nlohmann::json;
using teste::PastaTemporaria;

// The test platform, with the restart carried out as the desktop platform does it after the run
// events: the same executable path is started again.
class PlataformaQueReinicia : public plataforma::PlataformaTeste {
 public:
  // Set by criar_app to the same path given to the App, so a restart runs whatever now sits there.
  fs::path executavel;
  // Holds the restarted program's stdout, or the error text if it could not be run. Empty when no
  // restart happened.
  std::optional<std::string> saida_do_reinicio;
  // Atomic because the update thread increments it while the test thread reads it.
  std::atomic<int> sonos{0};

  bool dormir(plataforma::Duracao d) override {
    ++sonos;
    return PlataformaTeste::dormir(d);
  }

  // The base class records the restart first, then the executable runs to its end with no
  // arguments. The good-package test expects "versão nova\n" here, which shows the new binary
  // really started.
  void sair_e_reiniciar() override {
    PlataformaTeste::sair_e_reiniciar();
    auto r = rodar_ate_o_fim({executavel, {}, std::nullopt, {}});
    saida_do_reinicio = r.ok() ? r->saida : r.erro();
  }
};

class AutoAtualizacao : public ::testing::Test {
 protected:
  // Members are built in declaration order, not in this list's order. So pastas exists before
  // autoridade, servidor and chave use it, and antes snapshots the freshly created app folder.
  AutoAtualizacao()
      : autoridade(pastas / "ca"),
        servidor(autoridade, pastas / "www"),
        chave(pastas / "chave"),
        pasta_app(teste::criar_pasta_app(pastas / "app")),
        antes(teste::conteudo_da_pasta(pasta_app)) {
    fs::create_directories(arquivo_log().parent_path());
    criar_app(pasta_app / "vantora");
    // The pending-update slot is process-wide, so it is saved here and restored by the destructor.
    std::lock_guard t(ATUALIZACAO_PENDENTE().trava);
    slot_antes = ATUALIZACAO_PENDENTE().atualizacao;
  }
  // The app is stopped before the slot is restored.
  ~AutoAtualizacao() override {
    encerrar();
    // The slot lives as long as the process: leave it as other tests found it.
    std::lock_guard t(ATUALIZACAO_PENDENTE().trava);
    ATUALIZACAO_PENDENTE().atualizacao = slot_antes;
  }

  // A fresh platform comes with each app. The old app is stopped first, so no thread of it keeps
  // running against the platform it used.
  void criar_app(const fs::path& executavel) {
    if (app) {
      encerrar();
      app.reset();
    }
    plataforma = std::make_unique<PlataformaQueReinicia>();
    plataforma->executavel = executavel;
    Opcoes o;
    o.executavel = executavel;
    o.pasta_app = pasta_app;
    o.ca_atualizacao = autoridade.ca;
    o.chave_atualizacao = chave.publica_b64;
    o.ajudante_atualizacao = VANTORA_ATUALIZADOR_EXE;
    app = std::make_unique<App>(*plataforma, o);
    teste::abrir_janela_que_ouve(*plataforma);
  }
  void encerrar() {
    {
      // Setting saindo and killing the collector child under the same lock keeps both updates
      // together. The platform is stopped only after the lock is released.
      std::lock_guard t(app->shared.situacao_trava);
      app->shared.situacao.saindo = true;
      if (app->shared.situacao.filho_coletor) (void)app->shared.situacao.filho_coletor->matar();
    }
    plataforma->encerrar();
  }

  void central(const std::string& url) {
    teste::escrever_arquivo(home / ".vantora/app.json", json{{"central", url}}.dump());
  }
  // Adds a route to the server's table.
  void servir(const std::string& caminho, json rota) {
    rotas[caminho] = std::move(rota);
    servidor.rotas(rotas);
  }
  // Serves a manifest with one linux-x86_64 entry holding the given URL and a fixed signature
  // text.
  void manifesto(const std::string& versao, const std::string& url) {
    servir("/baixar/atualizacao.json",
           {{"corpo", json{{"version", versao},
                           {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}}
                          .dump()}});
  }
  // A release served at /{nome} with its signature made by `quem`.
  Atualizacao publicar(const std::vector<teste::Entrada>& entradas,
                       const teste::ChaveMinisign& quem, const std::string& nome = "p.tar.gz") {
    // The signature is made over the bytes as served. The returned update carries version "0.2.0"
    // and points at /{nome} on this server.
    servidor.arquivo(nome, teste::montar_pacote(entradas));
    servir("/" + nome, {{"arquivo", nome}});
    Atualizacao u;
    u.versao = "0.2.0";
    u.url = servidor.url("/" + nome);
    u.assinatura = teste::para_base64(quem.assinar(servidor.pasta() / nome));
    return u;
  }
  // The log file is reread on each call, so counts always reflect lines written so far.
  std::vector<std::string> log() {
    std::vector<std::string> ls;
    std::ifstream f(arquivo_log());
    for (std::string l; std::getline(f, l);) ls.push_back(l);
    return ls;
  }
  // Gives the collector a running child, as the supervisor would.
  void coletor_rodando() {
    // A 30-second sleep gives the app a real process to end, which coletor_foi_morto then
    // inspects.
    auto f = iniciar_filho({"/bin/sleep", {"30"}, std::nullopt, {}});
    ASSERT_TRUE(f.ok()) << f.erro();
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.filho_coletor.emplace(std::move(f->filho));
  }
  // Takes the child back and tells whether SIGKILL ended it.
  bool coletor_foi_morto() {
    // The child is taken out under the lock but waited on outside it. The result is true only when
    // there was a child and its wait yields no exit value.
    std::optional<Filho> f;
    {
      std::lock_guard t(app->shared.situacao_trava);
      f = std::move(app->shared.situacao.filho_coletor);
      app->shared.situacao.filho_coletor.reset();
    }
    return f && !f->esperar().has_value();
  }
  // Only the two flags are copied, under the lock, to avoid copying the whole situation.
  Situacao ler_flags() {
    std::lock_guard t(app->shared.situacao_trava);
    Situacao s;
    s.saindo = app->shared.situacao.saindo;
    s.reiniciar_ja = app->shared.situacao.reiniciar_ja;
    return s;
  }
  // Waits until the update thread sleeps on the virtual clock for the first time.
  void esperar_o_sono() {
    // The short real-time pause after the first sleep is counted comes before any advance of the
    // virtual clock.
    ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->sonos > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  teste::HomeTemporaria home;
  PastaTemporaria pastas;
  teste::AutoridadeTeste autoridade;
  teste::ServidorHttps servidor;
  teste::ChaveMinisign chave;
  fs::path pasta_app;
  std::map<std::string, std::string> antes;
  json rotas = json::object();
  std::optional<Atualizacao> slot_antes;
  // plataforma is declared before app, so app is destroyed first; App holds the platform it was
  // built with.
  std::unique_ptr<PlataformaQueReinicia> plataforma;
  std::unique_ptr<App> app;
};

// The exact text expected when the central address is not HTTPS.
const char* const TEXTO_HTTPS =
    "The configured updater endpoint must use a secure protocol like `https`.";

// ---- the check --------------------------------------------------------------------------------

TEST_F(AutoAtualizacao, CentralHttpFalhaACadaVerificacaoNoTempoCerto) {
  central("http://127.0.0.1:8080");
  // The direct check reports the HTTPS error without logging it.
  EXPECT_EQ(procurar_atualizacao(*app), TEXTO_HTTPS);
  const std::string linha = std::string("app: não consegui procurar atualização: ") + TEXTO_HTTPS;

  plataforma->iniciar_thread([this] { vigiar_atualizacoes(*app); });
  esperar_o_sono();
  // The first background check falls at 60 s: at 59 s nothing is logged, at 60 s one line appears.
  plataforma->avancar(std::chrono::seconds(59));
  EXPECT_TRUE(log().empty());
  plataforma->avancar(std::chrono::seconds(1));
  ASSERT_TRUE(plataforma->esperar_ate([&] { return log().size() == 1; }));
  EXPECT_EQ(log()[0], linha);
  // Six hours after the end of that check, and again six hours later.
  plataforma->avancar(std::chrono::seconds(21'599));
  EXPECT_EQ(log().size(), 1u);
  plataforma->avancar(std::chrono::seconds(1));
  ASSERT_TRUE(plataforma->esperar_ate([&] { return log().size() == 2; }));
  plataforma->avancar(std::chrono::seconds(21'600));
  ASSERT_TRUE(plataforma->esperar_ate([&] { return log().size() == 3; }));
  EXPECT_EQ(log(), (std::vector<std::string>{linha, linha, linha}));
  EXPECT_FALSE(ler_estado(*app).versaoNova);
}

TEST_F(AutoAtualizacao, ErroLongoVaiAoLogCortadoEm120Caracteres) {
  central(servidor.base());
  // The version is "v" plus 150 nines, which gives an error far over 120 characters.
  std::string versao = "v" + std::string(150, '9');
  manifesto(versao, "https://x/p.tar.gz");
  auto erro = procurar_atualizacao(*app);
  ASSERT_TRUE(erro);
  EXPECT_EQ(*erro, "invalid value for `version`: `" + versao + "` is not a semantic version");

  plataforma->iniciar_thread([this] { vigiar_atualizacoes(*app); });
  esperar_o_sono();
  plataforma->avancar(std::chrono::seconds(60));
  ASSERT_TRUE(plataforma->esperar_ate([&] { return !log().empty(); }));
  // The log keeps the first 119 characters plus "…", so 120 in all.
  EXPECT_EQ(log()[0], "app: não consegui procurar atualização: " + erro->substr(0, 119) + "…");
}

// A number no double can hold once made the parser throw on the check's own thread, which
// ended the whole program a minute after every start.
TEST_F(AutoAtualizacao, NumeroGrandeDemaisNoManifestoEErroDaVerificacao) {
  central(servidor.base());
  // 1e400 exceeds the range of a double. It must surface as a check error in the log, with no
  // offer made.
  servir("/baixar/atualizacao.json", {{"corpo", R"({"version":"1.0.0","x":1e400})"}});
  plataforma->iniciar_thread([this] { vigiar_atualizacoes(*app); });
  esperar_o_sono();
  plataforma->avancar(std::chrono::seconds(60));
  ASSERT_TRUE(plataforma->esperar_ate([&] { return !log().empty(); }));
  EXPECT_EQ(log()[0],
            "app: não consegui procurar atualização: the update manifest is not valid JSON "
            "(number overflow parsing '1e400')");
  EXPECT_FALSE(ler_estado(*app).versaoNova);
}

TEST_F(AutoAtualizacao, VersaoNovaEOferecidaUmaVezPorAchado) {
  central(servidor.base());
  // A 204 reply means no update: no log, no event, no offer, and the slot is unchanged. One
  // request is made, recorded with application/json.
  servir("/baixar/atualizacao.json", {{"status", 204}});
  std::optional<Atualizacao> no_slot;
  {
    std::lock_guard t(ATUALIZACAO_PENDENTE().trava);
    no_slot = ATUALIZACAO_PENDENTE().atualizacao;
  }
  EXPECT_EQ(procurar_atualizacao(*app), std::nullopt);
  EXPECT_TRUE(log().empty());
  EXPECT_FALSE(ler_estado(*app).versaoNova);
  EXPECT_TRUE(plataforma->eventos.empty());
  {
    std::lock_guard t(ATUALIZACAO_PENDENTE().trava);
    EXPECT_EQ(ATUALIZACAO_PENDENTE().atualizacao, no_slot);
  }
  EXPECT_EQ(servidor.pedidos(),
            std::vector<std::string>{"/baixar/atualizacao.json\tapplication/json"});

  // Once the status item exists, the offer reaches the menu.
  {
    // With the status item present, finding an update also refreshes the menu.
    std::lock_guard t(app->shared.bandeja_trava);
    app->shared.bandeja = Bandeja{"vantora", "", "", 0};
  }
  manifesto("0.2.0", "https://um/p.tar.gz");
  EXPECT_EQ(procurar_atualizacao(*app), std::nullopt);
  // The refresh that shows it logs the state word once, as every first refresh does.
  EXPECT_EQ(log(), (std::vector<std::string>{"app: há uma versão nova do Vantora (0.2.0)",
                                             "app: conectando"}));
  EXPECT_EQ(ler_estado(*app).versaoNova, "0.2.0");
  ASSERT_EQ(plataforma->eventos.size(), 1u);
  EXPECT_EQ(plataforma->eventos[0].first, "estado");
  EXPECT_NE(plataforma->eventos[0].second.find(R"("versaoNova":"0.2.0")"), std::string::npos);
  {
    std::lock_guard t(plataforma->trava);
    auto item = std::find_if(plataforma->menu.begin(), plataforma->menu.end(),
                             [](const auto& i) { return i.id == "atualizar-app"; });
    ASSERT_NE(item, plataforma->menu.end());
    EXPECT_EQ(item->texto, "Instalar a versão 0.2.0 (reinicia o Vantora)");
  }

  // The same release again: nothing new is said, the slot gets the latest data.
  manifesto("0.2.0", "https://dois/p.tar.gz");
  EXPECT_EQ(procurar_atualizacao(*app), std::nullopt);
  EXPECT_EQ(log().size(), 2u);
  EXPECT_EQ(plataforma->eventos.size(), 1u);
  {
    std::lock_guard t(ATUALIZACAO_PENDENTE().trava);
    ASSERT_TRUE(ATUALIZACAO_PENDENTE().atualizacao);
    EXPECT_EQ(ATUALIZACAO_PENDENTE().atualizacao->url, "https://dois/p.tar.gz");
  }

  // A collector start clears the offer; the next find makes it again.
  {
    std::lock_guard t(app->shared.situacao_trava);
    // Resetting the state clears versaoNova, so the next check offers 0.2.0 again and logs a third
    // line.
    app->shared.situacao.estado = Estado{};
  }
  EXPECT_EQ(procurar_atualizacao(*app), std::nullopt);
  EXPECT_EQ(log().size(), 3u);
  EXPECT_EQ(ler_estado(*app).versaoNova, "0.2.0");

  // An older or equal release is not offered, and the offer in place stays.
  manifesto("0.1.29", "https://tres/p.tar.gz");
  EXPECT_EQ(procurar_atualizacao(*app), std::nullopt);
  EXPECT_EQ(log().size(), 3u);
  EXPECT_EQ(ler_estado(*app).versaoNova, "0.2.0");
}

// ---- the install ------------------------------------------------------------------------------

TEST_F(AutoAtualizacao, Download404TomaOCaminhoDaFalha) {
  central(servidor.base());
  manifesto("0.2.0", servidor.url("/nao-existe.tar.gz"));
  ASSERT_EQ(procurar_atualizacao(*app), std::nullopt);
  coletor_rodando();

  // With no argument, the install takes the update held in the pending slot.
  instalar_atualizacao(*app);  // the pending update, as the menu item takes it

  const std::string erro = "Download request failed with status: 404 Not Found";
  EXPECT_EQ(log(), (std::vector<std::string>{"app: há uma versão nova do Vantora (0.2.0)",
                                             "app: instalando a versão 0.2.0",
                                             "app: a atualização falhou: " + erro}));
  EXPECT_EQ(plataforma->mensagens,
            (std::vector<std::pair<std::string, std::string>>{
                {"Vantora", "Não consegui instalar a versão nova: " + erro}}));
  // On a failed install the app keeps running (saindo false), but reiniciar_ja is set and the
  // collector child has been killed. The folder matches its first snapshot.
  auto s = ler_flags();
  EXPECT_FALSE(s.saindo);
  EXPECT_TRUE(s.reiniciar_ja);
  EXPECT_TRUE(coletor_foi_morto());
  EXPECT_EQ(servidor.pedidos().back(), "/nao-existe.tar.gz\tapplication/octet-stream");
  EXPECT_EQ(teste::conteudo_da_pasta(pasta_app), antes);
  plataforma->drenar();
  EXPECT_EQ(plataforma->reinicios_apos_saida, 0);
}

TEST_F(AutoAtualizacao, BomPacoteSubstituiAPastaEOReinicioRodaONovoExecutavel) {
  auto u = publicar(teste::pacote_bom(), chave);
  coletor_rodando();

  instalar_atualizacao(*app, u);
  // Draining runs the pending restart, which launches the replaced executable.
  plataforma->drenar();

  EXPECT_EQ(plataforma->saida_do_reinicio, "versão nova\n");
  EXPECT_EQ(plataforma->reinicios_apos_saida, 1);
  auto depois = teste::conteudo_da_pasta(pasta_app);
  // The whole folder was replaced: a file only the old version had is gone, and the parent folder
  // holds nothing but "Vantora".
  EXPECT_EQ(depois.count("so-na-velha.txt"), 0u);
  EXPECT_EQ(depois["icons/32x32.png"], "png novo");
  EXPECT_EQ(teste::nomes_em(pasta_app.parent_path()), std::set<std::string>{"Vantora"});
  EXPECT_EQ(log(), std::vector<std::string>{"app: instalando a versão 0.2.0"});
  EXPECT_TRUE(plataforma->mensagens.empty());
  EXPECT_TRUE(ler_flags().saindo);
  EXPECT_TRUE(coletor_foi_morto());
}

TEST_F(AutoAtualizacao, AssinaturaOuPacoteRuinsNaoTocamNaPasta) {
  teste::ChaveMinisign outra(pastas / "outra");
  auto hostil = teste::pacote_bom();
  // A symlink inside the package pointing at "../../fora", outside the app folder.
  hostil.push_back({"Vantora/icons/l", 'l', "", "../../fora", 0777});
  struct Caso {
    const char* nome;
    Atualizacao u;
    std::string erro;
  };
  auto mudada = publicar(teste::pacote_bom(), chave, "mudado.tar.gz");
  auto bytes = teste::ler_arquivo(servidor.pasta() / "mudado.tar.gz");
  // XOR with 1 flips the lowest bit of the middle byte after signing, so the signature no longer
  // matches.
  bytes[bytes.size() / 2] ^= 1;
  servidor.arquivo("mudado.tar.gz", bytes);
  const Caso casos[] = {
      {"outra chave", publicar(teste::pacote_bom(), outra, "outra.tar.gz"),
       "The signature was created with a different key than the one provided"},
      {"um byte mudado", mudada, "The signature verification failed"},
      {"link para fora", publicar(hostil, chave, "hostil.tar.gz"),
       "the update archive holds a link that leaves its folder: Vantora/icons/l"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto antes_log = log().size();
    instalar_atualizacao(*app, c.u);
    // Each case adds exactly two lines, "instalando" and then the failure.
    ASSERT_EQ(log().size(), antes_log + 2);
    EXPECT_EQ(log().back(), "app: a atualização falhou: " + c.erro);
    EXPECT_EQ(plataforma->mensagens.back().second,
              "Não consegui instalar a versão nova: " + c.erro);
    EXPECT_FALSE(ler_flags().saindo);
    EXPECT_EQ(teste::conteudo_da_pasta(pasta_app), antes);
    EXPECT_EQ(teste::nomes_em(pasta_app.parent_path()), std::set<std::string>{"Vantora"});
  }
  plataforma->drenar();
  EXPECT_EQ(plataforma->reinicios_apos_saida, 0);
}

TEST_F(AutoAtualizacao, ReinicioQueNaoRodariaAVersaoNovaDesfazATroca) {
  // The app runs from a path outside the app folder, so a restart would not start the new version;
  // the swap is undone and no restart happens.
  criar_app(pastas / "outro-lugar" / "vantora");
  auto u = publicar(teste::pacote_bom(), chave);
  instalar_atualizacao(*app, u);
  plataforma->drenar();
  EXPECT_EQ(plataforma->reinicios_apos_saida, 0);
  ASSERT_EQ(log().size(), 2u);
  EXPECT_NE(log()[1].find("a restart would not run the new version"), std::string::npos)
      << log()[1];
  EXPECT_EQ(log()[1].rfind("app: a atualização falhou: ", 0), 0u);
  EXPECT_EQ(plataforma->mensagens.size(), 1u);
  EXPECT_FALSE(ler_flags().saindo);
  // saindo stays false, but reiniciar_ja is still set.
  EXPECT_TRUE(ler_flags().reiniciar_ja);
  EXPECT_EQ(teste::conteudo_da_pasta(pasta_app), antes);
  EXPECT_EQ(teste::nomes_em(pasta_app.parent_path()), std::set<std::string>{"Vantora"});
}

TEST_F(AutoAtualizacao, SoUmaInstalacaoPorVez) {
  Atualizacao u;
  u.versao = "0.2.0";
  u.url = servidor.url("/lento.tar.gz");
  // The download waits 0.5 s before its 404, leaving the second thread time to try while the first
  // is busy.
  servir("/lento.tar.gz", {{"status", 404}, {"espera", 0.5}});
  ASSERT_FALSE(plataforma->iniciar_thread([&] { instalar_atualizacao(*app, u); }));
  ASSERT_FALSE(plataforma->iniciar_thread([&] { instalar_atualizacao(*app, u); }));
  ASSERT_TRUE(plataforma->esperar_ate([&] { return log().size() == 2; }));
  // The extra 200 ms lets a second install, if one started, add log lines or requests before the
  // checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "app: instalando a versão 0.2.0",
                       "app: a atualização falhou: Download request failed with status: 404 Not "
                       "Found"}));
  EXPECT_EQ(servidor.pedidos().size(), 1u);

  // While the application exits no install starts either.
  {
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.saindo = true;
  }
  // With saindo set, the install returns without logging or downloading.
  instalar_atualizacao(*app, u);
  EXPECT_EQ(log().size(), 2u);
  EXPECT_EQ(servidor.pedidos().size(), 1u);
}

}  // namespace
}  // namespace vantora
