// The sign-in page: account pairing driven by the `pareamento` events, a pasted token, adopting
// the command-line collector, the status line, and errors shown exactly as the core sent them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import {
  ctx, prepararNavegador, abrirPagina, infoPadrao, estadoPadrao, chamadas, responder, emitir,
  definirResposta, captura, assentar, PASTA_SRC,
} from './ajuda.mjs';

prepararNavegador();

const CENTRAL = 'https://central.vantora.com.br';
const ENTRE_PARA_CONECTAR = 'Entre para conectar esta máquina.';

// Opens the sign-in page with `info` answered by `info` (or left pending when null) and waits
// until the page has drawn that answer.
async function abrir(info = infoPadrao(), outras = {}) {
  const respostas = { ...outras };
  if (info) respostas.info = { valor: info };
  const aberta = await abrirPagina(ctx.navegador, ctx.servidor.url, 'index.html', respostas);
  await aberta.pagina.waitForFunction(() => window.__ponte.chamadas.some((c) => c.nome === 'info'));
  await assentar(aberta.pagina);
  return aberta;
}

async function fechar({ pagina, erros }) {
  assert.deepEqual(erros, []);
  await pagina.context().close();
}


// What a person sees of the page: the visible parts and their texts.
function tela(pagina) {
  return pagina.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const visivel = (el) => el.checkVisibility();
    return {
      estado: visivel($('estado')) ? [$('estado').textContent, $('estado').className] : null,
      erro: visivel($('erro')) ? $('erro').textContent : null,
      // Whether the whole error paragraph lies inside the window, where the user looks.
      erroNaJanela: (() => {
        const r = $('erro').getBoundingClientRect();
        // The scroll position is whole pixels; the layout is not.
        return visivel($('erro')) && Math.round(r.top) >= 0 && Math.round(r.bottom) <= window.innerHeight;
      })(),
      comando: visivel($('comando')) ? $('comando-central').textContent : null,
      // Inside the token disclosure, which may be closed: its own mark is what counts.
      avisoComando: !$('aviso-comando').hidden,
      entrar: visivel($('entrar')),
      cancelar: visivel($('cancelar')),
      codigo: visivel($('codigo')) ? document.querySelector('#codigo .codigo').textContent : null,
      contaTitulo: $('conta-titulo').textContent,
      formTitulo: $('form-titulo').textContent,
      entrarPrincipal: $('entrar').classList.contains('principal'),
      central: $('central').value,
      token: $('token').value,
    };
  });
}

async function chamadasDe(pagina, nome) {
  return (await chamadas(pagina)).filter((c) => c.nome === nome).map((c) => c.argumentos);
}

async function esperarChamadas(pagina, nome, quantas) {
  await pagina.waitForFunction(
    ([n, q]) => window.__ponte.chamadas.filter((c) => c.nome === n).length >= q, [nome, quantas]);
}

const fechou = (pagina) => pagina.evaluate(() => window.__ponte.fechou);

test('ao abrir: pede info sem argumentos, ouve estado e pareamento, preenche a central', async () => {
  const aberta = await abrir(infoPadrao({ central: 'https://minha.central.dev' }));
  const { pagina } = aberta;
  assert.deepEqual(await chamadas(pagina), [{ nome: 'info', argumentos: {} }]);
  const ouvindo = await pagina.evaluate(() => Object.keys(window.__ponte.ouvintes).sort());
  assert.deepEqual(ouvindo, ['estado', 'pareamento']);
  const t = await tela(pagina);
  assert.equal(t.central, 'https://minha.central.dev');
  assert.equal(t.estado, null);
  assert.equal(t.erro, null);
  assert.equal(t.comando, null);
  assert.equal(t.avisoComando, false);
  assert.equal(t.entrar, true);
  assert.equal(t.cancelar, false);
  assert.equal(t.codigo, null);
  // Both disclosures start closed.
  assert.deepEqual(await pagina.evaluate(() => [
    document.getElementById('com-token').open, document.getElementById('outra-central').open]),
  [false, false]);
  await captura(pagina, 'entrar-inicial.png');
  await fechar(aberta);
});

