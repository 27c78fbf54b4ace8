/*
 * Turns counts, name lists, dollar amounts, collector modes and the plan's usage JSON into the
 * short Portuguese texts the tray and menu show. Most functions only format their arguments.
 * agora_ms, texto_janela_uso and hora_local also read the wall clock or the time-zone offset from
 * the App's platform. texto_uso combines two calls of texto_janela_uso. That function uses the
 * private porcentagem for the number and hora_local when the reset is less than 20 hours away.
 */
#include "nucleo/textos.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "nucleo/app.hpp"

namespace vantora {

namespace {

// A percentage as a whole number: integers as they are, fractions rounded half away from zero.
std::optional<std::string> porcentagem(const nlohmann::json& pct) {
  // Unsigned is tested first because nlohmann also reports an unsigned number as an integer, and
  // reading it as int64 would wrap values above INT64_MAX.
  if (pct.is_number_unsigned()) return std::to_string(pct.get<std::uint64_t>());
  if (pct.is_number_integer()) return std::to_string(pct.get<std::int64_t>());
  if (!pct.is_number_float()) return std::nullopt;
  // std::round goes half away from zero: 49.5 gives 50 and -0.5 gives -1, while -0.4 gives -0.0,
  // which the next line turns into 0.
  double r = std::round(pct.get<double>());
  if (r == 0) r = 0;  // no "-0"
  // The first snprintf only measures. The buffer gets one extra byte for the terminator, which
  // pop_back drops afterwards.
  int n = std::snprintf(nullptr, 0, "%.0f", r);
  std::string t(static_cast<std::size_t>(std::max(n, 0)) + 1, '\0');
  std::snprintf(t.data(), t.size(), "%.0f", r);
  t.pop_back();
  return t;
}

}  // namespace

// Keeps at most n characters. A longer text is cut before its n-th character and gets the
// ellipsis, so the result is n characters long: "abcdef" with n 4 cuts at byte 3 and gives "abc…".
std::string encurtar(std::string_view texto, std::size_t n) {
  // Characters are counted as UTF-8 sequences: every byte that is not a continuation byte.
  std::size_t chars = 0, corte = texto.size();
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) == 0x80) continue;
    // Records, once, the byte where the n-th character starts, which is where the cut falls.
    if (chars == n - 1 && corte == texto.size()) corte = i;
    ++chars;
  }
  if (chars <= n) return std::string(texto);
  // With n 0 even the ellipsis would pass the limit, so a non-empty text becomes empty.
  if (n == 0) return {};
  return std::string(texto.substr(0, corte)) + "…";
}

// Only exactly 1 takes the singular, so 0 reads as "0" with the plural.
std::string contar(std::uint64_t n, std::string_view singular, std::string_view plural) {
  std::string t = std::to_string(n) + " ";
  t += n == 1 ? singular : plural;
  return t;
}

// Puts commas between all names but the last two and "e" before the last: {"A","B","C"} gives "A,
// B e C", and a single name comes back alone.
std::string juntar_nomes(const std::vector<std::string>& nomes) {
  if (nomes.empty()) return {};
  std::string t;
  for (std::size_t i = 0; i + 1 < nomes.size(); ++i) {
    if (i > 0) t += ", ";
    t += nomes[i];
  }
  if (nomes.size() > 1) t += " e ";
  t += nomes.back();
  return t;
}

// Two decimals with a comma as the decimal mark: 3.5 gives "US$ 3,50". "%.2f" adds no thousands
// separator, so the only dot replaced is the decimal point.
std::string formatar_dolares(double x) {
  int n = std::snprintf(nullptr, 0, "%.2f", x);
  std::string numero(static_cast<std::size_t>(std::max(n, 0)) + 1, '\0');
  std::snprintf(numero.data(), numero.size(), "%.2f", x);
  numero.pop_back();
  std::string t = "US$ " + numero;
  std::replace(t.begin(), t.end(), '.', ',');
  return t;
}

// Any mode other than "off" and "on", empty or unknown included, reads as automatic.
std::string nome_do_modo(std::string_view modo) {
  if (modo == "off") return "Só no computador";
  if (modo == "on") return "Sempre pelo Vantora";
  return "Automático";
}

std::string nada_pedindo() {
  return "Nada pedindo você";
}

// A wall clock before 1970 is clamped to 0, so the unsigned differences in texto_janela_uso cannot
// wrap.
std::uint64_t agora_ms(App& app) {
  auto ms = app.plataforma.agora_parede_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Reads uso[chave].pct, and the optional resetsAt in milliseconds since the epoch, into text such
// as "5 h: 42% (zera às 14:30)". A missing or non-numeric pct yields none, while a missing,
// non-integer or negative resetsAt only drops the suffix.
std::optional<std::string> texto_janela_uso(App& app, const nlohmann::json& uso, const char* chave,
                                            const char* nome) {
  if (!uso.is_object()) return std::nullopt;
  auto janela = uso.find(chave);
  if (janela == uso.end() || !janela->is_object()) return std::nullopt;
  auto pct = janela->find("pct");
  if (pct == janela->end()) return std::nullopt;
  auto numero = porcentagem(*pct);
  if (!numero) return std::nullopt;

  std::string sufixo;
  auto zera = janela->find("resetsAt");
  if (zera != janela->end() && zera->is_number_integer() &&
      (zera->is_number_unsigned() || zera->get<std::int64_t>() >= 0)) {
    auto r = zera->get<std::uint64_t>();
    auto agora = agora_ms(app);
    // A reset already past counts as now, with d equal to 0.
    std::uint64_t d = r > agora ? r - agora : 0;
    std::string quando;
    // Under 20 h the reset shows as a clock time, under 36 h as "amanhã", and beyond that as a
    // count of days.
    if (d < 72'000'000) {
      // Far future instants cannot be local times of day anyway; clamp into the signed range.
      auto t = static_cast<std::int64_t>(std::min<std::uint64_t>(r, INT64_MAX));
      quando = "às " + hora_local(app, t);
    } else if (d < 129'600'000) {
      quando = "amanhã";
    } else {
      // Days are rounded to the nearest whole day: 311,040,000 ms gives (311040 + 43200) / 86400 =
      // 4.
      quando = "em " + std::to_string((d / 1000 + 43'200) / 86'400) + " dias";
    }
    sufixo = " (zera " + quando + ")";
  }
  return std::string(nome) + ": " + *numero + "%" + sufixo;
}

// Either window may be absent, and the separator appears only when both are present.
std::optional<std::string> texto_uso(App& app, const nlohmann::json& uso) {
  auto cinco = texto_janela_uso(app, uso, "fiveHour", "5 h");
  auto semana = texto_janela_uso(app, uso, "week", "semana");
  if (!cinco && !semana) return std::nullopt;
  std::string t = "Plano · ";
  if (cinco) t += *cinco;
  if (cinco && semana) t += " · ";
  if (semana) t += *semana;
  return t;
}

// Shifts by the zone offset, then takes the seconds within the day. The remainder is negative
// before the epoch, hence the correction: 1 h after the epoch at offset -3 h gives -7200, plus
// 86400 is 79200, which is "22:00".
std::string hora_local(App& app, std::int64_t t_ms) {
  std::int64_t s = t_ms / 1000 + app.plataforma.fuso_segundos();
  std::int64_t r = s % 86'400;
  if (r < 0) r += 86'400;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(r / 3600),
                static_cast<int>(r % 3600 / 60));
  return buf;
}

}  // namespace vantora
