#pragma once
// The Linux desktop platform. This header includes no toolkit header.
#include <memory>

#include "plataforma/gtk/opcoes_gtk.hpp"
#include "plataforma/plataforma.hpp"

namespace vantora::plataforma {

std::unique_ptr<Plataforma> criar_plataforma_gtk(int argc, char** argv, OpcoesGtk opcoes = {});

}  // namespace vantora::plataforma