test('info que falha ao abrir deixa a página como o HTML está', async () => {
  const aberta = await abrir(null, { info: { erro: 'sem ponte' } });
  const t = await tela(aberta.pagina);
  assert.equal(t.central, '');
  assert.equal(t.comando, null);
  assert.equal(t.erro, null);
  assert.equal(t.contaTitulo, 'Entrar com a sua conta');
  assert.equal(t.formTitulo, 'Central e token');
  await fechar(aberta);
});

test('o que info diz do coletor do comando e do token muda o cartão e os títulos', async () => {
  const casos = [
    {
      nome: 'coletor do comando com central',
      info: { comando: 'https://central.empresa.com.br', temToken: true },
      espera: {
        comando: 'https://central.empresa.com.br', avisoComando: true,
        formTitulo: 'Ou conecte com outro token', contaTitulo: 'Ou entre com a sua conta',
        entrarPrincipal: false,
      },
    },
    {
      // The command-line service names no central: nothing to adopt, nothing changes.
      nome: 'coletor do comando sem central',
      info: { comando: '' },
      espera: {
        comando: null, avisoComando: false, formTitulo: 'Central e token',
        contaTitulo: 'Entrar com a sua conta', entrarPrincipal: true,
      },
    },
    {
      nome: 'já tem token',
      info: { temToken: true },
      espera: {
        comando: null, avisoComando: false, formTitulo: 'Trocar de central ou de token',
        contaTitulo: 'Entrar com a sua conta', entrarPrincipal: true,
      },
    },
    {
      nome: 'texto de fora com marcação',
      info: { comando: '<img src=x id=injetado>' },
      espera: {
        comando: '<img src=x id=injetado>', avisoComando: true,
        formTitulo: 'Ou conecte com outro token', contaTitulo: 'Ou entre com a sua conta',
        entrarPrincipal: false,
      },
    },
  ];
  for (const caso of casos) {
    const aberta = await abrir(infoPadrao(caso.info));
    const t = await tela(aberta.pagina);
    for (const [chave, valor] of Object.entries(caso.espera)) {
      assert.deepEqual(t[chave], valor, `${caso.nome}: ${chave}`);
    }
    assert.equal(await aberta.pagina.$('#injetado'), null, caso.nome);
    if (caso.info.comando) await captura(aberta.pagina, 'entrar-comando.png');
    await fechar(aberta);
  }
});

test('a linha de estado segue o retrato, a tentativa em curso e o coletor do comando', async () => {
  const CONECTANDO = ['Conectando à central…', 'estado'];
  const casos = [
    // [name, snapshot changes, attempt under way, command-line collector, expected line]
    ['conectado com nome', { conectado: true, maquina: 'mac-da-ana' }, false, false,
      ['Conectado como “mac-da-ana”. O Vantora fica na barra.', 'estado ok']],
    ['conectado sem nome', { conectado: true, maquina: null }, false, false,
      ['Conectado como “esta máquina”. O Vantora fica na barra.', 'estado ok']],
    ['conectado com nome vazio', { conectado: true, maquina: '' }, false, false,
      ['Conectado como “esta máquina”. O Vantora fica na barra.', 'estado ok']],
    ['erro', { erro: 'A central recusou o token desta máquina.' }, false, false,
      ['A central recusou o token desta máquina.', 'estado falha']],
    ['erro com marcação', { erro: '<b>recusado</b> & "fim"' }, false, false,
      ['<b>recusado</b> & "fim"', 'estado falha']],
    ['a chamada para entrar não é erro', { erro: ENTRE_PARA_CONECTAR }, false, false, null],
    ['erro escondido com coletor do comando', { erro: 'sem rede' }, false, true, null],
    ['nada a dizer', {}, false, false, null],
    ['erro vazio', { erro: '' }, false, false, null],
    ['tentando sem erro', {}, true, false, CONECTANDO],
    ['tentando com a chamada para entrar', { erro: ENTRE_PARA_CONECTAR }, true, false, null],
    ['tentando com erro', { erro: 'sem rede' }, true, false, ['sem rede', 'estado falha']],
  ];
  for (const [nome, mudancas, tentando, comando, linha] of casos) {
    const aberta = await abrir(infoPadrao({ comando: comando ? CENTRAL : null }));
    const { pagina } = aberta;
    // The pairing's success puts an attempt under way.
    if (tentando) await emitir(pagina, 'pareamento', { ok: true, maquina: null, predio: null });
    await emitir(pagina, 'estado', estadoPadrao(mudancas));
    const t = await tela(pagina);
    assert.deepEqual(t.estado, linha, nome);
    assert.equal(await pagina.$('#estado b'), null, nome);
    await fechar(aberta);
  }
});

