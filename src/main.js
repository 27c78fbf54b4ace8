'use strict';
// The sign-in page. It reaches the app only through window.vantora (the shell's page interface).

const app = window.vantora;
const estadoEl = document.getElementById('estado');

// Writes the status line from a snapshot.
function mostrar(estado) {
  let linha = '';
  let tipo = '';
  if (estado && estado.conectado === true) {
    linha = 'Conectado como “' + (estado.maquina || 'esta máquina') + '”. O Vantora fica na barra.';
    tipo = 'ok';
  } else if (estado && typeof estado.erro === 'string' && estado.erro !== '' &&
             estado.erro !== 'Entre para conectar esta máquina.') {
    linha = estado.erro;
    tipo = 'falha';
  }
  estadoEl.hidden = linha === '';
  estadoEl.textContent = linha;
  estadoEl.className = tipo ? 'estado ' + tipo : 'estado';
}

if (app) {
  app.ouvir('estado', mostrar);
  app.comando('info', {}).then((r) => mostrar(r && r.estado), () => {});
}
