#pragma once
// Shared test helpers: a temporary HOME per test, file helpers, the test platform with an App.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "comum/laco_principal.hpp"
#include "nucleo/app.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/log.hpp"
#include "plataforma/teste/plataforma_teste.hpp"

namespace vantora::teste {

namespace fs = std::filesystem;

inline std::string ler_arquivo(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void escrever_arquivo(const fs::path& p, const std::string& conteudo) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << conteudo;
}

// The JSON lines of a file (what the stand-in collector recorded, for instance), in order; a
// line still being written is left for the next look.
inline std::vector<nlohmann::json> linhas_json(const fs::path& p) {
  std::vector<nlohmann::json> r;
  std::istringstream in(ler_arquivo(p));
  for (std::string l; std::getline(in, l);) {
    auto j = nlohmann::json::parse(l, nullptr, false);
    if (!j.is_discarded()) r.push_back(std::move(j));
  }
  return r;
}

// Calls a page command through the dispatcher, as a page would, and waits for its answer while
// serving the main thread. None when the name is not a command.
inline std::optional<plataforma::Resposta> chamar_comando(App& app, plataforma::PlataformaTeste& p,
                                                          const std::string& nome,
                                                          const nlohmann::json& argumentos) {
  auto r = std::make_shared<std::optional<plataforma::Resposta>>();
  auto m = std::make_shared<std::mutex>();
  {
    // The shell hands a page's command over on its main loop.
    LacoPrincipal laco;
    if (!tratar_comando(app, nome, argumentos, "configurar", [r, m](plataforma::Resposta x) {
          std::lock_guard g(*m);
          *r = std::move(x);
        })) {
      return std::nullopt;
    }
  }
  p.esperar_ate([&] {
    std::lock_guard g(*m);
    return r->has_value();
  });
  std::lock_guard g(*m);
  return r->value_or(plataforma::Resposta::falha("sem resposta"));
}

// A new folder under the system's temporary one, by its canonical path, removed afterwards.
class PastaTemporaria {
 public:
  explicit PastaTemporaria(const std::string& prefixo = "vantora-teste") {
    std::string modelo = (fs::temp_directory_path() / (prefixo + "-XXXXXX")).string();
    if (!::mkdtemp(modelo.data())) std::abort();
    pasta_ = fs::canonical(modelo);
  }
  ~PastaTemporaria() {
    std::error_code ec;
    fs::remove_all(pasta_, ec);
  }
  const fs::path& pasta() const { return pasta_; }
  fs::path operator/(const std::string& p) const { return pasta_ / p; }

 private:
  fs::path pasta_;
};

// A fresh HOME for one test, removed afterwards; the old HOME comes back.
class HomeTemporaria : public PastaTemporaria {
 public:
  HomeTemporaria() {
    if (const char* h = std::getenv("HOME")) antiga_ = h;
    ::setenv("HOME", pasta().c_str(), 1);
    // The stand-in collector records its runs and what its hook server heard only on request.
    escrever_arquivo(pasta() / "coletor-teste.json",
                     R"({"registro":"coletor-registro.jsonl","eventos":"coletor-eventos.jsonl",)"
                     R"("entrada":true})");
  }
  ~HomeTemporaria() {
    if (antiga_) {
      ::setenv("HOME", antiga_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> antiga_;
};

// What a change over several stores may touch, to compare before and after: every entry of some
// folders (its bytes, or "<pasta>"), and the keychain.
struct Retrato {
  std::map<std::string, std::string> arquivos;  // by path
  std::map<std::pair<std::string, std::string>, std::string> cofre;
  bool operator==(const Retrato&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Retrato& r) {
  for (const auto& [nome, conteudo] : r.arquivos) o << nome << ": " << conteudo << "\n";
  for (const auto& [conta, segredo] : r.cofre) o << conta.second << " = " << segredo << "\n";
  return o;
}

// What the in-memory keychain holds for an account of the application's service.
inline std::optional<std::string> no_cofre(plataforma::PlataformaTeste& p,
                                           const std::string& conta) {
  std::lock_guard t(p.trava);
  auto it = p.cofre.find({SERVICO_COFRE, conta});
  if (it == p.cofre.end()) return std::nullopt;
  return it->second;
}

inline Retrato retratar(plataforma::PlataformaTeste& p, std::initializer_list<fs::path> pastas) {
  Retrato r;
  for (const auto& pasta : pastas) {
    if (!fs::exists(pasta)) continue;
    for (const auto& e : fs::directory_iterator(pasta))
      r.arquivos[e.path().string()] = e.is_directory() ? "<pasta>" : ler_arquivo(e.path());
  }
  std::lock_guard t(p.trava);
  r.cofre = p.cofre;
  return r;
}

// Opens a window that listens to the status events: a refresh sends them only then.
inline void abrir_janela_que_ouve(plataforma::PlataformaTeste& p) {
  std::lock_guard t(p.trava);
  p.janelas["configurar"] = plataforma::ConfigJanela{"configurar", "configurar.html#passos"};
}

// Makes the in-memory desktop gate folders as macOS does (by default it gates none, as Linux),
// for the tests of the steps that probe, offer and tell of them.
inline void proteger_pastas_como_no_mac(plataforma::PlataformaTeste& p) {
  std::lock_guard t(p.trava);
  p.protegidas.assign(std::begin(plataforma::PASTAS_PROTEGIDAS_MAC),
                      std::end(plataforma::PASTAS_PROTEGIDAS_MAC));
}

// A test with its own HOME, an in-memory platform and an App whose executable sits beside the
// built stand-in collector.
class ComApp : public ::testing::Test {
 protected:
  ComApp()
      : plataforma(std::make_unique<plataforma::PlataformaTeste>()),
        app(std::make_unique<App>(*plataforma, Opcoes{VANTORA_APP_EXE})) {}
  ~ComApp() override {
    // Stop the collector child and every thread before the App goes away.
    {
      std::lock_guard t(app->shared.situacao_trava);
      app->shared.situacao.saindo = true;
      if (app->shared.situacao.filho_coletor) (void)app->shared.situacao.filho_coletor->matar();
    }
    plataforma->encerrar();
  }

  HomeTemporaria home;
  std::unique_ptr<plataforma::PlataformaTeste> plataforma;
  std::unique_ptr<App> app;
};

// A ComApp whose log folder is there from the start, as on a computer where the application ran
// before.
class ComAppELog : public ComApp {
 protected:
  ComAppELog() { fs::create_directories(arquivo_log().parent_path()); }
};

}  // namespace vantora::teste
