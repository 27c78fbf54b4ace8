// The Linux platform itself: the GTK main loop, the main thread, threads, clocks, run events.
#include <glib-unix.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "comum/invariante.hpp"
#include "comum/laco_principal.hpp"
#include "comum/processo.hpp"
#include "plataforma/canal/agendar_glib.hpp"
#include "plataforma/gtk/gtk_interna.hpp"
#include "plataforma/gtk/linhas_repetidas.hpp"
#include "plataforma/gtk/plataforma_gtk.hpp"
#include "plataforma/icone_janelas_gtk.hpp"
#include "plataforma/pasta_log.hpp"

namespace vantora::plataforma {

namespace {

using Trabalho = std::function<void()>;

gboolean rodar_postado(gpointer dados) {
  (*static_cast<Trabalho*>(dados))();
  return G_SOURCE_REMOVE;
}

void apagar_postado(gpointer dados) {
  std::unique_ptr<Trabalho> dono(static_cast<Trabalho*>(dados));
}

std::string caminho_executavel() {
  return executavel_atual().string();
}

// A signal that asks us to end (terminal, session logout, kill) goes through the run events,
// so that the collector child is stopped as on "sair".
struct SinalDeSaida {
  PlataformaGtk* plataforma;
  int sinal;
};

gboolean ao_sinal(gpointer dados) {
  auto* sinal_de_saida = static_cast<SinalDeSaida*>(dados);
  sinal_de_saida->plataforma->terminar(128 + sinal_de_saida->sinal, false);
  return G_SOURCE_CONTINUE;
}

void apagar_sinal_de_saida(gpointer dados) {
  std::unique_ptr<SinalDeSaida> dono(static_cast<SinalDeSaida*>(dados));
}

}  // namespace

// A watched folder. GIO notices a folder that went missing coming back only by looking again
// every few seconds, which leaves whatever was read from the new folder meanwhile stale. The
// folder that holds it is watched too: when an entry of that name comes or goes there, the
// folder is watched afresh at once, and the change is reported after that, so nothing written
// into the new folder can be missed.
struct VigiaPasta {
  std::string nome;
  Trabalho mudou;
  GFileMonitor* da_pasta = nullptr;
  GFileMonitor* do_pai = nullptr;
  std::string caminho;

  ~VigiaPasta() {
    soltar(da_pasta);
    soltar(do_pai);
  }

  void soltar(GFileMonitor*& m) {
    if (!m) return;
    g_signal_handlers_disconnect_by_data(m, this);
    g_object_unref(m);
    m = nullptr;
  }

