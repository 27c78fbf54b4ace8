/*
 * Runs the collector binary once as a child and turns its raw output into readable text.
 * `rodar_coletor` and `sair_pelo_coletor` both find the binary, start it with
 * `ambiente_do_coletor`, wait through `rodar_ate_o_fim`, and clean the output with `limpar_cores`.
 * Cleaning decodes lossy UTF-8, drops colour escapes, and trims Unicode white space; the trimming
 * and splitting walk the text one code point at a time through `ponto_em` and `branco`.
 * `definir_modo_aprovacao` runs the collector, records the mode in the shared status under its
 * lock, and refreshes the tray only after that lock is released.
 */
#include "nucleo/coletor.hpp"

#include <algorithm>

#include "comum/json_externo.hpp"
#include "comum/processo.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/caminho.hpp"
#include "nucleo/log.hpp"
#include "nucleo/supervisor.hpp"
#include "nucleo/textos.hpp"

namespace vantora {

namespace {

constexpr const char* SEM_COLETOR = "O coletor não veio dentro do app.";

// The code point at s[i] and its length in bytes; a byte that does not start a valid sequence
// comes back as itself with length 1 (and is never white space).
std::pair<char32_t, std::size_t> ponto_em(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The leading byte sets the length: 0xC3 >> 5 is 0x6, so it starts 2 bytes. A continuation byte
  // (0x80 to 0xBF) or 0xF8 and above gives 0.
  std::size_t n = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 0;
  // 0xFFFFFFFF is outside Unicode, so `branco` never matches it. Length 1 lets callers step past
  // the bad byte and keep it as is.
  if (n == 0 || i + n > s.size() || !utf8_valido(s.substr(i, n))) return {0xFFFFFFFF, 1};
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  // For "é" (C3 A9): (0x03 << 6) | 0x29 = 0xE9.
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  return {cp, n};
}

// The White_Space property of Unicode.
bool branco(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// HOME and PATH as every collector child gets them; PAINEL_TOKEN never reaches a one-shot run.
std::map<std::string, std::optional<std::string>> ambiente_do_coletor() {
  auto home = pasta_home();
  return {{"HOME", home.string()}, {"PATH", montar_path(home)}, {"PAINEL_TOKEN", std::nullopt}};
}

}  // namespace

std::string aparar_brancos(std::string_view texto) {
  // `inicio` starts past the end and `fim` at 0. An empty or all-white text then leaves `inicio >=
  // fim` and returns empty.
  std::size_t inicio = texto.size(), fim = 0;
  for (std::size_t i = 0; i < texto.size();) {
    auto [cp, n] = ponto_em(texto, i);
    if (!branco(cp)) {
      inicio = std::min(inicio, i);
      // `inicio` keeps the first non-white code point and `fim` the end of the last, so inner
      // white space survives.
      fim = i + n;
    }
    i += n;
  }
  if (inicio >= fim) return {};
  return std::string(texto.substr(inicio, fim - inicio));
}

std::vector<std::string> palavras(std::string_view texto) {
  std::vector<std::string> r;
  std::string atual;
  bool dentro = false;
  for (std::size_t i = 0; i < texto.size();) {
    auto [cp, n] = ponto_em(texto, i);
    if (branco(cp)) {
      // A word is pushed only when one was open, so leading white space and runs of it yield no
      // empty words.
      if (dentro) r.push_back(std::move(atual));
      atual.clear();
      dentro = false;
    } else {
      atual.append(texto.substr(i, n));
      dentro = true;
    }
    i += n;
  }
  if (dentro) r.push_back(std::move(atual));
  return r;
}

std::string limpar_cores(std::string_view bytes) {
  std::string texto = utf8_com_substituicao(bytes);
  std::string r;
  r.reserve(texto.size());
  // Text before the first ESC is copied unchanged; with no ESC, `min` clamps npos to the whole
  // text.
  std::size_t i = texto.find('\x1b');
  r.append(texto, 0, std::min(i, texto.size()));
  while (i != std::string::npos) {
    std::size_t proximo = texto.find('\x1b', i + 1);
    // The piece runs from just after this ESC up to the next ESC, or to the end.
    std::string_view pedaco = std::string_view(texto).substr(
        i + 1, proximo == std::string::npos ? std::string::npos : proximo - i - 1);
    // Only an "m" before the next ESC closes the sequence; without one the text stays.
    if (auto m = pedaco.find('m'); m != std::string_view::npos) pedaco.remove_prefix(m + 1);
    r.append(pedaco);
    i = proximo;
  }
  // For example, "\x1b[31mErro\x1b[0m\n" yields "[31m" and "[0m" removed, then the trailing line
  // feed trimmed: "Erro".
  return aparar_brancos(r);
}

namespace {

// A sub-command answers in a few lines: more than the cap is worth one log line.
void avisar_se_cortada(const SaidaFilho& s) {
  if (s.cortada) {
    registrar("app: saída do coletor com mais de " + std::to_string(LIMITE_SAIDA) +
              " bytes; o resto foi descartado");
  }
}

}  // namespace

Resultado<std::string> rodar_coletor(App& app, const std::vector<std::string>& argumentos) {
  using R = Resultado<std::string>;
  auto exe = binario_do_coletor(app);
  if (!exe) return R::erro(SEM_COLETOR);
  // Our own working folder; standard input at end of stream; both outputs read together.
  ComandoFilho c{*exe, argumentos, std::nullopt, ambiente_do_coletor()};
  auto r = rodar_ate_o_fim(c);
  if (!r) return R::erro(r.erro());
  avisar_se_cortada(r.valor());
  // Only exit code 0 counts as success. Any other code returns the cleaned standard error as the
  // error text.
  if (r->codigo == 0) return limpar_cores(r->saida);
  return R::erro(limpar_cores(r->erro));
}

Falha sair_pelo_coletor(App& app, const std::string& central, const std::string& token) {
  auto exe = binario_do_coletor(app);
  if (!exe) return SEM_COLETOR;
  ComandoFilho c{
      *exe, {"sair", "--central", central, "--token-stdin"}, std::nullopt, ambiente_do_coletor()};
  // The token exactly, no line feed; a failed write only closes standard input.
  auto r = rodar_ate_o_fim(c, token);
  if (!r) return r.erro();
  avisar_se_cortada(r.valor());
  if (r->codigo == 0) return std::nullopt;
  std::string t = limpar_cores(r->erro);
  // Every leading U+2717 mark is stripped, then the rest is trimmed again.
  static constexpr std::string_view X = "\u2717";
  std::string_view v = t;
  while (v.substr(0, X.size()) == X) v.remove_prefix(X.size());
  t = aparar_brancos(v);
  // If standard error is empty once cleaned, a generic text is returned, so a failed run never
  // yields an empty error.
  if (t.empty()) return "Não consegui falar com a central agora.";
  return t;
}

Falha definir_modo_aprovacao(App& app, const std::string& modo,
                             const std::optional<std::string>& predio) {
  // The mode is checked against `MODOS_APROVACAO` before any child starts, so an unknown mode runs
  // nothing.
  if (std::find_if(std::begin(MODOS_APROVACAO), std::end(MODOS_APROVACAO),
                   [&](const char* m) { return modo == m; }) == std::end(MODOS_APROVACAO)) {
    return "modo desconhecido";
  }
  std::vector<std::string> args{"aprovacao"};
  if (predio) {
    args.push_back("--predio");
    args.push_back(*predio);
  }
  args.push_back(modo);
  auto r = rodar_coletor(app, args);
  if (!r) return r.erro();
  if (predio) {
    std::lock_guard t(app.shared.situacao_trava);
    auto& predios = app.shared.situacao.estado.predios;
    auto it = std::find_if(predios.begin(), predios.end(),
                           [&](const PredioEstado& p) { return p.id == *predio; });
    // A prédio id that is not in the status is skipped silently. The global mode below is still
    // set.
    if (it != predios.end()) it->modo = modo;
  }
  {
    std::lock_guard t(app.shared.situacao_trava);
    app.shared.situacao.estado.modo = modo;
  }
  registrar("app: aprovação " + nome_do_modo(modo));
  // Both lock guards have ended by here, as `atualizar_bandeja` requires the status lock not to be
  // held.
  atualizar_bandeja(app);
  return std::nullopt;
}

Resultado<nlohmann::json> ler_diagnostico(const std::string& saida) {
  using R = Resultado<nlohmann::json>;
  std::size_t i = 0;
  while (i < saida.size()) {
    std::size_t fim = saida.find('\n', i);
    std::string_view linha =
        std::string_view(saida).substr(i, fim == std::string::npos ? std::string::npos : fim - i);
    // A trailing CR is dropped only when a line feed followed it, so CRLF output parses.
    if (fim != std::string::npos && !linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    // The first matching line wins; any later lines are never read.
    if (linha.substr(0, 5) == R"({"os")") {
      return ler_json_externo(linha);
    }
    // The last line, which has no line feed, ends the scan.
    if (fim == std::string::npos) break;
    i = fim + 1;
  }
  return R::erro("O coletor não respondeu o diagnóstico.");
}

}  // namespace vantora
