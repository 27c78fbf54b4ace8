#pragma once
// The collector's status lines.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantora {

struct App;
struct Aviso;
struct Situacao;

// Handles one line of the collector's standard output (supervisor thread only).
void tratar_mensagem_do_coletor(App& app, std::string_view linha, bool& recusa_vista);

// How much of one text of a status or error line reaches the status, the menu and the pages: a
// line may hold up to 16 MiB, and a page given megabytes of one name stops answering. A longer
// text is cut like `encurtar` does, a prédio's id and `machineId` among them. The ids of the
// sessions and requests (`need`, `approvals`) go back to the collector as they came, so they are
// never cut: one that long names nothing, and its item is left out.
inline constexpr std::size_t LIMITE_TEXTO = 4096;

// How large a value the status keeps as the collector wrote it (hooks, usage, agents) and the
// dashboard's request may be, written as JSON. A real report is a few KiB; a larger one is read
// as none, so that no line can make every snapshot of the status megabytes long.
inline constexpr std::size_t LIMITE_VALOR_LIVRE = 64 * 1024;

// How much of the lists of a status line (need, approvals, folders, budget, links and their
// folders) the status keeps: LIMITE_ITENS items of each list, and LIMITE_LISTAS bytes of their
// texts together; the rest of a list past either is left out. A real line lists a few sessions,
// requests, folders and prédios; a line full of items would otherwise fill every snapshot, the
// menu (an entry per session, three per prédio) and the pages.
inline constexpr std::size_t LIMITE_ITENS = 100;
inline constexpr std::size_t LIMITE_LISTAS = 256 * 1024;

// Adds to `avisos` the notices for the sessions and requests of the status in `s` that were not in
// the previous line's, and remembers them (the status's lock held). A line's fourth notice and
// those after it come as one that counts them with the third.
void avisos_da_linha(Situacao& s, std::vector<Aviso>& avisos);

// The string member `chave` of an object, cut to LIMITE_TEXTO characters; empty when absent.
std::string texto_do_campo(const nlohmann::json& valor, const char* chave);

}  // namespace vantora
