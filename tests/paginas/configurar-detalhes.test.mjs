// The configure page's tab "Detalhes": what a person needs to tell why something does not show.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {captura, emitir, estadoPadrao, responder} from './ajuda.mjs';
import {abrir, HOOKS_TODOS, assentar, erroVisto, esperarChamadas, fechar, prepararNavegador} from './configurar-ajuda.mjs';

prepararNavegador();

const AGORA = new Date('2026-05-04T12:00:00Z').getTime();

// The computer of the full list and of the picture: linked, named, heard from 42 s ago.
const COMPUTADOR_LIGADO = {
  conectado: true,
  central: 'https://central.vantora.com.br',
  maquina: 'mac-da-ana',
  maquinaId: 'm_81f2',
  ultimoContato: AGORA - 42_000,
  hookPort: 47821,
};

// The rows as [mark, name, value, state].
async function detalhes(pagina) {
  return pagina.evaluate(
      () => [...document.querySelectorAll('#lista-detalhes > li')].map(
          (li) =>
              [li.querySelector('.marca').textContent,
               li.querySelector('.nome').textContent,
               li.querySelector('small.valor').textContent,
               li.className.replace('linha st-', ''),
  ]));
}

async function abrirDetalhes() {
  const r = await abrir('configurar.html#detalhes', {}, {relogio: true});
  await r.pagina.clock.setFixedTime(AGORA);
  return r;
}

