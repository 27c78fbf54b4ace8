// The configure page measured as a person sees it in its 480-px window: no button squeezed onto
// two lines, no list glued to its button, no empty block taking room, ⓘ beside its title.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {infoPadrao} from './ajuda.mjs';
import {abrir, assentar, botao, esperar, esperarChamadas, esperarTexto, fechar, prepararNavegador} from './configurar-ajuda.mjs';

prepararNavegador();

const CONECTADO = {conectado: true, central: 'https://central.vantora.com.br', predio: 'Acme'};

async function abrirPastas(respostas = {}) {
  const r = await abrir(
      'configurar.html#pastas', {info: {valor: infoPadrao({}, CONECTADO)}, ...respostas});
  await esperarChamadas(r.pagina, 'ler_predios', 1);
  await assentar(r.pagina);
  return r;
}

const caixa = (pagina, seletor) => pagina.evaluate((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return {top: r.top, bottom: r.bottom, height: r.height};
}, seletor);

test('a aba das pastas: botão numa linha, bloco vazio sem lugar, lista com folga', async () => {
  const {pagina, erros} = await abrirPastas({ler_pastas: {valor: ['/Users/ana/dev']}});
  await esperarTexto(pagina, '#pastas-titulo', 'O prédio vê só 1 pasta');
  // With one prédio the block of several is empty: it takes no row of the tab, so the card of a
  // further prédio follows the folder buttons by the tab's gap and its own margin alone.
  assert.equal(
      await pagina.evaluate(() => getComputedStyle(document.getElementById('predios')).display),
      'none');
  const rodape = await caixa(pagina, '#rodape-pastas');
  const outro = await caixa(pagina, '#outro');
  assert.equal(Math.round(outro.top - rodape.bottom), 12 + 18);

  // The long confirmation link does not squeeze the main button onto two lines.
  const antes = await caixa(pagina, '#adicionar');
  await pagina.locator('#todas').click();
  await esperarTexto(pagina, '#todas', 'Confirmar: o prédio volta a ver todas as sessões');
  assert.equal((await caixa(pagina, '#adicionar')).height, antes.height);

  // The current prédio's own list in the form keeps room before its button.
  await fechar(pagina);
  const segunda = await abrirPastas({escolher_pasta: {valor: '/Users/ana/acme'}});
  await botao(segunda.pagina, 'Adicionar outro prédio…').click();
  await esperar(segunda.pagina, () => !document.getElementById('outro-atual').hidden);
  await segunda.pagina.locator('#outro-atual-add').click();
  await esperar(
      segunda.pagina, () => document.querySelectorAll('#outro-atual-lista > li').length === 1);
  const lista = await caixa(segunda.pagina, '#outro-atual-lista');
  const add = await caixa(segunda.pagina, '#outro-atual-add');
  assert.ok(add.top - lista.bottom >= 8, `${add.top - lista.bottom} px between list and button`);
  assert.deepEqual(erros, []);
  assert.deepEqual(segunda.erros, []);
  await fechar(segunda.pagina);
});

test('um título de passo que não cabe numa linha deixa o ⓘ junto da última palavra', async () => {
  // On macOS the protected-folders step has a wide button: its title does not fit beside it.
  const {pagina, erros} = await abrir('configurar.html', {
    info: {valor: infoPadrao({plataforma: 'macos'})},
    pedir_pastas: {valor: [{nome: 'Documentos', estado: 'bloqueada', ignorada: false}]},
  });
  await esperar(pagina, () => document.querySelector('.pastas-falta') !== null);
  const linhas = await pagina.evaluate(
      () => [...document.querySelectorAll('#lista-passos .nome')].map((nome) => {
        const titulo = nome.querySelector('span');
        const faixa = document.createRange();
        faixa.selectNodeContents(titulo);
        const ultima = [...faixa.getClientRects()].at(-1);
        const info = nome.querySelector('.info').getBoundingClientRect();
        return {titulo: titulo.textContent, fimDoTitulo: ultima.right, info: info.left,
                fimDaLinha: nome.getBoundingClientRect().right};
      }));
  assert.ok(linhas.length >= 4);
  for (const l of linhas) {
    // Right after the title's last line, or at the start of the next one: never out at the
    // row's far edge, away from its title.
    assert.ok(l.info <= l.fimDoTitulo + 12, `${l.titulo}: ⓘ at ${l.info}, title ends at ` +
                  `${l.fimDoTitulo}, row at ${l.fimDaLinha}`);
  }
  assert.deepEqual(erros, []);
  await fechar(pagina);
});
