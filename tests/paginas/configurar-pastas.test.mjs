// The configure page's tab "O que o prédio vê": the folders of one prédio or of several, the
// form that links this computer to a further prédio, and the dashboard's request to do so.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {captura, definirResposta, emitir, estadoPadrao, infoPadrao, responder} from './ajuda.mjs';
import {abrir, assentar, botao, chamadasDe, erroVisto, esperar, esperarChamadas, esperarTexto, fechar, linhas, prepararNavegador, texto, textos, visivel} from './configurar-ajuda.mjs';

prepararNavegador();

const CONECTADO = {
  conectado: true,
  central: 'https://central.vantora.com.br',
  predio: 'Acme'
};
const ERRO_FEIO = 'O coletor recusou: <i>a pasta</i> já é de outro prédio\nveja o log';

function predio(id, mudancas = {}) {
  return {
    id,
    central: 'https://central.vantora.com.br',
    conectado: true,
    maquina: 'mac-da-ana',
    predio: null,
    pastas: [],
    erro: null,
    modo: 'auto',
    ...mudancas,
  };
}

// Opens the folders tab of a connected computer and waits for its first drawing.
async function abrirPastas(respostas = {}, estado = CONECTADO, opcoes = {}) {
  const r = await abrir(
      'configurar.html#pastas', {
        info: {valor: infoPadrao({}, estado)},
        ...respostas,
      },
      opcoes);
  await esperarChamadas(r.pagina, 'ler_predios', 1);
  await assentar(r.pagina);
  return r;
}

test(
    'um prédio que vê tudo: texto inicial, "Escolher pasta…" e o cartão do outro prédio',
    async () => {
      const {pagina, erros} = await abrirPastas();
      assert.equal(
          await texto(pagina, '#pastas-titulo'), 'O prédio vê todas as sessões deste computador');
      assert.equal(
          await texto(pagina, '#pastas-texto'),
          'Para separar o pessoal do trabalho, escolha as pastas que o prédio pode ver. ' +
              'As sessões, o git e os arquivos das outras pastas ficam só neste computador.');
      assert.equal(await texto(pagina, '#adicionar'), 'Escolher pasta…');
      assert.equal(await visivel(pagina, '#todas'), false);
      assert.equal(await visivel(pagina, '#outro'), true);
      assert.equal(await visivel(pagina, '#outro-form'), false);
      assert.deepEqual(erros, []);
      await fechar(pagina);
    });

