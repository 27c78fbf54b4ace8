// The stylesheet and the symbol: the colours of both appearances, the rules the pages rely on
// (hidden stays hidden, empty lists vanish, only inputs and pairing codes are selectable), the
// look of the parts of both pages, and the symbol's shapes and pixels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ctx, prepararNavegador, abrirPagina, infoPadrao, estadoPadrao, emitir, captura }
  from './ajuda.mjs';

prepararNavegador();

const CLARO = {
  '--fundo': '#f6f7fb', '--cartao': '#ffffff', '--texto': '#151a2b', '--suave': '#5b6378',
  '--borda': '#dde1ea', '--destaque': '#ff7a45', '--destaque-texto': '#ffffff', '--ok': '#1f8a4c',
  '--falha': '#c62f45',
};
const ESCURO = {
  '--fundo': '#0d1222', '--cartao': '#161d33', '--texto': '#eef1f8', '--suave': '#a3abc2',
  '--borda': '#2a3350', '--destaque': '#ff7a45', '--destaque-texto': '#ffffff', '--ok': '#5fd08f',
  '--falha': '#ff7f92',
};

// '#rrggbb' as the computed colour text.
function rgb(hex) {
  const n = (i) => parseInt(hex.slice(i, i + 2), 16);
  return `rgb(${n(1)}, ${n(3)}, ${n(5)})`;
}

async function abrirEntrar(esquema = 'light') {
  const aberta = await abrirPagina(ctx.navegador, ctx.servidor.url, 'index.html', {
    info: { valor: infoPadrao() },
  });
  await aberta.pagina.emulateMedia({ colorScheme: esquema });
  await aberta.pagina.waitForFunction(() => window.__ponte.chamadas.length > 0);
  return aberta;
}

async function fechar({ pagina, erros }) {
  assert.deepEqual(erros, []);
  await pagina.context().close();
}

// Computed values of the given properties for each selector (the first match).
function estilos(pagina, pedidos) {
  return pagina.evaluate((p) => {
    const r = {};
    for (const [seletor, propriedades] of Object.entries(p)) {
      const el = document.querySelector(seletor);
      if (!el) throw new Error('sem ' + seletor);
      const c = getComputedStyle(el);
      r[seletor] = Object.fromEntries(propriedades.map((x) => [x, c.getPropertyValue(x)]));
    }
    return r;
  }, pedidos);
}

// Appends a fixture of the configure page's parts to `main`, built by the test itself.
function montar(pagina, html) {
  return pagina.evaluate((h) => {
    const caixa = document.createElement('div');
    caixa.id = 'fixture';
    caixa.innerHTML = h;
    document.querySelector('main').append(caixa);
  }, html);
}

test('as variáveis de cor seguem a aparência do sistema; o destaque fica laranja', async () => {
  for (const [esquema, cores] of [['light', CLARO], ['dark', ESCURO]]) {
    const aberta = await abrirEntrar(esquema);
    const lidas = await aberta.pagina.evaluate((nomes) => {
      const c = getComputedStyle(document.documentElement);
      return Object.fromEntries(nomes.map((n) => [n, c.getPropertyValue(n).trim().toLowerCase()]));
    }, Object.keys(cores));
    assert.deepEqual(lidas, cores, esquema);
    // The page declares both schemes, so the web view's own parts follow too.
    const esquemas = await aberta.pagina.evaluate(
      () => getComputedStyle(document.documentElement).colorScheme);
    assert.equal(esquemas, 'light dark');
    // The variables reach what is drawn.
    const s = await estilos(aberta.pagina, {
      body: ['background-color', 'color'],
      '#conta': ['background-color', 'border-top-color'],
      '#entrar': ['background-color', 'color'],
      'header p': ['color'],
    });
    assert.equal(s.body['background-color'], rgb(cores['--fundo']), esquema);
    assert.equal(s.body.color, rgb(cores['--texto']), esquema);
    assert.equal(s['#conta']['background-color'], rgb(cores['--cartao']), esquema);
    assert.equal(s['#conta']['border-top-color'], rgb(cores['--borda']), esquema);
    assert.equal(s['#entrar']['background-color'], rgb('#ff7a45'), esquema);
    assert.equal(s['#entrar'].color, rgb('#ffffff'), esquema);
    assert.equal(s['header p'].color, rgb(cores['--suave']), esquema);
    await fechar(aberta);
  }
});

