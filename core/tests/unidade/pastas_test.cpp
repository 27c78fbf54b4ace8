// The folder commands, with the stand-in collector really changing the folder lists.
#include <sys/stat.h>

#include "ajuda.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/ligacoes.hpp"
#include "nucleo/log.hpp"
#include "nucleo/pastas.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plataforma::Resposta;
using teste::escrever_arquivo;
using teste::ler_arquivo;

// Helpers over the inherited app, plataforma and home: they seed the single-prédio list, the links
// and the picker's answer, then read back the collector's runs, the log and the state events.
class Pastas : public teste::ComAppELog {
 protected:
  // Every test starts with a listening window; eventos_estado counts the "estado" events recorded
  // in plataforma->eventos.
  void SetUp() override { teste::abrir_janela_que_ouve(*plataforma); }

  // A real folder under HOME (the stand-in collector refuses folders that do not exist).
  std::string pasta(const std::string& nome) {
    // Created with its parents, so pasta("a/dentro") also makes "a"; the absolute string is the
    // form the lists and the collector's args compare against.
    fs::create_directories(home / nome);
    return (home / nome).string();
  }
  void lista(const std::vector<std::string>& l) {
    // Writes {"pastas":[...]} to pastas.json, the list used when there is at most one prédio.
    escrever_arquivo(arquivo_pastas(), json({{"pastas", l}}).dump());
  }
  // gravar_ligacoes answers nullopt on success, so any returned value fails the test here.
  void ligacoes(const std::vector<Ligacao>& l) { ASSERT_EQ(gravar_ligacoes(l), std::nullopt); }
  void escolhida(std::optional<std::string> p) {
    // Set under plataforma->trava, the same lock the other plataforma fields are read under;
    // nullopt plays a cancelled choice.
    std::lock_guard t(plataforma->trava);
    plataforma->pasta_escolhida = std::move(p);
  }
  // Each collector run appends one JSON line here; tests check ["args"] of entry 0 for the exact
  // command line, and an empty vector means nothing ran.
  std::vector<json> execucoes() { return teste::linhas_json(home / "coletor-registro.jsonl"); }
  std::string log() { return ler_arquivo(arquivo_log()); }
  std::size_t eventos_estado() {
    std::lock_guard t(plataforma->trava);
    return static_cast<std::size_t>(
        std::count_if(plataforma->eventos.begin(), plataforma->eventos.end(),
                      [](const auto& e) { return e.first == "estado"; }));
  }
  Resposta chamar(const std::string& nome, const json& args) {
    // Goes through the command dispatch by name with JSON args; an absent answer fails the test
    // with the command's name and becomes a failed Resposta so later checks still run.
    auto r = teste::chamar_comando(*app, *plataforma, nome, args);
    EXPECT_TRUE(r) << nome;
    return r.value_or(Resposta::falha("sem resposta"));
  }
};

using Lista = std::vector<std::string>;

// The folder commands on a desktop that gates folders.
class PastasProtegidas : public Pastas {
 protected:
  void SetUp() override {
    Pastas::SetUp();
    // After the base SetUp, the platform reports the protected folders as macOS does, which lets
    // ignorar_pasta and pedir_pastas find "Mesa", "Documentos" and "Downloads".
    teste::proteger_pastas_como_no_mac(*plataforma);
  }
};

TEST_F(Pastas, LerPrediosSoComDuasLigacoesOuMais) {
  // Three inputs that give no prédios: no file at all (the empty text only removes it), a single
  // link, and JSON cut off midway.
  for (const char* texto :
       {"", R"({"ligacoes":[{"id":"aaaa0000","central":"https://a","pastas":["/a"]}]})",
        R"({"ligacoes":[)"}) {
    fs::remove(arquivo_ligacoes());
    if (*texto) escrever_arquivo(arquivo_ligacoes(), texto);
    EXPECT_TRUE(ler_predios(*app).empty()) << texto;
  }
  ligacoes({{"aaaa0000", "https://a", {"/a"}}, {"bbbb1111", "https://b", {"/b"}}});
  {
    std::lock_guard t(app->shared.situacao_trava);
    // The status holds a seen entry for bbbb1111 with a different central and folders: the answer
    // takes id, central and pastas from the links file, the rest from the status; aaaa0000, never
    // seen, gets false, nulls and "".
    PredioEstado visto;
    visto.id = "bbbb1111";
    visto.central = "https://outra";
    visto.conectado = true;
    visto.maquina = "mac";
    visto.predio = "Casa";
    visto.pastas = {"/velha"};
    visto.erro = "lento";
    visto.modo = "on";
    app->shared.situacao.estado.predios = {visto};
  }
  auto r = chamar("ler_predios", json::object());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.valor, nlohmann::ordered_json::parse(R"([
    {"id":"aaaa0000","central":"https://a","conectado":false,"maquina":null,"predio":null,
     "pastas":["/a"],"erro":null,"modo":""},
    {"id":"bbbb1111","central":"https://b","conectado":true,"maquina":"mac","predio":"Casa",
     "pastas":["/b"],"erro":"lento","modo":"on"}])"));
}

