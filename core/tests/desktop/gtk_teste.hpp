#pragma once
// Helpers of the desktop tests that run the real platform in the test process: turning the main
// loop while waiting, and looking at the windows and running script in their pages, which live
// in the windows process the platform starts.
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plataforma/gtk/plataforma_gtk.hpp"
#include "plataforma/gtk/sonda_gtk.hpp"

namespace vantora::teste {

// How long a page may take to show: the first one starts WebKit's processes, which takes a good
// while on a loaded machine. It bounds a page that never shows, not a slow one.
inline constexpr std::chrono::seconds PRAZO_PAGINA{60};

// Turns the main loop until the condition holds or the time is up.
inline bool esperar(const std::function<bool()>& cond,
                    std::chrono::milliseconds limite = std::chrono::seconds(15)) {
  auto fim = std::chrono::steady_clock::now() + limite;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A test's screenshots land beside the build's application folder.
inline std::filesystem::path pasta_artefatos() {
  return std::filesystem::path(VANTORA_APP_EXE).parent_path().parent_path() / "artefatos";
}

// The platform whose windows the helpers below look at; a fixture sets it with `usar_plataforma`.
inline plataforma::Plataforma*& plataforma_em_teste() {
  static plataforma::Plataforma* p = nullptr;
  return p;
}

// Makes the platform start the tests' own windows program (the shipped one refuses the queries
// below), and the helpers use it.
inline void usar_plataforma(plataforma::Plataforma& p) {
  plataforma::SondaGtk::definir_programa_janelas(p, VANTORA_JANELAS_TESTE_EXE);
  plataforma_em_teste() = &p;
}

// A query to the windows process, waited for while the main loop turns: its result, or
// {"erro": text} when there is none.
inline nlohmann::ordered_json consultar(
    nlohmann::ordered_json consulta, std::chrono::milliseconds limite = std::chrono::seconds(15)) {
  plataforma::Plataforma* p = plataforma_em_teste();
  if (!p) return {{"erro", "sem plataforma em teste"}};
  auto resultado = std::make_shared<std::optional<nlohmann::ordered_json>>();
  plataforma::SondaGtk::consultar_processo_janelas(
      *p, std::move(consulta), [resultado](const nlohmann::ordered_json& r) { *resultado = r; });
  if (!esperar([&] { return resultado->has_value(); }, limite)) return {{"erro", "sem resposta"}};
  return **resultado;
}

// The toplevel windows of the windows process, each with its label ("rotulo"), title, whether
// it is visible, active or resizable, its position and, for a page, the view's size, address
// and whether it is loading; and the screen ("tela").
inline nlohmann::json janelas() {
  auto r = consultar({{"tipo", "examinar"}});
  return r.contains("janelas") ? nlohmann::json(r)
                               : nlohmann::json{{"janelas", nlohmann::json::array()}};
}

// The visible window with that label, or null.
inline nlohmann::json janela(const std::string& rotulo) {
  nlohmann::json achada, todas = janelas();
  for (auto& j : todas["janelas"]) {
    if (j["rotulo"] == rotulo && j["visivel"] == true) achada = j;
  }
  return achada;
}

// Runs a function body (which may await) in the window's page; the JSON of what it returns,
// or "erro: " and the exception's text.
inline std::string js(const std::string& rotulo, const std::string& corpo,
                      std::chrono::milliseconds limite = std::chrono::seconds(15)) {
  auto r = consultar({{"tipo", "funcao"}, {"rotulo", rotulo}, {"corpo", corpo}}, limite);
  if (r.contains("erro")) return "erro: " + r["erro"].get<std::string>();
  return r.value("texto", std::string("erro: sem texto"));
}

inline nlohmann::json js_json(const std::string& rotulo, const std::string& corpo) {
  std::string t = js(rotulo, corpo);
  auto j = nlohmann::json::parse(t, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << t;
  return j;
}

// Saves what the window's page shows as a PNG among the test artefacts.
inline bool fotografar(const std::string& rotulo, const std::string& nome) {
  std::filesystem::create_directories(pasta_artefatos());
  auto arquivo = std::filesystem::absolute(pasta_artefatos() / nome);
  auto r = consultar({{"tipo", "fotografar"}, {"rotulo", rotulo}, {"arquivo", arquivo.string()}});
  return r.value("ok", false);
}

}  // namespace vantora::teste
