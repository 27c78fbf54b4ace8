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

Kinds that drive their own steps (the window only for the first three, none for the others; the
commands fired by the page are timed until they settle, "nunca" when they did not within --prazo
s, 60 by default):

  - pastas_lento: the stand-in collector's `pastas` takes --lento (15) s; the page fires
    --comando-pastas (todas_as_pastas, or remover_pasta on a listed folder), and `info` 1 s
    later; once both settled, the command again and SIGTERM 3 s after it: how long each took and
    how long the application took to end
  - entrar_preso: the collector's `parear` prints its code, closes its output and lives --lento
    (20) s; 1.5 s after its code is in, a second sign-in, and 1 s after it `info` and
    `cancelar_entrar`
  - chaveiro_entrando: the keyring stopped as the page fires `conectar`, `entrar_com_conta` 0.5 s
    and `cancelar_entrar` 1 s after; the keyring is let go once all three settled
  - chaveiro_reiniciado: connected, the keyring daemon is ended and started again (same bus, same
    data folder, unlocked as scripts/sessao_teste.sh does), then the collector ends, so that the
    application reads the token again as it starts it anew: how long from the keyring's return
    until the tray's first line says "Conectado" ("nunca" past --prazo-bandeja, 60 s)
  - pedidos_fechada: the ask flood (100 lines/s for 10 s) with no window open, the application's
    main thread held (ptrace) from before the first line for --parado (2) s, as a main loop busy
    elsewhere: every request that comes meanwhile finds the window closed (the threads' peak)
  - barramento_parado / bandeja_parada: a flood of lines (1000 a second) that each bring two
    sessions under new ids waiting for an approval (a new menu each time, no notice; --sob for
    other lines) while the session bus (its dbus-daemon) or the tray registry is stopped
    --parar-em (2) s in for --parado (60) s; the flood ends as it comes back, the application's
    RSS is taken 15 s later; the lines the application wrote to stderr (but blank ones), during
    the stop and all told
  - avisos_parado: the prontas flood (100 lines/s) while a stand-in notification server of its
    own process is stopped --parar-em s in for --parado s, the flood going on --depois-da-volta
    (10) s after it is let go: the notices, and the most within any one second overall and from
    its return on

The stand-in collector's scenarios these kinds write (`dormir_ms` of a sub-command, `fechar_saida`
of `parear`) may be newer than an older build's stand-in, so their runs all use one: --coletor,
this tree's build/Vantora/vantora-collector by default; the applications compared still differ.
Whatever a run stopped is let go on every way out; a keyring daemon started by the script is
ended when it ends.

In every kind, while the flood runs, a reader asks the application's status item for its menu
(GetLayout over D-Bus, as a tray host does) every 50 ms; the figures give that read's time at the
median, the 95th percentile and the worst (a read is given up after 5 s: it counts as failed and
as 5 s; 120 s in pastas_lento, entrar_preso and chaveiro_entrando, whose waits are longer). The
application's threads are counted every 10 ms: the figures give the most seen.

A run takes some 20 s beyond its flood (the window's start, 4 s to settle, 10 s after it), after
one unmeasured warm-up start: three rounds of two folders take about 6 minutes for status and ask
(four runs a round), 8 for multibyte, 3 to 4 for the other kinds of lines and for pedidos_fechada,
pastas_lento, entrar_preso and chaveiro_entrando, 7 to 8 for chaveiro_reiniciado (while a build
never gets there, each of its runs waits out --prazo-bandeja) and 8 to 9 for barramento_parado,
bandeja_parada and avisos_parado; with --parado 180, one round of two folders takes 7 minutes. A run whose tree passes --teto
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

from gi.repository import Gio, GLib

# bancada also puts sessao_desktop on the path.
from bancada import (EscutaSinais, ServidorAvisos, ServidorAvisosAparte, apagar_token,
                     conexao_propria, configurar_app, esquecer_sessao_cofre, guardar_token,
                     ler_token, pasta_embrulhada)
import sessao_desktop
from sessao_desktop import (Parado, Retido, aplicativos, barramento, descendentes, esperar, ler,
                            reiniciar_chaveiro, rss_mib, servico_da_sessao, terminar)

TOKEN = "vt_0123abcd_tokenDoBenchmarkDeEnxurrada1"
# The stand-in collector of this tree's build, for the kinds whose scenario an older one may lack.
COLETOR_NOVO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build",
                            "Vantora", "vantora-collector")
DEPOIS_S = 10

