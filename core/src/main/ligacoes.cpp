#include "main/ligacoes.hpp"

namespace vantora {

std::optional<std::vector<Ligacao>> ler_ligacoes() {
  return std::nullopt;
}
Falha gravar_ligacoes(const std::vector<Ligacao>&) {
  return "ainda não";
}
Resultado<std::vector<Ligacao>> incluir_predio(const Adicionar&, const std::string&,
                                               const std::string&) {
  return Resultado<std::vector<Ligacao>>::erro("ainda não");
}
std::optional<std::string> predio_do_token(const std::string&) {
  return std::nullopt;
}
Falha validar_ligacoes(const std::vector<Ligacao>&) {
  return std::nullopt;
}
bool pasta_dentro_de(const std::string& a, const std::string& b) {
  return a == b;
}
std::vector<Ligacao> outras_ligacoes(const std::vector<Ligacao>& ligacoes, const std::string& id) {
  std::vector<Ligacao> r;
  for (const auto& l : ligacoes)
    if (l.id != id) r.push_back(l);
  return r;
}

}  // namespace vantora