TEST_F(Pastas, RemoverDoPredioUnico) {
  const auto a = pasta("a"), b = pasta("b");
  lista({a + "/", b});
  // Exact text: the listed folder has a trailing "/".
  EXPECT_EQ(remover_pasta(*app, a, std::nullopt).erro(), "Essa pasta não está na lista.");
  // A refused removal runs no collector.
  EXPECT_TRUE(execucoes().empty());

  // A null prédio is no prédio.
  auto r = chamar("remover_pasta", {{"pasta", b}, {"predio", nullptr}});
  ASSERT_TRUE(r.ok) << r.erro;
  EXPECT_EQ(r.valor, nlohmann::ordered_json({a + "/"}));
  // With no prédio the args carry no --predio.
  EXPECT_EQ(execucoes().at(0)["args"], json({"pastas", "remove", b}));
  EXPECT_EQ(ler_arquivo_pastas(), Lista{a + "/"});
  // After a removal the state is reloaded and exactly one state event goes out.
  EXPECT_EQ(ler_estado(*app).pastas, Lista{a + "/"});
  EXPECT_EQ(eventos_estado(), 1u);
  EXPECT_EQ(log(), "app: pasta removida do que o prédio vê\n");
}

TEST_F(Pastas, RemoverDeUmDosPredios) {
  const auto a = pasta("a"), b1 = pasta("b1"), b2 = pasta("b2");
  ligacoes({{"aaaa0000", "https://a", {a}}, {"bbbb1111", "https://b", {b1, b2}}});
  lista({"/so/do/unico"});
  // In order: an unknown prédio id, a folder of the other prédio, and the last folder of a prédio
  // when there are two.
  struct Caso {
    std::string pasta, predio, erro;
  } casos[] = {
      {b1, "zzzz9999", "Este computador não está nesse prédio."},
      {a, "bbbb1111", "Essa pasta não está na lista."},
      {a, "aaaa0000",
       "Com mais de um prédio, cada um precisa de pelo menos uma pasta. Adicione outra antes de "
       "tirar esta."},
  };
  for (const auto& c : casos) EXPECT_EQ(remover_pasta(*app, c.pasta, c.predio).erro(), c.erro);
  EXPECT_TRUE(execucoes().empty());

  auto r = remover_pasta(*app, b1, std::string("bbbb1111"));
  ASSERT_TRUE(r.ok()) << r.erro();
  // The answer is pastas.json, not the prédio's list.
  EXPECT_EQ(r.valor(), Lista{"/so/do/unico"});
  // The prédio's id goes before the subcommand.
  EXPECT_EQ(execucoes().at(0)["args"], json({"pastas", "--predio", "bbbb1111", "remove", b1}));
  EXPECT_EQ(ler_ligacoes(), (std::vector<Ligacao>{{"aaaa0000", "https://a", {a}},
                                                  {"bbbb1111", "https://b", {b2}}}));
  struct stat st;
  ASSERT_EQ(::stat(arquivo_ligacoes().c_str(), &st), 0);
  // The rewritten links file keeps owner-only read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(log(), "app: pasta removida do que um prédio vê\n");
}