  bool vigiar_a_pasta() {
    soltar(da_pasta);
    GFile* arquivo = g_file_new_for_path(caminho.c_str());
    da_pasta = g_file_monitor_directory(arquivo, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(arquivo);
    if (!da_pasta) return false;
    g_signal_connect(da_pasta, "changed", G_CALLBACK(ao_mudar_a_pasta), this);
    return true;
  }

  void vigiar_o_pai() {
    auto pai = std::filesystem::path(caminho).parent_path();
    if (pai.empty() || nome.empty()) return;
    GFile* arquivo = g_file_new_for_path(pai.c_str());
    do_pai = g_file_monitor_directory(arquivo, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(arquivo);
    if (do_pai) g_signal_connect(do_pai, "changed", G_CALLBACK(ao_mudar_o_pai), this);
  }

  static void ao_mudar_a_pasta(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer dados) {
    static_cast<VigiaPasta*>(dados)->mudou();
  }

  static void ao_mudar_o_pai(GFileMonitor*, GFile* arquivo, GFile* outro, GFileMonitorEvent,
                             gpointer dados) {
    auto* v = static_cast<VigiaPasta*>(dados);
    if (!v->e_ela(arquivo) && !v->e_ela(outro)) return;
    v->vigiar_a_pasta();
    v->mudou();
  }

  bool e_ela(GFile* arquivo) const {
    if (!arquivo) return false;
    char* base = g_file_get_basename(arquivo);
    bool igual = base && nome == base;
    g_free(base);
    return igual;
  }
};

void ApagaParte::operator()(VigiaPasta* p) const {
  std::default_delete<VigiaPasta>()(p);
}

std::unique_ptr<Plataforma> criar_plataforma_gtk(int argc, char** argv, OpcoesGtk opcoes) {
  return std::make_unique<PlataformaGtk>(argc, argv, std::move(opcoes));
}

namespace {

PlataformaGtk& gtk(Plataforma& p) {
  auto* g = dynamic_cast<PlataformaGtk*>(&p);
  if (!g) invariante_quebrada("a sonda do GTK recebeu outra plataforma");
  return *g;
}

}  // namespace

Manipuladores& SondaGtk::manipuladores(Plataforma& p) {
  return gtk(p).manipuladores();
}
void SondaGtk::definir_programa_janelas(Plataforma& p, std::string caminho) {
  gtk(p).definir_programa_janelas(std::move(caminho));
}
void SondaGtk::janelas_sem_pidfd(Plataforma& p) {
  gtk(p).janelas_sem_pidfd();
}
void SondaGtk::encerrar_sonos(Plataforma& p) {
  gtk(p).sonos_encerrados_ = true;
}
ContasBandeja SondaGtk::contas_da_bandeja(Plataforma& p) {
  return gtk(p).contas_da_bandeja();
}
void SondaGtk::consultar_processo_janelas(
    Plataforma& p, nlohmann::ordered_json consulta,
    std::function<void(const nlohmann::ordered_json&)> ao_responder) {
  gtk(p).consultar_processo_janelas(std::move(consulta), std::move(ao_responder));
}
int SondaGtk::processo_janelas(Plataforma& p) {
  return gtk(p).processo_janelas();
}
Falha SondaGtk::ocupar_abridor(Plataforma& p, std::shared_future<void> ate) {
  return gtk(p).abridor_.por([ate = std::move(ate)] { ate.wait(); });
}
bool SondaGtk::abridor_ocioso(Plataforma& p) {
  const auto& a = gtk(p).abridor_;
  return a.threads() == 0 && a.esperando() == 0;
}

PlataformaGtk::PlataformaGtk(int argc, char** argv, OpcoesGtk opcoes)
    : principal_(std::this_thread::get_id()),
      executavel_(caminho_executavel()),
      opcoes_(std::move(opcoes)),
      janelas_(nova_parte_janelas(*this)),
      avisos_(nova_parte_avisos()) {
  for (int i = 1; i < argc; ++i) argumentos_.emplace_back(argv[i]);
  // Before any library writes to the error output.
  conter_linhas_repetidas();
  // The main thread owns the main loop's context from the start, so work posted from another
  // thread always waits for the main thread, even before the loop runs (during `preparar`).
  g_main_context_acquire(nullptr);
}

PlataformaGtk::~PlataformaGtk() {
  g_main_context_release(nullptr);
}

Falha PlataformaGtk::construir(const ConfigPlataforma& config) {
  config_ = config;
  // Before the display: a second launch hands over even where it could not open a window.
  if (config_.instancia_unica) tomar_instancia();
  // The log's folder, made for this user alone before the log writes there; the log itself
  // ignores its I/O errors.
  if (const auto& home = opcoes_.home; !home.empty()) {
    const auto pasta = pasta_log(home);
    std::error_code ec;
    std::filesystem::create_directories(pasta.parent_path(), ec);
    ::mkdir(pasta.c_str(), 0700);
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::string("não consegui abrir a tela (DISPLAY ou WAYLAND_DISPLAY)");
  }
  definir_icone_das_janelas(config_.icone_janela);
  return std::nullopt;
}

int PlataformaGtk::rodar(Manipuladores m) {
  manipuladores_ = std::move(m);
  for (int sinal : {SIGINT, SIGTERM, SIGHUP}) {
    auto sinal_de_saida = std::make_unique<SinalDeSaida>(SinalDeSaida{this, sinal});
    g_unix_signal_add_full(G_PRIORITY_DEFAULT, sinal, ao_sinal, sinal_de_saida.release(),
                           apagar_sinal_de_saida);
  }
  // The setup runs on the main thread before the loop turns, so nothing posted to the main
  // thread (a second launch handed over early, a refresh from a thread it starts) can run
  // before it.
  if (manipuladores_.preparar) {
    if (auto e = manipuladores_.preparar()) {
      std::fprintf(stderr, "vantora: %s\n", e->c_str());
      limpar_ao_terminar();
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
  // Always queued, also on the main thread: posting never runs the work inline.
  auto dono = std::make_unique<Trabalho>(std::move(f));
  g_idle_add_full(G_PRIORITY_DEFAULT, rodar_postado, dono.release(), apagar_postado);
}

void PlataformaGtk::no_principal_e_esperar(std::function<void()> f) {
  if (na_principal()) {
    f();
    return;
  }
  // Another thread's loop would wait for this one.
  guardar_espera("no_principal_e_esperar");
  std::mutex trava;
  std::condition_variable cv;
  bool feito = false;
  no_principal([&] {
    f();
    std::lock_guard t(trava);
    feito = true;
    cv.notify_one();
  });
  std::unique_lock t(trava);
  cv.wait(t, [&] { return feito; });
}

std::function<void()> PlataformaGtk::no_principal_depois(Duracao d, std::function<void()> f) {
  // GTK runs its main loop on the default main context, where these timers go.
  return agendar_glib()(d, std::move(f));
}

Falha PlataformaGtk::iniciar_thread(std::function<void()> f) {
  return thread_solta(std::move(f));
}

Instante PlataformaGtk::agora() {
  return std::chrono::steady_clock::now();
}

InstanteComSono PlataformaGtk::agora_com_sono() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return InstanteComSono{std::chrono::duration_cast<Duracao>(std::chrono::seconds(ts.tv_sec) +
                                                             std::chrono::nanoseconds(ts.tv_nsec))};
}

bool PlataformaGtk::dormir(Duracao d) {
  std::this_thread::sleep_for(d);
  return !sonos_encerrados_;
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

bool PlataformaGtk::vigiar_pasta(const std::string& pasta, std::function<void()> mudou) {
  bool ok = false;
  no_principal_e_esperar([&] {
    // The monitors report in the main context, where they are made.
    std::unique_ptr<VigiaPasta, ApagaParte> v(std::make_unique<VigiaPasta>().release());
    v->caminho = pasta;
    v->nome = std::filesystem::path(pasta).filename().string();
    v->mudou = std::move(mudou);
    if (!v->vigiar_a_pasta()) return;
    v->vigiar_o_pai();
    vigias_.push_back(std::move(v));
    ok = true;
  });
  return ok;
}

std::vector<PastaProtegida> PlataformaGtk::pastas_protegidas() {
  return {};
}

void PlataformaGtk::ao_terminar(std::function<void()> f) {
  ao_terminar_.push_back(std::move(f));
}

void PlataformaGtk::limpar_ao_terminar() {
  auto trabalhos = std::move(ao_terminar_);
  ao_terminar_.clear();
  for (auto& f : trabalhos) f();
}

void PlataformaGtk::terminar(std::optional<int> codigo, bool reiniciar_depois) {
  no_principal([this, codigo, reiniciar_depois] {
    if (manipuladores_.evento && manipuladores_.evento({EventoExecucao::Tipo::pode_sair, codigo})) {
      return;
    }
    if (manipuladores_.evento) manipuladores_.evento({EventoExecucao::Tipo::encerrando, codigo});
    if (reiniciar_depois) reiniciar();
    limpar_ao_terminar();
    std::fflush(nullptr);
    std::_Exit(codigo.value_or(0));
  });
}

void PlataformaGtk::sair(int codigo) {
  terminar(codigo, false);
}

void PlataformaGtk::reiniciar() {
  // The loop turns no more: what waits from here on waits for the new image.
  deixar_laco_principal();
  limpar_ao_terminar();
  // A child that ended after the exec would stay a zombie of the new image for its whole life.
  colher_filhos(std::chrono::seconds(1));
  std::fflush(nullptr);
  // Every descriptor of ours is close-on-exec: the instance lock and socket go with the old
  // image, and the new one takes them again.
  std::vector<char*> argv{executavel_.data(), nullptr};
  ::execv(executavel_.c_str(), argv.data());
  std::fprintf(stderr, "vantora: não consegui reiniciar: %s\n", std::strerror(errno));
  std::fflush(nullptr);
  std::_Exit(1);
}

void PlataformaGtk::sair_e_reiniciar() {
  terminar(0, true);
}

}  // namespace vantora::plataforma
