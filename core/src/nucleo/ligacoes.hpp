#pragma once
// Links of several prédios (ligacoes.json).
//
// With one prédio the link is implicit (app.json, the default keychain entry, pastas.json);
// from the second prédio on, ligacoes.json lists one `Ligacao` per prédio in the order they
// were added.
#include <optional>
#include <string>
#include <vector>

#include "comum/resultado.hpp"
#include "nucleo/ajustes.hpp"

namespace vantora {

struct App;

struct Ligacao {
  std::string id;  // 8 lowercase hex digits taken from the prédio's token
  std::string central;
  std::vector<std::string> pastas;
  bool operator==(const Ligacao&) const = default;
};

struct Adicionar {
  std::vector<std::string> atual;
  std::vector<std::string> novo;
  bool operator==(const Adicionar&) const = default;
};

// None when the file is missing or anything in it is not a valid list of links (which the log
// says, as for every settings file); an empty array is an empty list.
std::optional<std::vector<Ligacao>> ler_ligacoes();
Lido<std::optional<std::vector<Ligacao>>> ler_ligacoes_com_visto();
// Validates, then replaces ligacoes.json atomically; the file is 0600 from its creation. A file
// there that `lido` does not vouch for is kept beside it first (`gravar_ajuste`); with no `lido`
// the file is read for it now.
Falha gravar_ligacoes(const std::vector<Ligacao>& ligacoes,
                      const std::optional<Visto>& lido = std::nullopt);
Resultado<Troca> trocar_ligacoes(const std::vector<Ligacao>& ligacoes, const Visto& lido);
// The links with one more prédio, and what the reads they come from saw of ligacoes.json and
// pastas.json, for the writes that follow.
struct PredioIncluido {
  std::vector<Ligacao> ligacoes;
  Visto ligacoes_visto, pastas_visto;
};
// The complete new list with one more prédio (migrating the implicit single link when there is
// no list yet). Writes nothing. Reads the default token through the keychain.
Resultado<PredioIncluido> incluir_predio(App& app, const Adicionar& adicionar,
                                         const std::string& id, const std::string& central);
Falha validar_ligacoes(const std::vector<Ligacao>& ligacoes);
// True when folder a is b or lies inside b (text only: no links resolved, no "." or "..").
bool pasta_dentro_de(const std::string& a, const std::string& b);
std::vector<Ligacao> outras_ligacoes(const std::vector<Ligacao>& ligacoes, const std::string& id);

}  // namespace vantora
