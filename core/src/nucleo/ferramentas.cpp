#include "nucleo/ferramentas.hpp"

#include <algorithm>
#include <mutex>

#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/coletor.hpp"
#include "nucleo/log.hpp"

namespace vantora {

namespace {

constexpr const char* ESCOLHA = "Escolha o que instalar.";

template <std::size_t N>
bool aceito(const std::array<std::string_view, N>& ids, const std::string& id) {
  // Exact bytes: "Git" is not "git".
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string juntar(const std::vector<std::string>& itens, std::string_view separador) {
  std::string r;
  for (std::size_t i = 0; i < itens.size(); ++i) {
    if (i > 0) r += separador;
    r += itens[i];
  }
  return r;
}

}  // namespace

Resultado<std::string> instalar_hooks(App& app, const std::vector<std::string>& quais) {
  using R = Resultado<std::string>;
  if (quais.empty() || !std::all_of(quais.begin(), quais.end(), [](const std::string& q) {
        return aceito(HOOKS_INSTALAVEIS, q);
      })) {
    return R::erro(ESCOLHA);
  }
  // The snapshot first: the status lock is never taken while the settings lock is held.
  auto reportada = ler_estado(app).hookPort;
  std::string porta;
  {
    std::lock_guard trava(TRAVA_AJUSTES());
    auto config = ler_config_app();
    if (!config) return R::erro("Conecte a máquina antes.");
    porta = config->hookPort;
    // The hooks must call the port the collector really listens on, which is not the stored
    // one when that was taken at its start.
    if (reportada && std::to_string(*reportada) != porta) {
      config->hookPort = std::to_string(*reportada);
      if (auto e = gravar_config_app(*config)) return R::erro(*e);
      porta = config->hookPort;
    }
  }
  auto r = rodar_coletor(app, {"hooks", "--sim", "--so", juntar(quais, ","), "--hook-port", porta});
  registrar("app: hooks gravados (" + juntar(quais, ", ") + ")");
  return r;
}

Resultado<nlohmann::json> diagnostico(App& app) {
  auto r = rodar_coletor(app, {"diagnostico", "--json"});
  if (!r) return Resultado<nlohmann::json>::erro(r.erro());
  return ler_diagnostico(r.valor());
}

Resultado<nlohmann::json> instalar_item(App& app, const std::string& id) {
  using R = Resultado<nlohmann::json>;
  if (!aceito(ITENS_INSTALAVEIS, id)) return R::erro(ESCOLHA);
  registrar("app: instalando " + id);
  auto r = rodar_coletor(app, {"diagnostico", "--instalar", "--sim", "--so", id, "--json"});
  if (!r) return R::erro(r.erro());
  return ler_diagnostico(r.valor());
}

}  // namespace vantora
