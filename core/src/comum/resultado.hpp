#pragma once
// Small result types: every failure of this program travels as a user-facing text.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vantora {

// No value on success, the error text on failure.
using Falha = std::optional<std::string>;

// A value or an error text.
template <class T>
class Resultado {
 public:
  Resultado(T valor) : v_(std::in_place_index<0>, std::move(valor)) {}
  static Resultado erro(std::string texto) { return Resultado(Erro{std::move(texto)}); }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& valor() & { return std::get<0>(v_); }
  const T& valor() const& { return std::get<0>(v_); }
  T&& valor() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  const std::string& erro() const { return std::get<1>(v_).texto; }

 private:
  struct Erro {
    std::string texto;
  };
  explicit Resultado(Erro e) : v_(std::in_place_index<1>, std::move(e)) {}
  std::variant<T, Erro> v_;
};

}  // namespace vantora
