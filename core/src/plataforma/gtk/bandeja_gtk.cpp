// The status item: an AppIndicator whose menu is realised from the core's menu model.
//
// AppIndicator takes its image by icon name from a theme folder, so each image is written once
// as a PNG file named by a hash of its bytes into a private folder of this process: a new image
// gets a new name, which is what makes the desktop's tray load it again.
//
// A template image (only its alpha counts; the system picks the colour) gets a name ending in
// "-symbolic", the mark of the icons that trays recolour for their panel; a tray that draws the
// image as it is shows the image's own neutral grey, drawn to read on light and dark panels.
#include <fcntl.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "comum/descritor.hpp"
#include "comum/invariante.hpp"
#include "plataforma/gtk/gtk_interna.hpp"
#include "plataforma/gtk/instancia_gtk.hpp"

namespace vantora::plataforma {

namespace fs = std::filesystem;

namespace {

constexpr const char* NOME_ACESSIVEL = "Vantora";

// Every change of the menu makes the desktop's tray read it again over the bus. Changes are
// shown at most once a frame, as the pages' snapshots are: the first at once, the ones that
// follow within the frame merged into the newest, shown when the frame ends.
constexpr guint QUADRO_MS = 16;

struct SoltaObjeto {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using RefG = std::unique_ptr<T, SoltaObjeto>;

// A realised menu: ours to destroy (a GtkMenu lives in a popup window of its own, so dropping
// the last reference is not enough).
struct DestroiMenu {
  void operator()(GtkWidget* m) const {
    if (!m) return;
    gtk_widget_destroy(m);
    g_object_unref(m);
  }
};
using MenuG = std::unique_ptr<GtkWidget, DestroiMenu>;

struct Clique {
  PlataformaGtk* plataforma;
  std::string id;
};

void ao_ativar(GtkMenuItem*, gpointer dados) {
  auto* c = static_cast<Clique*>(dados);
  auto& m = c->plataforma->manipuladores();
  if (m.clique_menu) m.clique_menu(c->id);
}

void apagar_clique(gpointer dados, GClosure*) {
  std::unique_ptr<Clique> dono(static_cast<Clique*>(dados));
}

// The widgets of a realised menu, in the model's order, so that a later menu of the same
// shape is shown by changing them in place.
struct Realizado {
  GtkWidget* widget;
  std::vector<Realizado> itens;  // a submenu's items
};

GtkWidget* realizar(PlataformaGtk& p, const Menu& menu, std::vector<Realizado>& realizados) {
  GtkWidget* raiz = gtk_menu_new();
  for (const auto& item : menu) {
    auto& r = realizados.emplace_back(Realizado{nullptr, {}});
    GtkWidget* w = nullptr;
    switch (item.tipo) {
      case TipoItem::separador:
        w = gtk_separator_menu_item_new();
        break;
      case TipoItem::submenu:
        w = gtk_menu_item_new_with_label(item.texto.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), realizar(p, item.itens, r.itens));
        break;
      case TipoItem::marcavel:
        w = gtk_check_menu_item_new_with_label(item.texto.c_str());
        // Set before the handler is connected: GTK raises "activate" when the state changes,
        // and the state we set is not a click.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.marcado);
        break;
      case TipoItem::item:
        w = gtk_menu_item_new_with_label(item.texto.c_str());
        break;
    }
    if (item.tipo == TipoItem::item || item.tipo == TipoItem::marcavel) {
      auto c = std::make_unique<Clique>(Clique{&p, item.id});
      g_signal_connect_data(w, "activate", G_CALLBACK(ao_ativar), c.release(), apagar_clique,
                            GConnectFlags(0));
    }
    if (item.tipo != TipoItem::separador) gtk_widget_set_sensitive(w, item.habilitado);
    gtk_menu_shell_append(GTK_MENU_SHELL(raiz), w);
    r.widget = w;
  }
  gtk_widget_show_all(raiz);
  return raiz;
}

// Same items, kinds, ids and submenus: only texts and states differ. A changed text with "_"
// is the exception: the tray's export escapes the underscores of a label only when it builds
// the item, so a label changed later would show them as mnemonics.
bool cabe_no_lugar(const Menu& a, const Menu& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.tipo == y.tipo && x.id == y.id &&
           (x.texto == y.texto || y.texto.find('_') == std::string::npos) &&
           cabe_no_lugar(x.itens, y.itens);
  });
}

