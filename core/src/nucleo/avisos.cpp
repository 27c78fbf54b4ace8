#include "nucleo/avisos.hpp"

#include "nucleo/ajustes.hpp"

namespace vantora {

namespace {

// Puts `aviso` among those waiting: the sessions and requests join into one that counts them.
void juntar_aviso(std::vector<Aviso>& esperando, Aviso aviso) {
  if (aviso.pedem > 0) {
    for (auto& e : esperando) {
      if (e.pedem == 0) continue;
      e = aviso_de_mais(e.pedem + aviso.pedem);
      return;
    }
  }
  esperando.push_back(std::move(aviso));
}

}  // namespace

Aviso aviso_de_mais(std::size_t mais) {
  return {"Vantora", "E mais " + std::to_string(mais) + " sessões pedem você. Veja no menu.", mais};
}

AvisosDoColetor::AvisosDoColetor(plataforma::Plataforma& plataforma, Trabalhadores& trabalhadores)
    : plataforma_(plataforma),
      trabalhadores_(trabalhadores),
      compasso_(
          // The next notice waits for the desktop to have taken the last, however long that
          // takes, then a second more: they keep their order, a stopped server holds one at a
          // time and those that come meanwhile join into the one waiting, and the desktop never
          // gets two within a second however slow it was to take the first. Handing one more
          // to a server that has not taken the last would only have it show both at once when
          // it goes on.
          {std::chrono::seconds(1), Compasso<std::vector<Aviso>>::SEM_LIMITE, true},
          [&plataforma](plataforma::Duracao d, std::function<void()> f) {
            return plataforma.no_principal_depois(d, std::move(f));
          },
          [this](std::vector<Aviso> avisos) { mostrar(std::move(avisos)); },
          [](std::vector<Aviso>& esperando, std::vector<Aviso>&& novos) {
            for (auto& a : novos) juntar_aviso(esperando, std::move(a));
          },
          [&plataforma] { return plataforma.agora(); }) {}

void AvisosDoColetor::por(std::vector<Aviso> avisos) {
  // One at a time: the first may go at once, and the ones after it join those waiting.
  for (auto& a : avisos) compasso_.por({std::move(a)});
}

void AvisosDoColetor::mostrar(std::vector<Aviso> avisos) {
  if (avisos.empty()) return;
  Aviso aviso = std::move(avisos.front());
  avisos.erase(avisos.begin());
  // The rest waits for the next second.
  if (!avisos.empty()) compasso_.por(std::move(avisos));
  // The notification server may be slow to answer: the main thread never waits for it.
  ++entregues_;
  auto falha = trabalhadores_.por([this, aviso = std::move(aviso)] {
    if (avisos_ligados()) (void)plataforma_.notificar_e_esperar(aviso.titulo, aviso.corpo);
    plataforma_.no_principal([this] { compasso_.pronto(); });
    ++mostrados_;
  });
  // A notice that found no worker is dropped, and the pace goes on without it.
  if (falha) {
    compasso_.pronto();
    ++mostrados_;
  }
}

}  // namespace vantora