TEST_F(Pastas, TodasAsPastasSoComUmPredio) {
  const auto a = pasta("a");
  ligacoes({{"aaaa0000", "https://a", {a}}, {"bbbb1111", "https://b", {pasta("b")}}});
  // Two readable links are two prédios, so clearing is refused before anything runs.
  EXPECT_EQ(todas_as_pastas(*app).erro(), "Com mais de um prédio, cada um vê só as pastas dele.");
  EXPECT_TRUE(execucoes().empty());

  // A damaged list of links does not count as several prédios.
  escrever_arquivo(arquivo_ligacoes(), "{");
  lista({a});
  auto r = chamar("todas_as_pastas", json::object());
  ASSERT_TRUE(r.ok) << r.erro;
  EXPECT_EQ(r.valor, nlohmann::ordered_json::array());
  // "limpar" empties the list: pastas.json ends holding an empty array and the answer is [].
  EXPECT_EQ(execucoes().at(0)["args"], json({"pastas", "limpar"}));
  EXPECT_EQ(ler_arquivo(arquivo_pastas()), "{\n  \"pastas\": []\n}");
  // The damaged links file is reported by ajustes before the app's own line.
  EXPECT_EQ(log(), "ajustes: " + arquivo_ligacoes().string() +
                       " vale como ausente: acaba no meio do JSON (cortado?)\n"
                       "app: o prédio volta a ver todas as pastas\n");

  // A failed run answers its text and neither logs nor reloads.
  escrever_arquivo(home / "coletor-cenario.json", R"({"pastas":{"erro":"ocupado","codigo":1}})");
  EXPECT_EQ(todas_as_pastas(*app).erro(), "ocupado");
  // Still the single event of the earlier successful run: the failure reloaded nothing.
  EXPECT_EQ(eventos_estado(), 1u);
}

TEST_F(Pastas, AdicionarPeloSeletor) {
  const auto a = pasta("a"), b = pasta("b");
  lista({a});
  // Cancelled: the list as it is, nothing run, logged or refreshed.
  escolhida(std::nullopt);
  auto r = chamar("adicionar_pasta", json::object());
  ASSERT_TRUE(r.ok) << r.erro;
  EXPECT_EQ(r.valor, nlohmann::ordered_json({a}));
  EXPECT_TRUE(execucoes().empty());
  EXPECT_EQ(eventos_estado(), 0u);

  escolhida(b);
  // A null prédio counts as none, as in remover_pasta.
  r = chamar("adicionar_pasta", {{"predio", nullptr}});
  ASSERT_TRUE(r.ok) << r.erro;
  EXPECT_EQ(r.valor, nlohmann::ordered_json({a, b}));
  EXPECT_EQ(execucoes().at(0)["args"], json({"pastas", "add", b}));
  EXPECT_EQ(ler_estado(*app).pastas, (Lista{a, b}));

  // The collector decides: a folder already listed comes back as its refusal.
  r = chamar("adicionar_pasta", json::object());
  EXPECT_FALSE(r.ok);
  // The collector's refusal text comes back verbatim, its leading mark included.
  EXPECT_EQ(r.erro, "\u2717 essa pasta já está na lista: " + b);
  EXPECT_EQ(log(), "app: pasta adicionada ao que o prédio vê\n");

  // An answer that is no file path never reaches the collector.
  for (const char* ruim : {"", "relativa/x", "-x", "/a\xff"}) {
    escolhida(std::string(ruim));
    EXPECT_EQ(adicionar_pasta(*app, std::nullopt).erro(),
              "A pasta escolhida não é um caminho de arquivo.");
  }
  // Only the add of b and its repeat ran; none of the bad answers did.
  EXPECT_EQ(execucoes().size(), 2u);
}

TEST_F(Pastas, AdicionarAUmDosPredios) {
  const auto a = pasta("a"), b = pasta("b");
  ligacoes({{"aaaa0000", "https://a", {a}}, {"bbbb1111", "https://b", {b}}});
  const auto nova = pasta("nova");
  escolhida(nova);
  auto r = adicionar_pasta(*app, std::string("bbbb1111"));
  ASSERT_TRUE(r.ok()) << r.erro();
  // The prédio's folders live in the links file, so this answer is pastas.json, untouched and
  // empty.
  EXPECT_TRUE(r.valor().empty());  // pastas.json, which several prédios do not use
  EXPECT_EQ(execucoes().at(0)["args"], json({"pastas", "--predio", "bbbb1111", "add", nova}));
  EXPECT_EQ(ler_ligacoes()->at(1).pastas, (Lista{b, nova}));
  EXPECT_EQ(log(), "app: pasta adicionada ao que o prédio vê\n");

  // A folder inside another prédio's folder: the collector refuses it.
  escolhida(pasta("a/dentro"));
  // The new folder lies inside aaaa0000's folder a, so the two prédios would overlap.
  auto recusa = adicionar_pasta(*app, std::string("bbbb1111"));
  ASSERT_FALSE(recusa.ok());
  EXPECT_NE(recusa.erro().find("são de prédios diferentes"), std::string::npos) << recusa.erro();
  // A refused add leaves the links file as it was.
  EXPECT_EQ(ler_ligacoes()->at(1).pastas, (Lista{b, nova}));
}