GERADOR = r'''
import json, os, sys, time
casa = os.environ["HOME"]
cfg = json.load(open(os.path.join(casa, "enxurrada.json")))
tipo = cfg["linhas"]  # the kind of lines, which the benchmark picks for its kind
def esperar_por(nome):
    # While waiting, the benchmark may end this run ("coletor-sair"): the supervisor then
    # starts the collector again, which reads the token anew.
    while not os.path.exists(os.path.join(casa, nome)):
        if os.path.exists(os.path.join(casa, "coletor-sair")):
            os.unlink(os.path.join(casa, "coletor-sair"))
            sys.exit(0)
        time.sleep(0.02)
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
elif tipo in ("prontas", "sessoes"):
    # Every line brings sessions under new ids: that have just finished (each a notice), or
    # that wait for an approval (a new menu, no notice).
    estado = "ready" if tipo == "prontas" else "waiting"
    def linha(k):
        return json.dumps(dict(base, costToday=k / 100, ready=2, need=[
            {"id": f"p{k}-{j}", "title": f"Sessão {k}.{j}", "status": estado}
            for j in range(2)]), ensure_ascii=False) + "\n"
saida = sys.stdout.buffer
saida.write(linha(0).encode()); saida.flush()
open(os.path.join(casa, "enxurrada-pronta"), "w").close()
esperar_por("enxurrada-ja")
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
esperar_por("nunca")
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


def chaveiro_da_sessao():
    """The session's keyring daemon (the owner of the Secret Service name on this bus, never
    another session's), to be stopped and let go again."""
    return Parado(servico_da_sessao(barramento(), "org.freedesktop.secrets", "gnome-keyring"))


class Fios(threading.Thread):
    """The application's threads (Threads: in /proc/PID/status) every 10 ms: the most seen."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.antes = self.pico = self.ler()
        self.parar = threading.Event()

    def ler(self):
        return sessao_desktop.campo_kib(ler(f"/proc/{self.pid}/status"), "Threads")

    def run(self):
        while not self.parar.wait(0.001):
            self.pico = max(self.pico, self.ler())

    def figuras(self, r):
        self.parar.set()
        r["fios_antes"], r["fios_pico"] = self.antes, self.pico


# ---- the tray's menu, read as a host does -------------------------------------------------------
class LeitorMenu(threading.Thread):
    """Reads the application's status item menu every 50 ms on a connection of its own, timing
    each read, until told to stop. A read is given up after `limite_s`; `pausado` holds the reads
    back (while the bus itself is stopped); `cabeca` is the first item's label last read."""

    def __init__(self, pid, limite_s=5):
        super().__init__(daemon=True)
        self.limite_ms = int(limite_s * 1000)
        self.pausado = threading.Event()
        self.cabeca = None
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
            if self.pausado.is_set():
                self.parar.wait(0.05)
                continue
            inicio = time.monotonic()
            try:
                _rev, layout = self.bus.call_sync(
                    self.servico, self.menu, sessao_desktop.DBUSMENU, "GetLayout",
                    GLib.Variant("(iias)", (0, -1, [])), GLib.VariantType.new("(u(ia{sv}av))"),
                    Gio.DBusCallFlags.NONE, self.limite_ms, None).unpack()
                filhos = layout[2]
                self.cabeca = sessao_desktop.como_mostrado(filhos[0][1].get("label", "")) \
                    if filhos else ""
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
# Per kind: the default seconds and lines a second (None: the seconds follow from --parar-em and
# --parado), and the runs it makes: with the window, without, or both.
COM, SEM, AMBAS = (True,), (False,), (True, False)
TIPOS = {
    "status": (10, 100000, AMBAS),
    "ask": (10, 100000, AMBAS),
    "comandos": (10, 100000, COM),
    "multibyte": (60, 200, COM),
    "livre": (10, 100, COM),
    "icone": (10, 100000, COM),
    "prontas": (10, 100000, COM),
    "janelas_parado": (20, 100000, COM),
    "chaveiro_parado": (20, 0, COM),
    "pedidos_fechada": (10, 100, SEM),
    "pastas_lento": (0, 0, COM),
    "entrar_preso": (0, 0, COM),
    "chaveiro_entrando": (0, 0, COM),
    "chaveiro_reiniciado": (0, 0, SEM),
    "barramento_parado": (None, 1000, SEM),
    "bandeja_parada": (None, 1000, SEM),
    "avisos_parado": (None, 100, SEM),
}
# The defaults of the options some kinds share: per kind, and for the others.
PADROES = {
    "parado": ({"janelas_parado": 10, "pedidos_fechada": 2}, 60),
    "lento": ({"entrar_preso": 20}, 15),
    "prazo": ({"comandos": 300}, 60),
    "sob": ({"barramento_parado": "sessoes", "bandeja_parada": "sessoes"}, "status"),
}
# The kinds whose flood is the page's own calls, not lines.
SEM_LINHAS = ("comandos", "chaveiro_parado")


def linhas_do_tipo(a):
    """The stand-in's lines for the kind, None for no flood."""
    if a.tipo in SEM_LINHAS:
        return None
    if a.tipo in ("janelas_parado", "barramento_parado", "bandeja_parada"):
        return a.sob
    if a.tipo in ROTEIROS:
        return ROTEIROS[a.tipo].linhas
    return a.tipo
# The kinds whose lines carry costToday = line number / 100, so the page's last snapshot is known.
ULTIMO_NA_PAGINA = ("status", "multibyte", "livre")


def quantis(tempos, r, prefixo):
    if tempos:
        t = sorted(tempos)
        r[prefixo + "_p50_ms"] = t[len(t) // 2]
        r[prefixo + "_max_ms"] = t[-1]


# ---- the kinds that drive the run step by step -------------------------------------------------
# The page firing one command, marked by a name; its mark gets the moment it settled and how.
MARCAR = """((nome, comando, argumentos) => {
  const m = (window.__marcas = window.__marcas || {})[nome] =
    { inicio: Date.now(), fim: null, ok: null, erro: null };
  window.vantora.comando(comando, argumentos).then(
    () => { m.fim = Date.now(); m.ok = true; },
    (e) => { m.fim = Date.now(); m.ok = false; m.erro = String((e && e.message) || e); });
  return true;
})(%s, %s, %s)"""
OUVIR_PAREAMENTO = """(() => {
  window.__pareamento = [];
  window.vantora.ouvir('pareamento', (v) => window.__pareamento.push(v));
  return true;
})()"""
CENTRAL = "http://127.0.0.1:9"
OUTRO_TOKEN = "vt_4567cdef_tokenDoBenchmarkDeEnxurrada2"
INFINITO = float("inf")


class Roteiro:
    """A kind that drives its run itself. Before the application starts: `cenario`, the stand-in
    collector's scenario (its HOME's coletor-cenario.json), and `linhas`, the stand-in's flood
    (None: no flood). Then `comecar` at the measure's start, `passo` every step until it gives the
    end ({"quando": t}), the run going on `depois_s` after it, `figuras`, and `soltar` on every way
    out (whatever it stopped is let go)."""

    linhas = None
    depois_s = 1
    limite_menu_s = 5  # a read of the tray's menu is given up after this
    depois_de = "o fim"  # what the "after" figures follow

    def __init__(self, args, home):
        self.args, self.home = args, home
        self.marcas = {}

    def cenario(self):
        return None

    def comecar(self, proc, pagina, menu, inicio):
        self.proc, self.pagina, self.menu, self.inicio = proc, pagina, menu, inicio

    def passo(self, agora):
        return None

    def figuras(self, r):
        for nome, m in self.marcas.items():
            r[nome + "_s"] = (m["fim"] - m["inicio"]) / 1000 if m.get("fim") else INFINITO
        if self.marcas:
            r["comandos_com_erro"] = sum(1 for m in self.marcas.values() if m.get("ok") is False)

    def soltar(self):
        pass

    # The page's commands.
    def marcar(self, nome, comando, argumentos=None):
        self.marcas[nome] = {"inicio": time.time() * 1000, "fim": None}
        self.pagina.avaliar(MARCAR % (json.dumps(nome), json.dumps(comando),
                                      json.dumps(argumentos or {})))

    def ler_marcas(self):
        """The marks as the page holds them (kept as last read once the page is gone)."""
        try:
            lidas = self.pagina.avaliar("window.__marcas")
        except (OSError, EOFError):
            lidas = None
        if lidas:
            self.marcas.update(lidas)
        return self.marcas

    def resolvidos(self, *nomes):
        return all(self.marcas.get(n, {}).get("fim") for n in nomes)

    def fim_do_gerador(self):
        arquivo = os.path.join(self.home, "enxurrada-fim")
        return json.loads(ler(arquivo)) if os.path.exists(arquivo) else None


class PastasLento(Roteiro):
    """A folder command whose collector run takes --lento s: the command, `info` a second after
    it (both until they settle); then the command again and SIGTERM 3 s after it, until the
    application has ended."""

    limite_menu_s = 120

    def cenario(self):
        return {"pastas": {"dormir_ms": int(self.args.lento * 1000)}}

    def argumentos(self):
        if self.args.comando_pastas == "remover_pasta":
            return {"pasta": PASTA_LISTADA}
        return {}

    def comecar(self, *a):
        super().comecar(*a)
        self.fase, self.fase_em = "pastas", self.inicio
        self.marcar("pastas", self.args.comando_pastas, self.argumentos())
        self.sigterm_em = self.terminou_em = None

    def passo(self, agora):
        if self.fase == "pastas":
            self.ler_marcas()
            if "info" not in self.marcas and agora >= self.fase_em + 1:
                self.marcar("info", "info")
            if self.resolvidos("pastas", "info") or agora > self.fase_em + self.args.prazo:
                self.fase, self.fase_em = "sigterm", agora + 1
        elif self.fase == "sigterm" and agora >= self.fase_em:
            if self.args.comando_pastas == "remover_pasta":
                escrever_pastas(self.home)  # the first run took it off the list
            self.marcar("de_novo", self.args.comando_pastas, self.argumentos())
            self.fase = "esperando"
        elif self.fase == "esperando" and agora >= self.fase_em + 3:
            self.menu.medindo = False  # a read cut by the end is no figure
            self.proc.send_signal(signal.SIGTERM)
            self.sigterm_em, self.fase = agora, "terminando"
        elif self.fase == "terminando":
            if self.proc.poll() is not None:
                self.terminou_em = agora
                return {"quando": agora}
            if agora > self.sigterm_em + self.args.prazo:
                return {"quando": agora}
        return None

    def figuras(self, r):
        self.marcas.pop("de_novo", None)
        super().figuras(r)
        if self.sigterm_em:
            r["sigterm_s"] = (self.terminou_em or INFINITO) - self.sigterm_em


PASTA_LISTADA = "/tmp/vantora-bancada-pasta"


def escrever_pastas(home):
    with open(os.path.join(home, ".vantora", "pastas.json"), "w") as f:
        json.dump({"pastas": [PASTA_LISTADA]}, f)


class EntrarPreso(Roteiro):
    """A sign-in whose collector prints its code, closes its output and lives --lento s more;
    once its code is in, a second sign-in, and a second after that `info` and `cancelar_entrar`;
    until all settle."""

    limite_menu_s = 120

    def cenario(self):
        return {"parear": {"linhas": ['{"code":"BANC-2345"}', {"fechar_saida": True},
                                      {"dormir_ms": int(self.args.lento * 1000)}]}}

    def comecar(self, *a):
        super().comecar(*a)
        self.pagina.avaliar(OUVIR_PAREAMENTO)
        self.marcar("entrar1", "entrar_com_conta", {"central": CENTRAL})
        self.segunda_em = None

    def passo(self, agora):
        self.ler_marcas()
        if self.segunda_em is None:
            codigo = self.resolvidos("entrar1") and self.pagina.avaliar("window.__pareamento")
            if codigo or agora > self.inicio + 10:
                self.segunda_em = agora + 1.5
        elif "entrar2" not in self.marcas and agora >= self.segunda_em:
            self.marcar("entrar2", "entrar_com_conta", {"central": CENTRAL})
        elif "info" not in self.marcas and agora >= self.segunda_em + 1:
            self.marcar("info", "info")
            self.marcar("cancelar", "cancelar_entrar")
        elif "info" in self.marcas and (self.resolvidos("entrar2", "info", "cancelar") or
                                        agora > self.segunda_em + self.args.prazo):
            return {"quando": agora}
        return None


class ChaveiroEntrando(Roteiro):
    """The keyring stopped as `conectar` stores a token; `entrar_com_conta` 0.5 s and
    `cancelar_entrar` 1 s after; the keyring let go once all settled."""

    limite_menu_s = 120

    def cenario(self):
        # A sign-in that shows its code and waits for the person (the cancel ends it).
        return {"parear": {"linhas": ['{"code":"BANC-2345"}'], "ficar": True}}

    def comecar(self, *a):
        super().comecar(*a)
        self.chaveiro = chaveiro_da_sessao()
        self.chaveiro.parar()
        self.marcar("conectar", "conectar", {"central": CENTRAL, "token": OUTRO_TOKEN})

    def passo(self, agora):
        self.ler_marcas()
        if "entrar" not in self.marcas and agora >= self.inicio + 0.5:
            self.marcar("entrar", "entrar_com_conta", {"central": CENTRAL})
        elif "cancelar" not in self.marcas and agora >= self.inicio + 1:
            self.marcar("cancelar", "cancelar_entrar")
        elif "cancelar" in self.marcas and (self.resolvidos("conectar", "entrar", "cancelar") or
                                            agora > self.inicio + self.args.prazo):
            self.chaveiro.continuar()
            return {"quando": agora}
        return None

    def soltar(self):
        if hasattr(self, "chaveiro"):
            self.chaveiro.continuar()


# The keyring daemons this script started (each run's replaces the one before); the last one is
# ended when the script ends.
CHAVEIROS = []


class ChaveiroReiniciado(Roteiro):
    """Connected; the keyring daemon ended and started again, then the collector ends (the
    supervisor starts it again, reading the token anew): from the keyring's return to the tray's
    first line saying "Conectado" again, within --prazo-bandeja s."""

    def comecar(self, *a):
        super().comecar(*a)
        # Run for 10 s at least, the collector is started again 3 s after it ends (30 s before).
        time.sleep(max(0, PARTIDA[self.proc.pid] + 11 - time.time()))
        CHAVEIROS.append(reiniciar_chaveiro(barramento()))
        esquecer_sessao_cofre()  # this script's session went with the old daemon too
        self.voltou_em = time.time()
        # The new daemon holds the application's token: a client that opens a session now reads
        # it, so only a session kept from before can miss it.
        if ler_token(self.home) != TOKEN:
            raise RuntimeError("o chaveiro iniciado de novo não tem o token do app")
        self.saiu = self.conectado_em = None
        self.pediu_entrar = 0
        open(os.path.join(self.home, "coletor-sair"), "w").close()

    def passo(self, agora):
        cabeca = self.menu.cabeca or ""
        if "Entre para conectar" in cabeca:
            self.pediu_entrar = 1
        if self.saiu is None:
            if not cabeca.startswith("Conectado"):
                self.saiu = agora  # the collector's end is on the tray
        elif cabeca.startswith("Conectado"):
            self.conectado_em = agora
            return {"quando": agora}
        if agora > self.voltou_em + self.args.prazo_bandeja:
            return {"quando": agora}
        return None

    def figuras(self, r):
        r["bandeja_conectado_s"] = (self.conectado_em or INFINITO) - self.voltou_em
        r["bandeja_pediu_entrar"] = self.pediu_entrar


class ServicoParado(Roteiro):
    """A flood of lines, and a service of the session stopped --parar-em s into it for --parado
    s, then let go; the run goes on `depois_s` after it came back (the flood ends then, or
    --depois-da-volta s later)."""

    depois_s = 15
    nome = parado_texto = None
    linhas = None  # --sob, but where a kind says
    depois_de = "o serviço voltar"
    conta_erros = True  # the lines the application writes to stderr meanwhile are a figure

    def comecar(self, *a):
        super().comecar(*a)
        self.parado = self.parar_o_que()
        self.erros = os.path.join(self.home, "erros.txt")

    def linhas_de_erro(self):
        """The application's stderr lines so far, but the blank ones GLib puts before each
        warning."""
        with open(self.erros, "rb") as f:
            return [x for x in f.read().splitlines() if x.strip()]

    def passo(self, agora):
        p = self.parado
        if p.parado_em is None and agora >= self.inicio + self.parar_em():
            self.ao_parar()
            self.erros_antes = len(self.linhas_de_erro())
            p.parar()
        elif p.parado_em is not None and p.continuado_em is None and \
                agora >= p.parado_em + self.args.parado:
            p.continuar()
            self.erros_parado = len(self.linhas_de_erro()) - self.erros_antes
            self.ao_continuar()
        elif p.continuado_em is not None:
            fim = self.fim_do_gerador()
            if fim:
                return dict(fim, quando=max(p.continuado_em, fim["quando"]))
        return None

    def parar_o_que(self):
        return Parado(self.pid_do_servico())

    def parar_em(self):
        return self.args.parar_em

    def ao_parar(self):
        pass

    def ao_continuar(self):
        pass

    def soltar(self):
        if hasattr(self, "parado"):
            self.parado.continuar()
            self.ao_continuar()

    def figuras(self, r):
        super().figuras(r)
        p = self.parado
        if p.continuado_em:
            r["parado_s"] = p.continuado_em - p.parado_em
        if p.continuado_em and self.conta_erros:
            todas = self.linhas_de_erro()
            r["stderr_linhas"] = len(todas)
            r["stderr_parado"] = self.erros_parado
            r["stderr_parado_por_s"] = self.erros_parado / r["parado_s"]
            r["stderr_appindicator"] = sum(1 for x in todas if b"appindicator" in x)


class BarramentoParado(ServicoParado):
    nome, parado_texto = "o barramento", "o barramento parado"

    def pid_do_servico(self):
        return servico_da_sessao(barramento(), "org.freedesktop.DBus", "dbus-daemon")

    def ao_parar(self):
        self.menu.pausado.set()  # its reads would only wait on the stopped bus

    def ao_continuar(self):
        self.menu.pausado.clear()


class BandejaParada(ServicoParado):
    nome, parado_texto = "a bandeja", "o registro da bandeja parado"

    def pid_do_servico(self):
        # The tray registry scripts/sessao_teste.sh runs (sessao_desktop.py vigiar).
        return servico_da_sessao(barramento(), sessao_desktop.WATCHER, "python3")


class AvisosParado(ServicoParado):
    """As ServicoParado with the notification server stopped, under lines that each bring new
    ready sessions: the notices counted all along and from its return on."""

    nome, parado_texto = "o servidor de avisos", "o servidor de avisos parado"
    linhas = "prontas"
    depois_s = 5
    depois_de = "a última linha"
    conta_erros = False

    def pid_do_servico(self):
        return AVISOS_APARTE[0].pid

    def figuras(self, r):
        super().figuras(r)
        p = self.parado
        if p.continuado_em:
            r["avisos_depois"], _, r["avisos_max_1s_depois"] = AVISOS_APARTE[0].por_segundo(
                p.continuado_em, time.time())


class PedidosFechada(ServicoParado):
    """The ask flood with no window, the application's main thread held from its first line for
    --parado s (what a main loop busy elsewhere does): each request that comes meanwhile finds
    the window closed."""

    nome = "a thread principal"
    linhas = "ask"
    depois_s = DEPOIS_S
    depois_de = "a última linha"
    conta_erros = False

    def comecar(self, *a):
        super().comecar(*a)
        self.passo(time.time())  # held before the flood starts

    def parar_em(self):
        return 0

    def parar_o_que(self):
        return Retido(self.proc.pid)  # a process's main thread has its pid as id


# The notification server of avisos_parado, a process of its own (it must be on the bus before
# any application starts, and stay across the runs).
AVISOS_APARTE = []
# Each application process's start time.
PARTIDA = {}

ROTEIROS = {
    "pedidos_fechada": PedidosFechada,
    "pastas_lento": PastasLento,
    "entrar_preso": EntrarPreso,
    "chaveiro_entrando": ChaveiroEntrando,
    "chaveiro_reiniciado": ChaveiroReiniciado,
    "barramento_parado": BarramentoParado,
    "bandeja_parada": BandejaParada,
    "avisos_parado": AvisosParado,
}


# ---- one run ----------------------------------------------------------------------------------
def medir(pasta, com_janela, args, n, avisos=None, aquecimento=False):
    """One run; a warm-up one ends as soon as the status item shows, with no figures."""
    exe = os.path.join(pasta, "vantora")
    home = tempfile.mkdtemp(prefix="vantora-enxurrada-")
    porta = str(20000 + (os.getpid() * 7 + n) % 20000)
    inspetor_porta = str(40000 + (os.getpid() * 7 + n) % 20000)
    configurar_app(home, porta)
    roteiro = ROTEIROS[args.tipo](args, home) if args.tipo in ROTEIROS else None
    with open(os.path.join(home, "enxurrada.json"), "w") as f:
        json.dump({"porta": porta, "taxa": args.taxa, "segundos": args.segundos,
                   "linhas": linhas_do_tipo(args), "campo": args.campo,
                   "caracteres": args.caracteres, "livre_bytes": int(args.livre_mib * 2**20)}, f)
    if roteiro and roteiro.cenario():
        with open(os.path.join(home, "coletor-cenario.json"), "w") as f:
            json.dump(roteiro.cenario(), f)
    if args.tipo == "pastas_lento":
        escrever_pastas(home)
    guardar_token(home, TOKEN)
    ambiente = dict(os.environ, HOME=home,
                    WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:" + inspetor_porta)
    r = {}
    erros = open(os.path.join(home, "erros.txt"), "wb")
    proc = subprocess.Popen([exe], env=ambiente, cwd=home, stdout=subprocess.DEVNULL,
                            stderr=erros)
    PARTIDA[proc.pid] = time.time()
    escuta = janelas_paradas = chaveiro = fios = None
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
        menu = LeitorMenu(proc.pid, roteiro.limite_menu_s if roteiro else 5)
        if aquecimento:
            return r
        menu.start()
        fios = Fios(proc.pid)
        fios.start()
        if args.tipo == "icone":
            escuta = EscutaSinais(proc.pid, menu.servico, menu.menu)
            escuta.start()
        time.sleep(4)  # the page loads, asks for its data, settles
        if args.tipo == "janelas_parado":
            janelas_paradas = JanelasParadas(proc.pid, args)
        elif args.tipo == "chaveiro_parado":
            chaveiro = chaveiro_da_sessao()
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
        if roteiro:
            roteiro.comecar(proc, pagina, menu, inicio)
        if linhas_do_tipo(args):
            open(os.path.join(home, "enxurrada-ja"), "w").close()
        depois_s = roteiro.depois_s if roteiro else DEPOIS_S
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
            if fim is None and roteiro:
                fim = roteiro.passo(time.time())
                if fim:
                    menu.medindo = False
            elif fim is None and args.tipo == "comandos":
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
            if fim is not None and time.time() >= fim["quando"] + depois_s:
                break
            time.sleep(passo)
        menu.medindo = False
        menu.parar.set()
        menu.figuras(r)
        fios.figuras(r)
        if roteiro:
            roteiro.figuras(r)
        r["pico_app"], r["pico_arvore"] = pico_app, pico_arvore
        if janelas_paradas:
            janelas_paradas.continuar()
            janelas_paradas.figuras(r)
        if parou:
            r["passou_do_teto"] = 1
            return r
        if proc.poll() is None:
            r["app_depois"] = rss_mib(proc.pid)
            r["arvore_depois"] = sum(rss_mib(p) for p in arvore_janelas(proc.pid))
        # The channel's own line when a windows process fell too far behind and was let go.
        r["canal_encerrado"] = ler(os.path.join(home, "erros.txt")).count("parou de ler")
        if not linhas_do_tipo(args):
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
        if roteiro:
            roteiro.soltar()
        if fios:
            fios.parar.set()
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
    ("pastas_s", "comando de pastas: até se resolver (s)"),
    ("info_s", "`info` 1 s após: até se resolver (s)"),
    ("sigterm_s", "SIGTERM 3 s após o comando de pastas: até o app sair (s)"),
    ("entrar1_s", "primeira entrada com a conta: até se resolver (s)"),
    ("entrar2_s", "segunda entrada com a conta: até se resolver (s)"),
    ("conectar_s", "`conectar` com o chaveiro parado: até se resolver (s)"),
    ("entrar_s", "`entrar_com_conta` 0,5 s após: até se resolver (s)"),
    ("cancelar_s", "`cancelar_entrar`: até se resolver (s)"),
    ("comandos_com_erro", "comandos resolvidos com erro"),
    ("bandeja_conectado_s", "chaveiro de volta até a bandeja dizer \"Conectado\" (s)"),
    ("bandeja_pediu_entrar", "a bandeja pediu para entrar (1 sim, 0 não)"),
    ("parado_s", "serviço parado (ou thread retida) por (s)"),
    ("stderr_linhas", "linhas do app no stderr, na rodada"),
    ("stderr_parado", "linhas do app no stderr com o serviço parado"),
    ("stderr_parado_por_s", "linhas no stderr por segundo, parado"),
    ("stderr_appindicator", "linhas do appindicator no stderr"),
    ("avisos_depois", "notificações da volta do servidor em diante"),
    ("avisos_max_1s_depois", "notificações: máximo num segundo após a volta"),
    ("fios_antes", "app: threads antes"),
    ("fios_pico", "app: pico de threads (meta ≤ 32)"),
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
         "chaveiro_parado": MENU + " com o chaveiro parado",
         "pedidos_fechada": "os pedidos com a janela fechada não prendem uma thread cada",
         "pastas_lento": MENU + "; `info` e SIGTERM se resolvem logo com o coletor lento",
         "entrar_preso": MENU + "; a segunda entrada, `info` e o cancelamento se resolvem logo",
         "chaveiro_entrando": MENU + "; o cancelamento se resolve logo com o chaveiro parado",
         "chaveiro_reiniciado": "a bandeja volta a \"Conectado\" sem reiniciar o app",
         "barramento_parado": "app depois/antes ≤ 1,3",
         "bandeja_parada": "app depois/antes ≤ 1,3; no stderr uma linha por minuto, com a "
                           "contagem",
         "avisos_parado": "no máximo 1 notificação num segundo, também na volta do servidor"}
METAS = {t: m + "; app ≤ 32 threads" for t, m in METAS.items()}


def descrever(a):
    if a.tipo == "pastas_lento":
        return (f"`{a.comando_pastas}` com o coletor levando {a.lento:g} s; `info` 1 s após; "
                f"de novo, e SIGTERM 3 s após")
    if a.tipo == "entrar_preso":
        return (f"entrada com a conta cujo coletor fecha a saída e vive {a.lento:g} s; outra "
                f"entrada; `info` e `cancelar_entrar` 1 s após")
    if a.tipo == "chaveiro_entrando":
        return ("chaveiro parado ao `conectar`; `entrar_com_conta` 0,5 s e `cancelar_entrar` 1 s "
                "após")
    if a.tipo == "chaveiro_reiniciado":
        return (f"chaveiro encerrado e iniciado de novo, o coletor sai; até a bandeja dizer "
                f"\"Conectado\" (prazo {a.prazo_bandeja:g} s)")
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
    elif a.tipo == "pedidos_fechada":
        texto += f", a janela configurar fechada, a thread principal do app retida de 0 a {a.parado:g} s"
    elif a.tipo in ROTEIROS:
        if a.tipo != "avisos_parado":
            texto += f" ({a.sob})"
        texto += (f", {ROTEIROS[a.tipo].parado_texto} de {a.parar_em:g} s a "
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
                    ", ".join(f"{t} {v[1]}" for t, v in TIPOS.items() if v[1]))
    ap.add_argument("--teto", type=float, default=3072, help="MiB da árvore das janelas")
    ap.add_argument("--teto-app", type=float, default=3072, help="MiB do app")
    ap.add_argument("--comandos", type=int, default=100000)
    ap.add_argument("--prazo", type=float,
                    help="s que os comandos da página têm para se resolver (e o app para sair "
                    "após SIGTERM); padrão 300 em comandos, 60 nos outros")
    ap.add_argument("--caracteres", type=int, default=10000,
                    help="multibyte: caracteres de cada texto")
    ap.add_argument("--livre-mib", type=float, default=15,
                    help="livre: MiB do texto da linha enorme")
    ap.add_argument("--campo", choices=("hooks", "usage", "agents", "todos"), default="hooks",
                    help="livre: onde vai o texto enorme (todos: dividido entre os três)")
    ap.add_argument("--sob", choices=("status", "ask", "icone", "prontas", "sessoes"),
                    help="janelas_parado (padrão status), barramento_parado e bandeja_parada "
                    "(padrão sessoes): as linhas da enxurrada")
    ap.add_argument("--parar-em", type=float, default=2,
                    help="janelas_parado: s da enxurrada até parar o processo das janelas")
    ap.add_argument("--parado", type=float,
                    help="s que o processo das janelas (janelas_parado) ou o serviço "
                    "(barramento_parado, bandeja_parada, avisos_parado) fica parado; padrão 10 "
                    "em janelas_parado, 60 nos outros")
    ap.add_argument("--depois-da-volta", type=float, default=10,
                    help="avisos_parado: s da enxurrada após o servidor de avisos voltar")
    ap.add_argument("--intervalo", type=int, default=100,
                    help="chaveiro_parado: ms entre as chamadas `info` da página")
    ap.add_argument("--lento", type=float,
                    help="s que o coletor leva em pastas_lento (padrão 15) e vive após fechar a "
                    "saída em entrar_preso (padrão 20)")
    ap.add_argument("--comando-pastas", choices=("todas_as_pastas", "remover_pasta"),
                    default="todas_as_pastas", help="pastas_lento: o comando da página")
    ap.add_argument("--prazo-bandeja", type=float, default=60,
                    help="chaveiro_reiniciado: s para a bandeja voltar a \"Conectado\"")
    ap.add_argument("--coletor", default=COLETOR_NOVO,
                    help="o coletor substituto dos tipos que lhe dão um cenário (o mesmo para "
                    "todas as pastas; padrão: o desta árvore)")
    ap.add_argument("apps", nargs="+", help="[NOME=]pasta do aplicativo")
    a = ap.parse_args()
    segundos, taxa, janelas = TIPOS[a.tipo]
    for opcao, (por_tipo, padrao) in PADROES.items():
        if getattr(a, opcao) is None:
            setattr(a, opcao, por_tipo.get(a.tipo, padrao))
    if segundos is None:
        # The flood runs until the service comes back (and on for a while, for the notices).
        segundos = a.parar_em + a.parado + (a.depois_da_volta if a.tipo == "avisos_parado" else 0)
    a.segundos = segundos if a.segundos is None else a.segundos
    a.taxa = taxa if a.taxa is None else a.taxa
    apps = aplicativos(a.apps)
    coletor = None
    if a.tipo in ROTEIROS and ROTEIROS[a.tipo](a, None).cenario():
        # The scenario's keys may be newer than an older build's stand-in: one stand-in for all.
        coletor = os.path.abspath(a.coletor)
        if not os.access(coletor, os.X_OK):
            sys.exit(f"sem o coletor substituto {coletor} (--coletor)")
    # A stopped keyring or windows process must be let go also when the run is ended.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("enxurrada: encerrada (SIGTERM)"))

    avisos = None
    if a.tipo == "prontas":
        # On the bus before any application starts, so its notification client finds it.
        avisos = ServidorAvisos()
        avisos.iniciar()
    elif a.tipo == "avisos_parado":
        avisos = ServidorAvisosAparte()
        AVISOS_APARTE.append(avisos)
        avisos.iniciar()
    temp = tempfile.mkdtemp(prefix="vantora-enxurrada-apps-")
    pastas = {nome: pasta_embrulhada(pasta, temp, GERADOR, coletor) for nome, pasta in apps}
    colunas = [(nome, janela) for nome, _ in apps for janela in janelas]
    resultados = {c: [] for c in colunas}
    try:
        # The session's first GTK program loads the GL driver (some 45 MiB here, Mesa's software
        # one) to pick its visuals, which GDK then leaves on the X root window for the next ones:
        # a warm-up run pays that, so that the first measured run is like the others.
        print("aquecimento...", file=sys.stderr, flush=True)
        medir(pastas[apps[0][0]], janelas[0], a, 999, avisos, aquecimento=True)
        for rodada in range(a.rodadas):
            for k, (nome, janela) in enumerate(colunas):
                print(f"rodada {rodada + 1} de {a.rodadas}: {nome}, "
                      f"{'com janela' if janela else 'sem janela'}...", file=sys.stderr,
                      flush=True)
                resultados[(nome, janela)].append(
                    medir(pastas[nome], janela, a, rodada * len(colunas) + k, avisos))
    finally:
        shutil.rmtree(temp, ignore_errors=True)
        for c in CHAVEIROS:
            terminar(c)
        for s in AVISOS_APARTE:
            s.encerrar()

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
    if a.tipo in ROTEIROS:
        r = ROTEIROS[a.tipo]
        depois = {"app_depois": f"app: {r.depois_s:g} s após {r.depois_de} (MiB)",
                  "arvore_depois": f"processo das janelas e filhos: {r.depois_s:g} s após (MiB)"}
        figuras = [(k, depois.get(k, d)) for k, d in figuras]
    # A figure no run of this kind gives is left out.
    figuras = [(k, d) for k, d in figuras if any(mediana(c, k) is not None for c in colunas)]

    cabecalho = {c: f"{c[0]} {'c/ janela' if c[1] else 's/ janela'}" for c in colunas}
    largura = max(len(d) for _, _, d in RAZOES + [(None, *f) for f in figuras]) + 2
    print(f"{descrever(a)}; mediana de {a.rodadas} rodadas")
    print(f"metas: {METAS[a.tipo]}")
    if coletor:
        print(f"coletor substituto de todas as pastas: {coletor}")
    print(f"{'figura':<{largura}}" + "".join(f"{cabecalho[c]:>22}" for c in colunas))

    def numero(v):
        if v == INFINITO:
            return f"{'nunca':>22}"  # past the kind's bound
        return f"{v:>22.2f}" if v is not None else f"{'—':>22}"

    for chave, descricao in figuras:
        print(f"{descricao:<{largura}}" + "".join(numero(mediana(c, chave)) for c in colunas))
    for de, para, descricao in RAZOES:
        print(f"{descricao:<{largura}}" + "".join(numero(razao(c, de, para)) for c in colunas))
    # Each figure of the later folders beside the first one's, with the window (or without, for
    # the kinds that run only so).
    base = (apps[0][0], janelas[0])
    for nome, _ in apps[1:]:
        for chave, descricao in figuras:
            de, para = mediana((nome, base[1]), chave), mediana(base, chave)
            if de is not None and para and INFINITO not in (de, para):
                print(f"{nome} / {base[0]}, {cabecalho[base][len(base[0]) + 1:]}: {descricao}: "
                      f"{de / para:.2f}")
    # Side by side: the window's cost of the same flood.
    for nome, _ in apps:
        com, sem = mediana((nome, True), "pico_app"), mediana((nome, False), "pico_app")
        if com and sem:
            print(f"{nome}: pico do app com janela / sem janela = {com / sem:.2f}")


if __name__ == "__main__":
    main()
