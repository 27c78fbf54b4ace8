#pragma once
// Owning pointers to what GLib hands over, for the two GTK sides (the desktop platform and the
// windows process): each lets go of what it holds the way GLib asks, once. GLib only; the core
// never includes it.
#include <glib-object.h>

#include <memory>

namespace vantora::plataforma {

// A reference to a GObject.
struct SoltaObjeto {
  void operator()(gpointer o) const { g_object_unref(o); }
};
template <class T>
using RefG = std::unique_ptr<T, SoltaObjeto>;

// A text GLib allocated.
struct SoltaTexto {
  void operator()(char* t) const { g_free(t); }
};
using TextoG = std::unique_ptr<char, SoltaTexto>;

struct SoltaErro {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErroG = std::unique_ptr<GError, SoltaErro>;

struct SoltaVariante {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VarianteG = std::unique_ptr<GVariant, SoltaVariante>;

struct SoltaTabela {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using TabelaG = std::unique_ptr<GHashTable, SoltaTabela>;

}  // namespace vantora::plataforma
