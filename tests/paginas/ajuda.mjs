// Shared helpers of the page tests: serves src/ on loopback with the pages' security policy,
// drives Debian's chromium through playwright-core, and stands in for the shell's page
// interface (window.vantora) so a test can answer commands and send events.
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import { readFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const aqui = path.dirname(fileURLToPath(import.meta.url));
export const PASTA_SRC = path.resolve(aqui, '../../src');
export const PASTA_ARTEFATOS = path.resolve(aqui, 'artefatos');

const TIPOS = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};
const PAGINAS = ['index.html', 'main.js', 'configurar.html', 'configurar.js', 'style.css', 'simbolo.svg'];

async function hashDe(nome) {
  const bytes = await readFile(path.join(PASTA_SRC, nome));
  return "'sha256-" + createHash('sha256').update(bytes).digest('base64') + "'";
}

// The same policy the application sends with its HTML pages.
export async function politica() {
  const base = "default-src 'self'; style-src 'self'; img-src 'self' data:";
  return `${base}; script-src 'self' ${await hashDe('main.js')} ${await hashDe('configurar.js')}`;
}

// Serves the six pages (read afresh on each request) on 127.0.0.1; returns { url, fechar }.
export async function servir() {
  const csp = await politica();
  const servidor = createServer(async (req, res) => {
    const nome = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\//, '');
    if (nome === 'favicon.ico') {
      // Browsers ask for it on their own; the application has none.
      res.writeHead(204).end();
      return;
    }
    if (!PAGINAS.includes(nome)) {
      res.writeHead(404).end();
      return;
    }
    const corpo = await readFile(path.join(PASTA_SRC, nome));
    const cabecalhos = { 'Content-Type': TIPOS[path.extname(nome)] };
    if (nome.endsWith('.html')) cabecalhos['Content-Security-Policy'] = csp;
    res.writeHead(200, cabecalhos).end(corpo);
  });
  await new Promise((ok) => servidor.listen(0, '127.0.0.1', ok));
  const { port } = servidor.address();
  return { url: `http://127.0.0.1:${port}/`, fechar: () => new Promise((ok) => servidor.close(ok)) };
}

export async function abrirNavegador() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// The stand-in page interface. Commands wait in window.__ponte.pendentes until the test answers
// them (or answers at once from `respostas`: name -> {valor} | {erro}). Every call, listener
// and close request is recorded.
function instalarPonte(respostas) {
  const ponte = { chamadas: [], pendentes: [], ouvintes: {}, fechou: 0, respostas };
  window.__ponte = ponte;
  // Defined as the shell defines it: fixed, so a page script that declares its own global
  // `vantora` fails here as it would in the application.
  const app = Object.freeze({
    comando(nome, argumentos) {
      ponte.chamadas.push({ nome, argumentos: argumentos === undefined ? null : argumentos });
      return new Promise((resolver, rejeitar) => {
        const r = ponte.respostas[nome];
        if (r && 'erro' in r) rejeitar(r.erro);
        else if (r && 'valor' in r) resolver(structuredClone(r.valor));
        else ponte.pendentes.push({ nome, resolver, rejeitar });
      });
    },
    ouvir(evento, funcao) {
      (ponte.ouvintes[evento] ||= []).push(funcao);
      return () => {
        ponte.ouvintes[evento] = ponte.ouvintes[evento].filter((f) => f !== funcao);
      };
    },
    fecharJanela() {
      ponte.fechou += 1;
      return Promise.resolve(null);
    },
  });
  Object.defineProperty(window, 'vantora', {
    value: app, enumerable: false, configurable: false, writable: false,
  });
}

// The moment a page's stopped clock starts at.
export const RELOGIO_INICIO = Date.UTC(2026, 0, 5, 12, 0, 0);

