/*
 * Ligacao is one prédio's link as stored in the ligacoes file: its id, its central and its folder
 * list. Adicionar pairs a current and a new folder list. Both compare member by member, so folder
 * order matters to equality.
 */
#pragma once
// Links of several prédios (ligacoes.json).
#include <optional>
#include <string>
#include <vector>

#include "main/resultado.hpp"

namespace vantora {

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

std::optional<std::vector<Ligacao>> ler_ligacoes();
Falha gravar_ligacoes(const std::vector<Ligacao>& ligacoes);
Resultado<std::vector<Ligacao>> incluir_predio(const Adicionar& adicionar, const std::string& id,
                                               const std::string& central);
std::optional<std::string> predio_do_token(const std::string& token);
Falha validar_ligacoes(const std::vector<Ligacao>& ligacoes);
bool pasta_dentro_de(const std::string& a, const std::string& b);
std::vector<Ligacao> outras_ligacoes(const std::vector<Ligacao>& ligacoes, const std::string& id);

}  // namespace vantora
