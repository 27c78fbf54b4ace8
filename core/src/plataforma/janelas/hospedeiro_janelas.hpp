#pragma once
// The windows process's host: the WebKit windows with the embedded pages, driven by the
// application over the channel. This header includes no toolkit header.
#include <functional>

#include "plataforma/canal/canal_janelas.hpp"
#include "plataforma/provedor_paginas.hpp"

namespace vantora::plataforma {

// Queries that only a build made for the tests serves (the shipped program has none): given a
// query with an id that the host does not know, it answers it through `responder`, at most
// once and on the main thread, and returns true; false when it does not know it either.
using ConsultasExtras =
    std::function<bool(const JsonCanal& consulta, std::function<void(JsonCanal)> responder)>;

// Runs the windows process on its main thread until the application closes the channel at
// `fd`; returns the exit code. GTK is initialised here.
int rodar_hospedeiro_janelas(int fd, ProvedorPaginas provedor, ConsultasExtras extras = {});

}  // namespace vantora::plataforma
