/*
 * Handles the "info" command with one success reply built from the stored state, the central
 * address, the version and the platform, with temToken, comando and configurado fixed. Any other
 * name returns false and sends nothing.
 */
#include "main/comandos.hpp"

#include "main/ajustes.hpp"
#include "main/app.hpp"
#include "main/configuracao.hpp"

namespace vantora {

bool tratar_comando(App& app, const std::string& nome, const nlohmann::json&, const std::string&,
                    plataforma::Responder responder) {
  if (nome == "info") {
    nlohmann::ordered_json r;
    r["estado"] = estado_json(ler_estado(app));
    r["central"] = endereco_central();
    r["temToken"] = false;
    r["comando"] = nullptr;
    r["configurado"] = false;
    r["versao"] = VERSAO.texto();
    r["plataforma"] = PLATAFORMA;
    // escrever_json followed by parse turns the ordered object into the plain json that
    // Resposta::sucesso takes.
    responder(plataforma::Resposta::sucesso(nlohmann::json::parse(escrever_json(r))));
    return true;
  }
  return false;
}

}  // namespace vantora
