/*
 * Throttles repeated GLib log lines: GLib's log calls go to `escrever`, which sends most warnings,
 * messages, info and debug lines through a shared `LinhasRepetidas` and hands what may go out to
 * GLib's default writer. `passar` tracks each source-and-text pair under a mutex and tells whether
 * a copy goes out, with how many were left out before it. The first copy left out returns a
 * deadline, and `escrever` puts a one-shot main-loop timer on it. When it fires, `dizer_vencidas`
 * asks `vencidas` for counts no later copy carried and writes them.
 */
#include "plataforma/gtk/linhas_repetidas.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace vantora::plataforma {

LinhasRepetidas::Saida LinhasRepetidas::passar(const std::string& origem, const std::string& texto,
                                               Relogio::time_point agora) {
  std::lock_guard t(trava_);
  // The newline separates source from text, so the same text at another level or domain is tracked
  // on its own.
  std::string chave = origem + '\n' + texto;
  auto it = marcas_.find(chave);
  if (it == marcas_.end() && marcas_.size() >= MAXIMO_LINHAS) {
    // Lines that went quiet make room; with none, this source's lines count as one.
    std::erase_if(marcas_, [&](const auto& par) {
      // Only entries with nothing pending go, so no left-out count is lost to make room.
      return par.second.omitidas == 0 && agora - par.second.escrita >= INTERVALO;
    });
    if (marcas_.size() >= MAXIMO_LINHAS) {
      // With the map still full, every new line of this source shares one entry keyed by the
      // source alone; if that entry is missing it is added even past the limit.
      chave = origem;
      it = marcas_.find(chave);
    }
  }
  if (it == marcas_.end()) {
    marcas_.emplace(chave, Marca{origem, texto, agora, 0});
    return {true, 0};
  }
  Marca& m = it->second;
  // The newest text is kept, so a shared source entry reports its latest line.
  m.texto = texto;
  // Example: written at 0s, copies at 10s and 20s are left out; a copy at 70s goes out carrying 2
  // and starts a new minute.
  if (agora - m.escrita >= INTERVALO) {
    Saida s{true, m.omitidas};
    m.omitidas = 0;
    m.escrita = agora;
    return s;
  }
  ++m.omitidas;
  // Only the first left-out copy returns a deadline, so each burst schedules one timer.
  return {false, 0, m.omitidas == 1 ? std::optional(m.escrita + INTERVALO) : std::nullopt};
}

std::vector<LinhasRepetidas::Vencida> LinhasRepetidas::vencidas(Relogio::time_point agora) {
  std::lock_guard t(trava_);
  std::vector<Vencida> r;
  for (auto& [chave, m] : marcas_) {
    // Entries whose count a later copy already carried have zero here and are skipped.
    if (m.omitidas == 0 || agora - m.escrita < INTERVALO) continue;
    r.push_back({m.origem, m.texto, m.omitidas});
    m.omitidas = 0;
    // Restarting the minute here means copies right after this report are left out again.
    m.escrita = agora;
  }
  return r;
}

