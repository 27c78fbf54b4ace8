'use strict';
// The configure page. It reaches the app only through window.vantora (the shell's page
// interface); the app calls abrirAba and pedidoPredio by name in this window.

const app = window.vantora;
const ABAS = ['passos', 'pastas', 'detalhes'];

// Shows one tab; any other name counts as "passos".
window.abrirAba = function abrirAba(aba) {
  const escolhida = ABAS.includes(aba) ? aba : 'passos';
  for (const botao of document.querySelectorAll('.abas [role="tab"]')) {
    botao.setAttribute('aria-selected', String(botao.dataset.aba === escolhida));
  }
  for (const secao of document.querySelectorAll('section.aba')) {
    secao.hidden = secao.id !== 'aba-' + escolhida;
  }
};

// The dashboard's request to add a prédio. The app hands a request out only once, so it is not
// read until the add-prédio form exists to show it.
window.pedidoPredio = function pedidoPredio() {};

for (const botao of document.querySelectorAll('.abas [role="tab"]')) {
  botao.addEventListener('click', () => window.abrirAba(botao.dataset.aba));
}

// The header line from a snapshot.
function mostrar(e) {
  if (!e) return;
  const conexao = document.getElementById('conexao');
  conexao.className = e.conectado === true && e.pausado !== true ? 'conexao ok' : 'conexao falha';
  let texto;
  if (e.pausado === true) {
    texto = 'Pausado até ' + (e.pausadoAte || 'você retomar');
  } else if (e.conectado === true) {
    const host = String(e.central || '').replace(/^https?:\/\//, '');
    texto = 'Conectado a ' + host + ' · ' + (e.maquina || 'esta máquina');
  } else {
    texto = e.erro || 'Conectando à central…';
  }
  document.getElementById('conexao-texto').textContent = texto;
}

if (app) {
  app.ouvir('estado', mostrar);
  app.comando('info', {}).then((r) => mostrar(r && r.estado), () => {});
}
window.abrirAba(location.hash.slice(1));