test('regras de base da página de entrada', async () => {
  const aberta = await abrirEntrar();
  const { pagina } = aberta;
  await pagina.click('#com-token summary');
  await pagina.click('#entrar');
  await emitir(pagina, 'pareamento', { codigo: 'K7QF-29XD', url: '' });
  const s = await estilos(pagina, {
    body: ['margin-top', 'font-size', 'line-height', 'font-family'],
    main: ['display', 'row-gap', 'padding-top', 'padding-left', 'padding-right', 'padding-bottom',
      'max-height', 'overflow-y'],
    header: ['display', 'column-gap', 'align-items'],
    'header img': ['border-radius', 'flex-shrink', 'width', 'height'],
    'header p': ['font-size'],
    h1: ['font-size', 'margin-top', 'margin-bottom'],
    h2: ['font-size', 'margin-top', 'margin-bottom'],
    '#conta': ['border-top-width', 'border-radius', 'padding-top', 'display', 'row-gap'],
    '#conta p': ['font-size', 'margin-top'],
    '#form label': ['display', 'row-gap', 'font-size', 'font-weight'],
    '#token': ['font-weight', 'font-size', 'padding-top', 'padding-left', 'border-radius',
      'border-top-width', 'font-family'],
    '#form code': ['font-size', 'font-family'],
    '#form button.principal': ['font-weight', 'padding-top', 'padding-left', 'border-top-width',
      'border-radius', 'cursor', 'justify-self'],
    '#cancelar': ['padding-top', 'padding-left', 'border-radius', 'border-top-width',
      'background-color', 'cursor', 'justify-self', 'font-size'],
    '#codigo .codigo': ['font-weight', 'font-size', 'line-height', 'letter-spacing', 'color'],
    'summary': ['font-size', 'cursor', 'padding-top', 'margin-bottom'],
  });
  assert.deepEqual(s.body, {
    'margin-top': '0px', 'font-size': '14px', 'line-height': '20.3px',
    'font-family': '-apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif',
  });
  assert.deepEqual(s.main, {
    display: 'grid', 'row-gap': '14px', 'padding-top': '22px', 'padding-left': '22px',
    'padding-right': '22px', 'padding-bottom': '18px', 'max-height': '600px', 'overflow-y': 'auto',
  });
  assert.deepEqual(s.header, { display: 'flex', 'column-gap': '12px', 'align-items': 'center' });
  assert.deepEqual(s['header img'],
    { 'border-radius': '10px', 'flex-shrink': '0', width: '40px', height: '40px' });
  assert.equal(s['header p']['font-size'], '13px');
  assert.deepEqual(s.h1, { 'font-size': '17px', 'margin-top': '0px', 'margin-bottom': '2px' });
  assert.deepEqual(s.h2, { 'font-size': '14px', 'margin-top': '0px', 'margin-bottom': '6px' });
  assert.deepEqual(s['#conta'], { 'border-top-width': '1px', 'border-radius': '12px',
    'padding-top': '14px', display: 'grid', 'row-gap': '10px' });
  assert.deepEqual(s['#conta p'], { 'font-size': '13px', 'margin-top': '0px' });
  assert.deepEqual(s['#form label'],
    { display: 'grid', 'row-gap': '4px', 'font-size': '13px', 'font-weight': '600' });
  // The field takes its label's font (13 px), at normal weight.
  assert.deepEqual(s['#token'], { 'font-weight': '400', 'font-size': '13px', 'padding-top': '8px',
    'padding-left': '10px', 'border-radius': '8px', 'border-top-width': '1px', 'font-family': s.body['font-family'] });
  assert.deepEqual(s['#form code'],
    { 'font-size': '12px', 'font-family': 'ui-monospace, Menlo, monospace' });
  assert.deepEqual(s['#form button.principal'], { 'font-weight': '600', 'padding-top': '9px',
    'padding-left': '14px', 'border-top-width': '0px', 'border-radius': '8px', cursor: 'pointer',
    'justify-self': 'start' });
  assert.deepEqual(s['#cancelar'], { 'padding-top': '8px', 'padding-left': '14px',
    'border-radius': '8px', 'border-top-width': '1px', 'background-color': 'rgba(0, 0, 0, 0)',
    cursor: 'pointer', 'justify-self': 'start', 'font-size': '14px' });
  assert.deepEqual(s['#codigo .codigo'], { 'font-weight': '600', 'font-size': '26px',
    'line-height': '31.2px', 'letter-spacing': '3.12px', color: rgb(CLARO['--texto']) });
  // The first summary is the open "Tenho um token".
  assert.deepEqual(s.summary,
    { 'font-size': '13px', cursor: 'pointer', 'padding-top': '2px', 'margin-bottom': '8px' });
  await fechar(aberta);
});

