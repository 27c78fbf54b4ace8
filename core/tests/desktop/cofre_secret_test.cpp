// The keychain platform against a real Secret Service (gnome-keyring-daemon on the private
// session bus that scripts/sessao_teste.sh starts).
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "ajuda.hpp"
#include "fora_do_laco.hpp"
#include "nucleo/app.hpp"
#include "nucleo/cofre.hpp"
#include "plataforma/gtk/cofre_secret.hpp"
#include "plataforma/gtk/plataforma_gtk.hpp"

namespace vantora {
namespace {

using plataforma::CofreSecret;

// The token's `0123abcd` segment is the same prédio id that the tests use as the `#0123abcd`
// account suffix and pass to `token_do_predio`.
const std::string TOKEN = "vt_0123abcd_ABCDEFGHIJKLMNOPQRST";

// Why the Secret Service cannot be reached, or none when it can.
std::optional<std::string> sem_servico_de_senhas() {
  // Checking the environment first gives a setup hint instead of a GIO error. `g_bus_get_sync`
  // would fail without this variable anyway.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    return "no D-Bus session bus: run the desktop tests through scripts/sessao_teste.sh";
  GError* erro = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &erro);
  if (!bus) {
    std::string t = erro->message;
    g_error_free(erro);
    return "session bus unreachable: " + t;
  }
  // `NameHasOwner` only asks the bus daemon whether the name is owned. Unlike a call to the
  // secrets service itself, it does not start a keyring. The call gives up after 5000 ms.
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &erro);
  // The connection is released before `r` is checked, so both the error path and the success path
  // drop it. The error text is copied before `g_error_free`.
  g_object_unref(bus);
  if (!r) {
    std::string t = erro->message;
    g_error_free(erro);
    return "session bus did not answer: " + t;
  }
  gboolean tem = FALSE;
  g_variant_get(r, "(b)", &tem);
  g_variant_unref(r);
  if (!tem)
    return "no keyring owns org.freedesktop.secrets on the session bus: scripts/sessao_teste.sh "
           "starts gnome-keyring-daemon";
  return std::nullopt;
}

// Each test gets a temporary HOME, and its path is the account name. The items a run writes
// therefore never collide with real entries or with another run's.
class CofreSecretTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing keyring is a broken test setup, never a reason to skip.
    auto motivo = sem_servico_de_senhas();
    // A failed assert here returns from SetUp with `pronto` still false, which tells TearDown to
    // skip its keyring calls.
    ASSERT_FALSE(motivo) << *motivo;
    pronto = true;
  }
  void TearDown() override {
    // Without a keyring any call would make the bus start one of its own.
    if (!pronto) return;
    (void)cofre.apagar(SERVICO_COFRE, conta);
    (void)cofre.apagar(SERVICO_COFRE, conta + "#0123abcd");
  }

  teste::HomeTemporaria home;
  // This relies on `home` being declared above `conta`. Members initialize in declaration order,
  // so swapping the two would read an unbuilt `home`.
  const std::string conta = home.pasta().string();
  CofreSecret cofre;
  bool pronto = false;
};

