/*
 * Tests the file of links between this computer and several prédios, where each link is an id, a
 * central and a list of folders. Reading accepts two item shapes and refuses the whole file on any
 * bad item. Writing validates first, then writes indented JSON with mode 0600. The folder rules
 * are tested both directly and through incluir_predio. incluir_predio builds the new list either
 * from the older single-link setup (app.json, a vault token and the folders file) or from an
 * existing links file, and writes nothing itself.
 */
#include <sys/stat.h>

#include "ajuda.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/ligacoes.hpp"

namespace vantora {
namespace {

using teste::escrever_arquivo;
using teste::HomeTemporaria;
using teste::ler_arquivo;
using Lista = std::vector<Ligacao>;

// Suffix of the overlap message, which always starts "As pastas X e Y". The cases build the full
// text from it.
const std::string SOBREPOSTAS =
    " são de prédios diferentes e uma está dentro da outra. Cada pasta mostra as sessões a um "
    "prédio só.";
const std::string SEM_PASTAS = "Com mais de um prédio, cada um precisa de pelo menos uma pasta.";

TEST(Ligacoes, Ler) {
  struct Caso {
    const char* nome;
    std::optional<std::string> conteudo;
    std::optional<Lista> esperado;
  };
  // Any malformed part makes the read return nullopt, never a partial list. An item is either an
  // object, whose extra keys are ignored, or an array of exactly three elements: id, central and
  // folders.
  const Caso casos[] = {
      {"sem arquivo", std::nullopt, std::nullopt},
      {"não é JSON", "ligacoes", std::nullopt},
      {"topo lista", R"([])", std::nullopt},
      {"sem chave", R"({"outras":[]})", std::nullopt},
      {"não é lista", R"({"ligacoes":{}})", std::nullopt},
      {"lista vazia", R"({"ligacoes":[]})", Lista{}},
      {"objeto", R"({"ligacoes":[{"id":"0123abcd","central":"https://a","pastas":["/a"]}]})",
       Lista{{"0123abcd", "https://a", {"/a"}}}},
      {"objeto com chave a mais",
       R"({"ligacoes":[{"id":"0123abcd","central":"https://a","pastas":[],"x":1}]})",
       Lista{{"0123abcd", "https://a", {}}}},
      {"três itens",
       R"({"ligacoes":[["0123abcd","https://a",["/a","/b"]],{"id":"89abcdef","central":"c","pastas":["/c"]}]})",
       Lista{{"0123abcd", "https://a", {"/a", "/b"}}, {"89abcdef", "c", {"/c"}}}},
      {"chave repetida: vale a última",
       R"({"ligacoes":[{"id":"0","central":"a","pastas":[],"id":"1"}]})", Lista{{"1", "a", {}}}},
      {"um item sem pastas",
       R"({"ligacoes":[{"id":"0","central":"a","pastas":[]},{"id":"1","central":"b"}]})",
       std::nullopt},
      {"id número", R"({"ligacoes":[{"id":1,"central":"a","pastas":[]}]})", std::nullopt},
      {"pasta número", R"({"ligacoes":[{"id":"1","central":"a","pastas":["/a",2]}]})",
       std::nullopt},
      {"pastas texto", R"({"ligacoes":[{"id":"1","central":"a","pastas":"/a"}]})", std::nullopt},
      {"dois itens", R"({"ligacoes":[["1","a"]]})", std::nullopt},
      {"quatro itens", R"({"ligacoes":[["1","a",[],"x"]]})", std::nullopt},
      {"item texto", R"({"ligacoes":["1"]})", std::nullopt},
      {"item nulo", R"({"ligacoes":[null]})", std::nullopt},
      {"utf-8 inválido", "{\"ligacoes\":[[\"1\",\"a\xff\",[]]]}", std::nullopt},
      {"cortado", R"({"ligacoes":[["1","a",[]])", std::nullopt},
  };
  for (const auto& c : casos) {
    // A fresh home per case, so each case reads only its own file. A missing file gives nullopt,
    // which differs from an empty list.
    HomeTemporaria home;
    if (c.conteudo) escrever_arquivo(arquivo_ligacoes(), *c.conteudo);
    EXPECT_EQ(ler_ligacoes(), c.esperado) << c.nome;
  }
}

TEST(Ligacoes, GravarRecuadoEPrivado) {
  HomeTemporaria home;
  // With a mask of 0 a file gets whatever mode it is created with, so the 0600 check below shows
  // that the mode is set on purpose. The mask is restored before any assertion can return early.
  const mode_t antiga = ::umask(0);  // even a mask that allows everything
  const Lista lista{{"0123abcd", "https://a", {"/home/ana/código"}},
                    {"89abcdef", "https://b", {"/srv/x", "/srv/y"}}};
  Falha erro = gravar_ligacoes(lista);
  ::umask(antiga);
  ASSERT_EQ(erro, std::nullopt);
  // Keys come out sorted (central, id, pastas), with two-space indentation, text kept as UTF-8 and
  // no trailing newline.
  EXPECT_EQ(ler_arquivo(arquivo_ligacoes()),
            "{\n"
            "  \"ligacoes\": [\n"
            "    {\n"
            "      \"central\": \"https://a\",\n"
            "      \"id\": \"0123abcd\",\n"
            "      \"pastas\": [\n"
            "        \"/home/ana/código\"\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"central\": \"https://b\",\n"
            "      \"id\": \"89abcdef\",\n"
            "      \"pastas\": [\n"
            "        \"/srv/x\",\n"
            "        \"/srv/y\"\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat(arquivo_ligacoes().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ler_ligacoes(), lista);

  // One link may have no folders; an empty list is an empty array.
  ASSERT_EQ(gravar_ligacoes({{"0123abcd", "https://a", {}}}), std::nullopt);
  EXPECT_EQ(ler_arquivo(arquivo_ligacoes()),
            "{\n  \"ligacoes\": [\n    {\n      \"central\": \"https://a\",\n      \"id\": "
            "\"0123abcd\",\n      \"pastas\": []\n    }\n  ]\n}");
  ASSERT_EQ(gravar_ligacoes({}), std::nullopt);
  EXPECT_EQ(ler_arquivo(arquivo_ligacoes()), "{\n  \"ligacoes\": []\n}");

  // A list that breaks the rules is refused and nothing is written.
  EXPECT_EQ(gravar_ligacoes({{"1", "a", {"/a"}}, {"2", "b", {}}}), SEM_PASTAS);
  EXPECT_EQ(ler_arquivo(arquivo_ligacoes()), "{\n  \"ligacoes\": []\n}");
}

TEST(Ligacoes, Validar) {
  struct Caso {
    const char* nome;
    Lista lista;
    Falha esperado;
  };
  // A single link may have no folders, but with two or more links every link needs one. Folders
  // are compared only across different links and by path segment, so a repeat inside one link, or
  // /b next to /ab, is fine. The missing-folder rule is checked before overlap, as the last case
  // shows. Pairs are searched starting from the first link, and the message names the earlier
  // link's folder first.
  const Caso casos[] = {
      {"vazia", {}, std::nullopt},
      {"uma sem pastas", {{"1", "a", {}}}, std::nullopt},
      {"duas, uma sem pastas", {{"1", "a", {"/a"}}, {"2", "b", {}}}, SEM_PASTAS},
      {"separadas", {{"1", "a", {"/a", "/a"}}, {"2", "b", {"/b", "/ab"}}}, std::nullopt},
      {"subpasta do segundo",
       {{"1", "a", {"/x", "/home/ana"}}, {"2", "b", {"/y", "/home/ana/proj"}}},
       "As pastas /home/ana e /home/ana/proj" + SOBREPOSTAS},
      {"o segundo contém o primeiro",
       {{"1", "a", {"/home/ana/proj/"}}, {"2", "b", {"/home/ana"}}},
       "As pastas /home/ana/proj/ e /home/ana" + SOBREPOSTAS},
      {"a primeira dupla decide",
       {{"1", "a", {"/a"}}, {"2", "b", {"/b"}}, {"3", "c", {"/b/c", "/a/c"}}},
       "As pastas /a e /a/c" + SOBREPOSTAS},
      {"pasta vazia antes de sobreposição",
       {{"1", "a", {"/a"}}, {"2", "b", {"/a"}}, {"3", "c", {}}},
       SEM_PASTAS},
  };
  for (const auto& c : casos) EXPECT_EQ(validar_ligacoes(c.lista), c.esperado) << c.nome;
}

TEST(Ligacoes, PastaDentroDe) {
  struct Caso {
    std::string a, b;
    bool dentro;
  };
  const Caso casos[] = {
      {"/a/b", "/a/b", true},
      {"/a/b/", "/a/b", true},
      {"/a/b", "/a/b//\\", true},
      {"/a/b/c", "/a/b", true},
      {"/a/b\\c", "/a/b", true},
      {"/a/b", "/a/b/c", false},
      {"/a/Documentos", "/a/Docs", false},
      {"/a/Docs", "/A/Docs", false},
      {"/a/./b", "/a", true},  // text only
      {"/a/../b", "/a", true},
      {"/qualquer", "/", true},  // "/" trims to nothing and contains everything
      {"/", "/qualquer", false},
      {"", "", true},
  };
  for (const auto& c : casos)
    EXPECT_EQ(pasta_dentro_de(c.a, c.b), c.dentro) << c.a << " em " << c.b;
}

TEST(Ligacoes, OutrasLigacoes) {
  const Lista lista{{"1", "a", {"/a"}}, {"2", "b", {"/b"}}, {"3", "c", {"/c"}}};
  // Drops the entry with the given id and keeps the order of the rest. An unknown id returns the
  // list unchanged.
  EXPECT_EQ(outras_ligacoes(lista, "2"), (Lista{{"1", "a", {"/a"}}, {"3", "c", {"/c"}}}));
  EXPECT_EQ(outras_ligacoes(lista, "9"), lista);
}

class IncluirPredio : public teste::ComApp {
 protected:
  // Sets up the single-link setup: app.json, the token in the vault keyed by the home path, and
  // the folders file.
  void um_predio(const std::vector<std::string>& pastas) {
    ASSERT_EQ(gravar_config_app({"https://primeiro", "4747", true}), std::nullopt);
    plataforma->cofre[{SERVICO_COFRE, home.pasta().string()}] = TOKEN;
    escrever_arquivo(arquivo_pastas(), nlohmann::json({{"pastas", pastas}}).dump());
  }
  const std::string TOKEN = "vt_0123abcd_ABCDEFGHIJKLMNOPQRST";
};

TEST_F(IncluirPredio, MigraALigacaoUnica) {
  um_predio({"/home/ana/a"});
  // The first folder list is for the existing prédio. Since the saved folders exist, "/ignorada"
  // is dropped. The first link's id, 0123abcd, is the one inside the token.
  auto r = incluir_predio(*app, {{"/ignorada"}, {"/home/ana/b"}}, "89abcdef", "https://segundo");
  ASSERT_TRUE(r) << r.erro();
  EXPECT_EQ(r->ligacoes, (Lista{{"0123abcd", "https://primeiro", {"/home/ana/a"}},
                                {"89abcdef", "https://segundo", {"/home/ana/b"}}}));
  // Only the new list is returned. Writing it is left to the caller.
  EXPECT_FALSE(std::filesystem::exists(arquivo_ligacoes()));  // writes nothing
}

TEST_F(IncluirPredio, SemPastasOPrimeiroFicaComAtual) {
  um_predio({});
  auto r = incluir_predio(*app, {{"/home/ana/a"}, {"/home/ana/b"}}, "89abcdef", "https://s");
  ASSERT_TRUE(r) << r.erro();
  // With no saved folders, the folders given for the first prédio are used.
  EXPECT_EQ(r->ligacoes[0].pastas, std::vector<std::string>{"/home/ana/a"});
  // Folders that overlap: the first prédio's folder is named first.
  r = incluir_predio(*app, {{"/home/ana"}, {"/home/ana/proj"}}, "89abcdef", "https://s");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro(), "As pastas /home/ana e /home/ana/proj" + SOBREPOSTAS);
  // An empty first list with no saved folders fails the rule that every link needs a folder.
  r = incluir_predio(*app, {{}, {"/b"}}, "89abcdef", "https://s");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro(), SEM_PASTAS);
}

TEST_F(IncluirPredio, PrecisaDoPrimeiroPredio) {
  const std::string erro = "Conecte o primeiro prédio antes de adicionar outro.";
  // Nothing at all; app.json without a token; a token that is not token-shaped.
  EXPECT_EQ(incluir_predio(*app, {{"/a"}, {"/b"}}, "89abcdef", "https://s").erro(), erro);
  ASSERT_EQ(gravar_config_app({"https://primeiro", "4747", false}), std::nullopt);
  EXPECT_EQ(incluir_predio(*app, {{"/a"}, {"/b"}}, "89abcdef", "https://s").erro(), erro);
  plataforma->cofre[{SERVICO_COFRE, home.pasta().string()}] = "vt_curto";
  EXPECT_EQ(incluir_predio(*app, {{"/a"}, {"/b"}}, "89abcdef", "https://s").erro(), erro);
  // A token without app.json.
  std::filesystem::remove(arquivo_app());
  plataforma->cofre[{SERVICO_COFRE, home.pasta().string()}] = TOKEN;
  EXPECT_EQ(incluir_predio(*app, {{"/a"}, {"/b"}}, "89abcdef", "https://s").erro(), erro);
  // An empty list of links wins over a usable single link.
  um_predio({"/a"});
  // A links file holding an empty list takes precedence over a usable single-link setup and counts
  // as having no first prédio.
  escrever_arquivo(arquivo_ligacoes(), R"({"ligacoes":[]})");
  EXPECT_EQ(incluir_predio(*app, {{"/a"}, {"/b"}}, "89abcdef", "https://s").erro(), erro);
}

TEST_F(IncluirPredio, AcrescentaAListaExistente) {
  const Lista lista{{"0123abcd", "https://a", {"/a"}}, {"89abcdef", "https://b", {"/b"}}};
  ASSERT_EQ(gravar_ligacoes(lista), std::nullopt);
  // The id already there is refused before any folder rule.
  auto r = incluir_predio(*app, {{}, {}}, "89abcdef", "https://b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro(), "Este computador já está nesse prédio.");
  // With an existing links file, the first folder list is ignored, the saved links are kept as
  // they are, and the new link is appended at the end.
  r = incluir_predio(*app, {{"/ignorada"}, {"/c"}}, "fedcba98", "https://c");
  ASSERT_TRUE(r) << r.erro();
  Lista esperada = lista;
  esperada.push_back({"fedcba98", "https://c", {"/c"}});
  EXPECT_EQ(r->ligacoes, esperada);
}

}  // namespace
}  // namespace vantora