test('linha de estado, erro e foco do campo', async () => {
  for (const [esquema, cores] of [['light', CLARO], ['dark', ESCURO]]) {
    const aberta = await abrirEntrar(esquema);
    const { pagina } = aberta;
    const linha = async (mudancas) => {
      await emitir(pagina, 'estado', estadoPadrao(mudancas));
      return (await estilos(pagina, { '#estado': ['color', 'border-top-color', 'background-color',
        'font-size', 'padding-top', 'padding-left', 'border-radius'] }))['#estado'];
    };
    const ok = await linha({ conectado: true, maquina: 'mac' });
    assert.deepEqual([ok.color, ok['border-top-color'], ok['background-color']],
      [rgb(cores['--ok']), rgb(cores['--ok']), rgb(cores['--cartao'])], esquema);
    assert.deepEqual([ok['font-size'], ok['padding-top'], ok['padding-left'], ok['border-radius']],
      ['13px', '10px', '12px', '10px']);
    const falha = await linha({ erro: 'sem rede' });
    assert.deepEqual([falha.color, falha['border-top-color']],
      [rgb(cores['--falha']), rgb(cores['--falha'])], esquema);
    await emitir(pagina, 'pareamento', { ok: true });
    const neutra = (await estilos(pagina, { '#estado': ['color', 'border-top-color'] }))['#estado'];
    assert.deepEqual([neutra.color, neutra['border-top-color']],
      [rgb(cores['--texto']), rgb(cores['--borda'])], esquema);

    await emitir(pagina, 'pareamento', { erro: 'O código expirou.' });
    const erro = (await estilos(pagina, { '#erro': ['color', 'border-top-color',
      'border-top-width', 'border-radius', 'font-size', 'padding-top'] }))['#erro'];
    assert.deepEqual(erro, { color: rgb(cores['--falha']), 'border-top-color': rgb(cores['--falha']),
      'border-top-width': '1px', 'border-radius': '10px', 'font-size': '13px', 'padding-top': '10px' });

    await pagina.click('#outra-central summary');
    await pagina.focus('#central');
    const foco = (await estilos(pagina, { '#central': ['outline-style', 'outline-width',
      'outline-color', 'outline-offset', 'background-color', 'color'] }))['#central'];
    assert.deepEqual(foco, { 'outline-style': 'solid', 'outline-width': '2px',
      'outline-color': rgb('#ff7a45'), 'outline-offset': '-1px',
      'background-color': rgb(cores['--fundo']), color: rgb(cores['--texto']) });
    await captura(pagina, `entrar-erro-${esquema === 'light' ? 'claro' : 'escuro'}.png`);
    await fechar(aberta);
  }
});

test('o botão principal mostra o foco do teclado fora dele', async () => {
  const aberta = await abrirEntrar();
  const { pagina } = aberta;
  await pagina.keyboard.press('Tab');
  const foco = await pagina.evaluate(() => {
    const el = document.activeElement;
    const c = getComputedStyle(el);
    return [el.id, c.outlineStyle, c.outlineWidth, c.outlineColor, c.outlineOffset];
  });
  assert.deepEqual(foco, ['entrar', 'solid', '2px', rgb(CLARO['--texto']), '2px']);
  await fechar(aberta);
});

test('só os campos e os códigos de pareamento deixam selecionar o texto', async () => {
  const aberta = await abrirEntrar();
  const { pagina } = aberta;
  await montar(pagina, '<div id="outro" class="cartao"><p class="codigo">AB12-CD34</p></div>');
  const selecao = await pagina.evaluate(() => Object.fromEntries(
    ['h1', 'header p', '#conta h2', '#entrar', '#form label', '#token', '#central',
      '#codigo .codigo', '#outro .codigo']
      .map((s) => [s, getComputedStyle(document.querySelector(s)).userSelect])));
  assert.deepEqual(selecao, {
    h1: 'none', 'header p': 'none', '#conta h2': 'none', '#entrar': 'none', '#form label': 'none',
    '#token': 'text', '#central': 'text', '#codigo .codigo': 'text', '#outro .codigo': 'text',
  });
  // The configure page's code looks like the sign-in page's.
  const codigo = await estilos(pagina, { '#outro .codigo': ['font-size', 'font-weight', 'color'] });
  assert.deepEqual(codigo['#outro .codigo'],
    { 'font-size': '26px', 'font-weight': '600', color: rgb(CLARO['--texto']) });
  await fechar(aberta);
});

test('o que está marcado como escondido fica escondido, e lista vazia some', async () => {
  const aberta = await abrirEntrar();
  const { pagina } = aberta;
  await montar(pagina, `
    <nav class="abas" hidden id="h-abas"><button role="tab">A</button></nav>
    <ul class="linhas"><li class="linha" hidden id="h-linha"></li><li class="linha">x</li></ul>
    <div class="rodape" hidden id="h-rodape"></div>
    <div class="cartao" hidden id="h-cartao"></div>
    <label hidden id="h-label">x</label>
    <button class="acao" hidden id="h-acao">x</button>
    <ul class="linhas" id="vazia"></ul>
    <ul class="linhas" id="branca">
    </ul>
    <ul class="linhas" id="cheia"><li class="linha">x</li></ul>`);
  const mostrados = await pagina.evaluate(() => Object.fromEntries(
    ['#cancelar', '#codigo', '#comando', '#estado', '#erro', '#h-abas', '#h-linha', '#h-rodape',
      '#h-cartao', '#h-label', '#h-acao', '#vazia', '#branca', '#cheia']
      .map((s) => [s, getComputedStyle(document.querySelector(s)).display])));
  assert.deepEqual(mostrados, {
    '#cancelar': 'none', '#codigo': 'none', '#comando': 'none', '#estado': 'none', '#erro': 'none',
    '#h-abas': 'none', '#h-linha': 'none', '#h-rodape': 'none', '#h-cartao': 'none',
    '#h-label': 'none', '#h-acao': 'none', '#vazia': 'none', '#branca': 'none', '#cheia': 'block',
  });
  await fechar(aberta);
});

