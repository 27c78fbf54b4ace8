#pragma once
// The Linux desktop backend. This header includes no toolkit header.
#include <memory>
#include <span>

#include "plataforma/plataforma.hpp"

namespace vantora::plataforma {

// `icone_janela`: the default icon of the application's windows and dialogs, 32 x 32 RGBA
// (4,096 bytes; any other size leaves the toolkit's default).
std::unique_ptr<Plataforma> criar_plataforma_gtk(int argc, char** argv,
                                                 std::span<const unsigned char> icone_janela = {});

}  // namespace vantora::plataforma
