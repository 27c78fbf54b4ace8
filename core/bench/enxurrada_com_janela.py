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

In every kind, while the flood runs, a reader asks the application's status item for its menu
(GetLayout over D-Bus, as a tray host does) every 50 ms; the figures give that read's time at the
median, the 95th percentile and the worst.

A run takes some 35 s (the window's start, 4 s to settle, the flood, 10 s after it): three
rounds of two folders take about 8 minutes. A run whose tree passes --teto MiB is stopped there (its figures say so), so that an old build
cannot take the shared machine's memory. Run it inside the test session:

  bash scripts/sessao_teste.sh /usr/bin/python3 core/bench/enxurrada_com_janela.py \\
      [--rodadas 3] [--segundos 10] [--taxa 100000] [NOME=]build/Vantora [NOME=]outra/Vantora
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from gi.repository import Gio, GLib

# bancada also puts sessao_desktop on the path.
from bancada import apagar_token, configurar_app, guardar_token, pasta_embrulhada
import sessao_desktop
from sessao_desktop import aplicativos, descendentes, esperar, ler, rss_mib, terminar

TOKEN = "vt_0123abcd_tokenDoBenchmarkDeEnxurrada1"
DEPOIS_S = 10

GERADOR = r'''
import json, os, sys, time
casa = os.environ["HOME"]
cfg = json.load(open(os.path.join(casa, "enxurrada.json")))
modelo = json.dumps({
    "type": "status", "connected": True, "machine": "bancada", "sessions": 2, "waiting": 0,
    "ready": 1, "machineId": "0123abcd", "hookPort": int(cfg["porta"]),
    "need": [{"id": "s1", "title": "Escrever os testes", "status": "ready"}],
    "usage": {"fiveHour": {"pct": 42.5}, "week": {"pct": 61}}, "costToday": 123456789,
    "budget": [], "approvals": [], "away": "auto", "folders": ["/home/ana/projetos"],
    "agents": {"claude": True}, "python": True, "lastContact": 1800000000000,
    "build": "2027.01.15", "centralBuild": "2027.01.15"}) + "\n"
antes, depois = modelo.split("123456789")
def linha(k):  # costToday is the line's number / 100
    return f"{antes}{k / 100!r}{depois}"
if cfg["tipo"] == "ask":
    def linha(k):
        if k == 0:  # connected first, as for the status flood
            return f"{antes}0.0{depois}"
        return json.dumps({"type": "ask", "what": "adicionar-predio", "folder": "/tmp/x",
                           "org": f"Organização {k}"}) + "\n"
saida = sys.stdout.buffer
saida.write(linha(0).encode()); saida.flush()
open(os.path.join(casa, "enxurrada-pronta"), "w").close()
while not os.path.exists(os.path.join(casa, "enxurrada-ja")):
    time.sleep(0.02)
taxa, segundos = cfg["taxa"], cfg["segundos"]
bloco = max(1, taxa // 100)  # one write every 10 ms at most
k, inicio = 0, time.monotonic()
fim = inicio + segundos
while time.monotonic() < fim:
    saida.write("".join(linha(k + i + 1) for i in range(bloco)).encode())
    saida.flush()
    k += bloco
    adiante = inicio + k / taxa - time.monotonic()
    if adiante > 0:
        time.sleep(adiante)
ultimo = time.time()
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
def arvore_janelas(pid_app):
    """The windows process and everything under it (WebKit's web and network processes)."""
    raizes = [p for p in descendentes(pid_app) if ler(f"/proc/{p}/comm").strip() ==
              "vantora-janelas"]
    return [q for r in raizes for q in [r, *descendentes(r)]]


# ---- the tray's menu, read as a host does -------------------------------------------------------
class LeitorMenu(threading.Thread):
    """Reads the application's status item menu every 50 ms on a connection of its own, timing
    each read, until told to stop."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        endereco = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            endereco, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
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


# ---- one run ----------------------------------------------------------------------------------
def medir(pasta, com_janela, args, n):
    exe = os.path.join(pasta, "vantora")
    home = tempfile.mkdtemp(prefix="vantora-enxurrada-")
    porta = str(20000 + (os.getpid() * 7 + n) % 20000)
    inspetor_porta = str(40000 + (os.getpid() * 7 + n) % 20000)
    configurar_app(home, porta)
    with open(os.path.join(home, "enxurrada.json"), "w") as f:
        json.dump({"porta": porta, "taxa": args.taxa, "segundos": args.segundos,
                   "tipo": args.tipo}, f)
    guardar_token(home, TOKEN)
    ambiente = dict(os.environ, HOME=home,
                    WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:" + inspetor_porta)
    r = {}
    erros = open(os.path.join(home, "erros.txt"), "wb")
    proc = subprocess.Popen([exe], env=ambiente, cwd=home, stdout=subprocess.DEVNULL,
                            stderr=erros)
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
        menu.start()
        time.sleep(4)  # the page loads, asks for its data, settles
        r["app_antes"] = rss_mib(proc.pid)
        r["arvore_antes"] = sum(rss_mib(p) for p in arvore_janelas(proc.pid))
        pico_app, pico_arvore = r["app_antes"], r["arvore_antes"]
        menu.medindo = True
        if args.tipo == "comandos":
            inicio = time.time()
            pagina.avaliar(COMANDOS % args.comandos)
        else:
            open(os.path.join(home, "enxurrada-ja"), "w").close()
        arquivo_fim = os.path.join(home, "enxurrada-fim")
        fim = None
        parou = False
        while True:
            pico_app = max(pico_app, rss_mib(proc.pid))
            arvore = sum(rss_mib(p) for p in arvore_janelas(proc.pid))
            pico_arvore = max(pico_arvore, arvore)
            if arvore > args.teto:
                parou = True
                break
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
            elif fim is None and os.path.exists(arquivo_fim):
                fim = json.loads(ler(arquivo_fim))
                menu.medindo = False
            if fim is not None and time.time() >= fim["quando"] + DEPOIS_S:
                break
            time.sleep(0.1)
        menu.medindo = False
        menu.parar.set()
        menu.figuras(r)
        r["pico_app"], r["pico_arvore"] = pico_app, pico_arvore
        if parou:
            r["passou_do_teto"] = 1
            return r
        r["app_depois"] = rss_mib(proc.pid)
        r["arvore_depois"] = sum(rss_mib(p) for p in arvore_janelas(proc.pid))
        if args.tipo == "comandos":
            return r
        r["linhas_s"] = fim["linhas"] / fim["duracao"]
        # The channel's own line when a windows process fell too far behind and was let go.
        r["canal_encerrado"] = ler(os.path.join(home, "erros.txt")).count("parou de ler")
        if pagina and args.tipo == "status":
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
METAS = {"status": "app pico/antes ≤ 2; árvore pico/antes ≤ 1,5",
         "ask": "app pico/antes ≤ 1,5; árvore pico/antes e depois/antes ≤ 1,2; página no pedido "
                "mais novo; menu p95 ≤ 100 ms, pior ≤ 1 s",
         "comandos": "menu p95 ≤ 100 ms, pior ≤ 1 s; o app volta perto do antes"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rodadas", type=int, default=3)
    ap.add_argument("--segundos", type=float, default=10)
    ap.add_argument("--taxa", type=int, default=100000)
    ap.add_argument("--teto", type=float, default=3072, help="MiB da árvore das janelas")
    ap.add_argument("--tipo", choices=("status", "ask", "comandos"), default="status",
                    help="as linhas da enxurrada (ask: pedidos do painel; comandos: a página "
                    "chama `info` --comandos vezes)")
    ap.add_argument("--comandos", type=int, default=100000)
    ap.add_argument("--prazo", type=float, default=300,
                    help="s que os comandos da página têm para se resolver")
    ap.add_argument("apps", nargs="+", help="[NOME=]pasta do aplicativo")
    a = ap.parse_args()
    apps = aplicativos(a.apps)

    temp = tempfile.mkdtemp(prefix="vantora-enxurrada-apps-")
    pastas = {nome: pasta_embrulhada(pasta, temp, GERADOR) for nome, pasta in apps}
    janelas = (True,) if a.tipo == "comandos" else (True, False)
    colunas = [(nome, janela) for nome, _ in apps for janela in janelas]
    resultados = {c: [] for c in colunas}
    try:
        for rodada in range(a.rodadas):
            for k, (nome, janela) in enumerate(colunas):
                print(f"rodada {rodada + 1} de {a.rodadas}: {nome}, "
                      f"{'com janela' if janela else 'sem janela'}...", file=sys.stderr,
                      flush=True)
                resultados[(nome, janela)].append(
                    medir(pastas[nome], janela, a, rodada * len(colunas) + k))
    finally:
        shutil.rmtree(temp, ignore_errors=True)

    def mediana(c, chave):
        vals = [r[chave] for r in resultados.get(c, []) if chave in r]
        return statistics.median(vals) if vals else None

    def razao(c, de, para):
        vals = [r[de] / r[para] for r in resultados.get(c, []) if de in r and r.get(para)]
        return statistics.median(vals) if vals else None

    rotulo = {c: f"{c[0]} {'c/ janela' if c[1] else 's/ janela'}" for c in colunas}
    largura = max(len(d) for _, _, d in RAZOES + [(None, *f) for f in FIGURAS]) + 2
    if a.tipo == "comandos":
        print(f"enxurrada de {a.comandos} comandos `info` da página configurar; "
              f"mediana de {a.rodadas} rodadas")
    else:
        print(f"enxurrada de linhas {a.tipo}: {a.segundos:g} s a até {a.taxa} linhas/s; "
              f"mediana de {a.rodadas} rodadas")
    print(f"metas: {METAS[a.tipo]}")
    print(f"{'figura':<{largura}}" + "".join(f"{rotulo[c]:>22}" for c in colunas))

    def numero(v):
        return f"{v:>22.2f}" if v is not None else f"{'—':>22}"

    for chave, descricao in FIGURAS:
        print(f"{descricao:<{largura}}" + "".join(numero(mediana(c, chave)) for c in colunas))
    for de, para, descricao in RAZOES:
        print(f"{descricao:<{largura}}" + "".join(numero(razao(c, de, para)) for c in colunas))
    # Each figure of the later folders beside the first one's, with the window.
    base = (apps[0][0], True)
    for nome, _ in apps[1:]:
        for chave, descricao in FIGURAS:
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