test('conectado sem tentativa desta janela só escreve a linha: a janela fica', async () => {
  const aberta = await abrir();
  const { pagina } = aberta;
  await emitir(pagina, 'estado', estadoPadrao({ conectado: true, maquina: 'mac' }));
  await assentar(pagina);
  assert.deepEqual(await chamadasDe(pagina, 'abrir_configurar'), []);
  assert.equal(await fechou(pagina), 0);
  await fechar(aberta);
});

test('entrar com a conta: código, conexão e passagem para a configuração', async () => {
  const aberta = await abrir();
  const { pagina } = aberta;
  await pagina.click('#entrar');
  assert.deepEqual(await chamadasDe(pagina, 'entrar_com_conta'), [{ central: CENTRAL }]);
  let t = await tela(pagina);
  assert.deepEqual([t.entrar, t.cancelar, t.codigo], [false, true, null]);

  await responder(pagina, 'entrar_com_conta', { valor: null });
  await emitir(pagina, 'pareamento', { codigo: 'K7QF-29XD', url: `${CENTRAL}/parear?c=K7QF` });
  t = await tela(pagina);
  assert.deepEqual([t.entrar, t.cancelar, t.codigo], [false, true, 'K7QF-29XD']);
  // The page opens nothing by itself: the core opened the central's page.
  assert.deepEqual((await chamadas(pagina)).map((c) => c.nome), ['info', 'entrar_com_conta']);
  await captura(pagina, 'entrar-codigo.png');

  // An event with an empty code and nothing else changes nothing.
  await emitir(pagina, 'pareamento', { codigo: '', url: '' });
  assert.deepEqual(await tela(pagina), t);

  await emitir(pagina, 'pareamento', { ok: true, maquina: 'mac-da-ana', predio: 'Acme' });
  t = await tela(pagina);
  assert.deepEqual([t.entrar, t.cancelar, t.codigo], [false, true, null]);
  assert.deepEqual(t.estado, ['Conectando à central…', 'estado']);

  // The supervisor's restart still reports no connection: keep waiting.
  await emitir(pagina, 'estado', estadoPadrao({ precisaEntrar: false }));
  assert.deepEqual((await tela(pagina)).estado, ['Conectando à central…', 'estado']);

  await emitir(pagina, 'estado', estadoPadrao({ conectado: true, maquina: 'mac-da-ana' }));
  t = await tela(pagina);
  assert.deepEqual(t.estado, ['Conectado como “mac-da-ana”. O Vantora fica na barra.', 'estado ok']);
  assert.deepEqual(await chamadasDe(pagina, 'abrir_configurar'), [{ aba: 'passos' }]);
  // The window closes only once the configure window was opened.
  assert.equal(await fechou(pagina), 0);
  await responder(pagina, 'abrir_configurar', { valor: null });
  await pagina.waitForFunction(() => window.__ponte.fechou === 1);

  // A later snapshot does not open it again.
  await emitir(pagina, 'estado', estadoPadrao({ conectado: true, maquina: 'mac-da-ana' }));
  await assentar(pagina);
  assert.equal((await chamadasDe(pagina, 'abrir_configurar')).length, 1);
  await fechar(aberta);
});

test('abrir_configurar que falha deixa a janela aberta', async () => {
  const aberta = await abrir(infoPadrao(), { abrir_configurar: { erro: 'janela' } });
  const { pagina } = aberta;
  await pagina.click('#entrar');
  await emitir(pagina, 'pareamento', { ok: true, maquina: null, predio: null });
  await emitir(pagina, 'estado', estadoPadrao({ conectado: true }));
  await esperarChamadas(pagina, 'abrir_configurar', 1);
  await assentar(pagina);
  assert.equal(await fechou(pagina), 0);
  assert.equal((await tela(pagina)).erro, null);
  await fechar(aberta);
});

