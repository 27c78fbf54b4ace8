/*
 * Publishes the shared state to the page and the tray, and holds small text helpers for the menu.
 * The state is copied under its lock and sent as an "estado" event. The tray is then updated from
 * that same copy on the main thread.
 */
#include "main/bandeja.hpp"

#include "main/app.hpp"
#include "main/imagens.hpp"
#include "main/menu.hpp"

namespace vantora {

void atualizar_bandeja(App& app) {
  Estado copia;
  {
    // The copy is taken under situacao_trava alone, so the tray work later never holds that lock
    // while it waits for bandeja_trava or the main thread.
    std::lock_guard t(app.shared.situacao_trava);
    copia = clonar_estado(app.shared.situacao.estado);
  }
  (void)app.plataforma.emitir("estado", serializar_estado(copia));
  // Captures the copy by value, since it may run on the main thread after this call has returned.
  auto tray = [&app, copia] {
    std::lock_guard t(app.shared.bandeja_trava);
    if (!app.shared.bandeja) return;
    auto& b = *app.shared.bandeja;
    std::string cabeca = copia.conectado ? "Conectado" : "Conectando à central…";
    // The menu is rebuilt only when its head text changes, and chave_menu is set only after
    // montar_menu succeeds, so a failed build is tried again on the next update.
    if (b.chave_menu != cabeca) {
      auto menu = montar_menu(app, copia, cabeca);
      if (menu) {
        (void)app.plataforma.icone_menu(menu.valor());
        b.chave_menu = cabeca;
      }
    }
    (void)app.plataforma.icone_dica(std::string("Vantora: ") +
                                    (copia.conectado ? "conectado" : "sem conexão"));
  };
  if (app.plataforma.na_principal()) {
    tray();
  } else {
    app.plataforma.no_principal(tray);
  }
}

// Cuts to n characters, the ellipsis included. With n=3 and "abcde", corte lands at byte 2, giving
// "ab…". With n=0 the text comes back whole.
std::string encurtar(std::string_view texto, std::size_t n) {
  // Counts Unicode scalar values: a byte that does not continue a sequence starts one.
  std::size_t caracteres = 0, corte = texto.size();
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) == 0x80) continue;
    if (caracteres == n - 1 && corte == texto.size()) corte = i;
    ++caracteres;
  }
  if (caracteres <= n || n == 0) return std::string(texto);
  return std::string(texto.substr(0, corte)) + "…";
}
std::string contar(std::uint64_t n, std::string_view singular, std::string_view plural) {
  return std::to_string(n) + " " + std::string(n == 1 ? singular : plural);
}
std::string juntar_nomes(const std::vector<std::string>& nomes) {
  std::string r;
  for (std::size_t i = 0; i < nomes.size(); ++i) {
    // Joins as "a, b e c"; a single name stands alone.
    if (i > 0) r += i + 1 == nomes.size() ? " e " : ", ";
    r += nomes[i];
  }
  return r;
}
std::string formatar_dolares(double) {
  return "US$ 0,00";
}
std::string nome_do_modo(std::string_view modo) {
  if (modo == "off") return "Só no computador";
  if (modo == "on") return "Sempre pelo Vantora";
  return "Automático";
}
std::string nada_pedindo() {
  return "Nada pedindo você";
}
std::uint64_t agora_ms(App& app) {
  // A negative wall-clock reading is clamped to 0.
  auto ms = app.plataforma.agora_parede_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace vantora
