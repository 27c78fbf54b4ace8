// The configure page's frame and its first tab: the connection line, the tabs, the setup steps,
// the protected folders of macOS, the agents found and the footer buttons.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {captura, chamadas, emitir, estadoPadrao, infoPadrao, responder} from './ajuda.mjs';
import {abrir, HOOKS_TODOS, assentar, botao, chamadasDe, diagPadrao, erroVisto, esperar, esperarChamadas, esperarTexto, fechar, linhas, prepararNavegador, texto, textos, visivel} from './configurar-ajuda.mjs';

prepararNavegador();


// An error text as the core may send it: markup and line breaks must reach the person unchanged.
const ERRO_FEIO = 'O coletor falhou: <b>hooks</b> & "aspas"\n  linha 2';

test('a linha de conexão segue o instantâneo, como texto', async () => {
  const {pagina, erros} = await abrir();
  const casos = [
    [{}, 'conexao falha', 'Conectando à central…'],
    [
      {conectado: true, central: 'https://central.vantora.com.br', maquina: 'mac-ana'},
      'conexao ok', 'Conectado a central.vantora.com.br · mac-ana'
    ],
    [
      {conectado: true, central: 'http://127.0.0.1:8080', maquina: ''}, 'conexao ok',
      'Conectado a 127.0.0.1:8080 · esta máquina'
    ],
    [
      {conectado: true, central: 'https://https://x'}, 'conexao ok',
      'Conectado a https://x · esta máquina'
    ],
    [{conectado: true, pausado: true, pausadoAte: '14:30'}, 'conexao falha', 'Pausado até 14:30'],
    [{pausado: true, pausadoAte: ''}, 'conexao falha', 'Pausado até você retomar'],
    [{erro: '<img src=x>Token recusado'}, 'conexao falha', '<img src=x>Token recusado'],
  ];
  for (const [mudancas, classes, linha] of casos) {
    await emitir(pagina, 'estado', estadoPadrao(mudancas));
    assert.equal(await pagina.getAttribute('#conexao', 'class'), classes, JSON.stringify(mudancas));
    assert.equal(await texto(pagina, '#conexao-texto'), linha, JSON.stringify(mudancas));
  }
  assert.equal(await pagina.locator('#conexao img').count(), 0);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('antes da resposta de info a linha diz "Ligando…" com o ponto neutro', async () => {
  const {pagina} = await abrir('configurar.html', {info: undefined}, {esperar: false});
  await esperarChamadas(pagina, 'info', 1);
  assert.equal(await texto(pagina, '#conexao-texto'), 'Ligando…');
  assert.equal(await pagina.getAttribute('#conexao', 'class'), 'conexao');
  await responder(pagina, 'info', {valor: infoPadrao({}, {conectado: true, maquina: 'm'})});
  await esperarTexto(pagina, '#conexao-texto', 'Conectado a  · m');
  await fechar(pagina);
});

test('a aba vem do fragmento; abrirAba aceita só as três abas', async () => {
  for (const [endereco, aba] of [
           ['configurar.html', 'passos'],
           ['configurar.html#passos', 'passos'],
           ['configurar.html#pastas', 'pastas'],
           ['configurar.html#detalhes', 'detalhes'],
           ['configurar.html#nenhuma', 'passos'],
           ['configurar.html#Pastas', 'passos'],
  ]) {
    const {pagina} = await abrir(endereco);
    await esperar(pagina, (a) => !document.getElementById('aba-' + a).hidden, aba);
    assert.deepEqual(await abaVista(pagina), aba, endereco);
    await fechar(pagina);
  }

  const {pagina, erros} = await abrir();
  for (const aba of ['detalhes', 'pastas', 'passos']) {
    const nome = {passos: 'Primeiros passos', pastas: 'O que o prédio vê', detalhes: 'Detalhes'};
    await pagina.getByRole('tab', {name: nome[aba], exact: true}).click();
    assert.equal(await abaVista(pagina), aba);
  }
  // The core evaluates abrirAba with a JSON string; anything that names no tab opens passos.
  for (const valor of ['pastas', 'x', '', null, 42, {}, '__proto__', 'aba-pastas', ['pastas']]) {
    await pagina.evaluate((v) => window.abrirAba('detalhes'), null);
    await pagina.evaluate((v) => abrirAba(v), valor);
    assert.equal(
        await abaVista(pagina), valor === 'pastas' ? 'pastas' : 'passos', JSON.stringify(valor));
  }
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

// The tab a person sees, after checking that exactly one panel shows and the tab marks agree.
async function abaVista(pagina) {
  return pagina.evaluate(() => {
    const vistas = [...document.querySelectorAll('section.aba')].filter((s) => !s.hidden);
    const marcadas = [...document.querySelectorAll('[role="tab"]')].filter(
        (b) => b.getAttribute('aria-selected') === 'true');
    if (vistas.length !== 1 || marcadas.length !== 1) return 'várias';
    const aba = vistas[0].id.replace('aba-', '');
    return marcadas[0].dataset.aba === aba ? aba : 'desencontradas';
  });
}

test('sem info a moldura fica como está: aba passos e nada desenhado', async () => {
  const {pagina, erros} =
      await abrir('configurar.html#detalhes', {info: {erro: 'sem app'}}, {esperar: false});
  await esperarChamadas(pagina, 'info', 1);
  await assentar(pagina);
  assert.equal(await abaVista(pagina), 'passos');
  assert.equal(await texto(pagina, '#conexao-texto'), 'Ligando…');
  assert.equal(await texto(pagina, '#passos-titulo'), 'Falta pouco');
  assert.equal(await pagina.locator('#lista-passos > li').count(), 0);
  assert.deepEqual((await chamadas(pagina)).map((c) => c.nome), ['info']);
  assert.equal(await erroVisto(pagina), null);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

// Every step done, as the list of done rows shows them.
const PRONTOS_TODOS = [
  ['Aprovar pelo celular', 'feito', '✓'],
  ['% do plano no painel', 'feito', '✓'],
  ['Aprovar pelo celular no Codex', 'feito', '✓'],
  ['Política e celular no Antigravity do terminal', 'feito', '✓'],
  ['Responder pelo Vantora como se fosse você', 'feito', '✓'],
];

// Each case: the hooks report (and portaMudou), then the rows to do and the rows done as
// [title, state, action].
const CASOS_PASSOS = [
  {
    nome: 'sem relatório de hooks',
    hooks: null,
    fazer: [
      ['Aprovar pelo celular', 'falta', 'Instalar'],
      ['% do plano no painel', 'falta', 'Instalar'],
      ['Aprovar pelo celular no Codex', 'falta', 'Instalar'],
    ],
    prontos: [],
    titulo: 'Faltam 3 passos',
  },
  {
    nome: 'tudo instalado',
    hooks: HOOKS_TODOS,
    fazer: [],
    prontos: PRONTOS_TODOS,
    titulo: 'Tudo pronto',
  },
  {
    // A report without codexTrusted does not hold the Codex step back for approval.
    nome: 'tudo instalado, sem codexTrusted',
    hooks: Object.fromEntries(Object.entries(HOOKS_TODOS).filter(([k]) => k !== 'codexTrusted')),
    fazer: [],
    prontos: PRONTOS_TODOS,
    titulo: 'Tudo pronto',
  },
  {
    // claude is broken as soon as the permission hook exists; codex and agy only when installed.
    nome: 'a porta mudou',
    portaMudou: true,
    hooks: {
      claudePermission: true,
      statusLine: 'broken',
      codexCli: true,
      codex: true,
      agyCli: 1,
      agy: false,
      vscode: null
    },
    fazer: [
      ['Aprovar pelo celular', 'quebrado', 'Reinstalar'],
      ['% do plano no painel', 'quebrado', 'Consertar'],
      ['Aprovar pelo celular no Codex', 'quebrado', 'Reinstalar'],
      ['Política e celular no Antigravity do terminal', 'falta', 'Instalar'],
      ['Responder pelo Vantora como se fosse você', 'falta', 'Ligar'],
    ],
    prontos: [],
    titulo: 'Faltam 5 passos',
  },
  {
    nome: 'outra status line, Codex por aprovar, sem Codex nem VS Code',
    hooks: {
      claudePermission: 'sim',
      claudePreTool: 1,
      statusLine: 'other',
      codex: true,
      codexTrusted: false,
      agyCli: true,
      agy: true,
      vscode: false,
      vscodeBridge: true
    },
    fazer: [['Aprovar pelo celular no Codex', 'aprovar', 'no Codex']],
    prontos: [
      ['Aprovar pelo celular', 'feito', '✓'],
      ['% do plano no painel', 'outro', '—'],
      ['Política e celular no Antigravity do terminal', 'feito', '✓'],
    ],
    titulo: 'Falta 1 passo',
  },
  {
    nome: 'Codex ausente, um hook do Claude só',
    hooks: {
      claudePermission: true,
      claudePreTool: false,
      statusLine: 'vantora',
      codexCli: false,
      codex: false,
      agyCli: '',
      vscode: true,
      vscodeBridge: 0
    },
    fazer: [
      ['Aprovar pelo celular', 'falta', 'Instalar'],
      ['Responder pelo Vantora como se fosse você', 'falta', 'Ligar'],
    ],
    prontos: [['% do plano no painel', 'feito', '✓']],
    titulo: 'Faltam 2 passos',
  },
];

test('os passos e o seu estado vêm do relatório de hooks', async () => {
  const {pagina, erros} = await abrir();
  for (const caso of CASOS_PASSOS) {
    await emitir(
        pagina, 'estado', estadoPadrao({hooks: caso.hooks, portaMudou: caso.portaMudou ?? false}));
    const resumo = (ls) => ls.map((l) => [l.nome, l.classes.replace('linha st-', ''), l.acao]);
    assert.deepEqual(resumo(await linhas(pagina, '#lista-passos')), caso.fazer, caso.nome);
    assert.deepEqual(resumo(await linhas(pagina, '#lista-prontos')), caso.prontos, caso.nome);
    assert.equal(await texto(pagina, '#passos-titulo'), caso.titulo, caso.nome);
    assert.equal(await visivel(pagina, '#tudo'), caso.fazer.length >= 2, caso.nome);
    assert.equal(await visivel(pagina, '#prontos'), caso.prontos.length > 0, caso.nome);
    if (caso.prontos.length > 0) {
      const n = caso.prontos.length;
      assert.equal(
          await texto(pagina, '#prontos-resumo'),
          '✓ ' + (n === 1 ? '1 pronto' : n + ' prontos') + ': ' +
              caso.prontos.map((p) => p[0]).join(', '),
          caso.nome);
    }
  }
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('as notas dos estados e a explicação de cada passo', async () => {
  const {pagina} = await abrir();
  await emitir(pagina, 'estado', estadoPadrao({
                 portaMudou: true,
                 hooks: {
                   claudePermission: true,
                   statusLine: 'other',
                   codexCli: true,
                   codex: true,
                   codexTrusted: false
                 },
               }));
  const vistas = await linhas(pagina, '#lista-passos');
  assert.equal(
      vistas[0].nota,
      '⚠ A porta do hook mudou (a de antes estava ocupada): reinstale para os pedidos ' +
          'chegarem.');
  assert.equal(vistas[0].small, 'Hooks do Claude Code');
  assert.equal(
      vistas[1].nota,
      '⚠ A porta do hook mudou: reinstale para os pedidos chegarem (depois, o Codex pede ' +
          'para aprovar de novo).');
  const pronto = (await linhas(pagina, '#lista-prontos'))[0];
  assert.equal(
      pronto.nota,
      'Você usa outra status line, e o Vantora não mexe nela. O painel recebe a % pelo ' +
          'medidor, a cada 10 minutos.');

  // The explanation opens and closes with ⓘ, and stays open across the redraws of new snapshots.
  const info = botao(pagina, 'O que é: Aprovar pelo celular');
  assert.equal(await info.getAttribute('title'), 'O que é isto?');
  assert.equal(await info.getAttribute('aria-expanded'), 'false');
  assert.equal(await visivel(pagina, '#lista-passos > li:first-child .mais'), false);
  await info.click();
  assert.equal(await info.getAttribute('aria-expanded'), 'true');
  assert.deepEqual(await textos(pagina, '#lista-passos > li:first-child .mais p'), [
    'Os pedidos de permissão do Claude Code também chegam ao Vantora, e a política do prédio ' +
        '(bloqueios, dupla aprovação, orçamento) vale antes de cada ação. Grava dois hooks em ' +
        '~/.claude/settings.json, com backup.',
    'Se pular: os pedidos só aparecem no terminal ou no VS Code, e a política do prédio não vale ' +
        'nas sessões abertas lá.',
  ]);
  assert.equal(await texto(pagina, '#lista-passos > li:first-child .mais b'), 'Se pular: ');
  await emitir(pagina, 'estado', estadoPadrao({portaMudou: true, hooks: {claudePermission: true}}));
  assert.equal(await visivel(pagina, '#lista-passos > li:first-child .mais'), true);
  await info.click();
  assert.equal(await visivel(pagina, '#lista-passos > li:first-child .mais'), false);
  assert.equal(await info.getAttribute('aria-expanded'), 'false');
  await fechar(pagina);
});

test('o botão de um passo instala só o seu item e volta a valer, com ou sem erro', async () => {
  const {pagina, erros} = await abrir();
  await emitir(pagina, 'estado', estadoPadrao({hooks: {claudePermission: false}}));
  const instalar = botao(pagina, 'Instalar', '#lista-passos > li:first-child');
  await instalar.click();
  assert.deepEqual(await chamadasDe(pagina, 'instalar_hooks'), [{quais: ['claude']}]);
  assert.equal(await instalar.isDisabled(), true);
  assert.equal(await pagina.locator('#tudo').isDisabled(), true);
  // A snapshot while it runs redraws the row: the button stays disabled.
  await emitir(pagina, 'estado', estadoPadrao({hooks: {claudePermission: false}}));
  assert.equal(await instalar.isDisabled(), true);
  await responder(pagina, 'instalar_hooks', {valor: 'ok'});
  await esperar(pagina, () => !document.querySelector('#lista-passos button.acao').disabled);
  // The row stays to do until the collector reports the hook.
  assert.equal((await linhas(pagina, '#lista-passos'))[0].classes, 'linha st-falta');
  assert.equal(await pagina.locator('#tudo').isDisabled(), false);

  await instalar.click();
  await responder(pagina, 'instalar_hooks', {erro: ERRO_FEIO});
  await esperar(pagina, () => !document.getElementById('erro').hidden);
  assert.equal(await erroVisto(pagina), ERRO_FEIO);
  assert.equal(await pagina.locator('#erro b').count(), 0);
  assert.equal(await instalar.isDisabled(), false);
  // The next action hides the old error.
  await instalar.click();
  assert.equal(await erroVisto(pagina), null);
  await responder(pagina, 'instalar_hooks', {valor: 'ok'});
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('"Configurar tudo" instala numa vez os passos a fazer, menos os por aprovar', async () => {
  const {pagina, erros} = await abrir();
  await emitir(pagina, 'estado', estadoPadrao({
                 hooks: {
                   claudePermission: false,
                   statusLine: 'broken',
                   codexCli: true,
                   codex: true,
                   codexTrusted: false,
                   agyCli: true,
                   vscode: true
                 },
               }));
  // The broken status line counts as to do; codex only waits for the user's approval.
  const tudo = pagina.locator('#tudo');
  await tudo.click();
  assert.equal(await tudo.isDisabled(), true);
  assert.deepEqual(
      await chamadasDe(pagina, 'instalar_hooks'),
      [{quais: ['claude', 'statusline', 'agy', 'vscode']}]);
  // While it runs, the rows' buttons cannot start the same hooks again.
  assert.deepEqual(
      (await linhas(pagina, '#lista-passos')).filter((l) => l.botao).map((l) => l.botao.desligado),
      [true, true, true, true]);
  await responder(pagina, 'instalar_hooks', {erro: ERRO_FEIO});
  await esperar(pagina, () => !document.getElementById('tudo').disabled);
  assert.equal(await erroVisto(pagina), ERRO_FEIO);
  assert.deepEqual(
      (await linhas(pagina, '#lista-passos')).filter((l) => l.botao).map((l) => l.botao.desligado),
      [false, false, false, false]);
  await tudo.click();
  assert.equal(await erroVisto(pagina), null);
  await responder(pagina, 'instalar_hooks', {valor: 'ok'});
  await esperar(pagina, () => !document.getElementById('tudo').disabled);
  assert.equal(await erroVisto(pagina), null);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test(
    'no Linux o passo das pastas protegidas não existe e pedir_pastas nunca é chamado',
    async () => {
      const {pagina} = await abrir();
      await esperar(pagina, () => !document.getElementById('agentes').hidden);
      await pagina.locator('#tudo').click();
      await responder(pagina, 'instalar_hooks', {valor: 'ok'});
      await assentar(pagina);
      assert.deepEqual(await chamadasDe(pagina, 'pedir_pastas'), []);
      assert.ok(
          !(await textos(pagina, '.linha .nome > span')).includes('Pastas protegidas do Mac'));
      await fechar(pagina);
    });

const BLOQUEADAS = [
  {nome: 'Documentos', estado: 'bloqueada', ignorada: false},
  {nome: 'Mesa', estado: 'liberada', ignorada: false},
  {nome: 'Dropbox', estado: 'bloqueada', ignorada: true},
];
const LIBERADAS = BLOQUEADAS.map((p) => ({...p, estado: p.ignorada ? p.estado : 'liberada'}));

test('macOS: as pastas protegidas entram quando conferidas e se conferem a cada 3 s', async () => {
  const {pagina, erros} = await abrir(
      'configurar.html', {
        info: {valor: infoPadrao({plataforma: 'macos'})},
      },
      {relogio: true});
  // Before the first successful check the step is not drawn; a failed check changes nothing.
  await responder(pagina, 'pedir_pastas', {erro: 'falhou'});
  await assentar(pagina);
  assert.ok(!(await textos(pagina, '.linha .nome > span')).includes('Pastas protegidas do Mac'));
  assert.equal(await erroVisto(pagina), null);

  await pagina.evaluate(() => {
    conferirPastas();
  });
  await responder(pagina, 'pedir_pastas', {valor: BLOQUEADAS});
  await esperar(pagina, () => document.querySelector('.pastas-falta') !== null);
  // Its own action checks again and opens the settings while a folder is still blocked.
  await botao(pagina, 'Abrir os Ajustes do Mac').click();
  await responder(pagina, 'pedir_pastas', {valor: BLOQUEADAS});
  await responder(pagina, 'abrir_ajustes', {valor: null});
  await esperar(pagina, () => !document.querySelector('#lista-passos button.acao').disabled);
  const primeira = (await linhas(pagina, '#lista-passos'))[0];
  assert.equal(primeira.nome, 'Pastas protegidas do Mac');
  assert.equal(primeira.classes, 'linha st-falta');
  assert.equal(primeira.small, 'Documentos, Mesa, Dropbox');
  assert.equal(primeira.acao, 'Abrir os Ajustes do Mac');
  assert.deepEqual(
      await textos(pagina, '.pastas-mac > li > span'),
      ['✗ Documentos', '— Dropbox (você não usa)']);
  assert.deepEqual(
      await textos(pagina, '.pastas-mac button.link'), ['Não uso essa pasta', 'Uso, sim']);
  assert.equal(
      await texto(pagina, '.pastas-falta > p.alerta'),
      'Sem isso, um agente aberto pelo Vantora não usa essas pastas, e longe do Mac não ' +
          'dá para liberar. Ajustes → Privacidade e Segurança → Acesso Total ao Disco → ' +
          'ligue o Vantora.');

  // The timer checks again every 3,000 ms and stops once nothing is missing.
  const antes = (await chamadasDe(pagina, 'pedir_pastas')).length;
  await pagina.clock.runFor(3000);
  await responder(pagina, 'pedir_pastas', {valor: LIBERADAS});
  await esperar(
      pagina,
      () => document.querySelector('#lista-prontos .nome span')?.textContent ===
          'Pastas protegidas do Mac');
  await pagina.clock.runFor(10000);
  assert.equal((await chamadasDe(pagina, 'pedir_pastas')).length, antes + 1);
  // With every folder allowed or ignored, the step is done and shows no folder detail.
  assert.equal(await pagina.locator('.pastas-falta').count(), 0);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('macOS: "Não uso essa pasta", "Uso, sim" e "Já liguei"', async () => {
  const {pagina, erros} = await abrir('configurar.html', {
    info: {valor: infoPadrao({plataforma: 'macos'})},
  });
  await responder(pagina, 'pedir_pastas', {valor: BLOQUEADAS});
  await esperar(pagina, () => document.querySelector('.pastas-mac') !== null);

  await botao(pagina, 'Não uso essa pasta').click();
  assert.deepEqual(
      await chamadasDe(pagina, 'ignorar_pasta'), [{nome: 'Documentos', ignorar: true}]);
  await responder(pagina, 'ignorar_pasta', {erro: ERRO_FEIO});
  // In either case the folders are checked again.
  await responder(pagina, 'pedir_pastas', {valor: BLOQUEADAS});
  await esperar(pagina, () => !document.getElementById('erro').hidden);
  assert.equal(await erroVisto(pagina), ERRO_FEIO);

  await botao(pagina, 'Uso, sim').click();
  assert.equal(await erroVisto(pagina), null);
  assert.deepEqual(
      (await chamadasDe(pagina, 'ignorar_pasta'))[1], {nome: 'Dropbox', ignorar: false});
  const todasIgnoradas = BLOQUEADAS.map((p) => ({...p, ignorada: p.estado !== 'liberada'}));
  await responder(pagina, 'ignorar_pasta', {valor: todasIgnoradas});
  await responder(pagina, 'pedir_pastas', {valor: todasIgnoradas});
  // An ignored folder does not count as missing: the step is done.
  await esperar(
      pagina,
      () => document.querySelector('#lista-prontos .nome span')?.textContent ===
          'Pastas protegidas do Mac');

  await pagina.evaluate(() => {
    conferirPastas();
  });
  await responder(pagina, 'pedir_pastas', {valor: BLOQUEADAS});
  await esperar(pagina, () => document.querySelector('.pastas-falta') !== null);
  await botao(pagina, 'Já liguei: reiniciar o Vantora').click();
  await esperarChamadas(pagina, 'reiniciar_app', 1);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test(
    'macOS: com as pastas liberadas, o botão do passo só confere e não abre os Ajustes',
    async () => {
      const {pagina} = await abrir('configurar.html', {
        info: {valor: infoPadrao({plataforma: 'macos'})},
        diagnostico: {erro: 'x'},
      });
      await responder(pagina, 'pedir_pastas', {valor: BLOQUEADAS});
      await botao(pagina, 'Abrir os Ajustes do Mac').click();
      await responder(pagina, 'pedir_pastas', {valor: LIBERADAS});
      await esperar(pagina, () => document.querySelector('.pastas-falta') === null);
      await assentar(pagina);
      assert.deepEqual(await chamadasDe(pagina, 'abrir_ajustes'), []);

      // Folders to do and a Codex hook waiting for approval: "Configurar tudo" shows, runs the
      // folders' action, and installs nothing.
      await emitir(pagina, 'estado', estadoPadrao({
                     hooks: {
                       claudePermission: true,
                       claudePreTool: true,
                       statusLine: 'vantora',
                       codex: true,
                       codexTrusted: false
                     },
                   }));
      await pagina.evaluate(() => {
        conferirPastas();
      });
      await responder(pagina, 'pedir_pastas', {valor: BLOQUEADAS});
      await esperar(pagina, () => !document.getElementById('tudo').hidden);
      await botao(pagina, 'Configurar tudo').click();
      await responder(pagina, 'pedir_pastas', {valor: BLOQUEADAS});
      await responder(pagina, 'abrir_ajustes', {erro: 'sem ajustes'});
      await esperar(pagina, () => !document.getElementById('tudo').disabled);
      assert.equal(await erroVisto(pagina), 'sem ajustes');
      assert.deepEqual(await chamadasDe(pagina, 'instalar_hooks'), []);
      await fechar(pagina);
    });

test('o bloco dos agentes mostra o diagnóstico e instala pelo coletor', async () => {
  const itens = [
    {
      id: 'claude',
      estado: 'falta',
      nome: 'Claude Code',
      detalhe: 'não encontrado',
      para: 'agente de código',
      instalar: {auto: true, cmd: 'instalar claude'}
    },
    {
      id: 'codex',
      estado: 'falta',
      nome: 'Codex',
      detalhe: 'não encontrado',
      para: 'agente',
      entrar: 'rode codex',
      instalar: {auto: false, cmd: 'npm i -g codex'}
    },
    {
      id: 'agy',
      estado: 'aviso',
      nome: 'Antigravity',
      detalhe: 'velho',
      para: 'agente',
      instalar: {cmd: 'baixe o agy'}
    },
    {id: 'gh', estado: 'ok', nome: 'GitHub CLI', detalhe: 'ok', para: 'PRs'},
    {
      id: 'copilot',
      estado: 'opcional',
      nome: '<i>Copilot</i>',
      detalhe: 'd',
      para: 'p',
      entrar: ''
    },
    {id: 'git', estado: 'estranho', nome: 'Git', detalhe: 'd', para: 'p'},
    {id: 'python', estado: 'ok', nome: 'Python 3', detalhe: 'd', para: 'p'},
  ];
  const {pagina, erros} = await abrir('configurar.html', {diagnostico: {valor: diagPadrao(itens)}});
  await esperar(pagina, () => !document.getElementById('agentes').hidden);
  assert.equal(await texto(pagina, '#agentes-titulo'), 'Instale e entre em pelo menos um agente');
  assert.deepEqual(await linhas(pagina, '#lista-agentes'), [
    {
      classes: 'linha st-falta',
      nome: 'Claude Code',
      small: 'não encontrado · para agente de código',
      nota: null,
      acao: 'Instalar',
      botao: {classe: 'acao', desligado: false, dica: ''}
    },
    {
      classes: 'linha st-falta',
      nome: 'Codex',
      small: 'não encontrado · para agente',
      nota: 'Para entrar: rode codex.',
      acao: '✗',
      botao: null
    },
    {
      classes: 'linha st-falta',
      nome: 'Antigravity',
      small: 'velho · para agente',
      nota: 'Para instalar: baixe o agy',
      acao: '!',
      botao: null
    },
    {
      classes: 'linha st-falta',
      nome: '<i>Copilot</i>',
      small: 'd · para p',
      nota: null,
      acao: '·',
      botao: null
    },
    // A state outside the marks, without automatic install: no mark at all.
    {
      classes: 'linha st-falta',
      nome: 'Git',
      small: 'd · para p',
      nota: null,
      acao: null,
      botao: null
    },
  ]);
  assert.equal(await pagina.locator('#lista-agentes i').count(), 0);

  const instalar = botao(pagina, 'Instalar', '#lista-agentes');
  await instalar.click();
  assert.equal(await pagina.locator('#lista-agentes button.acao').textContent(), 'Instalando…');
  assert.equal(await pagina.locator('#lista-agentes button.acao').isDisabled(), true);
  assert.deepEqual(await chamadasDe(pagina, 'instalar_item'), [{id: 'claude'}]);
  await responder(pagina, 'instalar_item', {erro: ERRO_FEIO});
  await esperar(pagina, () => !document.getElementById('erro').hidden);
  assert.equal(await erroVisto(pagina), ERRO_FEIO);
  assert.equal(await instalar.isDisabled(), false);

  await instalar.click();
  assert.equal(await erroVisto(pagina), null);
  const depois =
      itens.map((i) => (i.id === 'claude' ? {...i, estado: 'ok', instalar: undefined} : i));
  await responder(pagina, 'instalar_item', {valor: diagPadrao(depois)});
  await esperarTexto(pagina, '#agentes-titulo', 'Agentes neste computador');
  const claude = (await linhas(pagina, '#lista-agentes'))[0];
  assert.equal(claude.classes, 'linha st-feito');
  assert.equal(claude.acao, '✓');
  assert.equal((await chamadasDe(pagina, 'diagnostico')).length, 1);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('um diagnóstico que falha esconde o bloco dos agentes', async () => {
  const {pagina} = await abrir('configurar.html', {diagnostico: {erro: 'sem coletor'}});
  await esperarChamadas(pagina, 'diagnostico', 1);
  await assentar(pagina);
  assert.equal(await visivel(pagina, '#agentes'), false);
  assert.equal(await erroVisto(pagina), null);
  await fechar(pagina);
});

test('"Concluir" fecha a janela só quando deu certo; "Trocar" abre a entrada', async () => {
  const {pagina, erros} = await abrir();
  await botao(pagina, 'Concluir').click();
  await responder(pagina, 'concluir', {erro: ERRO_FEIO});
  await esperar(pagina, () => !document.getElementById('erro').hidden);
  assert.equal(await erroVisto(pagina), ERRO_FEIO);
  assert.equal(await pagina.evaluate(() => window.__ponte.fechou), 0);

  await botao(pagina, 'Trocar de central ou de token').click();
  assert.equal(await erroVisto(pagina), null);
  await responder(pagina, 'abrir_entrar', {erro: 'não abriu'});
  await assentar(pagina);
  assert.equal(await erroVisto(pagina), null);
  assert.equal(await pagina.evaluate(() => window.__ponte.fechou), 0);

  await botao(pagina, 'Concluir').click();
  await responder(pagina, 'concluir', {valor: null});
  await esperar(pagina, () => window.__ponte.fechou === 1);
  assert.deepEqual(await chamadasDe(pagina, 'concluir'), [{}, {}]);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('captura: primeiros passos', async () => {
  const {pagina} = await abrir('configurar.html', {
    info: {
      valor: infoPadrao(
          {plataforma: 'macos'},
          {conectado: true, central: 'https://central.vantora.com.br', maquina: 'mac-da-ana'})
    },
    diagnostico: {
      valor: diagPadrao([
        {
          id: 'claude',
          estado: 'ok',
          nome: 'Claude Code',
          detalhe: 'encontrado no PATH',
          para: 'agente de código no terminal e no VS Code'
        },
        {
          id: 'codex',
          estado: 'falta',
          nome: 'Codex',
          detalhe: 'não encontrado',
          para: 'agente de código no terminal e no VS Code',
          instalar: {auto: true, cmd: 'x'}
        },
      ])
    },
    pedir_pastas: {valor: BLOQUEADAS},
  });
  await emitir(pagina, 'estado', estadoPadrao({
                 conectado: true,
                 central: 'https://central.vantora.com.br',
                 maquina: 'mac-da-ana',
                 portaMudou: true,
                 hooks: {
                   claudePermission: true,
                   claudePreTool: true,
                   statusLine: 'other',
                   codexCli: true,
                   codex: true,
                   codexTrusted: false,
                   vscode: true
                 },
               }));
  await esperar(
      pagina,
      () => !document.getElementById('agentes').hidden &&
          document.querySelector('.pastas-falta') !== null);
  await botao(pagina, 'O que é: Responder pelo Vantora como se fosse você').click();
  await captura(pagina, 'configurar-passos.png');
  await fechar(pagina);
});
