// The Linux backend's frame: the GTK main loop, the main thread, threads, clocks, run events.
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>

#include "plataforma/gtk/gtk_interna.hpp"
#include "plataforma/gtk/plataforma_gtk.hpp"

namespace vantora::plataforma {

namespace {

// Runs a posted function once on the main loop.
gboolean rodar_postado(gpointer dados) {
  std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(dados));
  (*f)();
  return G_SOURCE_REMOVE;
}

std::string caminho_executavel() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace

std::unique_ptr<Plataforma> criar_plataforma_gtk(int argc, char** argv) {
  return std::make_unique<PlataformaGtk>(argc, argv);
}

PlataformaGtk::PlataformaGtk(int argc, char** argv)
    : principal_(std::this_thread::get_id()),
      executavel_(caminho_executavel()),
      janelas_(nova_parte_janelas(*this)) {
  for (int i = 1; i < argc; ++i) argumentos_.emplace_back(argv[i]);
  // The main thread owns the main loop's context from the start, so work posted from another
  // thread always waits for the main thread, even before the loop runs (during `preparar`).
  g_main_context_acquire(nullptr);
}

PlataformaGtk::~PlataformaGtk() {
  g_main_context_release(nullptr);
}

void PlataformaGtk::registrar_plugin(Plugin) {}

Falha PlataformaGtk::construir() {
  if (!gtk_init_check(nullptr, nullptr)) return std::string("não há uma tela para abrir (DISPLAY)");
  return std::nullopt;
}

int PlataformaGtk::rodar(Manipuladores m) {
  manipuladores_ = std::move(m);
  if (manipuladores_.preparar) {
    if (auto e = manipuladores_.preparar()) {
      std::fprintf(stderr, "vantora: %s\n", e->c_str());
      return 1;
    }
  }
  gtk_main();
  return 0;
}

bool PlataformaGtk::na_principal() const {
  return std::this_thread::get_id() == principal_;
}

void PlataformaGtk::no_principal(std::function<void()> f) {
  auto dono = std::make_unique<std::function<void()>>(std::move(f));
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, rodar_postado, dono.release(), nullptr);
}

void PlataformaGtk::no_principal_e_esperar(std::function<void()> f) {
  if (na_principal()) {
    f();
    return;
  }
  std::promise<void> feito;
  auto fut = feito.get_future();
  no_principal([&] {
    f();
    feito.set_value();
  });
  fut.wait();
}

void PlataformaGtk::em_tarefa(std::function<void()> f) {
  std::thread(std::move(f)).detach();
}

void PlataformaGtk::iniciar_thread(std::function<void()> f) {
  std::thread(std::move(f)).detach();
}

Instante PlataformaGtk::agora() {
  return std::chrono::steady_clock::now();
}

bool PlataformaGtk::dormir(Duracao d) {
  std::this_thread::sleep_for(d);
  return true;
}

std::int64_t PlataformaGtk::agora_parede_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::int32_t PlataformaGtk::fuso_segundos() {
  time_t agora = time(nullptr);
  tm local{};
  localtime_r(&agora, &local);
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

Falha PlataformaGtk::aleatorio(std::span<unsigned char> destino) {
  std::size_t feito = 0;
  while (feito < destino.size()) {
    ssize_t n = ::getrandom(destino.data() + feito, destino.size() - feito, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::string("o gerador de números aleatórios falhou");
    feito += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

void PlataformaGtk::terminar(std::optional<int> codigo, bool reiniciar_depois) {
  auto fim = [this, codigo, reiniciar_depois] {
    if (manipuladores_.evento &&
        manipuladores_.evento({EventoExecucao::Tipo::pedido_de_saida, codigo})) {
      return;
    }
    if (manipuladores_.evento) manipuladores_.evento({EventoExecucao::Tipo::saida, codigo});
    std::fflush(nullptr);
    if (reiniciar_depois) reiniciar();
    std::_Exit(codigo.value_or(0));
  };
  no_principal(fim);
}

void PlataformaGtk::sair(int codigo) {
  terminar(codigo, false);
}

void PlataformaGtk::reiniciar() {
  std::fflush(nullptr);
  std::vector<char*> argv;
  argv.push_back(executavel_.data());
  argv.push_back(nullptr);
  ::execv(executavel_.c_str(), argv.data());
  std::_Exit(1);
}

void PlataformaGtk::sair_e_reiniciar() {
  terminar(0, true);
}

}  // namespace vantora::plataforma