// The configure page's parts, as its script draws them.
const FIXTURE_CONFIGURAR = `
  <header class="compacto"><img src="simbolo.svg" width="28" height="28" alt="">
    <p id="f-conexao" class="conexao ok"><span class="ponto"></span><span>Conectado</span></p></header>
  <nav class="abas" role="tablist">
    <button type="button" role="tab" aria-selected="true" id="f-aba-sim">Primeiros passos</button>
    <button type="button" role="tab" aria-selected="false" id="f-aba-nao">Detalhes</button></nav>
  <section class="aba" id="f-aba">
    <div class="topo" id="f-topo"><div><h2>Faltam 2 passos</h2><p>Nada é obrigatório.</p></div>
      <button type="button" id="tudo" class="principal">Configurar tudo</button></div>
    <ul class="linhas" id="f-linhas">
      <li class="linha st-quebrado" id="f-quebrado"><div class="texto"><span class="nome">Aprovar
        pelo celular<button type="button" class="info" aria-expanded="true">ⓘ</button></span>
        <small>Hooks do Claude Code</small><p class="alerta">⚠ A porta do hook mudou.</p>
        <div class="mais"><p>Faz.</p><p><b>Se pular: </b>não faz.</p></div></div>
        <button type="button" class="acao">Reinstalar</button></li>
      <li class="linha st-aprovar" id="f-aprovar"><div class="texto"><span class="nome">Codex
        <button type="button" class="info" aria-expanded="false">ⓘ</button></span>
        <small>Hooks do Codex</small><p class="nota">Falta aprovar no Codex.</p></div>
        <span class="neutro">no Codex</span></li>
      <li class="linha st-falta"><div class="texto"><span class="nome">Pastas</span>
        <div class="pastas-falta"><p class="alerta">Sem isso…</p><ul class="pastas-mac">
        <li>✗ Documentos<button type="button" class="link">Não uso essa pasta</button></li></ul>
        <button type="button" class="link">Já liguei: reiniciar o Vantora</button></div></div>
        <button type="button" class="acao" disabled id="f-desligado">Instalar</button></li>
    </ul>
    <details class="prontos" open id="f-prontos"><summary>✓ 1 pronto: % do plano no painel</summary>
      <ul class="linhas"><li class="linha st-feito"><div class="texto"><span class="nome">% do
        plano no painel</span></div><span class="feito">✓</span></li></ul></details>
    <div class="rodape" id="f-rodape"><button type="button" class="principal">Concluir</button>
      <button type="button" class="link" id="f-link">Trocar de central ou de token</button></div>
    <ul class="linhas detalhes" id="f-detalhes">
      <li class="linha st-feito"><span class="marca">✓</span><span class="nome">Central</span>
        <small class="valor">central.vantora.com.br · último contato há 3 s</small></li>
      <li class="linha st-quebrado" id="f-det-quebrado"><span class="marca">⚠</span>
        <span class="nome">Hooks do Claude Code</span>
        <small class="valor">a porta mudou para 4748: reinstale em Primeiros passos</small></li>
      <li class="linha st-neutro"><span class="marca">·</span><span class="nome">Onde aprovar</span>
        <small class="valor">Automático: longe do computador, pelo celular</small></li></ul>
    <div class="cartao" id="outro"><h2>Outro prédio neste computador</h2>
      <button type="button" class="acao" id="f-outro-abrir">Adicionar outro prédio…</button>
      <div class="passo-form" id="f-form"><p class="dica" id="f-dica">Pedido pelo painel.</p>
        <h3>Pastas do novo prédio</h3><ul class="linhas"></ul>
        <button type="button" class="acao" id="f-form-add">Escolher pasta…</button></div></div>
  </section>`;

