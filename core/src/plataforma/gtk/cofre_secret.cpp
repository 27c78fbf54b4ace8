#include "plataforma/gtk/cofre_secret.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "comum/laco_principal.hpp"
#include "plataforma/gtk/gtk_interna.hpp"

namespace vantora::plataforma {

namespace {

const SecretSchema* esquema() {
  static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct ApagaErro {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ApagaValor {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Erro = std::unique_ptr<GError, ApagaErro>;
using Valor = std::unique_ptr<SecretValue, ApagaValor>;

constexpr const char* SEM_ITEM = "no item";
constexpr const char* CONTA_VAZIA = "a conta do cofre está vazia";

std::string texto(const Erro& e) {
  return e && e->message ? e->message : "erro desconhecido do cofre de senhas";
}

Falha endereco_valido(const std::string& servico, const std::string& conta) {
  if (conta.empty() || servico.empty()) return std::string(CONTA_VAZIA);
  return std::nullopt;
}

}  // namespace

Falha CofreSecret::abrir(const std::string& servico, const std::string& conta) {
  return endereco_valido(servico, conta);
}

Falha CofreSecret::gravar(const std::string& servico, const std::string& conta,
                          const std::string& segredo) {
  if (auto e = endereco_valido(servico, conta)) return e;
  Valor valor(secret_value_new(segredo.data(), static_cast<gssize>(segredo.size()), "text/plain"));
  GError* bruto = nullptr;
  gboolean ok = secret_password_store_binary_sync(
      esquema(), SECRET_COLLECTION_DEFAULT, "Vantora", valor.get(), nullptr, &bruto, "service",
      servico.c_str(), "account", conta.c_str(), nullptr);
  Erro erro(bruto);
  if (!ok || erro) return texto(erro);
  return std::nullopt;
}

Resultado<std::string> CofreSecret::ler(const std::string& servico, const std::string& conta) {
  if (auto e = endereco_valido(servico, conta)) return Resultado<std::string>::erro(*e);
  GError* bruto = nullptr;
  Valor valor(secret_password_lookup_binary_sync(
      esquema(), nullptr, &bruto, "service", servico.c_str(), "account", conta.c_str(), nullptr));
  Erro erro(bruto);
  if (erro) return Resultado<std::string>::erro(texto(erro));
  if (!valor) return Resultado<std::string>::erro(SEM_ITEM);
  gsize tamanho = 0;
  const gchar* dados = secret_value_get(valor.get(), &tamanho);
  return std::string(dados, tamanho);
}

Falha CofreSecret::apagar(const std::string& servico, const std::string& conta) {
  if (auto e = endereco_valido(servico, conta)) return e;
  GError* bruto = nullptr;
  gboolean apagou = secret_password_clear_sync(esquema(), nullptr, &bruto, "service",
                                               servico.c_str(), "account", conta.c_str(), nullptr);
  Erro erro(bruto);
  if (erro) return texto(erro);
  if (!apagou) return std::string(SEM_ITEM);
  return std::nullopt;
}

void ApagaParte::operator()(CofreSecret* p) const {
  std::default_delete<CofreSecret>()(p);
}

Falha PlataformaGtk::cofre_abrir(const std::string& s, const std::string& c) {
  guardar_espera("cofre_abrir");
  return CofreSecret().abrir(s, c);
}
Falha PlataformaGtk::cofre_gravar(const std::string& s, const std::string& c,
                                  const std::string& v) {
  guardar_espera("cofre_gravar");
  return CofreSecret().gravar(s, c, v);
}
Resultado<std::string> PlataformaGtk::cofre_ler(const std::string& s, const std::string& c) {
  guardar_espera("cofre_ler");
  return CofreSecret().ler(s, c);
}
Falha PlataformaGtk::cofre_apagar(const std::string& s, const std::string& c) {
  guardar_espera("cofre_apagar");
  return CofreSecret().apagar(s, c);
}

}  // namespace vantora::plataforma