test('a lista de um prédio: nomes, caminhos curtos só com /Users/ exato', async () => {
  const lista = [
    '/Users/ana/dev/site', '/home/bob/proj/', '/users/ana/x', 'C:\\Users\\ana\\dev', '/',
    '/Users/ana'
  ];
  const {pagina, erros} = await abrirPastas({ler_pastas: {valor: lista}});
  assert.equal(await texto(pagina, '#pastas-titulo'), 'O prédio vê só 6 pastas');
  assert.equal(
      await texto(pagina, '#pastas-texto'),
      'As sessões, o git e os arquivos de fora destas pastas ficam só neste computador.');
  assert.equal(await texto(pagina, '#adicionar'), 'Adicionar pasta…');
  assert.equal(await visivel(pagina, '#todas'), true);
  assert.deepEqual((await linhas(pagina, '#lista-pastas')).map((l) => [l.nome, l.small, l.acao]), [
    ['site', '~/dev/site', 'Tirar'],
    ['proj', '/home/bob/proj/', 'Tirar'],
    ['x', '/users/ana/x', 'Tirar'],
    ['C:\\Users\\ana\\dev', 'C:\\Users\\ana\\dev', 'Tirar'],
    ['/', '/', 'Tirar'],
    ['ana', '~', 'Tirar'],
  ]);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('"Tirar" tira na hora; a última pasta pede um segundo clique', async () => {
  const {pagina, erros} = await abrirPastas({ler_pastas: {valor: ['/a/um', '/a/dois']}});
  await botao(pagina, 'Tirar', '#lista-pastas > li:first-child').click();
  assert.deepEqual(await chamadasDe(pagina, 'remover_pasta'), [{pasta: '/a/um'}]);
  await responder(pagina, 'remover_pasta', {valor: ['/a/dois']});
  await esperarTexto(pagina, '#pastas-titulo', 'O prédio vê só 1 pasta');
  assert.deepEqual(await textos(pagina, '#lista-pastas .nome'), ['dois']);

  const tirar = pagina.locator('#lista-pastas button.acao');
  await tirar.click();
  assert.equal(await tirar.textContent(), 'Tirar e mostrar tudo');
  assert.equal((await chamadasDe(pagina, 'remover_pasta')).length, 1);
  await tirar.click();
  assert.deepEqual((await chamadasDe(pagina, 'remover_pasta'))[1], {pasta: '/a/dois'});
  await responder(pagina, 'remover_pasta', {erro: ERRO_FEIO});
  await esperar(pagina, () => !document.getElementById('erro').hidden);
  assert.equal(await erroVisto(pagina), ERRO_FEIO);
  assert.equal(await pagina.locator('#erro i').count(), 0);
  // The confirmation lasts until the tab is drawn again.
  await tirar.click();
  assert.equal(await erroVisto(pagina), null);
  await responder(pagina, 'remover_pasta', {valor: []});
  await esperarTexto(pagina, '#pastas-titulo', 'O prédio vê todas as sessões deste computador');
  assert.equal(await pagina.locator('#lista-pastas > li').count(), 0);
  assert.equal(await visivel(pagina, '#todas'), false);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('"Escolher pasta…" e "Mostrar todas de novo" com confirmação', async () => {
  const {pagina, erros} = await abrirPastas();
  await botao(pagina, 'Escolher pasta…', '#rodape-pastas').click();
  assert.deepEqual(await chamadasDe(pagina, 'adicionar_pasta'), [{}]);
  assert.equal(await pagina.locator('#adicionar').isDisabled(), true);
  await responder(pagina, 'adicionar_pasta', {erro: ERRO_FEIO});
  await esperar(pagina, () => !document.getElementById('adicionar').disabled);
  assert.equal(await erroVisto(pagina), ERRO_FEIO);

  await pagina.locator('#adicionar').click();
  assert.equal(await erroVisto(pagina), null);
  await responder(pagina, 'adicionar_pasta', {valor: ['/Users/ana/dev']});
  await esperarTexto(pagina, '#pastas-titulo', 'O prédio vê só 1 pasta');

  const todas = pagina.locator('#todas');
  await todas.click();
  assert.equal(await todas.textContent(), 'Confirmar: o prédio volta a ver todas as sessões');
  assert.deepEqual(await chamadasDe(pagina, 'todas_as_pastas'), []);
  await todas.click();
  await responder(
      pagina, 'todas_as_pastas', {erro: 'Com mais de um prédio, cada um vê só as pastas dele.'});
  await esperar(pagina, () => !document.getElementById('erro').hidden);
  assert.equal(await erroVisto(pagina), 'Com mais de um prédio, cada um vê só as pastas dele.');
  await todas.click();
  await responder(pagina, 'todas_as_pastas', {valor: []});
  await esperarTexto(pagina, '#pastas-titulo', 'O prédio vê todas as sessões deste computador');
  assert.equal(await todas.textContent(), 'Mostrar todas de novo');
  assert.equal(await visivel(pagina, '#todas'), false);
  assert.deepEqual(await chamadasDe(pagina, 'todas_as_pastas'), [{}, {}]);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('vários prédios: um bloco por prédio, a última pasta de cada um não sai', async () => {
  const predios = [
    predio('p1', {predio: 'Acme', pastas: ['/Users/ana/acme/api', '/USERS/ana/acme/web/']}),
    predio('p2', {
      predio: '',
      maquina: 'mac-da-ana',
      conectado: false,
      erro: 'Token recusado',
      pastas: ['c:\\users\\ana\\globex']
    }),
    predio('p3', {maquina: null, conectado: false, pastas: ['D:\\obra']}),
  ];
  const {pagina, erros} = await abrirPastas({ler_predios: {valor: predios}});
  for (const id of ['#pastas-titulo', '#pastas-texto', '#lista-pastas', '#rodape-pastas']) {
    assert.equal(await visivel(pagina, id), false, id);
  }
  assert.deepEqual(await chamadasDe(pagina, 'ler_pastas'), []);
  assert.deepEqual(
      await textos(pagina, '#predios > .predio > h2'), ['Acme', 'mac-da-ana', 'prédio p3']);
  assert.deepEqual(await textos(pagina, '#predios > .predio > p'), [
    'Vê só 2 pastas · conectado',
    'Vê só 1 pasta · Token recusado',
    'Vê só 1 pasta · sem conexão',
  ]);
  const primeiro = await linhas(pagina, '#predios > .predio:nth-child(1) > ul');
  assert.deepEqual(
      primeiro.map((l) => [l.nome, l.small, l.botao.desligado]),
      [['api', '~/acme/api', false], ['web', '~/acme/web/', false]]);
  const segundo = await linhas(pagina, '#predios > .predio:nth-child(2) > ul');
  assert.deepEqual(segundo.map((l) => [l.nome, l.small, l.botao]), [
    [
      'globex', '~\\globex',
      {classe: 'acao', desligado: true, dica: 'Cada prédio precisa de pelo menos uma pasta'}
    ],
  ]);
  const terceiro = await linhas(pagina, '#predios > .predio:nth-child(3) > ul');
  assert.deepEqual(terceiro.map((l) => [l.nome, l.small]), [['obra', 'D:\\obra']]);

  await botao(pagina, 'Tirar', '#predios > .predio:nth-child(1) > ul > li:nth-child(2)').click();
  assert.deepEqual(
      await chamadasDe(pagina, 'remover_pasta'), [{pasta: '/USERS/ana/acme/web/', predio: 'p1'}]);
  await responder(pagina, 'remover_pasta', {valor: ['ignorada']});
  await esperarChamadas(pagina, 'ler_predios', 2);

  await botao(pagina, 'Adicionar pasta…', '#predios > .predio:nth-child(2)').click();
  assert.deepEqual(await chamadasDe(pagina, 'adicionar_pasta'), [{predio: 'p2'}]);
  await responder(pagina, 'adicionar_pasta', {erro: ERRO_FEIO});
  await esperar(pagina, () => !document.getElementById('erro').hidden);
  assert.equal(await erroVisto(pagina), ERRO_FEIO);
  assert.equal((await chamadasDe(pagina, 'ler_predios')).length, 2);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('quando ler_predios ou ler_pastas falha, a aba fica como estava', async () => {
  const {pagina, erros} = await abrirPastas({ler_pastas: {valor: ['/a/b']}});
  for (const falha of ['ler_predios', 'ler_pastas']) {
    await definirResposta(pagina, falha, {erro: 'falhou'});
    await pagina.evaluate(() => abrirAba('pastas'));
    await assentar(pagina);
    assert.equal(await texto(pagina, '#pastas-titulo'), 'O prédio vê só 1 pasta', falha);
    assert.deepEqual(await textos(pagina, '#lista-pastas .nome'), ['b'], falha);
    assert.equal(await erroVisto(pagina), null, falha);
    await definirResposta(pagina, falha, {valor: []});
  }
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('uma resposta atrasada de ler_pastas não cobre a lista de um pedido mais novo', async () => {
  // ler_pastas waits for the test: the first drawing's call stays open while the tab is opened
  // again, and its answer comes only after the newer one's.
  const {pagina, erros} = await abrirPastas({ler_pastas: {}});
  await esperarChamadas(pagina, 'ler_pastas', 1);
  await pagina.getByRole('tab', {name: 'O que o prédio vê'}).click();
  await esperarChamadas(pagina, 'ler_pastas', 2);
  const responderA = (qual, lista) => pagina.evaluate(([q, l]) => {
    const pendentes = window.__ponte.pendentes.filter((p) => p.nome === 'ler_pastas');
    pendentes[q].resolver(l);
    window.__ponte.pendentes.splice(window.__ponte.pendentes.indexOf(pendentes[q]), 1);
  }, [qual, lista]);
  await responderA(1, ['/a/nova']);
  await esperarTexto(pagina, '#pastas-titulo', 'O prédio vê só 1 pasta');
  await responderA(0, ['/a/velha', '/a/outra']);
  await assentar(pagina);
  assert.equal(await texto(pagina, '#pastas-titulo'), 'O prédio vê só 1 pasta');
  assert.deepEqual(await textos(pagina, '#lista-pastas .nome'), ['nova']);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('o cartão do outro prédio só aparece com o computador conectado', async () => {
  const {pagina} = await abrirPastas({}, {conectado: false});
  assert.equal(await visivel(pagina, '#outro'), false);
  await emitir(pagina, 'estado', estadoPadrao(CONECTADO));
  // The folder tab is not redrawn by snapshots, only when opened or changed.
  assert.equal(await visivel(pagina, '#outro'), false);
  await pagina.getByRole('tab', {name: 'O que o prédio vê'}).click();
  await esperar(pagina, () => !document.getElementById('outro').hidden);
  await fechar(pagina);
});

test('o formulário do outro prédio: prédio que vê tudo precisa das duas listas', async () => {
  const {pagina, erros} = await abrirPastas({escolher_pasta: undefined});
  await botao(pagina, 'Adicionar outro prédio…').click();
  await esperar(pagina, () => !document.getElementById('outro-form').hidden);
  assert.equal(await visivel(pagina, '#outro-abrir'), false);
  assert.equal(await visivel(pagina, '#outro-atual'), true);
  assert.equal(await texto(pagina, '#outro-atual h3'), 'Pastas que “Acme” continua vendo');
  const entrar = pagina.locator('#outro-entrar');
  assert.equal(await entrar.isDisabled(), true);

  const novo = pagina.locator('#outro-novo-add');
  const atual = pagina.locator('#outro-atual-add');
  await novo.click();
  await responder(pagina, 'escolher_pasta', {valor: '/Users/ana/clientes/globex'});
  await esperar(pagina, () => document.querySelectorAll('#outro-novo-lista > li').length === 1);
  assert.equal(await entrar.isDisabled(), true);
  // A cancelled picker or a folder already listed adds nothing.
  await novo.click();
  await responder(pagina, 'escolher_pasta', {valor: null});
  await novo.click();
  await responder(pagina, 'escolher_pasta', {valor: '/Users/ana/clientes/globex'});
  await novo.click();
  await responder(pagina, 'escolher_pasta', {erro: ERRO_FEIO});
  await esperar(pagina, () => !document.getElementById('erro').hidden);
  assert.equal(await erroVisto(pagina), ERRO_FEIO);
  assert.equal(await pagina.locator('#outro-novo-lista > li').count(), 1);

  await atual.click();
  assert.equal(await erroVisto(pagina), null);
  await responder(pagina, 'escolher_pasta', {valor: 'C:\\Users\\ana\\acme'});
  await esperar(pagina, () => !document.getElementById('outro-entrar').disabled);
  assert.deepEqual(
      (await linhas(pagina, '#outro-atual-lista')).map((l) => [l.nome, l.small]),
      [['acme', '~\\acme']]);
  assert.deepEqual(
      (await linhas(pagina, '#outro-novo-lista')).map((l) => [l.nome, l.small]),
      [['globex', '~/clientes/globex']]);

  // "Tirar" in the form takes the folder out of its list only.
  await botao(pagina, 'Tirar', '#outro-atual-lista').click();
  assert.equal(await entrar.isDisabled(), true);
  await atual.click();
  await responder(pagina, 'escolher_pasta', {valor: '/Users/ana/acme'});
  await esperar(pagina, () => !document.getElementById('outro-entrar').disabled);

  await entrar.click();
  assert.equal(await entrar.isDisabled(), true);
  assert.deepEqual(await chamadasDe(pagina, 'entrar_com_conta'), [{
                     central: 'https://central.vantora.com.br',
                     adicionar: {atual: ['/Users/ana/acme'], novo: ['/Users/ana/clientes/globex']},
                   }]);
  await responder(pagina, 'entrar_com_conta', {erro: ERRO_FEIO});
  await esperar(pagina, () => !document.getElementById('outro-entrar').disabled);
  assert.equal(await erroVisto(pagina), ERRO_FEIO);

  // The progress comes by the event pareamento.
  await entrar.click();
  await responder(pagina, 'entrar_com_conta', {valor: null});
  await assentar(pagina);
  assert.equal(await entrar.isDisabled(), true);
  await emitir(pagina, 'pareamento', {codigo: 'K7-4QX', url: 'https://central.vantora.com.br/x'});
  assert.equal(await visivel(pagina, '#outro-codigo'), true);
  assert.equal(await texto(pagina, '#outro-codigo .codigo'), 'K7-4QX');
  assert.equal(await pagina.getAttribute('#outro-codigo .codigo', 'aria-live'), 'polite');
  await emitir(pagina, 'pareamento', {erro: 'O código venceu. <b>Tente</b> de novo.'});
  assert.equal(await erroVisto(pagina), 'O código venceu. <b>Tente</b> de novo.');
  assert.equal(await entrar.isDisabled(), false);
  assert.equal(await visivel(pagina, '#outro-codigo'), false);
  assert.equal(await visivel(pagina, '#outro-form'), true);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('depois de "ok" o formulário fecha e a aba se redesenha 4 s depois', async () => {
  const {pagina, erros} = await abrirPastas(
      {ler_pastas: {valor: ['/Users/ana/acme']}, escolher_pasta: {valor: '/Users/ana/globex'}},
      CONECTADO, {relogio: true});
  await botao(pagina, 'Adicionar outro prédio…').click();
  await esperar(pagina, () => !document.getElementById('outro-form').hidden);
  // A prédio that already has folders keeps them: no list of its own in the form.
  assert.equal(await visivel(pagina, '#outro-atual'), false);
  await pagina.locator('#outro-novo-add').click();
  await esperar(pagina, () => !document.getElementById('outro-entrar').disabled);
  await pagina.locator('#outro-entrar').click();
  await responder(pagina, 'entrar_com_conta', {valor: null});
  assert.deepEqual(
      (await chamadasDe(pagina, 'entrar_com_conta'))[0].adicionar,
      {atual: [], novo: ['/Users/ana/globex']});
  await emitir(pagina, 'pareamento', {codigo: 'AB-CD'});

  const antes = (await chamadasDe(pagina, 'ler_predios')).length;
  await definirResposta(pagina, 'ler_predios', {
    valor: [
      predio('p1', {predio: 'Acme', pastas: ['/Users/ana/acme']}),
      predio('p2', {predio: 'Globex', pastas: ['/Users/ana/globex']})
    ],
  });
  await emitir(pagina, 'pareamento', {ok: true, maquina: 'mac', predio: 'Globex'});
  assert.equal(await visivel(pagina, '#outro-form'), false);
  assert.equal(await visivel(pagina, '#outro-codigo'), false);
  assert.equal(await visivel(pagina, '#outro-abrir'), true);
  await pagina.clock.runFor(3900);
  assert.equal((await chamadasDe(pagina, 'ler_predios')).length, antes);
  await pagina.clock.runFor(200);
  await esperar(pagina, () => document.querySelectorAll('#predios > .predio').length === 2);

  // Opened again, the form starts empty.
  await botao(pagina, 'Adicionar outro prédio…').click();
  await esperar(pagina, () => !document.getElementById('outro-form').hidden);
  assert.equal(await pagina.locator('#outro-novo-lista > li').count(), 0);
  assert.equal(await pagina.locator('#outro-entrar').isDisabled(), true);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('"Cancelar" fecha o formulário só quando o app respondeu', async () => {
  const {pagina, erros} = await abrirPastas({escolher_pasta: {valor: '/Users/ana/globex'}});
  await botao(pagina, 'Adicionar outro prédio…').click();
  await esperar(pagina, () => !document.getElementById('outro-form').hidden);
  await pagina.locator('#outro-novo-add').click();
  await esperar(pagina, () => document.querySelectorAll('#outro-novo-lista > li').length === 1);
  await emitir(pagina, 'pareamento', {codigo: 'AB-CD'});

  await botao(pagina, 'Cancelar').click();
  await responder(pagina, 'cancelar_entrar', {erro: 'não parou'});
  await assentar(pagina);
  assert.equal(await visivel(pagina, '#outro-form'), true);
  assert.equal(await visivel(pagina, '#outro-codigo'), true);
  assert.equal(await erroVisto(pagina), null);

  await botao(pagina, 'Cancelar').click();
  await responder(pagina, 'cancelar_entrar', {valor: null});
  await esperar(pagina, () => document.getElementById('outro-form').hidden);
  assert.equal(await visivel(pagina, '#outro-codigo'), false);
  assert.equal(await visivel(pagina, '#outro-abrir'), true);
  await botao(pagina, 'Adicionar outro prédio…').click();
  await esperar(pagina, () => !document.getElementById('outro-form').hidden);
  assert.equal(await pagina.locator('#outro-novo-lista > li').count(), 0);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('o convite do painel abre o formulário com a pasta do time e a dica', async () => {
  const convite = {what: 'adicionar-predio', folder: '/Users/ana/times/globex', org: 'Globex <SA>'};
  const {pagina, erros} = await abrir('configurar.html#passos', {
    info: {valor: infoPadrao({}, CONECTADO)},
    ler_pedido: {valor: convite},
  });
  await esperar(pagina, () => !document.getElementById('outro-dica').hidden);
  assert.equal(await visivel(pagina, '#aba-pastas'), true);
  assert.equal(await visivel(pagina, '#outro-form'), true);
  assert.equal(
      await texto(pagina, '#outro-dica'),
      'Pedido pelo painel, para um time de “Globex <SA>”: a pasta do time já está no ' +
          'novo prédio. Escolha também as pastas que o seu prédio de agora continua ' +
          'vendo, toque em Entrar e escolha “Globex <SA>” no navegador.');
  assert.deepEqual(await textos(pagina, '#outro-novo-lista small'), ['~/times/globex']);

  // The core hands a request out once: the next call finds none and changes nothing.
  await definirResposta(pagina, 'ler_pedido', {valor: null});
  await pagina.evaluate(() => abrirAba('passos'));
  await pagina.evaluate(() => pedidoPredio());
  assert.equal(await visivel(pagina, '#aba-passos'), true);

  // A new request with the same folder does not list it twice; a prédio with folders of its own
  // gets the shorter hint.
  await definirResposta(pagina, 'ler_pastas', {valor: ['/Users/ana/acme']});
  await definirResposta(pagina, 'ler_pedido', {valor: {...convite, org: 'Initech'}});
  await pagina.evaluate(() => pedidoPredio());
  assert.equal(
      await texto(pagina, '#outro-dica'),
      'Pedido pelo painel, para um time de “Initech”: a pasta do time já está no novo ' +
          'prédio. toque em Entrar e escolha “Initech” no navegador.');
  assert.equal(await pagina.locator('#outro-novo-lista > li').count(), 1);
  assert.equal(await visivel(pagina, '#outro-atual'), false);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('uma leitura do convite recusada na página é tentada de novo, e não para sempre', async () => {
  const convite = {what: 'adicionar-predio', folder: '/Users/ana/t', org: 'T'};
  const recusa = {erro: 'comandos demais esperando nesta janela'};
  const {pagina, erros} = await abrir('configurar.html', {ler_pedido: recusa}, {relogio: true});
  await esperarChamadas(pagina, 'ler_pedido', 1);
  await definirResposta(pagina, 'ler_pedido', {valor: convite});
  await pagina.clock.runFor(1000);
  await esperar(pagina, () => !document.getElementById('outro-dica').hidden);
  assert.equal((await chamadasDe(pagina, 'ler_pedido')).length, 2);

  // Refused every time: ten reads in all, then it stops.
  await definirResposta(pagina, 'ler_pedido', recusa);
  await pagina.evaluate(() => pedidoPredio());
  for (let i = 0; i < 12; i++) await pagina.clock.runFor(1000);
  await assentar(pagina);
  assert.equal((await chamadasDe(pagina, 'ler_pedido')).length, 12);
  assert.deepEqual(erros, []);
  await fechar(pagina);
});

test('um convite do painel que não é "adicionar-predio" não faz nada', async () => {
  for (const convite
           of [{what: 'outra-coisa', folder: '/x', org: 'O'}, 'adicionar-predio',
               [{what: 'adicionar-predio'}], {folder: '/x'}]) {
    const {pagina, erros} = await abrir('configurar.html', {ler_pedido: {valor: convite}});
    await esperarChamadas(pagina, 'ler_pedido', 1);
    await assentar(pagina);
    assert.equal(await visivel(pagina, '#aba-passos'), true, JSON.stringify(convite));
    assert.equal(await visivel(pagina, '#outro-form'), false, JSON.stringify(convite));
    assert.deepEqual(await chamadasDe(pagina, 'ler_predios'), [], JSON.stringify(convite));
    assert.deepEqual(erros, []);
    await fechar(pagina);
  }
});

test('o convite do painel com o computador desconectado deixa o cartão escondido', async () => {
  const {pagina} = await abrir('configurar.html', {
    ler_pedido: {valor: {what: 'adicionar-predio', folder: '/Users/ana/t', org: 'T'}},
  });
  await esperar(pagina, () => !document.getElementById('outro-dica').hidden);
  assert.equal(await visivel(pagina, '#aba-pastas'), true);
  assert.equal(await visivel(pagina, '#outro'), false);
  // A sign-in error from the other window still reaches this one.
  await emitir(pagina, 'pareamento', {erro: 'A central recusou.'});
  assert.equal(await erroVisto(pagina), 'A central recusou.');
  await fechar(pagina);
});

test('o formulário aberto depois mostra o código da outra janela e a dica do painel', async () => {
  // A code from a sign-in of the other window arrives while the form is closed.
  const {pagina} = await abrirPastas();
  await emitir(pagina, 'pareamento', {codigo: 'ZZ-99'});
  await botao(pagina, 'Adicionar outro prédio…').click();
  await esperar(pagina, () => !document.getElementById('outro-form').hidden);
  assert.equal(await visivel(pagina, '#outro-codigo'), true);
  assert.equal(await texto(pagina, '#outro-codigo .codigo'), 'ZZ-99');
  await fechar(pagina);

  // The dashboard's hint stays after the new prédio is linked: the form opened again shows it.
  const convite = {what: 'adicionar-predio', folder: '/Users/ana/times/globex', org: 'Globex'};
  const r = await abrir('configurar.html', {
    info: {valor: infoPadrao({}, CONECTADO)},
    ler_pedido: {valor: convite},
  });
  await esperar(r.pagina, () => !document.getElementById('outro-dica').hidden);
  const dica = await texto(r.pagina, '#outro-dica');
  await emitir(r.pagina, 'pareamento', {ok: true, maquina: 'mac', predio: 'Globex'});
  assert.equal(await visivel(r.pagina, '#outro-form'), false);
  await botao(r.pagina, 'Adicionar outro prédio…').click();
  await esperar(r.pagina, () => !document.getElementById('outro-form').hidden);
  assert.equal(await visivel(r.pagina, '#outro-dica'), true);
  assert.equal(await texto(r.pagina, '#outro-dica'), dica);
  assert.deepEqual(r.erros, []);
  await fechar(r.pagina);
});

test('captura: o que o prédio vê', async () => {
  const {pagina} = await abrir('configurar.html#pastas', {
    info: {valor: infoPadrao({}, CONECTADO)},
    ler_pastas: {valor: ['/Users/ana/dev/site', '/Users/ana/trabalho/acme-api']},
  });
  await esperar(pagina, () => document.querySelectorAll('#lista-pastas > li').length === 2);
  await botao(pagina, 'Adicionar outro prédio…').click();
  await esperar(pagina, () => !document.getElementById('outro-form').hidden);
  await captura(pagina, 'configurar-pastas.png');
  await fechar(pagina);
});