test('regras da página de configuração', async () => {
  for (const [esquema, cores] of [['light', CLARO], ['dark', ESCURO]]) {
    const aberta = await abrirEntrar(esquema);
    const { pagina } = aberta;
    // Only the fixture on the page, as the configure window would show it.
    await pagina.evaluate(() => document.querySelector('main').replaceChildren());
    await montar(pagina, FIXTURE_CONFIGURAR);
    const s = await estilos(pagina, {
      'header.compacto': ['column-gap'],
      'header.compacto img': ['border-radius', 'width'],
      '#f-conexao': ['display', 'column-gap', 'font-size', 'color'],
      '#f-conexao .ponto': ['width', 'height', 'border-radius', 'background-color'],
      '.abas': ['display', 'column-gap', 'border-bottom-width', 'border-bottom-color'],
      '#f-aba-sim': ['color', 'border-bottom-color', 'border-bottom-width', 'margin-bottom',
        'font-weight', 'font-size'],
      '#f-aba-nao': ['color', 'border-bottom-color', 'background-color'],
      '#f-aba': ['display', 'row-gap'],
      '#tudo': ['white-space', 'flex-shrink'],
      '#f-topo': ['display', 'justify-content', 'align-items'],
      '#f-topo p': ['font-size'],
      '#f-linhas': ['list-style-type', 'padding-left', 'margin-top', 'border-radius',
        'background-color'],
      '#f-quebrado': ['display', 'column-gap', 'align-items', 'justify-content', 'padding-top',
        'padding-left', 'border-top-width'],
      '#f-aprovar': ['border-top-width', 'border-top-color'],
      '#f-quebrado .texto': ['display', 'row-gap', 'min-width', 'flex-grow'],
      '#f-quebrado .nome': ['display', 'column-gap', 'font-size', 'font-weight'],
      '#f-quebrado small': ['font-size', 'color', 'word-break'],
      '#f-quebrado .info': ['color', 'line-height', 'padding-left', 'border-top-width',
        'margin-left'],
      '#f-aprovar .info': ['color'],
      '#f-quebrado .mais': ['display', 'row-gap', 'margin-top', 'padding-top', 'padding-left',
        'border-radius', 'background-color'],
      '#f-quebrado .mais p': ['font-size'],
      '#f-quebrado .mais b': ['color', 'font-weight'],
      '#f-quebrado .alerta': ['font-size', 'color'],
      '#f-aprovar .nota': ['font-size', 'color'],
      '#f-quebrado .acao': ['font-size', 'font-weight', 'padding-top', 'padding-left',
        'border-radius', 'border-top-color', 'background-color', 'color', 'flex-shrink'],
      '#f-desligado': ['opacity', 'cursor', 'border-top-color'],
      '#f-aprovar .neutro': ['color', 'flex-shrink'],
      '#f-prontos .feito': ['font-size', 'font-weight', 'color', 'flex-shrink'],
      '#f-prontos > summary': ['font-size', 'color'],
      '#f-prontos .linhas': ['margin-top'],
      '.pastas-falta': ['display', 'flex-direction', 'row-gap', 'align-items', 'margin-top'],
      '.pastas-mac': ['list-style-type', 'display', 'flex-direction', 'row-gap', 'font-size'],
      '.pastas-mac li': ['display', 'column-gap', 'align-items'],
      '#f-link': ['font-size', 'text-decoration-line', 'color', 'padding-top', 'border-top-width',
        'background-color'],
      '#f-rodape': ['display', 'column-gap', 'align-items'],
      '#f-detalhes .linha': ['justify-content', 'align-items', 'padding-top', 'padding-left'],
      '#f-detalhes .nome': ['width', 'flex-shrink'],
      '#f-detalhes .valor': ['text-align', 'font-size', 'word-break', 'overflow-wrap',
        'color'],
      '#f-detalhes .marca': ['width', 'font-weight', 'color'],
      '#f-det-quebrado .valor': ['color'],
      '#f-det-quebrado .marca': ['color'],
      '#outro': ['margin-top'],
      '#outro h3': ['font-size', 'margin-top', 'margin-bottom'],
      '#f-outro-abrir': ['justify-self'],
      '#f-form': ['display', 'row-gap'],
      '#f-form-add': ['justify-self'],
      '#f-dica': ['margin-bottom', 'padding-top', 'padding-left', 'border-radius',
        'background-color', 'border-top-color', 'font-size'],
    });
    const c = (n) => rgb(cores[n]);
    const esperado = {
      'header.compacto': { 'column-gap': '10px' },
      'header.compacto img': { 'border-radius': '7px', width: '28px' },
      '#f-conexao': { display: 'flex', 'column-gap': '8px', 'font-size': '13px',
        color: c('--texto') },
      '#f-conexao .ponto': { width: '8px', height: '8px', 'border-radius': '50%',
        'background-color': c('--ok') },
      '.abas': { display: 'flex', 'column-gap': '4px', 'border-bottom-width': '1px',
        'border-bottom-color': c('--borda') },
      '#f-aba-sim': { color: c('--texto'), 'border-bottom-color': c('--destaque'),
        'border-bottom-width': '2px', 'margin-bottom': '-1px', 'font-weight': '600',
        'font-size': '13px' },
      '#f-aba-nao': { color: c('--suave'), 'border-bottom-color': 'rgba(0, 0, 0, 0)',
        'background-color': 'rgba(0, 0, 0, 0)' },
      '#f-aba': { display: 'grid', 'row-gap': '12px' },
      '#tudo': { 'white-space': 'nowrap', 'flex-shrink': '0' },
      '#f-topo': { display: 'flex', 'justify-content': 'space-between', 'align-items': 'center' },
      '#f-topo p': { 'font-size': '12px' },
      '#f-linhas': { 'list-style-type': 'none', 'padding-left': '0px', 'margin-top': '0px',
        'border-radius': '12px', 'background-color': c('--cartao') },
      '#f-quebrado': { display: 'flex', 'column-gap': '10px', 'align-items': 'flex-start',
        'justify-content': 'space-between', 'padding-top': '10px', 'padding-left': '12px',
        'border-top-width': '0px' },
      '#f-aprovar': { 'border-top-width': '1px', 'border-top-color': c('--borda') },
      '#f-quebrado .texto': { display: 'grid', 'row-gap': '2px', 'min-width': '0px',
        'flex-grow': '1' },
      // A title with its ⓘ flows as text: ⓘ stays after the last word when the title wraps.
      '#f-quebrado .nome': { display: 'block', 'column-gap': '6px', 'font-size': '13px',
        'font-weight': '600' },
      '#f-quebrado small': { 'font-size': '11px', color: c('--suave'), 'word-break': 'break-all' },
      '#f-quebrado .info': { color: c('--destaque'), 'line-height': '13px',
        'padding-left': '2px', 'border-top-width': '0px', 'margin-left': '6px' },
      '#f-aprovar .info': { color: c('--suave') },
      '#f-quebrado .mais': { display: 'grid', 'row-gap': '4px', 'margin-top': '4px',
        'padding-top': '8px', 'padding-left': '10px', 'border-radius': '8px',
        'background-color': c('--fundo') },
      '#f-quebrado .mais p': { 'font-size': '12px' },
      '#f-quebrado .mais b': { color: c('--texto'), 'font-weight': '600' },
      '#f-quebrado .alerta': { 'font-size': '12px', color: c('--falha') },
      '#f-aprovar .nota': { 'font-size': '12px', color: c('--texto') },
      '#f-quebrado .acao': { 'font-size': '13px', 'font-weight': '600', 'padding-top': '5px',
        'padding-left': '12px', 'border-radius': '8px', 'border-top-color': c('--falha'),
        'background-color': c('--fundo'), color: c('--texto'), 'flex-shrink': '0' },
      '#f-desligado': { opacity: '0.5', cursor: 'default', 'border-top-color': c('--borda') },
      '#f-aprovar .neutro': { color: c('--suave'), 'flex-shrink': '0' },
      '#f-prontos .feito': { 'font-size': '15px', 'font-weight': '700', color: c('--ok'),
        'flex-shrink': '0' },
      '#f-prontos > summary': { 'font-size': '12px', color: c('--suave') },
      '#f-prontos .linhas': { 'margin-top': '8px' },
      '.pastas-falta': { display: 'flex', 'flex-direction': 'column', 'row-gap': '6px',
        'align-items': 'flex-start', 'margin-top': '6px' },
      '.pastas-mac': { 'list-style-type': 'none', display: 'flex', 'flex-direction': 'column',
        'row-gap': '4px', 'font-size': '13px' },
      '.pastas-mac li': { display: 'flex', 'column-gap': '10px', 'align-items': 'baseline' },
      '#f-link': { 'font-size': '13px', 'text-decoration-line': 'underline', color: c('--suave'),
        'padding-top': '0px', 'border-top-width': '0px', 'background-color': 'rgba(0, 0, 0, 0)' },
      '#f-rodape': { display: 'flex', 'column-gap': '14px', 'align-items': 'center' },
      '#f-detalhes .linha': { 'justify-content': 'flex-start', 'align-items': 'baseline',
        'padding-top': '7px', 'padding-left': '12px' },
      '#f-detalhes .nome': { width: '160px', 'flex-shrink': '0' },
      // Between words; a single word longer than the line breaks where it must.
      '#f-detalhes .valor': { 'text-align': 'right', 'font-size': '12px', 'word-break': 'normal',
        'overflow-wrap': 'break-word', color: c('--suave') },
      '#f-detalhes .marca': { width: '14px', 'font-weight': '700', color: c('--ok') },
      '#f-det-quebrado .valor': { color: c('--falha') },
      '#f-det-quebrado .marca': { color: c('--falha') },
      '#outro': { 'margin-top': '18px' },
      '#outro h3': { 'font-size': '13px', 'margin-top': '10px', 'margin-bottom': '4px' },
      '#f-outro-abrir': { 'justify-self': 'start' },
      '#f-form': { display: 'grid', 'row-gap': '8px' },
      '#f-form-add': { 'justify-self': 'start' },
      '#f-dica': { 'margin-bottom': '12px', 'padding-top': '10px', 'padding-left': '12px',
        'border-radius': '8px', 'background-color': 'rgba(107, 92, 255, 0.12)',
        'border-top-color': 'rgba(107, 92, 255, 0.4)', 'font-size': '13px' },
    };
    for (const [seletor, valores] of Object.entries(esperado)) {
      assert.deepEqual(s[seletor], valores, `${esquema}: ${seletor}`);
    }
    // The dot follows the connection.
    const pontos = await pagina.evaluate(() => ['conexao', 'conexao ok', 'conexao falha'].map((k) => {
      document.getElementById('f-conexao').className = k;
      return getComputedStyle(document.querySelector('#f-conexao .ponto')).backgroundColor;
    }));
    assert.deepEqual(pontos, [c('--suave'), c('--ok'), c('--falha')], esquema);
    await captura(pagina, `configurar-partes-${esquema === 'light' ? 'claro' : 'escuro'}.png`);
    await fechar(aberta);
  }
});

