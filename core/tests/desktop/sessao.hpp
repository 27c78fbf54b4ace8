#pragma once
// Helpers of the desktop tests: the session script (the tray over D-Bus, the X windows) and
// waiting for a child with a time limit.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "comum/processo.hpp"
#include "fora_do_laco.hpp"

namespace vantora::teste {

inline std::filesystem::path script_sessao() {
  return std::filesystem::path(VANTORA_PASTA_TESTES) / ".." / "sessao" / "sessao_desktop.py";
}

struct FimFilho {
  bool terminou = false;
  std::optional<int> codigo;  // none when a signal ended it
  int sinal = 0;
};

// Waits for a child to end, at most `limite`; reaps it when it ended.
inline FimFilho esperar_fim(pid_t pid, std::chrono::milliseconds limite) {
  auto prazo = std::chrono::steady_clock::now() + limite;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      FimFilho f{true, std::nullopt, 0};
      if (WIFEXITED(st)) f.codigo = WEXITSTATUS(st);
      if (WIFSIGNALED(st)) f.sinal = WTERMSIG(st);
      return f;
    }
    if (r < 0 || std::chrono::steady_clock::now() > prazo) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Runs the session script to its end. With `girar`, this process's GLib main loop turns while
// the script runs, so that D-Bus calls into this very process are answered.
inline SaidaFilho rodar_sessao(std::vector<std::string> args, bool girar = false) {
  args.insert(args.begin(), script_sessao().string());
  ComandoFilho c{"/usr/bin/python3", args, std::nullopt, {}};
  if (!girar) {
    auto r = fora_do_laco([&] { return rodar_ate_o_fim(c); });
    return r ? r.valor() : SaidaFilho{std::nullopt, "", r.erro()};
  }
  auto f = iniciar_filho(c);
  if (!f) return {std::nullopt, "", f.erro()};
  f->entrada.fechar();
  SaidaFilho s;
  for (int fd : {f->saida.fd(), f->erro.fd()}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  auto drenar = [](int fd, std::string& para) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) para.append(buf, static_cast<std::size_t>(n));
  };
  auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    drenar(f->saida.fd(), s.saida);
    drenar(f->erro.fd(), s.erro);
    auto fim = esperar_fim(f->filho.pid(), std::chrono::milliseconds(0));
    if (fim.terminou) {
      drenar(f->saida.fd(), s.saida);
      drenar(f->erro.fd(), s.erro);
      s.codigo = fim.codigo;
      return s;
    }
    if (std::chrono::steady_clock::now() > prazo) {
      (void)f->filho.matar();
      (void)esperar_fim(f->filho.pid(), std::chrono::seconds(5));
      s.erro += "\n(o script não terminou)";
      return s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline bool sessao_pronta() {
  return rodar_sessao({"pronto"}).codigo == 0;
}

// The tray items of one process, as the session script reads them over D-Bus.
inline nlohmann::json itens_da_bandeja(pid_t pid, bool girar = false) {
  auto s = rodar_sessao({"itens", "--pid", std::to_string(pid)}, girar);
  auto j = nlohmann::json::parse(s.saida, nullptr, false);
  return j.is_array() ? j : nlohmann::json::array();
}

// How many status item signals (item and menu) the process has sent, as the session's watcher
// counted them; -1 when the watcher did not answer.
inline long sinais_da_bandeja(pid_t pid) {
  auto s = rodar_sessao({"sinais", "--pid", std::to_string(pid)});
  return s.codigo == 0 ? std::stol("0" + s.saida) : -1;
}

// How many times the process registered a status item with the session's watcher; -1 when the
// watcher did not answer.
inline long registros_da_bandeja(pid_t pid) {
  auto s = rodar_sessao({"registros", "--pid", std::to_string(pid)});
  return s.codigo == 0 ? std::stol("0" + s.saida) : -1;
}

// The texts of a menu node's children, in order.
inline std::vector<std::string> textos_do_menu(const nlohmann::json& no) {
  std::vector<std::string> r;
  if (no.is_object() && no.contains("itens")) {
    for (auto& f : no["itens"]) r.push_back(f.value("texto", ""));
  }
  return r;
}

// The menu node reached from `no` through its items' texts; null when there is none.
inline nlohmann::json item_do_menu(const nlohmann::json& no,
                                   std::initializer_list<std::string> caminho) {
  nlohmann::json atual = no;
  for (const auto& texto : caminho) {
    nlohmann::json proximo;
    if (atual.is_object() && atual.contains("itens")) {
      for (const auto& f : atual["itens"]) {
        if (f.value("texto", "") == texto) proximo = f;
      }
    }
    if (proximo.is_null()) return proximo;
    atual = std::move(proximo);
  }
  return atual;
}

}  // namespace vantora::teste
