'use strict';
// The configure page: the connection line, the setup steps, the folders each prédio sees and the
// details. It reaches the app only through window.vantora (the platform's page interface); the app
// calls abrirAba and pedidoPredio by name in this window. Text from outside (the app, the
// collector, the central) is only ever set as text, never parsed as HTML.

const $ = (id) => document.getElementById(id);

const ABAS = ['passos', 'pastas', 'detalhes'];
const AGENTES = ['claude', 'codex', 'agy', 'copilot', 'git'];
const AGENTES_DE_CODIGO = ['claude', 'codex', 'agy', 'copilot'];
const MARCA = {
  ok: '✓',
  aviso: '!',
  falta: '✗',
  opcional: '·'
};
const A_FAZER = ['falta', 'quebrado', 'aprovar'];
const PRONTOS = ['feito', 'outro'];

// The setup steps, in the order they are shown. `hooks` is the item given to instalar_hooks;
// the pastas step's technical line is the folders' names, made when it is drawn.
const PASSOS = [
  {
    id: 'pastas',
    titulo: 'Pastas protegidas do Mac',
    botao: 'Abrir os Ajustes do Mac',
    faz:
        'Tudo o que o Vantora abre herda as permissões dele: um agente aberto pelo painel ou pelo celular só mexe numa pasta protegida (Documentos, Mesa, Downloads, iCloud Drive, OneDrive, Dropbox…) se o Vantora puder. E ninguém libera isso a distância: o macOS só deixa quem está no Mac. Nos Ajustes, ligue o Vantora em Acesso Total ao Disco (se ele não estiver na lista, use o + e escolha o Vantora em Aplicativos) e reinicie o Vantora. Ele só lê o que os seus agentes usam.',
    sem:
        'longe do Mac, um agente que precisar de uma dessas pastas recebe "Operation not permitted", e só dá para liberar quando você voltar.',
  },
  {
    id: 'claude',
    titulo: 'Aprovar pelo celular',
    tecnico: 'Hooks do Claude Code',
    botao: 'Instalar',
    botaoQuebrado: 'Reinstalar',
    hooks: 'claude',
    faz:
        'Os pedidos de permissão do Claude Code também chegam ao Vantora, e a política do prédio (bloqueios, dupla aprovação, orçamento) vale antes de cada ação. Grava dois hooks em ~/.claude/settings.json, com backup.',
    sem:
        'os pedidos só aparecem no terminal ou no VS Code, e a política do prédio não vale nas sessões abertas lá.',
    quebrado:
        'A porta do hook mudou (a de antes estava ocupada): reinstale para os pedidos chegarem.',
  },
  {
    id: 'statusline',
    titulo: '% do plano no painel',
    tecnico: 'Status line do Claude Code e do Antigravity',
    botao: 'Instalar',
    botaoQuebrado: 'Consertar',
    hooks: 'statusline',
    faz:
        'A linha de baixo do terminal do Claude Code mostra a % usada do plano (5 horas e semana) e a entrega ao painel na hora, a cada resposta no terminal. Com o Antigravity na máquina, a mesma linha entrega a cota dele ao painel.',
    sem: 'o terminal não mostra a %; o painel continua recebendo pelo medidor, a cada 10 minutos.',
    quebrado:
        'Aponta para um arquivo que não existe mais (a pasta mudou de nome): o terminal está sem ela.',
    outro:
        'Você usa outra status line, e o Vantora não mexe nela. O painel recebe a % pelo medidor, a cada 10 minutos.',
  },
  {
    id: 'codex',
    titulo: 'Aprovar pelo celular no Codex',
    tecnico: 'Hooks do Codex',
    botao: 'Instalar',
    botaoQuebrado: 'Reinstalar',
    hooks: 'codex',
    faz:
        'Os mesmos hooks no Codex, em ~/.codex/hooks.json. O Codex só roda um hook que você aprovou, para nenhum programa rodar junto dele sem você saber: depois de instalar, aprove os do Vantora no Codex (o Vantora não pode aprovar por você).',
    sem:
        'com a conversa aberta no VS Code, os pedidos de permissão chegam ao Vantora mesmo assim; no terminal, ficam só lá, e a política do prédio (bloqueios, dupla aprovação, orçamento) não vale antes de cada ação do Codex.',
    quebrado:
        'A porta do hook mudou: reinstale para os pedidos chegarem (depois, o Codex pede para aprovar de novo).',
    aprovar:
        'Instalado. Falta aprovar no Codex para valer também no terminal e com a política do prédio: no VS Code, toque em Revisar hooks, perto da caixa de mensagem do Codex, e em Permitir tudo (no terminal, use /hooks).',
  },
  {
    id: 'agy',
    titulo: 'Política e celular no Antigravity do terminal',
    tecnico: 'Hook do Antigravity',
    botao: 'Instalar',
    botaoQuebrado: 'Reinstalar',
    hooks: 'agy',
    faz:
        'Nas sessões do Antigravity que você abre no terminal, a política do prédio (bloqueios, dupla aprovação) vale antes de cada ação e, longe do computador, os pedidos esperam por você no Vantora e no celular. Quando o Vantora não tem o que decidir, o agy pergunta no terminal como sempre. Grava a entrada vantora em ~/.gemini/config/hooks.json, com backup.',
    sem:
        'nas sessões do terminal, os pedidos ficam só lá (o Vantora mostra que a sessão espera você) e a política do prédio não vale. As sessões que o Vantora abre não mudam.',
    quebrado: 'A porta do hook mudou: reinstale para os pedidos chegarem.',
  },
  {
    id: 'vscode',
    titulo: 'Responder pelo Vantora como se fosse você',
    tecnico: 'Ponte do VS Code (opção da extensão do Claude Code)',
    botao: 'Ligar',
    hooks: 'vscode',
    faz:
        'O que você manda pelo Vantora ou pelo celular a uma sessão aberta no VS Code chega como se você tivesse digitado na aba, e o Claude atende pedidos como deploy e commit. Grava uma opção da extensão do Claude Code nas configurações do VS Code, com backup. Não instala nada no VS Code e não precisa reiniciar; vale para as sessões abertas a partir daí.',
    sem:
        'a mensagem chega à sessão aberta no VS Code como um recado de outro programa, e o Claude pode não atender pedidos como deploy e commit.',
  },
];

