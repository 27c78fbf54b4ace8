#pragma once
// The keychain on Linux: generic passwords in the Secret Service, through libsecret.
//
// Items use the schema "org.freedesktop.Secret.Generic" with the attributes `service` and
// `account`, and the label "Vantora". Errors are the store's own text; a missing item reads as
// the error `COFRE_SEM_ITEM`. The calls block until the store answers and may run on any thread.
// They share one connection to the store; a call that fails on it drops it and, unless it waited
// out the whole time for an answer, tries once more on a new one, so a keyring daemon that was
// restarted is reached again at the next call.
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