TEST_F(CofreSecretTeste, GuardaLeTrocaEApaga) {
  // Opening before anything is stored succeeds, and the first read reports the error text "no
  // item".
  EXPECT_EQ(cofre.abrir(SERVICO_COFRE, conta), std::nullopt);
  auto lido = cofre.ler(SERVICO_COFRE, conta);
  ASSERT_FALSE(lido);
  EXPECT_EQ(lido.erro(), "no item");

  ASSERT_EQ(cofre.gravar(SERVICO_COFRE, conta, TOKEN), std::nullopt);
  lido = cofre.ler(SERVICO_COFRE, conta);
  ASSERT_TRUE(lido) << lido.erro();
  EXPECT_EQ(lido.valor(), TOKEN);

  // Same service and account: the item is replaced, not added.
  const std::string outro = "vt_89abcdef_segredo-com-acentuação-é";
  ASSERT_EQ(cofre.gravar(SERVICO_COFRE, conta, outro), std::nullopt);
  EXPECT_EQ(cofre.ler(SERVICO_COFRE, conta).valor(), outro);
  // A prédio's entry is another item.
  ASSERT_EQ(cofre.gravar(SERVICO_COFRE, conta + "#0123abcd", TOKEN), std::nullopt);
  EXPECT_EQ(cofre.ler(SERVICO_COFRE, conta + "#0123abcd").valor(), TOKEN);
  EXPECT_EQ(cofre.ler(SERVICO_COFRE, conta).valor(), outro);

  EXPECT_EQ(cofre.apagar(SERVICO_COFRE, conta), std::nullopt);
  lido = cofre.ler(SERVICO_COFRE, conta);
  ASSERT_FALSE(lido);
  EXPECT_EQ(lido.erro(), "no item");
  // Deleting an item that no longer exists is an error, not a silent success. The prédio's item
  // survives the account's deletion.
  EXPECT_EQ(cofre.apagar(SERVICO_COFRE, conta), "no item");
  EXPECT_EQ(cofre.ler(SERVICO_COFRE, conta + "#0123abcd").valor(), TOKEN);
}

TEST_F(CofreSecretTeste, ItemComEsquemaAtributosERotulo) {
  ASSERT_EQ(cofre.gravar(SERVICO_COFRE, conta, TOKEN), std::nullopt);
  // Look the item up with libsecret directly, by its attributes alone.
  GError* erro = nullptr;
  // Going through libsecret directly checks what `CofreSecret` actually stored, independent of its
  // own read path.
  SecretService* servico = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &erro);
  ASSERT_TRUE(servico) << erro->message;
  GHashTable* atributos = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(atributos, const_cast<char*>("service"), const_cast<char*>(SERVICO_COFRE));
  g_hash_table_insert(atributos, const_cast<char*>("account"), const_cast<char*>(conta.c_str()));
  GList* itens =
      secret_service_search_sync(servico, nullptr, atributos, SECRET_SEARCH_ALL, nullptr, &erro);
  g_hash_table_unref(atributos);
  ASSERT_EQ(erro, nullptr) << erro->message;
  // Exactly one item must match the two attributes; a duplicate write would make this two.
  ASSERT_EQ(g_list_length(itens), 1u);
  auto* item = static_cast<SecretItem*>(itens->data);
  gchar* nome_do_item = secret_item_get_label(item);
  gchar* esquema = secret_item_get_schema_name(item);
  EXPECT_STREQ(nome_do_item, "Vantora");
  EXPECT_STREQ(esquema, "org.freedesktop.Secret.Generic");
  g_free(nome_do_item);
  g_free(esquema);
  g_list_free_full(itens, g_object_unref);
  g_object_unref(servico);
}

TEST_F(CofreSecretTeste, ContaVaziaERecusada) {
  // An empty account is rejected: `abrir` and `gravar` return an error text, and `ler` fails.
  EXPECT_TRUE(cofre.abrir(SERVICO_COFRE, ""));
  EXPECT_TRUE(cofre.gravar(SERVICO_COFRE, "", TOKEN));
  EXPECT_FALSE(cofre.ler(SERVICO_COFRE, ""));
}

// The token functions of the core over the real keychain.
TEST_F(CofreSecretTeste, GuardarTokenPelaPlataformaDoLinux) {
  char nome[] = "testes_desktop";
  // `argv` ends with a null entry, as the argument count of 1 expects.
  char* argv[] = {nome, nullptr};
  auto plataforma = plataforma::criar_plataforma_gtk(1, argv);
  App app(*plataforma);
  teste::fora_do_laco([&] {
    // Before `guardar_token`, no token is read back. Afterwards, the prédio `0123abcd` yields the
    // stored token, and `89abcdef` yields none.
    EXPECT_EQ(ler_token(app), std::nullopt);
    ASSERT_EQ(guardar_token(app, TOKEN), std::nullopt);
    EXPECT_EQ(ler_token(app), TOKEN);
    EXPECT_EQ(token_do_predio(app, "0123abcd"), TOKEN);
    EXPECT_EQ(token_do_predio(app, "89abcdef"), std::nullopt);
  });
}

}  // namespace
}  // namespace vantora