// ---- page state ----

let estado = {};
let versao = '';
let plataforma = '';
let pastas = null;
let vigia = null;
let diag = null;
let confirmarTodas = false;
let novo = {atual: [], novo: [], precisaAtual: false};

// Rows are rebuilt whole at every snapshot (several a minute), so what must outlive a redraw is
// kept here: the steps whose action is running (their buttons stay disabled, so the same hooks
// are never written by two runs at once), the agent items being installed, and the
// explanations the user opened.
const passosEmCurso = new Set();
const itensInstalando = new Set();
const explicacoesAbertas = new Set();
let conferindo = null;
let acaoTudo = null;
let geracaoPastas = 0;

// ---- small helpers ----

// A JSON key counts as true when its value is truthy (so also 1, "x", [] and {}).
const sim = (v) => Boolean(v);
const objeto = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
const texto = (v) => (v === undefined || v === null ? '' : String(v));
const semEsquema = (central) => texto(central).replace(/^https?:\/\//, '');

// Makes an element: `props` may hold text, className, type, title, disabled, hidden and
// ariaLabel; absent children are skipped.
function el(tag, props = {}, filhos = []) {
  const e = document.createElement(tag);
  if (props.text !== undefined) e.textContent = props.text;
  if (props.className) e.className = props.className;
  if (props.type) e.type = props.type;
  if (props.title) e.title = props.title;
  if (props.disabled) e.disabled = true;
  if (props.hidden) e.hidden = true;
  if (props.ariaLabel) e.setAttribute('aria-label', props.ariaLabel);
  for (const f of filhos) {
    if (f) e.append(f);
  }
  return e;
}

function botao(texto, className, acao, props = {}) {
  const b = el('button', {...props, text: texto, className, type: 'button'});
  if (acao) b.addEventListener('click', () => acao(b));
  return b;
}

function substituir(lista, linhas) { lista.replaceChildren(...linhas); }

// The platform defines window.vantora as a fixed property, so the page never declares that name.
function comando(nome, argumentos = {}) { return window.vantora.comando(nome, argumentos); }

// A fixed text looked up by a value from outside; undefined for anything not in the table.
function daTabela(tabela, chave) {
  return typeof chave === 'string' && Object.hasOwn(tabela, chave) ? tabela[chave] : undefined;
}

function falhou(e) {
  const p = $('erro');
  p.textContent = String(e);
  p.hidden = false;
  // The paragraph sits below the tabs; a long tab would keep it out of sight.
  p.scrollIntoView({block: 'nearest'});
}

function limpar() { $('erro').hidden = true; }

// ---- frame ----

function abrirAba(aba) {
  const escolhida = ABAS.includes(aba) ? aba : 'passos';
  for (const b of document.querySelectorAll('.abas [role="tab"]')) {
    b.setAttribute('aria-selected', String(b.dataset.aba === escolhida));
  }
  for (const secao of document.querySelectorAll('section.aba')) {
    secao.hidden = secao.id !== 'aba-' + escolhida;
  }
  if (escolhida === 'pastas') desenharPastas();
}

function mostrar(e) {
  estado = objeto(e);
  const conexao = $('conexao');
  conexao.className =
      estado.conectado === true && estado.pausado !== true ? 'conexao ok' : 'conexao falha';
  let linha;
  if (estado.pausado === true) {
    linha = 'Pausado até ' + (texto(estado.pausadoAte) || 'você retomar');
  } else if (estado.conectado === true) {
    linha = 'Conectado a ' + semEsquema(estado.central) + ' · ' +
        (texto(estado.maquina) || 'esta máquina');
  } else {
    linha = texto(estado.erro) || 'Conectando à central…';
  }
  $('conexao-texto').textContent = linha;
  desenharPassos();
  desenharDetalhes();
}

// ---- steps ----

function faltando() { return (pastas || []).filter((p) => p.estado !== 'liberada' && !p.ignorada); }

function conferirPastas() {
  if (plataforma !== 'macos') return Promise.resolve();
  const agora = (async () => {
    let resposta;
    try {
      resposta = await comando('pedir_pastas');
    } catch {
      return;
    }
    pastas = Array.isArray(resposta) ? resposta : [];
    const falta = faltando().length > 0;
    if (falta && vigia === null) {
      // The timer skips a beat while a check is still running, so slow checks never pile up.
      vigia = setInterval(() => {
        if (!conferindo) conferirPastas();
      }, 3000);
    } else if (!falta && vigia !== null) {
      clearInterval(vigia);
      vigia = null;
    }
    desenharPassos();
  })();
  conferindo = agora;
  agora.finally(() => {
    if (conferindo === agora) conferindo = null;
  });
  return agora;
}

function estadoDoPasso(p, h) {
  const mudou = sim(estado.portaMudou);
  switch (p.id) {
    case 'pastas':
      if (plataforma !== 'macos' || pastas === null) return 'fora';
      return faltando().length > 0 ? 'falta' : 'feito';
    case 'claude':
      if (mudou && sim(h.claudePermission)) return 'quebrado';
      return sim(h.claudePermission) && sim(h.claudePreTool) ? 'feito' : 'falta';
    case 'statusline':
      if (h.statusLine === 'vantora') return 'feito';
      if (h.statusLine === 'broken') return 'quebrado';
      if (h.statusLine === 'other') return 'outro';
      return 'falta';
    case 'codex':
      if (h.codexCli === false) return 'fora';
      if (mudou && sim(h.codex)) return 'quebrado';
      if (!sim(h.codex)) return 'falta';
      return h.codexTrusted === false ? 'aprovar' : 'feito';
    case 'agy':
      if (!sim(h.agyCli)) return 'fora';
      if (mudou && sim(h.agy)) return 'quebrado';
      return sim(h.agy) ? 'feito' : 'falta';
    case 'vscode':
      if (h.vscode === false || h.vscode === undefined) return 'fora';
      return sim(h.vscodeBridge) ? 'feito' : 'falta';
    default:
      return 'fora';
  }
}

// The action of one step.
async function fazer(p) {
  limpar();
  if (p.id === 'pastas') {
    await conferirPastas();
    if (faltando().length > 0) await comando('abrir_ajustes');
    return;
  }
  await comando('instalar_hooks', {quais: [p.hooks]});
}

function pastasDetalhe() {
  const itens = (pastas || []).filter((p) => p.estado !== 'liberada').map((p) => {
    const ignorada = p.ignorada === true;
    const nome = texto(p.nome);
    return el('li', {}, [
      el('span', {text: ignorada ? '— ' + nome + ' (você não usa)' : '✗ ' + nome}),
      botao(
          ignorada ? 'Uso, sim' : 'Não uso essa pasta', 'link',
          async () => {
            limpar();
            try {
              const r = await comando('ignorar_pasta', {nome: p.nome, ignorar: !ignorada});
              pastas = Array.isArray(r) ? r : pastas;
            } catch (e) {
              falhou(e);
            }
            conferirPastas();
          }),
    ]);
  });
  return el('div', {className: 'pastas-falta'}, [
    el('p', {
      className: 'alerta',
      text: 'Sem isso, um agente aberto pelo Vantora não usa essas pastas, e longe do Mac não dá ' +
          'para liberar. Ajustes → Privacidade e Segurança → Acesso Total ao Disco → ligue o ' +
          'Vantora.',
    }),
    el('ul', {className: 'pastas-mac'}, itens),
    botao(
        'Já liguei: reiniciar o Vantora', 'link',
        () => {
          limpar();
          comando('reiniciar_app').catch(() => {});
        }),
  ]);
}

function linhaPasso(p, st) {
  const tecnico = p.id === 'pastas' ? ((pastas || []).map((x) => texto(x.nome)).join(', ') ||
                                       'Documentos, Mesa, Downloads e as pastas na nuvem') :
                                      p.tecnico;
  const aberta = explicacoesAbertas.has(p.id);
  const mais = el('div', {className: 'mais', hidden: !aberta}, [
    el('p', {text: p.faz}),
    el('p', {}, [el('b', {text: 'Se pular: '}), p.sem]),
  ]);
  const info = botao('ⓘ', 'info', (b) => {
    mais.hidden = !mais.hidden;
    if (mais.hidden)
      explicacoesAbertas.delete(p.id);
    else
      explicacoesAbertas.add(p.id);
    b.setAttribute('aria-expanded', String(!mais.hidden));
  }, {title: 'O que é isto?', ariaLabel: 'O que é: ' + p.titulo});
  info.setAttribute('aria-expanded', String(aberta));

  let nota = null;
  if (st === 'quebrado')
    nota = el('p', {className: 'alerta', text: '⚠ ' + p.quebrado});
  else if (st === 'outro' || st === 'aprovar')
    nota = el('p', {className: 'nota', text: p[st]});

  let acao;
  if (st === 'feito') {
    acao = el('span', {className: 'feito', text: '✓'});
  } else if (st === 'outro') {
    acao = el('span', {className: 'neutro', text: '—'});
  } else if (st === 'aprovar') {
    // Only the user can approve the hook in Codex; the row completes itself once approved.
    acao = el('span', {className: 'neutro', text: 'no Codex'});
  } else {
    const textoDoBotao = st === 'quebrado' ? p.botaoQuebrado : p.botao;
    acao = botao(textoDoBotao, 'acao', async (b) => {
      b.disabled = true;
      passosEmCurso.add(p.id);
      desenharPassos();
      try {
        await fazer(p);
      } catch (e) {
        falhou(e);
      }
      passosEmCurso.delete(p.id);
      b.disabled = false;
      desenharPassos();
    }, {disabled: passosEmCurso.has(p.id)});
  }

  return el('li', {className: 'linha st-' + st}, [
    el('div', {className: 'texto'},
       [
         el('div', {className: 'nome'}, [el('span', {text: p.titulo}), info]),
         el('small', {text: tecnico}),
         nota,
         p.id === 'pastas' && st === 'falta' ? pastasDetalhe() : null,
         mais,
       ]),
    acao,
  ]);
}

function desenharPassos() {
  const h = objeto(estado.hooks);
  const passos = PASSOS.map((p) => ({p, st: estadoDoPasso(p, h)}));
  const aFazer = passos.filter((x) => A_FAZER.includes(x.st));
  const prontos = passos.filter((x) => PRONTOS.includes(x.st));

  substituir($('lista-passos'), aFazer.map((x) => linhaPasso(x.p, x.st)));
  substituir($('lista-prontos'), prontos.map((x) => linhaPasso(x.p, x.st)));

  $('prontos').hidden = prontos.length === 0;
  $('prontos-resumo').textContent = '✓ ' +
      (prontos.length === 1 ? '1 pronto' : prontos.length + ' prontos') + ': ' +
      prontos.map((x) => x.p.titulo).join(', ');

  let titulo = 'Tudo pronto';
  if (aFazer.length === 1) titulo = 'Falta 1 passo';
  if (aFazer.length > 1) titulo = 'Faltam ' + aFazer.length + ' passos';
  $('passos-titulo').textContent = titulo;

  const tudo = $('tudo');
  tudo.hidden = aFazer.length < 2;
  tudo.disabled = passosEmCurso.size > 0;
  acaoTudo = () => configurarTudo(aFazer);
}

// "Configurar tudo": the folders first (macOS asks the user about them), then every hook still
// to do in one run.
async function configurarTudo(aFazer) {
  const tudo = $('tudo');
  tudo.disabled = true;
  limpar();
  for (const x of aFazer) passosEmCurso.add(x.p.id);
  desenharPassos();
  try {
    const doPastas = aFazer.find((x) => x.p.id === 'pastas');
    if (doPastas) await fazer(doPastas.p);
    const quais = aFazer.filter((x) => x.st !== 'aprovar' && x.p.hooks).map((x) => x.p.hooks);
    if (quais.length > 0) await comando('instalar_hooks', {quais});
  } catch (e) {
    falhou(e);
  }
  for (const x of aFazer) passosEmCurso.delete(x.p.id);
  tudo.disabled = false;
  desenharPassos();
}

// ---- agents found on this computer ----

async function desenharAgentes(novoDiag) {
  let d = novoDiag;
  if (d === undefined) {
    try {
      d = await comando('diagnostico');
    } catch {
      $('agentes').hidden = true;
      return;
    }
  }
  diag = d;
  const itens = (Array.isArray(objeto(d).items) ? d.items : [])
                    .filter((i) => i && typeof i === 'object' && AGENTES.includes(i.id));

  $('agentes-titulo').textContent =
      itens.some((i) => AGENTES_DE_CODIGO.includes(i.id) && i.estado === 'ok') ?
      'Agentes neste computador' :
      'Instale e entre em pelo menos um agente';

  substituir($('lista-agentes'), itens.map(linhaAgente));
  $('agentes').hidden = false;
}

function linhaAgente(i) {
  const ok = i.estado === 'ok';
  const instalar = objeto(i.instalar);
  const automatico = instalar.auto === true;

  let nota = null;
  if (texto(i.entrar) !== '') {
    nota = 'Para entrar: ' + texto(i.entrar) + '.';
  } else if (i.instalar !== undefined && i.instalar !== null && !automatico) {
    nota = 'Para instalar: ' + texto(instalar.cmd);
  }

  let acao = null;
  if (ok) {
    acao = el('span', {className: 'feito', text: '✓'});
  } else if (automatico) {
    const emCurso = itensInstalando.has(i.id);
    acao = botao(emCurso ? 'Instalando…' : 'Instalar', 'acao', async (b) => {
      b.disabled = true;
      b.textContent = 'Instalando…';
      limpar();
      itensInstalando.add(i.id);
      try {
        const r = await comando('instalar_item', {id: i.id});
        itensInstalando.delete(i.id);
        await desenharAgentes(r);
      } catch (e) {
        itensInstalando.delete(i.id);
        falhou(e);
        b.disabled = false;
        b.textContent = 'Instalar';
        // Another install may have redrawn the block meanwhile: draw this row anew too.
        if (!b.isConnected) desenharAgentes(diag);
      }
    }, {disabled: emCurso});
  } else if (daTabela(MARCA, i.estado)) {
    acao = el('span', {className: 'neutro', text: daTabela(MARCA, i.estado)});
  }

  return el('li', {className: 'linha st-' + (ok ? 'feito' : 'falta')}, [
    el('div', {className: 'texto'},
       [
         el('div', {className: 'nome', text: texto(i.nome)}),
         el('small', {text: texto(i.detalhe) + ' · para ' + texto(i.para)}),
         nota === null ? null : el('p', {className: 'nota', text: nota}),
       ]),
    acao,
  ]);
}

// ---- folders of one or several prédios ----

// The last part of a path; `barras` says which separators count.
function nomeDaPasta(caminho, barras) {
  const partes = texto(caminho).split(barras).filter((x) => x !== '');
  return partes.length > 0 ? partes[partes.length - 1] : texto(caminho);
}

function curta(caminho) {
  return texto(caminho).replace(/^\/users\/[^/]+/i, '~').replace(/^c:\\users\\[^\\]+/i, '~');
}

function nomeDe(p) { return texto(p.predio) || texto(p.maquina) || 'prédio ' + texto(p.id); }

async function desenharPastas(lista) {
  const minha = ++geracaoPastas;
  let predios;
  let pastasDoPredio = Array.isArray(lista) ? lista : null;
  try {
    predios = await comando('ler_predios');
    if (!Array.isArray(predios)) predios = [];
    if (predios.length < 2 && pastasDoPredio === null) {
      pastasDoPredio = await comando('ler_pastas');
      if (!Array.isArray(pastasDoPredio)) pastasDoPredio = [];
    }
  } catch {
    // The tab stays as it was.
    return;
  }
  // A later drawing has read the folders afresh: this one is stale.
  if (minha !== geracaoPastas) return;

  const varios = predios.length >= 2;
  for (const id of ['pastas-titulo', 'pastas-texto', 'lista-pastas', 'rodape-pastas']) {
    $(id).hidden = varios;
  }
  $('outro').hidden = estado.conectado !== true;
  if (varios) {
    desenharPredios(predios);
    return;
  }
  substituir($('predios'), []);

  const n = pastasDoPredio.length;
  if (n === 0) {
    $('pastas-titulo').textContent = 'O prédio vê todas as sessões deste computador';
    $('pastas-texto').textContent =
        'Para separar o pessoal do trabalho, escolha as pastas que o prédio pode ver. As ' +
        'sessões, o git e os arquivos das outras pastas ficam só neste computador.';
    $('adicionar').textContent = 'Escolher pasta…';
  } else {
    $('pastas-titulo').textContent =
        n === 1 ? 'O prédio vê só 1 pasta' : 'O prédio vê só ' + n + ' pastas';
    $('pastas-texto').textContent =
        'As sessões, o git e os arquivos de fora destas pastas ficam só neste computador.';
    $('adicionar').textContent = 'Adicionar pasta…';
  }
  $('todas').hidden = n === 0;
  confirmarTodas = false;
  $('todas').textContent = 'Mostrar todas de novo';

  substituir($('lista-pastas'), pastasDoPredio.map((pasta) => {
    let confirmado = false;
    return el('li', {className: 'linha'}, [
      el('div', {className: 'texto'},
         [
           el('span', {className: 'nome', text: nomeDaPasta(pasta, '/')}),
           el('small', {text: texto(pasta).replace(/^\/Users\/[^/]+/, '~')}),
         ]),
      botao(
          'Tirar', 'acao',
          async (b) => {
            limpar();
            // The last folder out means the prédio sees everything again: ask once more.
            if (n === 1 && !confirmado) {
              confirmado = true;
              b.textContent = 'Tirar e mostrar tudo';
              return;
            }
            await emAcao(b, async () => desenharPastas(await comando('remover_pasta', {pasta})));
          }),
    ]);
  }));
}

// Runs a folder action with its button disabled, so one click is one command; an error goes to
// the alert paragraph.
async function emAcao(b, acao) {
  b.disabled = true;
  try {
    await acao();
  } catch (e) {
    falhou(e);
  }
  b.disabled = false;
}

function desenharPredios(predios) {
  substituir($('predios'), predios.map((p) => {
    const lista = Array.isArray(p.pastas) ? p.pastas : [];
    const n = lista.length;
    const contagem = n === 1 ? 'Vê só 1 pasta' : 'Vê só ' + n + ' pastas';
    const situacao = p.conectado === true ? 'conectado' : texto(p.erro) || 'sem conexão';
    return el('div', {className: 'predio'}, [
      el('h2', {text: nomeDe(p)}),
      el('p', {text: contagem + ' · ' + situacao}),
      el('ul', {className: 'linhas'}, lista.map((pasta) => linhaDoPredio(p, pasta, n))),
      botao(
          'Adicionar pasta…', 'acao',
          (b) => {
            limpar();
            return emAcao(b, async () => {
              await comando('adicionar_pasta', {predio: p.id});
              await desenharPastas();
            });
          }),
    ]);
  }));
}

// One folder of one of several prédios; a prédio's only folder cannot be taken out.
function linhaDoPredio(p, pasta, n) {
  const sozinha =
      n === 1 ? {disabled: true, title: 'Cada prédio precisa de pelo menos uma pasta'} : {};
  const tirar = botao('Tirar', 'acao', (b) => {
    limpar();
    return emAcao(b, async () => {
      await comando('remover_pasta', {pasta, predio: p.id});
      await desenharPastas();
    });
  }, sozinha);
  return el('li', {className: 'linha'}, [
    el('div', {className: 'texto'},
       [
         el('span', {className: 'nome', text: nomeDaPasta(pasta, /[/\\]/)}),
         el('small', {text: curta(pasta)}),
       ]),
    tirar,
  ]);
}

// ---- the add-prédio form ----

function linhaDoForm(pasta, chave) {
  return el('li', {className: 'linha'}, [
    el('div', {className: 'texto'},
       [
         el('span', {className: 'nome', text: nomeDaPasta(pasta, /[/\\]/)}),
         el('small', {text: curta(pasta)}),
       ]),
    botao(
        'Tirar', 'acao',
        () => {
          novo[chave] = novo[chave].filter((x) => x !== pasta);
          desenharOutro();
        }),
  ]);
}

function desenharOutro() {
  $('outro-atual').hidden = !novo.precisaAtual;
  substituir($('outro-atual-lista'), novo.atual.map((p) => linhaDoForm(p, 'atual')));
  substituir($('outro-novo-lista'), novo.novo.map((p) => linhaDoForm(p, 'novo')));
  $('outro-entrar').disabled =
      novo.novo.length === 0 || (novo.precisaAtual && novo.atual.length === 0);
}

async function abrirOutro() {
  limpar();
  let precisaAtual;
  try {
    const predios = await comando('ler_predios');
    precisaAtual = false;
    if (!Array.isArray(predios) || predios.length < 2) {
      const lista = await comando('ler_pastas');
      precisaAtual = !Array.isArray(lista) || lista.length === 0;
    }
  } catch {
    return;
  }
  novo.precisaAtual = precisaAtual;
  $('outro-atual-nome').textContent =
      texto(estado.predio) ? '“' + texto(estado.predio) + '”' : 'o prédio de agora';
  $('outro-form').hidden = false;
  $('outro-abrir').hidden = true;
  desenharOutro();
}

async function escolher(chave) {
  limpar();
  try {
    const pasta = await comando('escolher_pasta');
    if (typeof pasta === 'string' && pasta !== '' && !novo[chave].includes(pasta)) {
      novo[chave].push(pasta);
    }
  } catch (e) {
    falhou(e);
  }
  desenharOutro();
}

async function entrarNoOutro() {
  limpar();
  const b = $('outro-entrar');
  b.disabled = true;
  try {
    await comando('entrar_com_conta', {
      central: estado.central,
      adicionar: {atual: [...novo.atual], novo: [...novo.novo]},
    });
  } catch (e) {
    falhou(e);
    b.disabled = false;
  }
  // Otherwise the button stays disabled: the progress comes by the event `pareamento`.
}

async function cancelarOutro() {
  limpar();
  try {
    await comando('cancelar_entrar');
  } catch {
    return;
  }
  novo.atual = [];
  novo.novo = [];
  $('outro-form').hidden = true;
  $('outro-codigo').hidden = true;
  $('outro-abrir').hidden = false;
}

function aoParear(p) {
  const e = objeto(p);
  if (typeof e.codigo === 'string' && e.codigo !== '') {
    $('outro-codigo').querySelector('.codigo').textContent = e.codigo;
    $('outro-codigo').hidden = false;
  } else if (e.erro !== undefined && e.erro !== null) {
    falhou(e.erro);
    $('outro-entrar').disabled = false;
    $('outro-codigo').hidden = true;
  } else if (e.ok === true) {
    novo.atual = [];
    novo.novo = [];
    $('outro-form').hidden = true;
    $('outro-codigo').hidden = true;
    $('outro-abrir').hidden = false;
    // The collector restarts with both prédios; their list comes with a later status line.
    setTimeout(() => desenharPastas(), 4000);
  }
}

// The dashboard's invitation to link this computer to a further prédio. The app hands an
// invitation out once, so a second call finds none. The function keeps its name, pedidoPredio,
// and the command its own, ler_pedido: the app and the core call them by those names.
// A read refused on the page's side (its own calls in a flood) leaves the invitation waiting in
// the app, which asks again only for a newer one: the read is tried again, a second apart, a few
// times. A call from the app starts over and drops the pending try.
const LEITURAS_DO_CONVITE = 10;
let releitura = null;

async function pedidoPredio(tentativa = 1) {
  clearTimeout(releitura);
  releitura = null;
  let convite;
  try {
    convite = await comando('ler_pedido');
  } catch {
    if (tentativa < LEITURAS_DO_CONVITE) {
      releitura = setTimeout(() => pedidoPredio(tentativa + 1), 1000);
    }
    return;
  }
  if (!convite || typeof convite !== 'object' || convite.what !== 'adicionar-predio') return;
  abrirAba('pastas');
  await abrirOutro();
  const pasta = convite.folder;
  if (typeof pasta === 'string' && pasta !== '' && !novo.novo.includes(pasta)) {
    novo.novo.push(pasta);
  }
  const org = texto(convite.org);
  const dica = $('outro-dica');
  dica.textContent = 'Pedido pelo painel, para um time de “' + org +
      '”: a pasta do time já está no novo prédio. ' +
      (novo.precisaAtual ? 'Escolha também as pastas que o seu prédio de agora continua vendo, ' :
                           '') +
      'toque em Entrar e escolha “' + org + '” no navegador.';
  dica.hidden = false;
  desenharOutro();
  $('outro').scrollIntoView({behavior: 'smooth', block: 'nearest'});
}

// ---- details ----

// How long ago a moment in epoch milliseconds was. The value shown is rounded, not cut, and the
// unit is chosen by the exact time, so 59.6 s reads "há 60 s".
function ha(ms) {
  if (!ms || !Number.isFinite(Number(ms))) return 'ainda não';
  // A moment a little ahead of this clock (the collector's clock) is "now", not a negative time.
  const s = Math.max(0, (Date.now() - Number(ms)) / 1000);
  if (s < 60) return 'há ' + Math.round(s) + ' s';
  if (s < 3600) return 'há ' + Math.round(s / 60) + ' min';
  return 'há ' + Math.round(s / 3600) + ' h';
}

function linhaDetalhe(nome, marca, valor) {
  let [sinal, st] = ['·', 'neutro'];
  if (marca === true) [sinal, st] = ['✓', 'feito'];
  if (marca === false) [sinal, st] = ['⚠', 'quebrado'];
  return el('li', {className: 'linha st-' + st}, [
    el('span', {className: 'marca', text: sinal}),
    el('span', {className: 'nome', text: nome}),
    el('small', {className: 'valor', text: valor}),
  ]);
}

// The mark and the value of the Claude Code hooks' row. The mark is the first hook that is not
// true, as the collector reported it (false warns, missing is neutral).
function hooksDoClaude(e, h) {
  const ambos = sim(h.claudePermission) && sim(h.claudePreTool);
  let marca = !sim(e.portaMudou);
  if (!sim(h.claudePreTool)) marca = h.claudePreTool;
  if (!sim(h.claudePermission)) marca = h.claudePermission;
  let valor = 'faltam (Primeiros passos)';
  if (ambos) valor = 'na porta ' + (texto(e.hookPort) || '?');
  if (sim(e.portaMudou)) {
    valor = 'a porta mudou para ' + texto(e.hookPort) + ': reinstale em Primeiros passos';
  }
  return [marca, valor];
}

function hooksDoCodex(h) {
  if (!sim(h.codex)) return 'faltam (Primeiros passos)';
  if (h.codexTrusted === false) {
    return 'instalados, falta aprovar no Codex (Revisar hooks → Permitir tudo)';
  }
  return sim(h.codexTrusted) ? 'instalados e aprovados no Codex' : 'instalados';
}

const MODOS = {
  auto: 'Automático: longe do computador, pelo celular',
  on: 'Sempre pelo Vantora',
  off: 'Só no computador',
};

function desenharDetalhes() {
  const e = estado;
  const h = objeto(e.hooks);
  const ag = objeto(e.agentes);
  const mudou = sim(e.portaMudou);
  const linhas = [];

  linhas.push(linhaDetalhe(
      'Central', sim(e.conectado),
      sim(e.conectado) ? semEsquema(e.central) + ' · último contato ' + ha(e.ultimoContato) :
                         texto(e.erro) || 'sem conexão'));

  linhas.push(linhaDetalhe(
      'Esta máquina', undefined,
      texto(e.maquina) ?
          texto(e.maquina) + (texto(e.maquinaId) ? ' (' + texto(e.maquinaId) + ')' : '') :
          '—'));

  linhas.push(linhaDetalhe(
      'Claude Code', sim(ag.claude),
      sim(ag.claude) ? 'versão ' + (texto(ag.claudeVersion) || '?') :
                       'não encontrado: o coletor mostra as sessões, mas não responde por elas'));

  linhas.push(linhaDetalhe(
      'Codex', sim(ag.codex) ? true : undefined,
      sim(ag.codex) ? 'versão ' + (texto(ag.codexVersion) || '?') : 'não instalado'));

  linhas.push(linhaDetalhe('Hooks do Claude Code', ...hooksDoClaude(e, h)));

  const linhaDeStatus = {
    vantora: 'a do Vantora',
    broken: 'quebrada: aponta para um arquivo que não existe',
    other: 'de outra ferramenta',
    none: 'nenhuma',
  };
  let marcaStatus = false;
  if (h.statusLine === 'vantora') marcaStatus = true;
  if (h.statusLine === 'other') marcaStatus = undefined;
  linhas.push(
      linhaDetalhe('Status line', marcaStatus, daTabela(linhaDeStatus, h.statusLine) || '—'));

  if (sim(h.codexCli)) {
    linhas.push(linhaDetalhe(
        'Hooks do Codex', sim(h.codex) && !mudou && h.codexTrusted !== false, hooksDoCodex(h)));
  }

  if (sim(h.agyCli)) {
    linhas.push(linhaDetalhe(
        'Hook do Antigravity', sim(h.agy) && !mudou,
        sim(h.agy) ? 'instalado: a política do prédio vale nas sessões do terminal' :
                     'falta (Primeiros passos)'));
  }

  if (sim(h.vscode)) {
    linhas.push(linhaDetalhe(
        'Ponte do VS Code', sim(h.vscodeBridge),
        sim(h.vscodeBridge) ?
            'ligada: a mensagem pelo Vantora chega como se você digitasse na aba' :
            'desligada (Primeiros passos)'));
  }

  linhas.push(linhaDetalhe(
      'Medidor do plano', sim(ag.claude) ? true : undefined,
      sim(ag.claude) ? 'a cada 10 min, uma pergunta mínima ao Claude traz a % do plano' :
                       'sem o Claude Code nesta máquina'));

  linhas.push(linhaDetalhe('Onde aprovar', undefined, daTabela(MODOS, e.modo) || MODOS.auto));

  const vistas = Array.isArray(e.pastas) ? e.pastas.length : 0;
  linhas.push(linhaDetalhe(
      'O que o prédio vê', undefined,
      vistas > 0 ? vistas + ' pasta(s) (aba ao lado)' : 'todas as sessões deste computador'));

  const difere = sim(e.build) && sim(e.buildCentral) && e.build !== e.buildCentral;
  linhas.push(linhaDetalhe(
      'Versões', difere ? false : undefined,
      'app ' + versao + ' · coletor ' + (texto(e.build) || '?') +
          (difere ? ' · a central já tem o ' + texto(e.buildCentral) + ': atualize o app' : '')));

  substituir($('lista-detalhes'), linhas);
}

// ---- start ----

async function iniciar() {
  window.vantora.ouvir('estado', mostrar);
  window.vantora.ouvir('pareamento', aoParear);

  for (const b of document.querySelectorAll('.abas [role="tab"]')) {
    b.addEventListener('click', () => abrirAba(b.dataset.aba));
  }
  $('tudo').addEventListener('click', () => {
    if (acaoTudo) acaoTudo();
  });
  $('concluir').addEventListener('click', async () => {
    limpar();
    try {
      await comando('concluir');
      await window.vantora.fecharJanela();
    } catch (e) {
      falhou(e);
    }
  });
  $('trocar').addEventListener('click', () => {
    limpar();
    comando('abrir_entrar').catch(() => {});
  });

  $('adicionar').addEventListener('click', () => {
    limpar();
    const b = $('adicionar');
    return emAcao(b, async () => desenharPastas(await comando('adicionar_pasta')));
  });
  $('todas').addEventListener('click', () => {
    limpar();
    const b = $('todas');
    if (!confirmarTodas) {
      confirmarTodas = true;
      b.textContent = 'Confirmar: o prédio volta a ver todas as sessões';
      return;
    }
    return emAcao(b, async () => desenharPastas(await comando('todas_as_pastas')));
  });
  $('outro-abrir').addEventListener('click', () => abrirOutro());
  $('outro-atual-add').addEventListener('click', () => escolher('atual'));
  $('outro-novo-add').addEventListener('click', () => escolher('novo'));
  $('outro-entrar').addEventListener('click', () => entrarNoOutro());
  $('outro-cancelar').addEventListener('click', () => cancelarOutro());
  $('ver-log').addEventListener('click', () => {
    limpar();
    comando('abrir_log').catch(() => {});
  });

  let info;
  try {
    info = objeto(await comando('info'));
  } catch {
    // Nothing more is drawn: the frame stays as its HTML stands.
    return;
  }
  versao = texto(info.versao);
  plataforma = texto(info.plataforma);
  mostrar(info.estado);
  abrirAba(location.hash.slice(1));
  pedidoPredio();
  desenharAgentes();
  conferirPastas();
}

iniciar();
