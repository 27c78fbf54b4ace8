#pragma once
// The keychain on Linux: generic passwords in the Secret Service, through libsecret.
//
// Items use the schema "org.freedesktop.Secret.Generic" with the attributes `service` and
// `account`, and the label "Vantora". Errors are the store's own text; a missing item reads as
// the error "no item". The calls block until the store answers and may run on any thread.
#include <string>

#include "comum/resultado.hpp"

namespace vantora::plataforma {

class CofreSecret {
 public:
  // The store has no open step: this only refuses what it cannot address (an empty account).
  Falha abrir(const std::string& servico, const std::string& conta);
  // Creates or replaces the item.
  Falha gravar(const std::string& servico, const std::string& conta, const std::string& segredo);
  Resultado<std::string> ler(const std::string& servico, const std::string& conta);
  Falha apagar(const std::string& servico, const std::string& conta);
};

}  // namespace vantora::plataforma