// Changes only what differs from what is shown, so the tray hears of the changed properties
// alone.
void atualizar_no_lugar(const Menu& antes, const Menu& depois,
                        const std::vector<Realizado>& realizados) {
  for (std::size_t i = 0; i < depois.size(); ++i) {
    const auto &a = antes[i], &d = depois[i];
    GtkWidget* w = realizados[i].widget;
    if (d.tipo == TipoItem::separador) continue;
    if (a.texto != d.texto) gtk_menu_item_set_label(GTK_MENU_ITEM(w), d.texto.c_str());
    if (a.habilitado != d.habilitado) gtk_widget_set_sensitive(w, d.habilitado);
    // A tick is compared with the widget, not the old model: GTK flips it on the click
    // itself, and an action that then fails leaves the model as it was.
    if (d.tipo == TipoItem::marcavel &&
        gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) != d.marcado) {
      // GTK raises "activate" when the state changes, and the state we set is not a click.
      g_signal_handlers_block_matched(w, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                      reinterpret_cast<gpointer>(ao_ativar), nullptr);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), d.marcado);
      g_signal_handlers_unblock_matched(w, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                        reinterpret_cast<gpointer>(ao_ativar), nullptr);
    }
    if (d.tipo == TipoItem::submenu) atualizar_no_lugar(a.itens, d.itens, realizados[i].itens);
  }
}

Falha decodificar(std::span<const unsigned char> png) {
  if (png.empty()) return std::string("não consegui ler a imagem: ela está vazia");
  RefG<GdkPixbufLoader> leitor(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!leitor) return std::string("sem leitor de PNG");
  GError* erro = nullptr;
  bool ok = gdk_pixbuf_loader_write(leitor.get(), png.data(), png.size(), &erro);
  // A loader is always closed, also after a failed write (its error is the one reported).
  GError* erro_fecho = nullptr;
  ok = gdk_pixbuf_loader_close(leitor.get(), ok ? &erro : &erro_fecho) && ok;
  if (erro_fecho) g_error_free(erro_fecho);
  if (!ok) {
    std::string texto = erro ? erro->message : "imagem inválida";
    if (erro) g_error_free(erro);
    return "não consegui ler a imagem: " + texto;
  }
  return std::nullopt;
}

std::string nome_da_imagem(std::span<const unsigned char> png) {
  if (sodium_init() < 0) invariante_quebrada("libsodium");
  unsigned char h[crypto_generichash_BYTES_MIN];
  crypto_generichash(h, sizeof h, png.data(), png.size(), nullptr, 0);
  static const char* hex = "0123456789abcdef";
  std::string nome = "vantora-";
  for (std::size_t i = 0; i < 6; ++i) {
    nome += hex[h[i] >> 4];
    nome += hex[h[i] & 15];
  }
  return nome;
}

}  // namespace

struct ParteBandeja {
  RefG<AppIndicator> indicador;
  MenuG menu;
  Menu modelo_menu;  // what `menu` shows
  std::vector<Realizado> realizados;
  fs::path pasta;  // the images, removed at the end of the process
  bool modelo = false;
  std::vector<unsigned char> imagem;  // the last image shown, for a change of the template flag
  // The frame that follows a change of the menu: while it runs, a new model waits here (only
  // the newest) and is shown when it ends.
  guint quadro = 0;
  std::optional<Menu> menu_pendente;
  PlataformaGtk* plataforma = nullptr;

  ~ParteBandeja() {
    if (quadro) g_source_remove(quadro);
    if (pasta.empty()) return;
    std::error_code ec;
    fs::remove_all(pasta, ec);
  }

  // Writes the image when it is new and answers its icon name.
  Resultado<std::string> guardar(std::span<const unsigned char> png) {
    if (auto e = decodificar(png)) return Resultado<std::string>::erro(*e);
    if (pasta.empty()) {
      auto base = pasta_de_execucao();
      if (!base) return Resultado<std::string>::erro(base.erro());
      std::string modelo_pasta = (base.valor() / "vantora-icones-XXXXXX").string();
      if (!::mkdtemp(modelo_pasta.data())) {
        return Resultado<std::string>::erro("não consegui criar a pasta das imagens: " +
                                            texto_erro_sistema(errno));
      }
      pasta = modelo_pasta;
    }
    std::string nome = nome_da_imagem(png) + (modelo ? "-symbolic" : "");
    fs::path arquivo = pasta / (nome + ".png");
    std::error_code ec;
    if (fs::exists(arquivo, ec)) return nome;
    fs::path temporario = pasta / (nome + ".tmp");
    Descritor fd(::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.aberto()) return Resultado<std::string>::erro(texto_erro_sistema(errno));
    std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    if (auto e = escrever_tudo(fd.fd(), bytes)) return Resultado<std::string>::erro(*e);
    fd.fechar();
    if (::rename(temporario.c_str(), arquivo.c_str()) != 0) {
      return Resultado<std::string>::erro(texto_erro_sistema(errno));
    }
    return nome;
  }

  // Shows the image under the name that its template flag calls for.
  Falha mostrar(std::span<const unsigned char> png) {
    auto nome = guardar(png);
    if (!nome) return nome.erro();
    imagem.assign(png.begin(), png.end());
    app_indicator_set_icon_full(indicador.get(), nome.valor().c_str(), NOME_ACESSIVEL);
    return std::nullopt;
  }

