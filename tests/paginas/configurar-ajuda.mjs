// Helpers shared by the configure page's tests: opening the page with the usual answers, and
// reading what a person would see.
import {abrirPagina, assentar, ctx, infoPadrao, prepararNavegador} from './ajuda.mjs';

export {assentar, ctx, prepararNavegador};

// The collector's hooks report when every step is installed.
export const HOOKS_TODOS = Object.freeze({
  claudePermission: true,
  claudePreTool: true,
  statusLine: 'vantora',
  codexCli: true,
  codex: true,
  codexTrusted: true,
  agyCli: true,
  agy: true,
  vscode: true,
  vscodeBridge: true,
});

// The agents' diagnosis as the collector prints it.
export function diagPadrao(itens) {
  return {
    os: 'linux',
    arch: 'x86_64',
    python: true,
    items: itens ??
        [
          {
            id: 'claude',
            estado: 'ok',
            nome: 'Claude Code',
            detalhe: 'encontrado no PATH',
            para: 'agente de código no terminal e no VS Code',
            entrar: 'rode claude no terminal e entre com a sua conta',
          },
        ],
  };
}

// Opens configurar.html with answers for the start sequence (info on Linux, a diagnosis, no
// dashboard request, one prédio that sees everything); `respostas` replaces any of them. Unless
// `esperar` is false, waits until the reply of info has been drawn; `relogio` gives the page
// Playwright's clock.
export async function abrir(
    endereco = 'configurar.html', respostas = {}, {esperar = true, relogio = false} = {}) {
  const {pagina, erros} = await abrirPagina(
      ctx.navegador, ctx.servidor.url, endereco, {
        info: {valor: infoPadrao()},
        diagnostico: {valor: diagPadrao()},
        ler_pedido: {valor: null},
        ler_predios: {valor: []},
        ler_pastas: {valor: []},
        ...respostas,
      },
      {relogio});
  if (esperar) {
    await pagina.waitForFunction(
        () => document.getElementById('conexao-texto').textContent !== 'Ligando…');
  }
  return {pagina, erros};
}

export async function fechar(pagina) { await pagina.context().close(); }

// Whether a person sees the element: neither it nor an ancestor is hidden.
export async function visivel(pagina, seletor) {
  return pagina.evaluate((s) => {
    const e = document.querySelector(s);
    return e !== null && e.closest('[hidden]') === null;
  }, seletor);
}

export async function texto(pagina, seletor) {
  return pagina.evaluate((s) => document.querySelector(s)?.textContent ?? null, seletor);
}

export async function textos(pagina, seletor) {
  return pagina.evaluate(
      (s) => [...document.querySelectorAll(s)].map((e) => e.textContent), seletor);
}

export async function esperar(pagina, funcao, arg) {
  await pagina.waitForFunction(funcao, arg, {timeout: 5000});
}

// Waits until the element's text is `esperado`.
export async function esperarTexto(pagina, seletor, esperado) {
  await pagina.waitForFunction(
      ([s, t]) => document.querySelector(s)?.textContent === t, [seletor, esperado],
      {timeout: 5000});
}

// The calls of one command made so far, with their arguments.
export async function chamadasDe(pagina, nome) {
  return pagina.evaluate(
      (n) => window.__ponte.chamadas.filter((c) => c.nome === n).map((c) => c.argumentos), nome);
}

export async function esperarChamadas(pagina, nome, quantas) {
  await pagina.waitForFunction(
      ([n, q]) => window.__ponte.chamadas.filter((c) => c.nome === n).length >= q, [nome, quantas],
      {timeout: 5000});
}

// The alert paragraph as a person sees it: null while hidden.
export async function erroVisto(pagina) {
  return pagina.evaluate(() => {
    const p = document.getElementById('erro');
    return p.hidden ? null : p.textContent;
  });
}

// The rows of a row list: the row's classes, its text block's lines and its action.
export async function linhas(pagina, seletor) {
  return pagina.evaluate(
      (s) => [...document.querySelectorAll(s + ' > li')].map((li) => {
        const acao = li.lastElementChild;
        return {
          classes: li.className,
          nome: li.querySelector('.nome')?.firstChild?.textContent ?? null,
          small: li.querySelector('small')?.textContent ?? null,
          nota: li.querySelector('.nota, .alerta')?.textContent ?? null,
          acao: acao && !acao.classList.contains('texto') ? acao.textContent : null,
          botao: acao?.tagName === 'BUTTON' ?
              {classe: acao.className, desligado: acao.disabled, dica: acao.title} :
              null,
        };
      }),
      seletor);
}

// A button whose text is `rotulo`, optionally inside `dentro`.
export function botao(pagina, rotulo, dentro = 'body') {
  return pagina.locator(dentro).getByRole('button', {name: rotulo, exact: true});
}
