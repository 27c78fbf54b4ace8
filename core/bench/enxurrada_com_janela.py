#!/usr/bin/python3
"""A flood of status lines with the configure window open, beside the same flood with none.

Each application folder given runs signed in, with its supervised collector replaced by a stand-in
that prints one status line (so the application is connected), waits for the go, then prints
different status lines as fast as the application reads them (at most --taxa lines/s) for
--segundos, and stays. In every round each folder runs twice, one right after the other: with the
configure window open (its page reached through WebKit's inspector) and with no window. Figures,
median of the rounds:

  - the application's RSS just before the flood, its peak during it, 10 s after the last line
  - the same for the windows process with its WebKit children (the "tree")
  - how long after the last line the page held the last snapshot, and how many it got
  - the lines per second the application actually took

With --tipo ask the lines are the dashboard's requests instead (each one runs a script in the
configure page and shows and focuses its window); the page's snapshot figures are then left out,
and the figures say whether the page ended on the newest request (looked at from 10 s after the
last line, for 30 s at most).

With --tipo comandos there is no flood of lines: the configure page itself fires --comandos `info`
calls at once, and the figures say how long they took to settle, with the application's and the
tree's RSS before, at the peak and 10 s after they settled (only runs with the window are made).

The other kinds run with the window only, and all folders' runs of one round one after the
other (interleaved rounds, medians):

  - multibyte: status lines (--taxa 200 by default, for 60 s) whose every text field (machine,
    the sessions' titles, the approvals' fields, the links', folders, budget, builds, free-form
    notes) is a --caracteres long text of two- and four-byte UTF-8 characters
  - livre: one status line with a --livre-mib (15) MiB text in the free-form `hooks` (or
    --campo usage, agents, or spread over all three), then the usual lines at 100 a second
  - icone: lines that are connected and not in turn, so the status item's icon, title and tooltip
    change each time; the status item's signals (org.kde.StatusNotifierItem and
    com.canonical.dbusmenu, counted by bancada.Contador as a tray host reads them) a second
    during the flood, all together and by name
  - prontas: every line brings two sessions that have just finished ("ready", new ids), each a
    "Sua vez" notice; a stand-in notification server on the session bus counts the Notify calls:
    how many, their mean a second during the flood, and the most within any one second
  - janelas_parado: a status (or --sob ask) flood of 20 s during which the windows process is
    stopped (SIGSTOP) --parar-em 2 s in, for --parado 10 s, then let go (SIGCONT): whether the
    application ended it and how long after it stopped
  - chaveiro_parado: no lines; the session's keyring daemon is stopped for --segundos (20) while
    the configure page calls `info` every --intervalo ms; how long those calls took (p50, worst),
    how many were refused, how many still waited when the keyring came back and how long they
    took then. The keyring is let go on every path out (also on SIGTERM).

In every kind, while the flood runs, a reader asks the application's status item for its menu
(GetLayout over D-Bus, as a tray host does) every 50 ms; the figures give that read's time at the
median, the 95th percentile and the worst (a read is given up after 5 s: it counts as failed and
as 5 s).

A run takes some 20 s beyond its flood (the window's start, 4 s to settle, 10 s after it), after
one unmeasured warm-up start: three rounds of two folders take about 6 minutes for status and ask
(four runs a round), 8 for multibyte, 3 to 4 for the other kinds. A run whose tree passes --teto
MiB, or whose application passes --teto-app MiB, is stopped there (its figures say so), so that an
old build cannot take the shared machine's memory. Run it inside the test session:

  bash scripts/sessao_teste.sh /usr/bin/python3 core/bench/enxurrada_com_janela.py \\
      [--tipo status] [--rodadas 3] [--segundos S] [--taxa N] \\
      [NOME=]build/Vantora [NOME=]outra/Vantora
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from gi.repository import GLib

# bancada also puts sessao_desktop on the path.
from bancada import (EscutaSinais, ServidorAvisos, apagar_token, conexao_propria, configurar_app,
                     guardar_token, pasta_embrulhada, pid_do_nome)
import sessao_desktop
from sessao_desktop import (aplicativos, barramento, descendentes, esperar, ler, rss_mib,
                            terminar)

TOKEN = "vt_0123abcd_tokenDoBenchmarkDeEnxurrada1"
DEPOIS_S = 10

GERADOR = r'''
import json, os, sys, time
casa = os.environ["HOME"]
cfg = json.load(open(os.path.join(casa, "enxurrada.json")))
tipo = cfg["tipo"]
if tipo == "janelas_parado":
    tipo = cfg["sob"]
base = {
    "type": "status", "connected": True, "machine": "bancada", "sessions": 2, "waiting": 0,
    "ready": 1, "machineId": "0123abcd", "hookPort": int(cfg["porta"]),
    "need": [{"id": "s1", "title": "Escrever os testes", "status": "ready"}],
    "usage": {"fiveHour": {"pct": 42.5}, "week": {"pct": 61}}, "costToday": 123456789,
    "budget": [], "approvals": [], "away": "auto", "folders": ["/home/ana/projetos"],
    "agents": {"claude": True}, "python": True, "lastContact": 1800000000000,
    "build": "2027.01.15", "centralBuild": "2027.01.15"}
if tipo == "multibyte":
    # Every text field a long text of two- and four-byte characters (the ids stay short: one
    # over the limit would name no item).
    t = ("é" * 9 + "\U0001F642") * (cfg["caracteres"] // 10)
    base.update(
        machine=t, machineId=t, build=t, centralBuild=t, folders=[t, t], budget=[t, t],
        need=[{"id": f"s{i}", "title": t, "status": s}
              for i, s in enumerate(("ready", "waiting", "ready"))],
        approvals=[{"id": f"a{i}", "sessionId": t, "tool": t, "summary": t, "title": t,
                    "policy": t} for i in range(2)],
        links=[{"id": f"l{i}", "central": t, "connected": True, "machine": t, "org": t,
                "folders": [t], "error": t, "away": "auto"} for i in range(2)],
        hooks={"nota": t}, agents={"claude": True, "nota": t})
def molde(valor):  # the line split where its costToday goes
    return json.dumps(valor, ensure_ascii=False).split("123456789")
antes, depois = molde(base)
def linha(k):  # costToday is the line's number / 100
    return f"{antes}{k / 100!r}{depois}\n"
if tipo == "ask":
    def linha(k):
        if k == 0:  # connected first, as for the status flood
            return f"{antes}0.0{depois}\n"
        return json.dumps({"type": "ask", "what": "adicionar-predio", "folder": "/tmp/x",
                           "org": f"Organização {k}"}) + "\n"
elif tipo == "livre":
    # One line carries 15 MiB of free-form text (spread over the fields named), below the
    # 16 MiB a line may take; the others are the usual ones.
    campos = ("hooks", "usage", "agents") if cfg["campo"] == "todos" else (cfg["campo"],)
    texto = "é" * (cfg["livre_bytes"] // 2 // len(campos))
    g_antes, g_depois = molde(dict(base, **{c: {"texto": texto} for c in campos}))
    def linha(k, normal=linha):
        return f"{g_antes}{k / 100!r}{g_depois}\n" if k == 1 else normal(k)
elif tipo == "icone":
    # Connected and not, in turn: the item's icon, title and tooltip change on every line.
    d_antes, d_depois = molde(dict(base, connected=False))
    def linha(k, normal=linha):
        return f"{d_antes}{k / 100!r}{d_depois}\n" if k % 2 else normal(k)
elif tipo == "prontas":
    # Every line brings sessions that have just finished, under new ids.
    def linha(k):
        return json.dumps(dict(base, costToday=k / 100, ready=2, need=[
            {"id": f"p{k}-{j}", "title": f"Sessão {k}.{j}", "status": "ready"}
            for j in range(2)]), ensure_ascii=False) + "\n"
saida = sys.stdout.buffer
saida.write(linha(0).encode()); saida.flush()
open(os.path.join(casa, "enxurrada-pronta"), "w").close()
while not os.path.exists(os.path.join(casa, "enxurrada-ja")):
    time.sleep(0.02)
taxa, segundos = cfg["taxa"], cfg["segundos"]
bloco = max(1, taxa // 100)  # one write every 10 ms at most
k, inicio = 0, time.monotonic()
fim = inicio + segundos
ultimo = time.time()
while time.monotonic() < fim:
    saida.write("".join(linha(k + i + 1) for i in range(bloco)).encode())
    saida.flush()
    ultimo = time.time()  # the last line's time, not the pause after it
    k += bloco
    adiante = inicio + k / taxa - time.monotonic()
    if adiante > 0:
        time.sleep(adiante)
with open(os.path.join(casa, "enxurrada-fim.tmp"), "w") as f:
    json.dump({"linhas": k, "ultimo": k, "quando": ultimo, "duracao": time.monotonic() - inicio}, f)
os.rename(os.path.join(casa, "enxurrada-fim.tmp"), os.path.join(casa, "enxurrada-fim"))
while True:
    time.sleep(1)
'''

# The page's own flood: every call settles, counted; `fim` is the moment the last one did.
COMANDOS = """(() => {
  const n = %d;
  const b = window.__comandos = { feitos: 0, erros: 0, fim: null };
  const um = (ok) => () => { b.feitos++; if (!ok) b.erros++; if (b.feitos === n) b.fim = Date.now(); };
  for (let i = 0; i < n; i++) window.vantora.comando('info').then(um(true), um(false));
  return true;
})()"""

DICA = "document.getElementById('outro-dica').textContent"

# The page calling `info` every %d ms, each call timed when it settles, until told to stop.
INFO_REPETIDO = """(() => {
  const b = window.__info = { tempos: [], erros: 0, pendentes: 0 };
  b.relogio = setInterval(() => {
    const t0 = performance.now();
    b.pendentes++;
    const fim = (ok) => () => {
      b.pendentes--; if (!ok) b.erros++; b.tempos.push(performance.now() - t0);
    };
    window.vantora.comando('info').then(fim(true), fim(false));
  }, %d);
  return true;
})()"""
INFO_PARAR = "(() => { clearInterval(window.__info.relogio); return window.__info.pendentes; })()"

OUVIR = """(() => {
  if (!window.vantora) return false;
  if (!window.__bancada) {
    window.__bancada = { n: 0, custo: null, quando: 0 };
    window.vantora.ouvir('estado', (v) => {
      const b = window.__bancada;
      b.n++; b.custo = v.custoHoje; b.quando = Date.now();
    });
  }
  return true;
})()"""


# ---- processes ------------------------------------------------------------------------------
def raizes_janelas(pid_app):
    return [p for p in descendentes(pid_app) if ler(f"/proc/{p}/comm").strip() ==
            "vantora-janelas"]


def arvore_janelas(pid_app):
    """The windows process and everything under it (WebKit's web and network processes)."""
    return [q for r in raizes_janelas(pid_app) for q in [r, *descendentes(r)]]


def vivo(pid):
    """Whether the process is there and not yet a zombie."""
    partes = ler(f"/proc/{pid}/stat").rsplit(")", 1)
    return len(partes) == 2 and partes[1].split()[0] not in ("Z", "X")


def sinalizar(pid, sinal):
    try:
        os.kill(pid, sinal)
    except ProcessLookupError:
        pass


class JanelasParadas:
    """Stops the windows process --parar-em s into the flood for --parado s, and notes whether
    and when it ended (the application ends a peer that takes nothing for too long)."""

    def __init__(self, pid_app, args):
        raizes = raizes_janelas(pid_app)
        if not raizes:
            raise RuntimeError("sem o processo das janelas")
        self.pid, self.args = raizes[0], args
        self.parado_em = self.continuado = self.fim_em = None

    def passo(self, inicio):
        agora = time.time()
        if self.fim_em is None and not vivo(self.pid):
            self.fim_em = agora
        if self.fim_em is None and self.parado_em is None and agora >= inicio + self.args.parar_em:
            sinalizar(self.pid, signal.SIGSTOP)
            self.parado_em = agora
        elif self.parado_em is not None and agora >= self.parado_em + self.args.parado:
            self.continuar()

    def continuar(self):
        if self.parado_em is not None and not self.continuado:
            self.continuado = time.time()
            if self.fim_em is None:
                sinalizar(self.pid, signal.SIGCONT)

    def figuras(self, r):
        if self.parado_em:
            r["janelas_parado_s"] = (self.fim_em or self.continuado) - self.parado_em
        r["janelas_encerrado"] = 1 if self.fim_em else 0
        if self.fim_em and self.parado_em:
            r["janelas_encerrado_s"] = self.fim_em - self.parado_em


class ChaveiroParado:
    """The session's keyring daemon (the owner of the Secret Service name on this bus, never
    another session's), stopped and let go again."""

    def __init__(self):
        self.pid = pid_do_nome(barramento(), "org.freedesktop.secrets")
        if not ler(f"/proc/{self.pid}/comm").startswith("gnome-keyring"):
            raise RuntimeError(f"o dono de org.freedesktop.secrets ({self.pid}) não é o "
                               "gnome-keyring-daemon da sessão")
        self.parado = False

    def parar(self):
        self.parado = True
        sinalizar(self.pid, signal.SIGSTOP)

    def continuar(self):
        if self.parado:
            sinalizar(self.pid, signal.SIGCONT)
            self.parado = False


# ---- the tray's menu, read as a host does -------------------------------------------------------
class LeitorMenu(threading.Thread):
    """Reads the application's status item menu every 50 ms on a connection of its own, timing
    each read, until told to stop."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.bus = conexao_propria()
        itens = esperar(lambda: [i for i in sessao_desktop.ler_itens(self.bus, pid)
                                 if i["menu_caminho"]], 30, 0.2)
        if not itens:
            raise RuntimeError("o app não mostrou seu ícone na bandeja")
        self.servico, self.menu = itens[0]["servico"], itens[0]["menu_caminho"]
        self.tempos_ms = []
        self.falhas = 0
        self.medindo = False
        self.parar = threading.Event()

    def run(self):
        while not self.parar.is_set():
            inicio = time.monotonic()
            try:
                sessao_desktop.chamar(self.bus, self.servico, self.menu, sessao_desktop.DBUSMENU,
                                      "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                                      "(u(ia{sv}av))")
                ok = True
            except GLib.Error:
                ok = False
            if self.medindo:
                self.tempos_ms.append((time.monotonic() - inicio) * 1000)
                self.falhas += not ok
            self.parar.wait(0.05)

    def figuras(self, r):
        if not self.tempos_ms:
            return
        t = sorted(self.tempos_ms)
        r["menu_p50_ms"] = t[len(t) // 2]
        r["menu_p95_ms"] = t[min(len(t) - 1, int(len(t) * 0.95))]
        r["menu_max_ms"] = t[-1]
        r["menu_falhas"] = self.falhas


# ---- the page, through WebKit's inspector -----------------------------------------------------
class Inspetor:
    def __init__(self, porta):
        caminho = sessao_desktop.caminho_da_pagina(porta, 30)
        if caminho is None:
            raise RuntimeError("nenhuma página no inspetor")
        self.ws = sessao_desktop.WebSocket(porta, caminho)
        self.alvo = None
        while self.alvo is None:
            m = self.ws.receber()
            if m.get("method") == "Target.targetCreated":
                self.alvo = m["params"]["targetInfo"]["targetId"]
        self.n = 0

    def avaliar(self, expressao):
        self.n += 1
        pedido = {"id": self.n, "method": "Runtime.evaluate",
                  "params": {"expression": expressao, "returnByValue": True}}
        self.ws.enviar(json.dumps({"id": self.n, "method": "Target.sendMessageToTarget",
                                   "params": {"targetId": self.alvo,
                                              "message": json.dumps(pedido)}}))
        while True:
            m = self.ws.receber()
            if m.get("method") != "Target.dispatchMessageFromTarget":
                continue
            resposta = json.loads(m["params"]["message"])
            if resposta.get("id") == self.n:
                return resposta.get("result", {}).get("result", {}).get("value")


# ---- the kinds of flood -------------------------------------------------------------------------
# Per kind: the default seconds and lines a second, and whether it also runs with no window.
TIPOS = {
    "status": (10, 100000, True),
    "ask": (10, 100000, True),
    "comandos": (10, 100000, False),
    "multibyte": (60, 200, False),
    "livre": (10, 100, False),
    "icone": (10, 100000, False),
    "prontas": (10, 100000, False),
    "janelas_parado": (20, 100000, False),
    "chaveiro_parado": (20, 0, False),
}
# The kinds whose flood is the page's own calls, not lines.
SEM_LINHAS = ("comandos", "chaveiro_parado")
# The kinds whose lines carry costToday = line number / 100, so the page's last snapshot is known.
ULTIMO_NA_PAGINA = ("status", "multibyte", "livre")


def quantis(tempos, r, prefixo):
    if tempos:
        t = sorted(tempos)
        r[prefixo + "_p50_ms"] = t[len(t) // 2]
        r[prefixo + "_max_ms"] = t[-1]


# ---- one run ----------------------------------------------------------------------------------
def medir(pasta, com_janela, args, n, avisos=None, aquecimento=False):
    """One run; a warm-up one ends as soon as the status item shows, with no figures."""
    exe = os.path.join(pasta, "vantora")
    home = tempfile.mkdtemp(prefix="vantora-enxurrada-")
    porta = str(20000 + (os.getpid() * 7 + n) % 20000)
    inspetor_porta = str(40000 + (os.getpid() * 7 + n) % 20000)
    configurar_app(home, porta)
    with open(os.path.join(home, "enxurrada.json"), "w") as f:
        json.dump({"porta": porta, "taxa": args.taxa, "segundos": args.segundos,
                   "tipo": args.tipo, "sob": args.sob, "campo": args.campo,
                   "caracteres": args.caracteres, "livre_bytes": int(args.livre_mib * 2**20)}, f)
    guardar_token(home, TOKEN)
    ambiente = dict(os.environ, HOME=home,
                    WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:" + inspetor_porta)
    r = {}
    erros = open(os.path.join(home, "erros.txt"), "wb")
    proc = subprocess.Popen([exe], env=ambiente, cwd=home, stdout=subprocess.DEVNULL,
                            stderr=erros)
    escuta = janelas_paradas = chaveiro = None
    try:
        if not esperar(lambda: os.path.exists(os.path.join(home, "enxurrada-pronta")), 30):
            registro = ler(os.path.join(home, ".local", "state", "vantora", "vantora-app.log"))
            raise RuntimeError(f"{pasta}: o coletor não começou\n{registro[-2000:]}")
        pagina = None
        if com_janela:
            # A second launch opens the configure window (the app is connected).
            subprocess.run([exe], env=ambiente, cwd=home, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
            pagina = Inspetor(int(inspetor_porta))
            if not esperar(lambda: pagina.avaliar(OUVIR), 30, 0.2):
                raise RuntimeError(f"{pasta}: a página não ficou pronta")
        menu = LeitorMenu(proc.pid)
        if aquecimento:
            return r
        menu.start()
        if args.tipo == "icone":
            escuta = EscutaSinais(proc.pid, menu.servico, menu.menu)
            escuta.start()
        time.sleep(4)  # the page loads, asks for its data, settles
        if args.tipo == "janelas_parado":
            janelas_paradas = JanelasParadas(proc.pid, args)
        elif args.tipo == "chaveiro_parado":
            chaveiro = ChaveiroParado()
        arvore_pids = arvore_janelas(proc.pid)
        r["app_antes"] = rss_mib(proc.pid)
        r["arvore_antes"] = sum(rss_mib(p) for p in arvore_pids)
        pico_app, pico_arvore = r["app_antes"], r["arvore_antes"]
        menu.medindo = True
        inicio = time.time()
        if args.tipo == "comandos":
            pagina.avaliar(COMANDOS % args.comandos)
        elif args.tipo == "chaveiro_parado":
            chaveiro.parar()
            pagina.avaliar(INFO_REPETIDO % args.intervalo)
        else:
            open(os.path.join(home, "enxurrada-ja"), "w").close()
        arquivo_fim = os.path.join(home, "enxurrada-fim")
        fim = None
        parou = False
        continuado = None
        # One huge line passes fast: its peak is looked for more often.
        passo = 0.02 if args.tipo == "livre" else 0.1
        arvore_em = time.monotonic()
        while True:
            if time.monotonic() - arvore_em >= 0.5:
                arvore_pids, arvore_em = arvore_janelas(proc.pid), time.monotonic()
            app = rss_mib(proc.pid)
            arvore = sum(rss_mib(p) for p in arvore_pids)
            pico_app, pico_arvore = max(pico_app, app), max(pico_arvore, arvore)
            if arvore > args.teto or app > args.teto_app:
                parou = True
                break
            if janelas_paradas:
                janelas_paradas.passo(inicio)
            if fim is None and args.tipo == "comandos":
                try:
                    b = pagina.avaliar("window.__comandos")
                except (OSError, EOFError):
                    b = None
                if b and b.get("fim"):
                    fim = {"quando": b["fim"] / 1000, "erros": b["erros"]}
                elif time.time() - inicio > args.prazo:
                    fim = {"quando": time.time(), "erros": None}
                    r["comandos_sem_fim"] = 1
                if fim:
                    r["comandos_s"] = fim["quando"] - inicio
                    menu.medindo = False
            elif fim is None and args.tipo == "chaveiro_parado":
                if continuado is None and time.time() >= inicio + args.segundos:
                    # The keyring comes back; the calls still waiting then settle.
                    r["info_pendentes"] = pagina.avaliar(INFO_PARAR)
                    chaveiro.continuar()
                    continuado = time.time()
                    menu.medindo = False
                if continuado is not None:
                    b = pagina.avaliar("window.__info")
                    if b["pendentes"] == 0 or time.time() - continuado > args.prazo:
                        fim = {"quando": time.time()}
                        r["info_chamadas"] = len(b["tempos"]) + b["pendentes"]
                        r["info_erros"] = b["erros"]
                        r["info_sem_fim"] = b["pendentes"]
                        r["info_depois_s"] = fim["quando"] - continuado
                        quantis(b["tempos"], r, "info")
            elif fim is None and os.path.exists(arquivo_fim):
                fim = json.loads(ler(arquivo_fim))
                menu.medindo = False
            if fim is not None and time.time() >= fim["quando"] + DEPOIS_S:
                break
            time.sleep(passo)
        menu.medindo = False
        menu.parar.set()
        menu.figuras(r)
        r["pico_app"], r["pico_arvore"] = pico_app, pico_arvore
        if janelas_paradas:
            janelas_paradas.continuar()
            janelas_paradas.figuras(r)
        if parou:
            r["passou_do_teto"] = 1
            return r
        r["app_depois"] = rss_mib(proc.pid)
        r["arvore_depois"] = sum(rss_mib(p) for p in arvore_janelas(proc.pid))
        # The channel's own line when a windows process fell too far behind and was let go.
        r["canal_encerrado"] = ler(os.path.join(home, "erros.txt")).count("parou de ler")
        if args.tipo in SEM_LINHAS:
            return r
        r["linhas_s"] = fim["linhas"] / fim["duracao"]
        if escuta:
            r["sinais_s"], r["sinais_menu_s"], nomes = escuta.contador.por_segundo(
                inicio, fim["quando"] + 1)
            r.update({"sinal:" + nome: v for nome, v in nomes.items()})
        if avisos:
            # Every notification from the flood's start on, the late ones too; the mean over the
            # flood (and the second after it), as for the signals.
            r["avisos"], _, r["avisos_max_1s"] = avisos.por_segundo(inicio, time.time())
            r["avisos_s"] = avisos.por_segundo(inicio, fim["quando"] + 1)[1]
        if pagina and args.tipo in ULTIMO_NA_PAGINA:
            alvo = fim["ultimo"] / 100  # the stand-in's costToday is the line's number

            def ultimo_chegou():
                v = pagina.avaliar("window.__bancada")
                return v if v and v.get("custo") is not None and abs(v["custo"] - alvo) < 1e-9 \
                    else None

            try:
                b = esperar(ultimo_chegou, 30, 0.2)
            except (OSError, EOFError):
                b = None  # a page too busy to answer the inspector has not caught up either
            if b:
                r["ultimo_na_pagina_ms"] = b["quando"] - fim["quando"] * 1000
                r["estados_na_pagina"] = b["n"]
            else:
                r["ultimo_na_pagina_ms"] = float("inf")
        elif pagina and args.tipo == "ask":
            alvo = f"Organização {fim['ultimo']}"

            def pedido_chegou():
                v = pagina.avaliar(DICA)
                return isinstance(v, str) and f"“{alvo}”" in v

            try:
                chegou = esperar(pedido_chegou, 30, 0.2)
            except (OSError, EOFError):
                chegou = None
            r["pedido_mais_novo"] = 1 if chegou else 0
    finally:
        # Whatever happened, nothing of the session stays stopped.
        if chaveiro:
            chaveiro.continuar()
        if janelas_paradas:
            janelas_paradas.continuar()
        if escuta:
            escuta.parar()
        terminar(proc)
        erros.close()
        apagar_token(home)
        shutil.rmtree(home, ignore_errors=True)
    return r


FIGURAS = [
    ("app_antes", "app: RSS antes da enxurrada (MiB)"),
    ("pico_app", "app: pico durante (MiB)"),
    ("app_depois", f"app: {DEPOIS_S} s após a última linha (MiB)"),
    ("arvore_antes", "processo das janelas e filhos: RSS antes (MiB)"),
    ("pico_arvore", "processo das janelas e filhos: pico (MiB)"),
    ("arvore_depois", f"processo das janelas e filhos: {DEPOIS_S} s após (MiB)"),
    ("ultimo_na_pagina_ms", "último estado na página após a última linha (ms)"),
    ("estados_na_pagina", "estados entregues à página"),
    ("linhas_s", "linhas por segundo lidas pelo app"),
    ("pedido_mais_novo", "página no pedido mais novo (1 sim, 0 não)"),
    ("comandos_s", "comandos da página: até o último se resolver (s)"),
    ("comandos_sem_fim", "rodadas cujos comandos não se resolveram no prazo"),
    ("sinais_s", "sinais do ícone e do menu por segundo"),
    ("sinais_menu_s", "sinais do menu por segundo"),
    ("avisos", "notificações (Notify) da enxurrada em diante"),
    ("avisos_s", "notificações por segundo: média na enxurrada"),
    ("avisos_max_1s", "notificações: máximo num segundo"),
    ("janelas_parado_s", "processo das janelas: parado por (s)"),
    ("janelas_encerrado", "processo das janelas encerrado (1 sim, 0 não)"),
    ("janelas_encerrado_s", "processo das janelas: encerrado após parar (s)"),
    ("info_chamadas", "chamadas `info` com o chaveiro parado"),
    ("info_p50_ms", "`info`: p50 (ms)"),
    ("info_max_ms", "`info`: pior (ms)"),
    ("info_erros", "`info`: recusadas ou com erro"),
    ("info_pendentes", "`info` pendentes ao soltar o chaveiro"),
    ("info_sem_fim", "`info` sem resposta no prazo após soltar"),
    ("info_depois_s", "`info`: todas resolvidas após soltar o chaveiro (s)"),
    ("menu_p50_ms", "menu da bandeja lido pelo D-Bus: p50 (ms)"),
    ("menu_p95_ms", "menu da bandeja: p95 (ms; meta ≤ 100)"),
    ("menu_max_ms", "menu da bandeja: pior (ms; meta ≤ 1000)"),
    ("menu_falhas", "leituras do menu que falharam"),
    ("passou_do_teto", "rodadas paradas no teto de memória"),
    ("canal_encerrado", "canais encerrados por um par que não lia"),
]
RAZOES = [("pico_app", "app_antes", "app: pico / antes"),
          ("app_depois", "app_antes", "app: depois / antes"),
          ("pico_arvore", "arvore_antes", "árvore das janelas: pico / antes"),
          ("arvore_depois", "arvore_antes", "árvore das janelas: depois / antes")]
MENU = "menu p95 ≤ 100 ms, pior ≤ 1 s"
METAS = {"status": "app pico/antes ≤ 2; árvore pico/antes ≤ 1,5",
         "ask": "app pico/antes ≤ 1,5; árvore pico/antes e depois/antes ≤ 1,2; página no pedido "
                "mais novo; " + MENU,
         "comandos": MENU + "; o app volta perto do antes",
         "multibyte": MENU + "; o app e a árvore voltam perto do antes; a página chega ao "
                      "último estado",
         "livre": MENU + "; o app e a árvore voltam perto do antes",
         "icone": MENU + "; os sinais do ícone não seguem cada linha",
         "prontas": MENU + "; as notificações não seguem cada linha",
         "janelas_parado": MENU + "; o app não cresce com o par parado e o encerra",
         "chaveiro_parado": MENU + " com o chaveiro parado"}


def descrever(a):
    if a.tipo == "comandos":
        return f"enxurrada de {a.comandos} comandos `info` da página configurar"
    if a.tipo == "chaveiro_parado":
        return (f"chaveiro parado {a.segundos:g} s com a página configurar chamando `info` a "
                f"cada {a.intervalo} ms")
    texto = f"enxurrada de linhas {a.tipo}: {a.segundos:g} s a até {a.taxa} linhas/s"
    if a.tipo == "multibyte":
        texto += f", textos de {a.caracteres} caracteres em cada campo"
    elif a.tipo == "livre":
        texto += f", uma linha com {a.livre_mib:g} MiB em {a.campo}"
    elif a.tipo == "janelas_parado":
        texto += (f" ({a.sob}), processo das janelas parado de {a.parar_em:g} s a "
                  f"{a.parar_em + a.parado:g} s")
    return texto


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rodadas", type=int, default=3)
    ap.add_argument("--tipo", choices=tuple(TIPOS), default="status",
                    help="o que inunda o app (veja o início deste arquivo)")
    ap.add_argument("--segundos", type=float,
                    help="s da enxurrada (do chaveiro parado em chaveiro_parado); padrão: " +
                    ", ".join(f"{t} {v[0]}" for t, v in TIPOS.items()))
    ap.add_argument("--taxa", type=int, help="linhas/s no máximo; padrão: " +
                    ", ".join(f"{t} {v[1]}" for t, v in TIPOS.items() if t not in SEM_LINHAS))
    ap.add_argument("--teto", type=float, default=3072, help="MiB da árvore das janelas")
    ap.add_argument("--teto-app", type=float, default=3072, help="MiB do app")
    ap.add_argument("--comandos", type=int, default=100000)
    ap.add_argument("--prazo", type=float, default=300,
                    help="s que os comandos da página têm para se resolver")
    ap.add_argument("--caracteres", type=int, default=10000,
                    help="multibyte: caracteres de cada texto")
    ap.add_argument("--livre-mib", type=float, default=15,
                    help="livre: MiB do texto da linha enorme")
    ap.add_argument("--campo", choices=("hooks", "usage", "agents", "todos"), default="hooks",
                    help="livre: onde vai o texto enorme (todos: dividido entre os três)")
    ap.add_argument("--sob", choices=("status", "ask"), default="status",
                    help="janelas_parado: as linhas da enxurrada")
    ap.add_argument("--parar-em", type=float, default=2,
                    help="janelas_parado: s da enxurrada até parar o processo das janelas")
    ap.add_argument("--parado", type=float, default=10,
                    help="janelas_parado: s que o processo das janelas fica parado")
    ap.add_argument("--intervalo", type=int, default=100,
                    help="chaveiro_parado: ms entre as chamadas `info` da página")
    ap.add_argument("apps", nargs="+", help="[NOME=]pasta do aplicativo")
    a = ap.parse_args()
    segundos, taxa, sem_janela = TIPOS[a.tipo]
    a.segundos = segundos if a.segundos is None else a.segundos
    a.taxa = taxa if a.taxa is None else a.taxa
    apps = aplicativos(a.apps)
    # A stopped keyring or windows process must be let go also when the run is ended.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("enxurrada: encerrada (SIGTERM)"))

    avisos = None
    if a.tipo == "prontas":
        # On the bus before any application starts, so its notification client finds it.
        avisos = ServidorAvisos()
        avisos.iniciar()
    temp = tempfile.mkdtemp(prefix="vantora-enxurrada-apps-")
    pastas = {nome: pasta_embrulhada(pasta, temp, GERADOR) for nome, pasta in apps}
    janelas = (True, False) if sem_janela else (True,)
    colunas = [(nome, janela) for nome, _ in apps for janela in janelas]
    resultados = {c: [] for c in colunas}
    try:
        # The session's first GTK program loads the GL driver (some 45 MiB here, Mesa's software
        # one) to pick its visuals, which GDK then leaves on the X root window for the next ones:
        # a warm-up run pays that, so that the first measured run is like the others.
        print("aquecimento...", file=sys.stderr, flush=True)
        medir(pastas[apps[0][0]], True, a, 999, avisos, aquecimento=True)
        for rodada in range(a.rodadas):
            for k, (nome, janela) in enumerate(colunas):
                print(f"rodada {rodada + 1} de {a.rodadas}: {nome}, "
                      f"{'com janela' if janela else 'sem janela'}...", file=sys.stderr,
                      flush=True)
                resultados[(nome, janela)].append(
                    medir(pastas[nome], janela, a, rodada * len(colunas) + k, avisos))
    finally:
        shutil.rmtree(temp, ignore_errors=True)

    def mediana(c, chave):
        vals = [r[chave] for r in resultados.get(c, []) if chave in r]
        return statistics.median(vals) if vals else None

    def razao(c, de, para):
        vals = [r[de] / r[para] for r in resultados.get(c, []) if de in r and r.get(para)]
        return statistics.median(vals) if vals else None

    # The status item's signals one by one, as they came.
    nomes = sorted({k for rs in resultados.values() for r in rs for k in r if
                    k.startswith("sinal:")})
    figuras = FIGURAS + [(k, f"sinais {k[6:]} por segundo") for k in nomes]
    # A figure no run of this kind gives is left out.
    figuras = [(k, d) for k, d in figuras if any(mediana(c, k) is not None for c in colunas)]

    rotulo = {c: f"{c[0]} {'c/ janela' if c[1] else 's/ janela'}" for c in colunas}
    largura = max(len(d) for _, _, d in RAZOES + [(None, *f) for f in figuras]) + 2
    print(f"{descrever(a)}; mediana de {a.rodadas} rodadas")
    print(f"metas: {METAS[a.tipo]}")
    print(f"{'figura':<{largura}}" + "".join(f"{rotulo[c]:>22}" for c in colunas))

    def numero(v):
        return f"{v:>22.2f}" if v is not None else f"{'—':>22}"

    for chave, descricao in figuras:
        print(f"{descricao:<{largura}}" + "".join(numero(mediana(c, chave)) for c in colunas))
    for de, para, descricao in RAZOES:
        print(f"{descricao:<{largura}}" + "".join(numero(razao(c, de, para)) for c in colunas))
    # Each figure of the later folders beside the first one's, with the window.
    base = (apps[0][0], True)
    for nome, _ in apps[1:]:
        for chave, descricao in figuras:
            de, para = mediana((nome, True), chave), mediana(base, chave)
            if de is not None and para:
                print(f"{nome} / {base[0]}, c/ janela: {descricao}: {de / para:.2f}")
    # Side by side: the window's cost of the same flood.
    for nome, _ in apps:
        com, sem = mediana((nome, True), "pico_app"), mediana((nome, False), "pico_app")
        if com and sem:
            print(f"{nome}: pico do app com janela / sem janela = {com / sem:.2f}")


if __name__ == "__main__":
    main()
