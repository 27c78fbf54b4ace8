/*
 * Reads, checks and rewrites the list of prédio links in ligacoes.json. Reads go through
 * `ler_de_ajuste` and `ler_ligacao`, and a single bad entry makes the whole file count as none.
 * Writes validate first, take TRAVA_AJUSTES and replace the file through `trocar_ajuste` against
 * the `Visto` of an earlier read. `incluir_predio` builds the next list in memory, from the file
 * or, when there is none, from app.json, the default token and pastas.json.
 */
#include "nucleo/ligacoes.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "nucleo/ajustes.hpp"
#include "nucleo/cofre.hpp"

namespace vantora {

using nlohmann::json;

namespace {

// A non-string element rejects the whole list instead of being skipped.
std::optional<std::vector<std::string>> lista_de_textos(const json& j) {
  if (!j.is_array()) return std::nullopt;
  std::vector<std::string> r;
  r.reserve(j.size());
  for (const auto& item : j) {
    if (!item.is_string()) return std::nullopt;
    r.push_back(item.get<std::string>());
  }
  return r;
}

// A link as an object {"id", "central", "pastas"} (other keys ignored) or as the array
// [id, central, pastas].
std::optional<Ligacao> ler_ligacao(const json& j) {
  const json *id, *central, *pastas;
  if (j.is_object()) {
    auto i = j.find("id"), c = j.find("central"), p = j.find("pastas");
    if (i == j.end() || c == j.end() || p == j.end()) return std::nullopt;
    id = &*i;
    central = &*c;
    pastas = &*p;
  } else if (j.is_array() && j.size() == 3) {
    id = &j[0];
    central = &j[1];
    pastas = &j[2];
  } else {
    return std::nullopt;
  }
  // Both shapes meet here: any wrong type rejects the link, so `[1, "c", []]` gives none.
  if (!id->is_string() || !central->is_string()) return std::nullopt;
  auto lista = lista_de_textos(*pastas);
  if (!lista) return std::nullopt;
  return Ligacao{id->get<std::string>(), central->get<std::string>(), std::move(*lista)};
}

// Strips every trailing '/' or '\\': "a/b//" becomes "a/b" and "/" becomes "".
std::string sem_barras_finais(std::string_view s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  return std::string(s);
}

using LidoLigacoes = Lido<std::optional<std::vector<Ligacao>>>;

LidoLigacoes ligacoes_do_arquivo() {
  return ler_de_ajuste<std::optional<std::vector<Ligacao>>>(
      arquivo_ligacoes(), [](const json& j, std::optional<std::vector<Ligacao>>& r) -> Defeito {
        if (!j.is_object()) return "não é um objeto JSON";
        auto lista = j.find("ligacoes");
        if (lista == j.end() || !lista->is_array()) return "não tem a lista \"ligacoes\"";
        // The list exists before the loop, so an empty "ligacoes" array gives an empty list.
        // Entries count from one: a failure after two good entries reads "a ligação 3".
        auto& ligacoes = r.emplace();
        for (const auto& item : *lista) {
          auto l = ler_ligacao(item);
          if (!l) return "a ligação " + std::to_string(ligacoes.size() + 1) + " não é válida";
          ligacoes.push_back(std::move(*l));
        }
        return std::nullopt;
      });
}

}  // namespace

Lido<std::optional<std::vector<Ligacao>>> ler_ligacoes_com_visto() {
  auto lido = ligacoes_do_arquivo();
  anotar_defeito(arquivo_ligacoes(), lido.visto.defeito);
  return lido;
}

std::optional<std::vector<Ligacao>> ler_ligacoes() {
  return ler_ligacoes_com_visto().valor;
}

Resultado<Troca> trocar_ligacoes(const std::vector<Ligacao>& ligacoes, const Visto& lido) {
  using R = Resultado<Troca>;
  // Validation runs before the lock and the folder creation, so a rejected list touches nothing on
  // disk.
  if (auto e = validar_ligacoes(ligacoes)) return R::erro(*e);
  std::lock_guard trava(TRAVA_AJUSTES());
  if (auto e = criar_pasta_vantora()) return R::erro(*e);
  json lista = json::array();
  for (const auto& l : ligacoes)
    lista.push_back({{"central", l.central}, {"id", l.id}, {"pastas", l.pastas}});
  json j = {{"ligacoes", std::move(lista)}};
  // The replace handler writes invalid UTF-8 in a folder name as U+FFFD instead of throwing.
  return trocar_ajuste(arquivo_ligacoes(), j.dump(2, ' ', false, json::error_handler_t::replace),
                       lido, 0600,
                       /*modo_exato=*/true);
}

Falha gravar_ligacoes(const std::vector<Ligacao>& ligacoes, const std::optional<Visto>& lido) {
  std::lock_guard trava(TRAVA_AJUSTES());
  // Without a `lido`, the fresh read happens under the same lock as the write, so no other
  // settings write falls between them.
  return gravar_de_vez(trocar_ligacoes(ligacoes, lido ? *lido : ligacoes_do_arquivo().visto));
}

Resultado<PredioIncluido> incluir_predio(App& app, const Adicionar& adicionar,
                                         const std::string& id, const std::string& central) {
  using R = Resultado<PredioIncluido>;
  PredioIncluido r;
  // Both reads' `Visto` go into the result so the caller's later writes can be checked against
  // what was seen here.
  auto lidas = ler_ligacoes_com_visto();
  auto pastas = ler_arquivo_pastas_com_visto();
  r.ligacoes_visto = lidas.visto;
  r.pastas_visto = pastas.visto;
  auto& ligacoes = r.ligacoes;
  if (lidas.valor) {
    ligacoes = std::move(*lidas.valor);
  } else {
    // The implicit single link is rebuilt from app.json's central, the token's prédio and
    // pastas.json's folders. If the config or the prédio is missing, the list stays empty and the
    // call fails below.
    auto config = ler_config_app();
    auto token = ler_token(app);
    auto predio = token ? predio_do_token(*token) : std::nullopt;
    if (config && predio) ligacoes.push_back({*predio, config->central, pastas.valor});
  }
  if (ligacoes.empty()) return R::erro("Conecte o primeiro prédio antes de adicionar outro.");
  for (const auto& l : ligacoes)
    if (l.id == id) return R::erro("Este computador já está nesse prédio.");
  // A lone link without folders takes `adicionar.atual`, because with two links every link needs
  // at least one folder.
  if (ligacoes.size() == 1 && ligacoes[0].pastas.empty()) ligacoes[0].pastas = adicionar.atual;
  ligacoes.push_back({id, central, adicionar.novo});
  // For example, an existing "~/w" and a new "~/w/x" nest, so nothing is returned.
  if (auto e = validar_ligacoes(ligacoes)) return R::erro(*e);
  return r;
}

Falha validar_ligacoes(const std::vector<Ligacao>& ligacoes) {
  // Zero or one link needs no folders and has nothing to overlap with.
  if (ligacoes.size() < 2) return std::nullopt;
  for (const auto& l : ligacoes)
    if (l.pastas.empty())
      return std::string("Com mais de um prédio, cada um precisa de pelo menos uma pasta.");
  // Each pair i<j compares every folder of one link with every folder of the other, both ways.
  // Folders within one link may nest.
  for (std::size_t i = 0; i < ligacoes.size(); ++i)
    for (std::size_t j = i + 1; j < ligacoes.size(); ++j)
      for (const auto& a : ligacoes[i].pastas)
        for (const auto& b : ligacoes[j].pastas)
          if (pasta_dentro_de(a, b) || pasta_dentro_de(b, a))
            return "As pastas " + a + " e " + b +
                   " são de prédios diferentes e uma está dentro da outra. Cada pasta mostra as "
                   "sessões a um prédio só.";
  return std::nullopt;
}

bool pasta_dentro_de(const std::string& a, const std::string& b) {
  const std::string x = sem_barras_finais(a), y = sem_barras_finais(b);
  // Equal after trimming counts as inside: "/a/" and "/a" match.
  if (x == y) return true;
  // The separator check keeps "/ab" from counting as inside "/a". "/" trims to "", so any path
  // that starts with a separator lies inside it.
  return x.size() > y.size() && x.starts_with(y) && (x[y.size()] == '/' || x[y.size()] == '\\');
}

// Order is kept, every link with this id is dropped, and an unknown id returns all of them.
std::vector<Ligacao> outras_ligacoes(const std::vector<Ligacao>& ligacoes, const std::string& id) {
  std::vector<Ligacao> r;
  for (const auto& l : ligacoes)
    if (l.id != id) r.push_back(l);
  return r;
}

}  // namespace vantora
