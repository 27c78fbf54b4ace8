#pragma once
// The queries of the tests' own build of the windows program: they look into its windows and
// run script in their pages, so they never ship.
//   {"tipo": "funcao", "rotulo", "corpo"}    -> {"texto": the JSON of what the function body
//                                               (which may await) returned, or "erro: " and
//                                               the exception}
//   {"tipo": "fotografar", "rotulo", "arquivo"} -> {"ok": whether the visible page was saved
//                                               there as a PNG}
//   {"tipo": "examinar"}                     -> {"janelas": each toplevel window, "tela": the
//                                               first monitor's geometry}
//   {"tipo": "fechar_e_reabrir", "rotulo"}   -> {"ok": whether the page's close request was
//                                               taken, the user then closed the window, and the
//                                               application's next message came before anything
//                                               else ran here}
#include "plataforma/janelas/hospedeiro_janelas.hpp"

namespace vantora::teste {

plataforma::ConsultasExtras consultas_de_teste();

}  // namespace vantora::teste