test('erros da conta aparecem como vieram e somem na próxima ação', async () => {
  const ERRO_COMANDO = 'Endereço da central inválido: use https://…';
  const ERRO_EVENTO = 'O código expirou. Tente de novo.\n<i>fim</i>';
  const aberta = await abrir();
  const { pagina } = aberta;

  // The command itself fails.
  await definirResposta(pagina, 'entrar_com_conta', { erro: ERRO_COMANDO });
  await pagina.click('#entrar');
  await assentar(pagina);
  let t = await tela(pagina);
  assert.equal(t.erro, ERRO_COMANDO);
  assert.equal(t.erroNaJanela, true);
  assert.deepEqual([t.entrar, t.cancelar, t.codigo], [true, false, null]);
  await captura(pagina, 'entrar-erro.png');

  // The next click hides the old error at once, before any answer.
  await pagina.evaluate(() => delete window.__ponte.respostas.entrar_com_conta);
  await pagina.click('#entrar');
  assert.equal((await tela(pagina)).erro, null);
  await responder(pagina, 'entrar_com_conta', { valor: null });

  // The pairing fails later, after the code was shown.
  await emitir(pagina, 'pareamento', { codigo: 'AAAA-BBBB', url: '' });
  await emitir(pagina, 'pareamento', { erro: ERRO_EVENTO });
  t = await tela(pagina);
  assert.equal(t.erro, ERRO_EVENTO);
  assert.equal(await pagina.$('#erro i'), null);
  assert.deepEqual([t.entrar, t.cancelar, t.codigo], [true, false, null]);
  await fechar(aberta);
});

test('a rejeição que não é texto vira texto', async () => {
  const aberta = await abrir();
  const { pagina } = aberta;
  await pagina.click('#entrar');
  await pagina.evaluate(() => {
    const p = window.__ponte.pendentes.find((x) => x.nome === 'entrar_com_conta');
    p.rejeitar(42);
  });
  await assentar(pagina);
  assert.equal((await tela(pagina)).erro, '42');
  await fechar(aberta);
});

test('cancelar volta ao começo só quando o core respondeu', async () => {
  const aberta = await abrir();
  const { pagina } = aberta;
  await pagina.click('#entrar');
  await emitir(pagina, 'pareamento', { codigo: 'K7QF-29XD', url: '' });
  await pagina.click('#cancelar');
  assert.deepEqual(await chamadasDe(pagina, 'cancelar_entrar'), [{}]);
  let t = await tela(pagina);
  assert.deepEqual([t.entrar, t.cancelar, t.codigo], [false, true, 'K7QF-29XD']);

  // A failed cancel leaves the pairing display.
  await responder(pagina, 'cancelar_entrar', { erro: 'não deu' });
  await assentar(pagina);
  t = await tela(pagina);
  assert.deepEqual([t.entrar, t.cancelar, t.codigo, t.erro], [false, true, 'K7QF-29XD', null]);

  await pagina.click('#cancelar');
  await responder(pagina, 'cancelar_entrar', { valor: null });
  await assentar(pagina);
  t = await tela(pagina);
  assert.deepEqual([t.entrar, t.cancelar, t.codigo], [true, false, null]);
  await fechar(aberta);
});

test('sem endereço da central: abre "Outra central" e foca o campo, sem chamar o core', async () => {
  const aberta = await abrir(infoPadrao({ central: '' }));
  const { pagina } = aberta;
  // An old error is hidden by the click, even though nothing else happens.
  await emitir(pagina, 'pareamento', { erro: 'antigo' });
  assert.equal((await tela(pagina)).erro, 'antigo');
  await pagina.click('#entrar');
  await assentar(pagina);
  const estado = await pagina.evaluate(() => ({
    aberto: document.getElementById('outra-central').open,
    foco: document.activeElement && document.activeElement.id,
  }));
  assert.deepEqual(estado, { aberto: true, foco: 'central' });
  let t = await tela(pagina);
  assert.deepEqual([t.entrar, t.cancelar, t.erro], [true, false, null]);

  // The form with a token but no central does the same.
  await pagina.evaluate(() => {
    document.getElementById('outra-central').open = false;
    document.getElementById('com-token').open = true;
  });
  await pagina.fill('#token', 'vt_0123abcd_abcdefghijklmnopqrst');
  await pagina.click('#form button[type="submit"]');
  await assentar(pagina);
  assert.equal(await pagina.evaluate(() => document.getElementById('outra-central').open), true);
  assert.deepEqual((await chamadas(pagina)).map((c) => c.nome), ['info']);

  // Once typed, the address goes as typed.
  await pagina.fill('#central', 'https://outra.central.dev');
  await pagina.click('#entrar');
  assert.deepEqual(await chamadasDe(pagina, 'entrar_com_conta'),
    [{ central: 'https://outra.central.dev' }]);
  t = await tela(pagina);
  assert.deepEqual([t.entrar, t.cancelar], [false, true]);
  await fechar(aberta);
});

