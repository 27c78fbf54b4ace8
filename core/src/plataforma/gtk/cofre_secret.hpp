#pragma once
// The keychain on Linux: generic passwords in the Secret Service, through libsecret.
#include <string>

#include "main/resultado.hpp"

namespace vantora::plataforma {

class CofreSecret {
 public:
  Falha abrir(const std::string& servico, const std::string& conta);
  Falha gravar(const std::string& servico, const std::string& conta, const std::string& segredo);
  Resultado<std::string> ler(const std::string& servico, const std::string& conta);
  Falha apagar(const std::string& servico, const std::string& conta);
};

}  // namespace vantora::plataforma
