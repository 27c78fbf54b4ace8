#pragma once
// The libraries' warnings on the error output, kept to a readable pace. A library may write the
// same warning at every change while a desktop service does not answer (once a frame, for as long
// as the service is stopped); each one is the same news. So the first goes out, the same line
// again at most once a minute, and what was left out is counted there.
//
// Criticals and errors always go out: they report a broken assumption in the code that wrote
// them (ours among it), which every occurrence is worth seeing; so does anything made fatal.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantora::plataforma {

// Which copies of each line go out. Any thread.
class LinhasRepetidas {
 public:
  using Relogio = std::chrono::steady_clock;
  // A line goes out again at most this often.
  static constexpr Relogio::duration INTERVALO = std::chrono::minutes(1);
  // Lines told apart one by one; past these, those of one source and level count as one line.
  static constexpr std::size_t MAXIMO_LINHAS = 64;

  struct Saida {
    bool escrever = false;
    std::uint64_t omitidas = 0;  // copies left out before this one
    // The first copy left out since the last one written: the caller arranges for `vencidas`
    // to be asked when `INTERVALO` from `desde` is over.
    std::optional<Relogio::time_point> avisar_em{};
  };
  // A copy of the line `texto` from `origem` (the library's log domain and level).
  Saida passar(const std::string& origem, const std::string& texto, Relogio::time_point agora);

  struct Vencida {
    std::string origem, texto;
    std::uint64_t omitidas = 0;
  };
  // The lines that have copies left out and whose minute is over: each is then said once with
  // the count (the line stopped repeating, or no copy came after the minute to carry it), which
  // starts its next minute.
  std::vector<Vencida> vencidas(Relogio::time_point agora);

 private:
  struct Marca {
    std::string origem, texto;
    Relogio::time_point escrita;  // when a line for it last went out
    std::uint64_t omitidas = 0;
  };
  std::mutex trava_;
  std::map<std::string, Marca> marcas_;
};

// Installs, once per process, the writer of GLib's log that applies `LinhasRepetidas` to the
// warnings, messages and notes of every library, and hands what goes out to GLib's own writer.
void conter_linhas_repetidas();

}  // namespace vantora::plataforma