test('token colado: conectar, recarregar e seguir para a configuração', async () => {
  const TOKEN = 'vt_0123abcd_abcdefghijklmnopqrst';
  const aberta = await abrir();
  const { pagina } = aberta;
  await pagina.click('#com-token summary');

  // An empty token field: the web view refuses the submission and the page does nothing.
  await pagina.click('#form button[type="submit"]');
  await assentar(pagina);
  assert.deepEqual((await chamadas(pagina)).map((c) => c.nome), ['info']);

  await pagina.fill('#token', ` ${TOKEN} `);
  await pagina.click('#form button[type="submit"]');
  assert.deepEqual(await chamadasDe(pagina, 'conectar'), [{ central: CENTRAL, token: ` ${TOKEN} ` }]);
  // The token stays until the core accepted it.
  assert.equal((await tela(pagina)).token, ` ${TOKEN} `);
  await captura(pagina, 'entrar-token.png');

  await definirResposta(pagina, 'info', { valor: infoPadrao({ temToken: true }) });
  await responder(pagina, 'conectar', { valor: null });
  await esperarChamadas(pagina, 'info', 2);
  await assentar(pagina);
  let t = await tela(pagina);
  assert.equal(t.token, '');
  assert.equal(t.formTitulo, 'Trocar de central ou de token');
  assert.deepEqual(t.estado, ['Conectando à central…', 'estado']);
  // The page navigated nowhere: the submission was its own.
  assert.match(pagina.url(), /\/index\.html$/);

  await emitir(pagina, 'estado', estadoPadrao({ conectado: true, maquina: 'mac' }));
  await responder(pagina, 'abrir_configurar', { valor: null });
  await pagina.waitForFunction(() => window.__ponte.fechou === 1);
  await fechar(aberta);
});

test('token recusado ou info que falha depois: erro como veio, nenhuma passagem', async () => {
  const ERRO = 'Token em formato inesperado. Copie de novo de Configurações → Máquinas.';
  for (const [nome, respostas, erro] of [
    ['conectar falha', { conectar: { erro: ERRO } }, ERRO],
    ['info falha depois', { conectar: { valor: null } }, 'o app não respondeu'],
  ]) {
    const aberta = await abrir(infoPadrao(), respostas);
    const { pagina } = aberta;
    if (nome === 'info falha depois') {
      await definirResposta(pagina, 'info', { erro: 'o app não respondeu' });
    }
    await pagina.click('#com-token summary');
    await pagina.fill('#token', 'vt_errado');
    await pagina.click('#form button[type="submit"]');
    await assentar(pagina);
    const t = await tela(pagina);
    assert.equal(t.erro, erro, nome);
    // The open token form pushes the paragraph below the window: it is brought into view.
    assert.equal(t.erroNaJanela, true, nome);
    if (nome === 'conectar falha') assert.equal(t.token, 'vt_errado', nome);
    // The attempt is over: a connected snapshot no longer hands over.
    await emitir(pagina, 'estado', estadoPadrao({ conectado: true }));
    await assentar(pagina);
    assert.deepEqual(await chamadasDe(pagina, 'abrir_configurar'), [], nome);
    await fechar(aberta);
  }
});