  // Shows the model at once when no frame runs, else keeps it for the frame's end. Nothing
  // here can fail once the item exists, so a model taken is a model that will be shown.
  void pedir_menu(const Menu& m) {
    if (quadro) {
      menu_pendente = m;
      return;
    }
    trocar_menu(m);
    abrir_quadro();
  }

  void abrir_quadro() { quadro = g_timeout_add(QUADRO_MS, &ParteBandeja::fim_do_quadro, this); }

  static gboolean fim_do_quadro(gpointer dados) {
    auto* b = static_cast<ParteBandeja*>(dados);
    b->quadro = 0;
    if (auto m = std::exchange(b->menu_pendente, std::nullopt)) {
      b->trocar_menu(*m);
      b->abrir_quadro();  // the next change waits a frame again
    }
    return G_SOURCE_REMOVE;
  }

  void trocar_menu(const Menu& m) {
    if (menu && cabe_no_lugar(modelo_menu, m)) {
      atualizar_no_lugar(modelo_menu, m, realizados);
      modelo_menu = m;
      return;
    }
    std::vector<Realizado> novos;
    MenuG novo(realizar(*plataforma, m, novos));
    g_object_ref_sink(novo.get());
    app_indicator_set_menu(indicador.get(), GTK_MENU(novo.get()));
    menu = std::move(novo);  // the old one is destroyed here, after the switch
    realizados = std::move(novos);
    modelo_menu = m;
  }
};

void ApagaParte::operator()(ParteBandeja* p) const {
  std::default_delete<ParteBandeja>()(p);
}

Falha PlataformaGtk::criar_icone(const std::string& id, std::span<const unsigned char> png,
                                 bool modelo, const Menu& menu) {
  Falha r;
  no_principal_e_esperar([&] {
    if (!bandeja_) {
      bandeja_.reset(std::make_unique<ParteBandeja>().release());
      bandeja_->plataforma = this;
      ao_terminar([this] { bandeja_.reset(); });
    }
    auto& b = *bandeja_;
    b.modelo = modelo;
    auto nome = b.guardar(png);
    if (!nome) {
      r = nome.erro();
      return;
    }
    if (!b.indicador) {
      b.indicador.reset(app_indicator_new_with_path(id.c_str(), nome.valor().c_str(),
                                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                    b.pasta.c_str()));
      if (!b.indicador) {
        r = std::string("não consegui criar o ícone da barra");
        return;
      }
    } else {
      app_indicator_set_icon_full(b.indicador.get(), nome.valor().c_str(), NOME_ACESSIVEL);
    }
    b.imagem.assign(png.begin(), png.end());
    // The menu given here is newer than one that waits for its frame.
    b.menu_pendente.reset();
    b.trocar_menu(menu);
    app_indicator_set_status(b.indicador.get(), APP_INDICATOR_STATUS_ACTIVE);
  });
  return r;
}

Falha PlataformaGtk::icone_menu(const Menu& menu) {
  Falha r;
  no_principal_e_esperar([&] {
    if (!bandeja_ || !bandeja_->indicador) {
      r = std::string("o ícone da barra ainda não existe");
      return;
    }
    bandeja_->pedir_menu(menu);
  });
  return r;
}

Falha PlataformaGtk::icone_imagem(std::span<const unsigned char> png) {
  Falha r;
  no_principal_e_esperar([&] {
    if (!bandeja_ || !bandeja_->indicador) {
      r = std::string("o ícone da barra ainda não existe");
      return;
    }
    r = bandeja_->mostrar(png);
  });
  return r;
}

Falha PlataformaGtk::icone_modelo(bool modelo) {
  Falha r;
  no_principal_e_esperar([&] {
    if (!bandeja_ || !bandeja_->indicador) {
      r = std::string("o ícone da barra ainda não existe");
      return;
    }
    if (bandeja_->modelo == modelo) return;
    bandeja_->modelo = modelo;
    // The same image again, under the name of its new kind.
    auto imagem = bandeja_->imagem;
    r = bandeja_->mostrar(imagem);
  });
  return r;
}

Falha PlataformaGtk::icone_titulo(const std::optional<std::string>& titulo) {
  Falha r;
  no_principal_e_esperar([&] {
    if (!bandeja_ || !bandeja_->indicador) {
      r = std::string("o ícone da barra ainda não existe");
      return;
    }
    // The title beside the icon is the indicator's label; none clears it.
    app_indicator_set_label(bandeja_->indicador.get(), titulo ? titulo->c_str() : "", "");
  });
  return r;
}

Falha PlataformaGtk::icone_dica(const std::string& dica) {
  Falha r;
  no_principal_e_esperar([&] {
    if (!bandeja_ || !bandeja_->indicador) {
      r = std::string("o ícone da barra ainda não existe");
      return;
    }
    // Trays show the indicator's title as its tooltip.
    app_indicator_set_title(bandeja_->indicador.get(), dica.c_str());
  });
  return r;
}

}  // namespace vantora::plataforma