TEST_F(Pastas, EscolherPastaSoResponde) {
  escolhida(std::nullopt);
  // escolher_pasta only returns the pick, null when cancelled, and runs no collector.
  auto r = chamar("escolher_pasta", json::object());
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.valor.is_null());
  escolhida("/qualquer/uma");
  r = chamar("escolher_pasta", json::object());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.valor, "/qualquer/uma");
  // The picker's own error (a choice with no file path) rejects the call with its text.
  plataforma->falhar("escolher_pasta", "A pasta escolhida não é uma pasta local.");
  r = chamar("escolher_pasta", json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.erro, "A pasta escolhida não é uma pasta local.");
  EXPECT_TRUE(execucoes().empty());
  EXPECT_EQ(log(), "");
}

TEST_F(PastasProtegidas, IgnorarPastaGravaAsMarcasEResponde) {
  fs::create_directories(home / "Desktop");
  auto marcas = [&] { return ler_arquivo(arquivo_pastas_ignoradas()); };
  // Marking twice keeps a single mark.
  ASSERT_TRUE(ignorar_pasta(*app, "Mesa", true).ok());
  auto r = chamar("ignorar_pasta", {{"nome", "Mesa"}, {"ignorar", true}});
  ASSERT_TRUE(r.ok) << r.erro;
  EXPECT_EQ(marcas(), R"(["Mesa"])");
  EXPECT_EQ(r.valor, nlohmann::ordered_json::parse(
                         R"([{"nome":"Mesa","estado":"liberada","ignorada":true}])"));
  ASSERT_TRUE(ignorar_pasta(*app, "Mesa", false).ok());
  EXPECT_EQ(marcas(), "[]");

  escrever_arquivo(arquivo_pastas_ignoradas(), R"(["Mesa","Nuvem","Mesa","Outra"])");
  // From a file with duplicates, marking removes every copy of "Mesa" and appends one at the end,
  // keeping the others in order.
  auto l = ignorar_pasta(*app, "Mesa", true);
  ASSERT_TRUE(l.ok()) << l.erro();
  EXPECT_EQ(marcas(), R"(["Nuvem","Outra","Mesa"])");
  EXPECT_EQ(l.valor(), (std::vector<PastaMac>{{"Mesa", "liberada", true}}));
}

TEST_F(PastasProtegidas, PedirPastasRenovaAsBloqueadas) {
  fs::create_directories(home / "Documents");
  fs::create_directories(home / "Desktop");
  {
    std::lock_guard t(PASTAS_BLOQUEADAS().trava);
    // Seeds a stale blocked list directly under its lock, for pedir_pastas to replace.
    PASTAS_BLOQUEADAS().nomes = {"Documentos"};
  }
  auto r = chamar("pedir_pastas", json::object());
  ASSERT_TRUE(r.ok);
  // Documents and Desktop are real folders, so both come back liberada and the blocked list
  // empties; the state change sends one event.
  EXPECT_EQ(r.valor, nlohmann::ordered_json::parse(
                         R"([{"nome":"Documentos","estado":"liberada","ignorada":false},
                                     {"nome":"Mesa","estado":"liberada","ignorada":false}])"));
  EXPECT_TRUE(copia_pastas_bloqueadas().empty());
  EXPECT_EQ(eventos_estado(), 1u);

  // A folder that cannot be listed is blocked unless the user does not use it.
  escrever_arquivo(home / "Downloads", "não é pasta");
  pedir_pastas(*app);
  EXPECT_EQ(copia_pastas_bloqueadas(), Lista{"Downloads"});
  // Once ignored, Downloads drops out of the blocked list, as pastas_bloqueadas skips ignored
  // entries.
  ASSERT_TRUE(ignorar_pasta(*app, "Downloads", true).ok());
  EXPECT_TRUE(copia_pastas_bloqueadas().empty());
}

}  // namespace
}  // namespace vantora
