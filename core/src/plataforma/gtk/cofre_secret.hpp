#pragma once
// The keychain on Linux: generic passwords in the Secret Service, through libsecret.
//
// Items use the schema "org.freedesktop.Secret.Generic" with the attributes `service` and
// `account`, and the label "Vantora". Errors are the store's own text; a missing item reads as
// the error `COFRE_SEM_ITEM`, and a locked one, or none found while the default collection is
// locked (a store may hide what a locked collection holds), as `COFRE_TRANCADO`. Reads and
// deletes never unlock (the store would put a prompt on the screen at each call); a write lets
// the store ask, as it is the person's own sign-in. The calls block until the store answers and
// may run on any thread. They share one connection to the store; a call that fails on it drops
// it and, unless it waited out the whole time for an answer, tries once more on a new one, so a
// keyring daemon that was restarted is reached again at the next call.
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
  // Asks the store to unlock what holds the item (its prompt) and waits for the person's answer,
  // however long: a prompt left open stays open when another program unlocks the store meanwhile.
  Falha destrancar(const std::string& servico, const std::string& conta);
};

}  // namespace vantora::plataforma