test('a página de configuração usa o símbolo de 28 × 28 com cantos de 7 px', async () => {
  const aberta = await abrirPagina(ctx.navegador, ctx.servidor.url, 'configurar.html#passos', {
    info: { valor: infoPadrao() },
  });
  const img = await aberta.pagina.evaluate(async () => {
    const el = document.querySelector('header.compacto img');
    await el.decode();
    const c = getComputedStyle(el);
    return [el.getAttribute('src'), el.clientWidth, el.clientHeight, c.borderRadius, el.alt];
  });
  assert.deepEqual(img, ['simbolo.svg', 28, 28, '7px', '']);
  await fechar(aberta);
});

test('o símbolo: quadro 64 × 64 sem tamanho próprio, favos e a brasa no lugar certo', async () => {
  const aberta = await abrirEntrar();
  const { pagina } = aberta;
  const svg = await pagina.evaluate(async () => {
    const texto = await (await fetch('simbolo.svg')).text();
    const doc = new DOMParser().parseFromString(texto, 'image/svg+xml');
    const raiz = doc.documentElement;
    // Drawn in the page, so the geometry can be measured.
    const vivo = document.importNode(raiz, true);
    document.body.append(vivo);
    const grupo = vivo.querySelector('g');
    const pintura = (el) => (el.getAttribute('fill') || '').replace(/^url\(#(.*)\)$/, '$1');
    // Every drawn shape with its paint and its centre in the group's coordinates.
    const emGrupo = (el) => {
      const b = el.getBBox();
      const m = grupo.getCTM().inverse().multiply(el.getCTM());
      const p = new DOMPoint(b.x + b.width / 2, b.y + b.height / 2).matrixTransform(m);
      return { x: Math.round(p.x * 100) / 100, y: Math.round(p.y * 100) / 100,
        largura: Math.round(b.width * 100) / 100, altura: Math.round(b.height * 100) / 100 };
    };
    const formas = [...grupo.children].map((el) => ({
      tag: el.tagName, pintura: pintura(el), opacidadeFill: el.getAttribute('fill-opacity'),
      opacidade: el.getAttribute('opacity'), r: el.getAttribute('r'), ...emGrupo(el),
    }));
    const fundo = [...vivo.children].filter((el) => el.tagName === 'rect').map((el) => ({
      x: el.getAttribute('x') || '0', y: el.getAttribute('y') || '0',
      w: el.getAttribute('width'), h: el.getAttribute('height'), rx: el.getAttribute('rx'),
      fill: el.getAttribute('fill'), stroke: el.getAttribute('stroke'),
      strokeOpacity: el.getAttribute('stroke-opacity'),
    }));
    const gradiente = (id) => {
      const g = raiz.querySelector('#' + id);
      return [g.tagName, ...[...g.querySelectorAll('stop')].map((s) => [s.getAttribute('offset'),
        s.getAttribute('stop-color'), s.getAttribute('stop-opacity') || '1'])];
    };
    return {
      viewBox: raiz.getAttribute('viewBox'), largura: raiz.getAttribute('width'),
      altura: raiz.getAttribute('height'), fundo, formas,
      grupo: [grupo.getAttribute('transform'), grupo.getAttribute('stroke'),
        grupo.getAttribute('stroke-width'), grupo.getAttribute('stroke-linejoin')],
      gradientes: Object.fromEntries(['va-tile', 'va-sheen', 'va-iris', 'va-glow', 'va-ember']
        .map((id) => [id, gradiente(id)])),
    };
  });
  assert.equal(svg.viewBox, '0 0 64 64');
  assert.equal(svg.largura, null);
  assert.equal(svg.altura, null);
  assert.deepEqual(svg.fundo, [
    { x: '0', y: '0', w: '64', h: '64', rx: '15', fill: 'url(#va-tile)', stroke: null,
      strokeOpacity: null },
    { x: '0', y: '0', w: '64', h: '64', rx: '15', fill: 'url(#va-sheen)', stroke: null,
      strokeOpacity: null },
    { x: '0.5', y: '0.5', w: '63', h: '63', rx: '14.5', fill: 'none', stroke: '#ffffff',
      strokeOpacity: '0.08' },
  ]);
  assert.deepEqual(svg.grupo, ['translate(29.78 32.00) scale(1.026)', '#141a2e', '1.8', 'round']);
  assert.deepEqual(svg.gradientes, {
    'va-tile': ['linearGradient', ['0', '#232c48', '1'], ['1', '#0d1222', '1']],
    'va-sheen': ['linearGradient', ['0', '#ffffff', '0.10'], ['0.45', '#ffffff', '0']],
    'va-iris': ['linearGradient', ['0', '#c3ccff', '1'], ['1', '#6b5cff', '1']],
    'va-glow': ['radialGradient', ['0', '#ff8a4c', '0.6'], ['1', '#ff8a4c', '0']],
    'va-ember': ['linearGradient', ['0', '#ffc06b', '1'], ['0.55', '#ff7a45', '1'],
      ['1', '#f2456b', '1']],
  });

  // Bottom to top: six violet hexagons, the glow, the orange hexagon.
  const esperadas = [
    [0, 0, '1'], [12.64, 7.3, '0.85'], [0, 14.6, '0.55'], [-12.64, 7.3, '0.7'],
    [-12.64, -7.3, '0.45'], [0, -14.6, '0.62'],
  ];
  assert.equal(svg.formas.length, 8);
  esperadas.forEach(([x, y, opacidade], i) => {
    const f = svg.formas[i];
    assert.equal(f.pintura, 'va-iris', `favo ${i}`);
    assert.deepEqual([f.x, f.y], [x, y], `favo ${i}`);
    assert.equal(Number(f.opacidadeFill ?? 1), Number(opacidade), `favo ${i}`);
    // Flat-topped, vertices 7.60 from the centre: 15.2 wide, 2 × 6.58 high.
    assert.deepEqual([f.largura, f.altura], [15.2, 13.16], `favo ${i}`);
  });
  const [brilho, brasa] = svg.formas.slice(6);
  assert.deepEqual([brilho.tag, brilho.pintura, brilho.r, brilho.opacidade, brilho.x, brilho.y],
    ['circle', 'va-glow', '14.44', '0.7', 16.97, -9.8]);
  assert.deepEqual([brasa.pintura, brasa.x, brasa.y, brasa.largura, brasa.altura],
    ['va-ember', 16.97, -9.8, 15.2, 13.16]);
  // Beyond the missing upper-right neighbour, along its direction, about 19.6 from the centre.
  const distancia = Math.hypot(brasa.x, brasa.y);
  assert.ok(Math.abs(distancia - 19.6) < 0.05, String(distancia));
  const angulo = (x, y) => Math.atan2(y, x);
  assert.ok(Math.abs(angulo(brasa.x, brasa.y) - angulo(12.64, -7.3)) < 0.01);
  assert.ok(!svg.formas.slice(0, 6).some((f) => f.x === 12.64 && f.y === -7.3));
  await fechar(aberta);
});

test('o símbolo desenhado: cantos transparentes, quadro escuro, favo violeta, brasa laranja', async () => {
  const aberta = await abrirEntrar();
  const { pagina } = aberta;
  // Sampled at 64 × 64 so that a pixel is one unit of the drawing.
  const amostras = await pagina.evaluate(async () => {
    const img = new Image(64, 64);
    img.src = 'simbolo.svg';
    await img.decode();
    const tela = document.createElement('canvas');
    tela.width = 64;
    tela.height = 64;
    const ctx = tela.getContext('2d');
    ctx.drawImage(img, 0, 0, 64, 64);
    const px = (x, y) => [...ctx.getImageData(x, y, 1, 1).data];
    return {
      canto: px(1, 1), cantoDireito: px(62, 62), quadro: px(6, 56), centro: px(30, 32),
      brasa: px(47, 22), vizinhoAusente: px(42, 25), favoAbaixo: px(30, 46),
    };
  });
  const [r, g, b, a] = amostras.canto;
  assert.equal(a, 0, `canto ${[r, g, b, a]}`);
  assert.equal(amostras.cantoDireito[3], 0);
  const { quadro, centro, brasa, vizinhoAusente, favoAbaixo } = amostras;
  assert.ok(quadro[3] === 255 && quadro[0] < 50 && quadro[1] < 60 && quadro[2] < 90, `${quadro}`);
  // Violet: blue leads, red above green.
  assert.ok(centro[2] > 200 && centro[2] > centro[0] && centro[0] > centro[1], `${centro}`);
  assert.ok(favoAbaixo[2] > favoAbaixo[0] && favoAbaixo[2] > 100, `${favoAbaixo}`);
  // Orange: red leads, blue lowest.
  assert.ok(brasa[0] > 220 && brasa[1] > 80 && brasa[1] < 180 && brasa[2] < 120, `${brasa}`);
  // No hexagon where the upper-right neighbour would be: dark tile warmed by the glow.
  assert.ok(vizinhoAusente[0] > vizinhoAusente[2] && vizinhoAusente[2] < 100, `${vizinhoAusente}`);
  await fechar(aberta);
});