namespace {

LinhasRepetidas& linhas() {
  static LinhasRepetidas l;
  return l;
}

std::string_view valor(const GLogField& c) {
  if (!c.value) return {};
  const auto* texto = static_cast<const char*>(c.value);
  // A negative length marks a NUL-terminated value.
  return c.length < 0 ? std::string_view(texto) : std::string_view(texto, c.length);
}

// The source of a line: its level and its library's log domain, which GLib's writer needs back.
std::string origem_de(GLogLevelFlags nivel, std::string_view dominio) {
  // `dizer_vencidas` splits this at its first space; an empty domain leaves nothing after the
  // space.
  return std::to_string(static_cast<int>(nivel)) + ' ' + std::string(dominio);
}

std::string com_contagem(std::string_view texto, std::uint64_t omitidas) {
  return std::string(texto) + " [e mais " + std::to_string(omitidas) +
         " vezes desde a última, omitidas]";
}

// Hands GLib's own writer the line with `texto` as its message.
GLogWriterOutput escrever_texto(GLogLevelFlags nivel, const GLogField* campos, gsize n,
                                const std::string& texto) {
  // The caller's fields stay untouched; `texto` must outlive the default writer's call.
  std::vector<GLogField> copia(campos, campos + n);
  for (auto& c : copia) {
    if (std::strcmp(c.key, "MESSAGE") == 0) {
      c.value = texto.c_str();
      c.length = -1;
    }
  }
  return g_log_writer_default(nivel, copia.data(), copia.size(), nullptr);
}

// The syslog priority GLib gives a level.
const char* prioridade(GLogLevelFlags nivel) {
  if (nivel & G_LOG_LEVEL_WARNING) return "4";
  if (nivel & G_LOG_LEVEL_MESSAGE) return "5";
  if (nivel & G_LOG_LEVEL_INFO) return "6";
  return "7";
}

gboolean dizer_vencidas(gpointer) {
  for (const auto& v : linhas().vencidas(LinhasRepetidas::Relogio::now())) {
    const auto espaco = v.origem.find(' ');
    int n = G_LOG_LEVEL_WARNING;
    // If no number parses, the level stays a warning.
    std::from_chars(v.origem.data(), v.origem.data() + espaco, n);
    const auto nivel = static_cast<GLogLevelFlags>(n);
    const std::string dominio = v.origem.substr(espaco + 1);
    const std::string texto = com_contagem(v.texto, v.omitidas);
    const GLogField campos[] = {{"GLIB_DOMAIN", dominio.c_str(), -1},
                                {"MESSAGE", texto.c_str(), -1},
                                {"PRIORITY", prioridade(nivel), -1}};
    g_log_writer_default(nivel, campos, G_N_ELEMENTS(campos), nullptr);
  }
  // One-shot: each deadline adds its own timer, and one firing flushes every entry that is due.
  return G_SOURCE_REMOVE;
}

GLogWriterOutput escrever(GLogLevelFlags nivel, const GLogField* campos, gsize n, gpointer) {
  constexpr int LIMITADOS =
      G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG;
  std::string_view dominio, texto;
  for (gsize i = 0; i < n; ++i) {
    if (std::strcmp(campos[i].key, "GLIB_DOMAIN") == 0) dominio = valor(campos[i]);
    if (std::strcmp(campos[i].key, "MESSAGE") == 0) texto = valor(campos[i]);
  }
  // Flag bits are cleared so the source key and the checks see only the level.
  const auto base = static_cast<GLogLevelFlags>(nivel & G_LOG_LEVEL_MASK);
  const std::string nome_dominio(dominio);
  // Criticals, errors, fatal lines and lines GLib would not print bypass the table, so hidden
  // debug output never takes an entry.
  if (!(base & LIMITADOS) || (nivel & G_LOG_FLAG_FATAL) ||
      g_log_writer_default_would_drop(base, dominio.empty() ? nullptr : nome_dominio.c_str())) {
    return g_log_writer_default(nivel, campos, n, nullptr);
  }
  auto s = linhas().passar(origem_de(base, dominio), std::string(texto),
                           LinhasRepetidas::Relogio::now());
  if (s.avisar_em) {
    // The count is said when the minute is over, even if no copy comes after it; the timer
    // goes to the main loop's context, whichever thread wrote the line.
    auto falta = std::chrono::ceil<std::chrono::milliseconds>(*s.avisar_em -
                                                              LinhasRepetidas::Relogio::now());
    // A deadline already past gives a zero delay.
    g_timeout_add_full(G_PRIORITY_LOW, static_cast<guint>(std::max<std::int64_t>(falta.count(), 0)),
                       dizer_vencidas, nullptr, nullptr);
  }
  if (!s.escrever) return G_LOG_WRITER_HANDLED;
  if (s.omitidas == 0) return g_log_writer_default(nivel, campos, n, nullptr);
  // The count is appended to this copy's own message.
  return escrever_texto(nivel, campos, n, com_contagem(texto, s.omitidas));
}

}  // namespace

void conter_linhas_repetidas() {
  static std::once_flag feito;
  // `call_once` installs the writer a single time, however often this is called.
  std::call_once(feito, [] { g_log_set_writer_func(escrever, nullptr, nullptr); });
}

}  // namespace vantora::plataforma