// Opens a page (e.g. 'index.html' or 'configurar.html#pastas') with the stand-in interface.
// Returns { pagina, erros } where `erros` collects page errors and policy violations. With
// `relogio`, the page's clock is Playwright's from the start and stands still: only
// `pagina.clock.runFor` (or the like) moves the page's timers and Date, so a slow or busy machine
// never fires a timer early.
export async function abrirPagina(navegador, base, endereco, respostas = {}, { relogio = false } = {}) {
  const contexto = await navegador.newContext({ viewport: { width: 480, height: 600 } });
  const pagina = await contexto.newPage();
  const erros = [];
  pagina.on('pageerror', (e) => erros.push(String(e)));
  pagina.on('console', (m) => {
    if (m.type() === 'error') erros.push(m.text());
  });
  await pagina.addInitScript(instalarPonte, respostas);
  if (relogio) {
    // The installed clock runs until it is paused; pausing a minute ahead of where it started
    // can never be "in the past", however slow the machine is between the two steps.
    await pagina.clock.install({ time: RELOGIO_INICIO - 60_000 });
    await pagina.clock.pauseAt(RELOGIO_INICIO);
  }
  await pagina.goto(base + endereco);
  return { pagina, erros };
}

// Lets the page's pending promise work run to the end: a few tasks of the page's own event loop,
// posted through a message channel so that a stopped page clock does not hold them.
export async function assentar(pagina) {
  await pagina.evaluate(async () => {
    for (let i = 0; i < 5; i += 1) {
      await new Promise((ok) => {
        const canal = new MessageChannel();
        canal.port1.onmessage = () => ok();
        canal.port2.postMessage(null);
      });
    }
  });
}

// Sets how a command answers from now on: {valor: …} or {erro: 'texto'}.
export async function definirResposta(pagina, nome, resposta) {
  await pagina.evaluate(([n, r]) => {
    window.__ponte.respostas[n] = r;
  }, [nome, resposta]);
}

// Answers the oldest pending call of a command; resolves when it is answered.
export async function responder(pagina, nome, resposta) {
  await pagina.waitForFunction((n) => window.__ponte.pendentes.some((p) => p.nome === n), nome);
  await pagina.evaluate(([n, r]) => {
    const i = window.__ponte.pendentes.findIndex((p) => p.nome === n);
    const [p] = window.__ponte.pendentes.splice(i, 1);
    if ('erro' in r) p.rejeitar(r.erro);
    else p.resolver(r.valor);
  }, [nome, resposta]);
}

// Sends an event to the page's listeners, as the core does.
export async function emitir(pagina, evento, payload) {
  await pagina.evaluate(([e, p]) => {
    for (const f of window.__ponte.ouvintes[e] || []) f(structuredClone(p));
  }, [evento, payload]);
}

export async function chamadas(pagina) {
  return pagina.evaluate(() => window.__ponte.chamadas);
}

export async function captura(pagina, nome) {
  await mkdir(PASTA_ARTEFATOS, { recursive: true });
  await pagina.screenshot({ path: path.join(PASTA_ARTEFATOS, nome), fullPage: true });
}

// The default status snapshot, as the core sends it (29 keys).
export function estadoPadrao(mudancas = {}) {
  return {
    conectado: false, central: '', maquina: null, sessoes: 0, aprovacao: 0, suaVez: 0, erro: null,
    pausado: false, pausadoAte: null, precisaEntrar: false, maquinaId: null, pedem: [], hooks: null,
    hookPort: null, portaMudou: false, uso: null, custoHoje: null, orcamento: [], pedidos: [],
    modo: '', pastas: [], predios: [], predio: null, versaoNova: null, agentes: null, python: null,
    ultimoContato: null, build: null, buildCentral: null, ...mudancas,
  };
}

// The reply of `info`.
export function infoPadrao(mudancas = {}, estado = {}) {
  return {
    estado: estadoPadrao(estado), central: 'https://central.vantora.com.br', temToken: false,
    comando: null, configurado: false, versao: '0.1.29', plataforma: 'linux', ...mudancas,
  };
}

// The page server and the browser of one test file, started before its tests and ended after.
export const ctx = { servidor: null, navegador: null };

export function prepararNavegador() {
  before(async () => {
    ctx.servidor = await servir();
    ctx.navegador = await abrirNavegador();
  });
  after(async () => {
    await ctx.navegador?.close();
    await ctx.servidor?.fechar();
  });
}
