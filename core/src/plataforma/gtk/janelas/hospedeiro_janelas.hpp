#pragma once
// The windows process's host: the WebKit windows with the embedded pages, driven by the
// application over the channel. This header includes no toolkit header.
#include "plataforma/provedor_paginas.hpp"

namespace vantora::plataforma {

// Runs the windows process on its main thread until the application closes the channel at
// `fd`; returns the exit code. GTK is initialised here.
int rodar_hospedeiro_janelas(int fd, ProvedorPaginas provedor);

}  // namespace vantora::plataforma