test('usar a ligação do comando: adota, recarrega e segue; ou mostra o erro', async () => {
  const ERRO = 'Não consegui ler o token do comando: arquivo não é nosso';
  const aberta = await abrir(infoPadrao({ comando: CENTRAL }));
  const { pagina } = aberta;
  await captura(pagina, 'entrar-comando.png');

  await definirResposta(pagina, 'usar_comando', { erro: ERRO });
  await pagina.click('#usar');
  await assentar(pagina);
  assert.deepEqual(
    (({ erro, erroNaJanela }) => ({ erro, erroNaJanela }))(await tela(pagina)),
    { erro: ERRO, erroNaJanela: true });

  await pagina.evaluate(() => delete window.__ponte.respostas.usar_comando);
  await pagina.click('#usar');
  assert.equal((await tela(pagina)).erro, null);
  assert.deepEqual(await chamadasDe(pagina, 'usar_comando'), [{}, {}]);
  // The command-line collector is gone after the adoption.
  await definirResposta(pagina, 'info', { valor: infoPadrao({ comando: null, temToken: true }) });
  await responder(pagina, 'usar_comando', { valor: null });
  await esperarChamadas(pagina, 'info', 2);
  await assentar(pagina);
  let t = await tela(pagina);
  assert.equal(t.comando, null);
  assert.equal(t.avisoComando, false);
  // Headings are never set back, only set anew.
  assert.equal(t.contaTitulo, 'Ou entre com a sua conta');
  assert.equal(t.formTitulo, 'Trocar de central ou de token');
  assert.equal(t.entrarPrincipal, false);
  assert.deepEqual(t.estado, ['Conectando à central…', 'estado']);

  await emitir(pagina, 'estado', estadoPadrao({ conectado: true, maquina: 'mac' }));
  await responder(pagina, 'abrir_configurar', { valor: null });
  await pagina.waitForFunction(() => window.__ponte.fechou === 1);
  await fechar(aberta);
});

test('depois do ok, um erro do retrato encerra a tentativa', async () => {
  for (const [nome, erro, comando, linha] of [
    ['erro comum', 'A central recusou o token desta máquina.', null,
      ['A central recusou o token desta máquina.', 'estado falha']],
    // The sign-in request is no error here, and the command-line card stands in for errors;
    // either way the attempt ends.
    ['chamada para entrar', ENTRE_PARA_CONECTAR, null, null],
    ['com coletor do comando', 'sem rede', CENTRAL, null],
  ]) {
    const aberta = await abrir(infoPadrao({ comando }));
    const { pagina } = aberta;
    await pagina.click('#entrar');
    await emitir(pagina, 'pareamento', { ok: true, maquina: 'mac', predio: 'Acme' });
    await emitir(pagina, 'estado', estadoPadrao({ erro }));
    assert.deepEqual((await tela(pagina)).estado, linha, nome);
    // Connected while an error is still reported: no hand-over, and not later either.
    await emitir(pagina, 'estado', estadoPadrao({ conectado: true, erro: 'ainda' }));
    await emitir(pagina, 'estado', estadoPadrao({ conectado: true }));
    await assentar(pagina);
    assert.deepEqual(await chamadasDe(pagina, 'abrir_configurar'), [], nome);
    await fechar(aberta);
  }
});

test('o código pedido pela janela de configuração aparece aqui também', async () => {
  const aberta = await abrir();
  const { pagina } = aberta;
  await emitir(pagina, 'pareamento', { codigo: 'ZZ99-0000', url: '' });
  const t = await tela(pagina);
  assert.deepEqual([t.entrar, t.cancelar, t.codigo], [false, true, 'ZZ99-0000']);
  await fechar(aberta);
});

test('campos e dica do token: o prefixo é o mesmo do core', async () => {
  const cabecalho = await readFile(path.resolve(PASTA_SRC, '../core/src/nucleo/token.hpp'), 'utf8');
  const [, prefixo] = cabecalho.match(/PREFIXO_TOKEN\s*=\s*"([^"]+)"/);
  assert.equal(prefixo.length, 2);
  const aberta = await abrir();
  const campos = await aberta.pagina.evaluate(() => {
    const token = document.getElementById('token');
    const central = document.getElementById('central');
    const form = document.getElementById('form');
    return {
      dica: form.querySelector('p code').textContent,
      token: [token.type, token.required, token.autocomplete, token.spellcheck, token.placeholder,
        token.closest('label').firstChild.textContent.trim(), form.contains(token)],
      central: [central.type, central.required, central.autocomplete, central.spellcheck,
        central.closest('label').firstChild.textContent.trim(), form.contains(central)],
    };
  });
  assert.equal(campos.dica, `${prefixo}_`);
  assert.deepEqual(campos.token,
    ['password', true, 'off', false, `${prefixo}_…`, 'Token da máquina', true]);
  // Outside the form, so its "required" never blocks the token's submission.
  assert.deepEqual(campos.central, ['url', true, 'off', false, 'Endereço da central', false]);
  await fechar(aberta);
});