test('um computador com tudo: as 13 linhas', async () => {
  const {pagina, erros} = await abrirDetalhes();
  await emitir(pagina, 'estado', estadoPadrao({
                 ...COMPUTADOR_LIGADO,
                 modo: 'on',
                 pastas: ['/a', '/b'],
                 build: '2026.05.1',
                 buildCentral: '2026.05.1',
                 hooks: HOOKS_TODOS,
                 agentes: {claude: true, claudeVersion: '2.1.3', codex: true, codexVersion: ''},
               }));
  assert.deepEqual(await detalhes(pagina), [
    ['✓', 'Central', 'central.vantora.com.br · último contato há 42 s', 'feito'],
    ['·', 'Esta máquina', 'mac-da-ana (m_81f2)', 'neutro'],
    ['✓', 'Claude Code', 'versão 2.1.3', 'feito'],
    ['✓', 'Codex', 'versão ?', 'feito'],
    ['✓', 'Hooks do Claude Code', 'na porta 47821', 'feito'],
    ['✓', 'Status line', 'a do Vantora', 'feito'],
    ['✓', 'Hooks do Codex', 'instalados e aprovados no Codex', 'feito'],
    [
      '✓', 'Hook do Antigravity', 'instalado: a política do prédio vale nas sessões do terminal',
      'feito'
    ],
    [
      '✓', 'Ponte do VS Code',
      'ligada: a mensagem pelo Vantora chega como se você digitasse na aba', 'feito'
    ],
    [
      '✓', 'Medidor do plano', 'a cada 10 min, uma pergunta mínima ao Claude traz a % do plano',
      'feito'
    ],
    ['·', 'Onde aprovar', 'Sempre pelo Vantora', 'neutro'],
    ['·', 'O que o prédio vê', '2 pasta(s) (aba ao lado)', 'neutro'],
    ['·', 'Versões', 'app 0.1.29 · coletor 2026.05.1', 'neutro'],
  ]);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('um computador sem relatório nenhum: as 10 linhas', async () => {
  const {pagina} = await abrirDetalhes();
  await emitir(pagina, 'estado', estadoPadrao({erro: '<b>Token</b> recusado', modo: 'estranho'}));
  assert.deepEqual(await detalhes(pagina), [
    ['⚠', 'Central', '<b>Token</b> recusado', 'quebrado'],
    ['·', 'Esta máquina', '—', 'neutro'],
    [
      '⚠', 'Claude Code', 'não encontrado: o coletor mostra as sessões, mas não responde por elas',
      'quebrado'
    ],
    ['·', 'Codex', 'não instalado', 'neutro'],
    ['·', 'Hooks do Claude Code', 'faltam (Primeiros passos)', 'neutro'],
    ['⚠', 'Status line', '—', 'quebrado'],
    ['·', 'Medidor do plano', 'sem o Claude Code nesta máquina', 'neutro'],
    ['·', 'Onde aprovar', 'Automático: longe do computador, pelo celular', 'neutro'],
    ['·', 'O que o prédio vê', 'todas as sessões deste computador', 'neutro'],
    ['·', 'Versões', 'app 0.1.29 · coletor ?', 'neutro'],
  ]);
  assert.equal(await pagina.locator('#lista-detalhes b').count(), 0);
  await emitir(pagina, 'estado', estadoPadrao({erro: ''}));
  assert.equal((await detalhes(pagina))[0][2], 'sem conexão');
  await fechar(pagina);
});

test('as linhas de hooks, status line, modo e versões em cada caso', async () => {
  const {pagina} = await abrirDetalhes();
  const linha = async (mudancas, nome) => {
    await emitir(pagina, 'estado', estadoPadrao(mudancas));
    const r = (await detalhes(pagina)).find((l) => l[1] === nome);
    return r ? [r[0], r[2]] : null;
  };
  const casos = [
    // The Claude hooks' mark is the first hook that is not true, as it is.
    [
      {hooks: {claudePermission: false, claudePreTool: true}}, 'Hooks do Claude Code',
      ['⚠', 'faltam (Primeiros passos)']
    ],
    [{hooks: {claudePermission: true}}, 'Hooks do Claude Code', ['·', 'faltam (Primeiros passos)']],
    [
      {hooks: {claudePermission: true, claudePreTool: true}}, 'Hooks do Claude Code',
      ['✓', 'na porta ?']
    ],
    [
      {portaMudou: true, hookPort: 50001, hooks: {claudePermission: true, claudePreTool: 1}},
      'Hooks do Claude Code', ['⚠', 'a porta mudou para 50001: reinstale em Primeiros passos']
    ],
    [
      {hooks: {statusLine: 'broken'}}, 'Status line',
      ['⚠', 'quebrada: aponta para um arquivo que não existe']
    ],
    [{hooks: {statusLine: 'other'}}, 'Status line', ['·', 'de outra ferramenta']],
    [{hooks: {statusLine: 'none'}}, 'Status line', ['⚠', 'nenhuma']],
    [{hooks: {statusLine: 'toString'}}, 'Status line', ['⚠', '—']],
    [{hooks: {codexCli: false, codex: true}}, 'Hooks do Codex', null],
    [{hooks: {codexCli: true}}, 'Hooks do Codex', ['⚠', 'faltam (Primeiros passos)']],
    [
      {hooks: {codexCli: true, codex: true, codexTrusted: false}}, 'Hooks do Codex',
      ['⚠', 'instalados, falta aprovar no Codex (Revisar hooks → Permitir tudo)']
    ],
    [{hooks: {codexCli: true, codex: true}}, 'Hooks do Codex', ['✓', 'instalados']],
    [
      {portaMudou: true, hooks: {codexCli: true, codex: true, codexTrusted: true}},
      'Hooks do Codex', ['⚠', 'instalados e aprovados no Codex']
    ],
    [{hooks: {agyCli: null, agy: true}}, 'Hook do Antigravity', null],
    [{hooks: {agyCli: true}}, 'Hook do Antigravity', ['⚠', 'falta (Primeiros passos)']],
    [
      {portaMudou: true, hooks: {agyCli: true, agy: true}}, 'Hook do Antigravity',
      ['⚠', 'instalado: a política do prédio vale nas sessões do terminal']
    ],
    [{hooks: {vscode: null}}, 'Ponte do VS Code', null],
    [{hooks: {vscode: true}}, 'Ponte do VS Code', ['⚠', 'desligada (Primeiros passos)']],
    [{modo: 'auto'}, 'Onde aprovar', ['·', 'Automático: longe do computador, pelo celular']],
    [{modo: 'off'}, 'Onde aprovar', ['·', 'Só no computador']],
    [{modo: 'constructor'}, 'Onde aprovar', ['·', 'Automático: longe do computador, pelo celular']],
    [
      {build: 'b1', buildCentral: 'b2'}, 'Versões',
      ['⚠', 'app 0.1.29 · coletor b1 · a central já tem o b2: atualize o app']
    ],
    [{build: null, buildCentral: 'b2'}, 'Versões', ['·', 'app 0.1.29 · coletor ?']],
    [{maquina: 'mac', maquinaId: ''}, 'Esta máquina', ['·', 'mac']],
    [{agentes: {claude: false, codex: 'sim', codexVersion: '0.9'}}, 'Codex', ['✓', 'versão 0.9']],
  ];
  for (const [mudancas, nome, esperado] of casos) {
    assert.deepEqual(await linha(mudancas, nome), esperado, JSON.stringify(mudancas));
  }
  await fechar(pagina);
});

test('"último contato" arredonda em vez de cortar', async () => {
  const {pagina} = await abrirDetalhes();
  const casos = [
    [null, 'ainda não'],
    [0, 'ainda não'],
    [AGORA, 'há 0 s'],
    [AGORA + 5_000, 'há 0 s'],
    [AGORA - 59_400, 'há 59 s'],
    [AGORA - 59_600, 'há 60 s'],
    [AGORA - 60_000, 'há 1 min'],
    [AGORA - 89_999, 'há 1 min'],
    [AGORA - 90_000, 'há 2 min'],
    [AGORA - 3_599_000, 'há 60 min'],
    [AGORA - 3_600_000, 'há 1 h'],
    [AGORA - 5_400_000, 'há 2 h'],
  ];
  for (const [momento, esperado] of casos) {
    await emitir(pagina, 'estado', estadoPadrao({
                   conectado: true,
                   central: 'http://localhost:3000',
                   ultimoContato: momento,
                 }));
    assert.equal(
        (await detalhes(pagina))[0][2], 'localhost:3000 · último contato ' + esperado,
        String(momento === null ? null : momento - AGORA));
  }
  await fechar(pagina);
});

test('"Ver o log" abre o log; a lista acompanha cada instantâneo', async () => {
  const {pagina, erros} = await abrir('configurar.html#detalhes');
  await pagina.getByRole('button', {name: 'Ver o log'}).click();
  await esperarChamadas(pagina, 'abrir_log', 1);
  await responder(pagina, 'abrir_log', {erro: 'sem log'});
  await assentar(pagina);
  assert.equal(await erroVisto(pagina), null);
  await emitir(pagina, 'estado', estadoPadrao({maquina: 'outra'}));
  assert.equal((await detalhes(pagina))[1][2], 'outra');
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('captura: detalhes', async () => {
  const {pagina} = await abrirDetalhes();
  await emitir(pagina, 'estado', estadoPadrao({
                 ...COMPUTADOR_LIGADO,
                 portaMudou: true,
                 modo: 'auto',
                 build: '2026.05.1',
                 buildCentral: '2026.05.3',
                 hooks: {
                   claudePermission: true,
                   claudePreTool: true,
                   statusLine: 'other',
                   codexCli: true,
                   codex: true,
                   codexTrusted: false
                 },
                 agentes: {claude: true, claudeVersion: '2.1.3'},
               }));
  await captura(pagina, 'configurar-detalhes.png');
  await fechar(pagina);
});
