// The memory one status line near the 16 MiB cap costs when a single text in it is huge (the
// machine's name): read through the line reader from a pipe, as the supervisor reads the
// collector, handled with a page open, then followed by an ordinary line. Prints the resident
// memory before, right after the long line and after the next one, and how large the stored
// name and the snapshot sent to the pages were.
//
//   build/core/campo_enorme [MiB do nome]      (default 15)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bancada.hpp"
#include "comum/processo.hpp"
#include "nucleo/app.hpp"
#include "nucleo/mensagens.hpp"
#include "plataforma/teste/plataforma_teste.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using vantora::bancada::memoria_kib;

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 15;

  fs::path home = vantora::bancada::home_configurada();
  if (home.empty()) return 1;

  vantora::plataforma::PlataformaTeste plataforma;
  vantora::App app(plataforma);
  app.shared.bandeja = vantora::Bandeja{"vantora", "", "", 0};
  {
    // The configure page is open: snapshots go to it.
    std::lock_guard t(plataforma.trava);
    plataforma.janelas["configurar"] =
        vantora::plataforma::ConfigJanela{"configurar", "configurar.html#passos"};
  }
  std::size_t evento_maior = 0;
  auto esvaziar_registro = [&] {
    std::lock_guard t(plataforma.trava);
    for (const auto& [nome, corpo] : plataforma.eventos)
      evento_maior = std::max(evento_maior, corpo.size());
    plataforma.chamadas.clear();
    plataforma.chamadas.shrink_to_fit();
    plataforma.eventos.clear();
    plataforma.eventos.shrink_to_fit();
  };

  const std::string curta = R"({"type":"status","connected":true,"machine":"Mac da Ana"})";
  // Only the writer holds the long line: what stays afterwards is the reader's and the core's.
  std::string dados =
      json{{"type", "status"}, {"connected", true}, {"machine", std::string(mib << 20, 'm')}}
          .dump() +
      "\n" + curta + "\n";
  const std::size_t tamanho_longa = dados.size() - curta.size() - 2;

  int cano[2];
  if (::pipe(cano) != 0) return 1;
  vantora::Descritor leitura(cano[0]);
  std::thread escritor([&, fd = cano[1]] {
    vantora::Descritor escrita(fd);
    (void)vantora::escrever_tudo(escrita.fd(), curta + "\n");
  });
  bool recusa = false;
  vantora::LeitorLinhas leitor(leitura.fd());
  auto tratar_proxima = [&] {
    if (auto l = leitor.proxima()) vantora::tratar_mensagem_do_coletor(app, *l, recusa);
    esvaziar_registro();
  };
  tratar_proxima();
  escritor.join();
  long antes = memoria_kib("VmRSS:");

  // The long line, then an ordinary one: each handled as the supervisor does, one after another.
  int cano2[2];
  if (::pipe(cano2) != 0) return 1;
  vantora::Descritor leitura2(cano2[0]);
  std::thread escritor3([dados = std::move(dados), fd = cano2[1]]() mutable {
    vantora::Descritor escrita(fd);
    (void)vantora::escrever_tudo(escrita.fd(), dados);
    std::string().swap(dados);
  });
  vantora::LeitorLinhas leitor2(leitura2.fd());
  auto tratar2 = [&] {
    if (auto l = leitor2.proxima()) vantora::tratar_mensagem_do_coletor(app, *l, recusa);
    esvaziar_registro();
  };
  tratar2();
  std::size_t guardado = vantora::ler_estado(app).maquina.value_or("").size();
  long depois_da_longa = memoria_kib("VmRSS:");
  tratar2();
  escritor3.join();
  long depois_da_seguinte = memoria_kib("VmRSS:");

  std::printf("linha longa: %zu bytes (nome de %zu MiB)\n", tamanho_longa, mib);
  std::printf("nome guardado no estado: %zu bytes; maior estado enviado às páginas: %zu bytes\n",
              guardado, evento_maior);
  std::printf(
      "memória residente: %ld KiB antes, %ld KiB depois da linha longa, %ld KiB depois da "
      "seguinte; pico %ld KiB\n",
      antes, depois_da_longa, depois_da_seguinte, memoria_kib("VmHWM:"));

  plataforma.encerrar();
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
