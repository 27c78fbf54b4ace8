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
configure page and shows and focuses its window); the page's snapshot figures are then left out.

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
import time

import gi

gi.require_version("Secret", "1")
from gi.repository import Secret  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "desktop"))
import sessao_desktop  # noqa: E402
from sessao_desktop import (aplicativos, descendentes, esperar, ler, rss_mib,  # noqa: E402
                            terminar)

SERVICO_COFRE = "br.com.vantora.desktop"
TOKEN = "vt_0123abcd_tokenDoBenchmarkDeEnxurrada1"
DEPOIS_S = 10

# The stand-in for the supervised run; any other run goes to the real collector.
EMBRULHO = """#!/bin/sh
for a in "$@"; do
  if [ "$a" = "--status-stdout" ]; then exec /usr/bin/python3 "{gerador}"; fi
done
exec "{real}" "$@"
"""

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
def pasta_embrulhada(pasta, temp, nome):
    """A copy of the application folder whose supervised collector is the flood's stand-in."""
    destino = os.path.join(temp, nome)
    os.makedirs(destino)
    # Copied, not linked: the application finds its siblings beside its own resolved path.
    shutil.copy2(os.path.join(pasta, "vantora"), destino)
    for irmao in ("vantora-janelas", "vantora-atualizador", "icons"):
        if os.path.exists(os.path.join(pasta, irmao)):
            os.symlink(os.path.abspath(os.path.join(pasta, irmao)), os.path.join(destino, irmao))
    gerador = os.path.join(destino, "gerador.py")
    with open(gerador, "w") as f:
        f.write(GERADOR)
    coletor = os.path.join(destino, "vantora-collector")
    with open(coletor, "w") as f:
        f.write(EMBRULHO.format(gerador=gerador,
                                real=os.path.abspath(os.path.join(pasta, "vantora-collector"))))
    os.chmod(coletor, 0o755)
    return destino


def esquema():
    return Secret.Schema.new("org.freedesktop.Secret.Generic", Secret.SchemaFlags.NONE,
                             {"service": Secret.SchemaAttributeType.STRING,
                              "account": Secret.SchemaAttributeType.STRING})


def medir(pasta, com_janela, args, n):
    exe = os.path.join(pasta, "vantora")
    home = tempfile.mkdtemp(prefix="vantora-enxurrada-")
    porta = str(20000 + (os.getpid() * 7 + n) % 20000)
    inspetor_porta = str(40000 + (os.getpid() * 7 + n) % 20000)
    os.makedirs(os.path.join(home, ".vantora"))
    with open(os.path.join(home, ".vantora", "app.json"), "w") as f:
        json.dump({"central": "http://127.0.0.1:9", "configurado": True, "hookPort": porta}, f)
    with open(os.path.join(home, "enxurrada.json"), "w") as f:
        json.dump({"porta": porta, "taxa": args.taxa, "segundos": args.segundos,
                   "tipo": args.tipo}, f)
    Secret.password_store_sync(esquema(), {"service": SERVICO_COFRE, "account": home},
                               Secret.COLLECTION_DEFAULT, "Vantora", TOKEN, None)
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
        time.sleep(4)  # the page loads, asks for its data, settles
        r["app_antes"] = rss_mib(proc.pid)
        r["arvore_antes"] = sum(rss_mib(p) for p in arvore_janelas(proc.pid))
        pico_app, pico_arvore = r["app_antes"], r["arvore_antes"]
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
            if fim is None and os.path.exists(arquivo_fim):
                fim = json.loads(ler(arquivo_fim))
            if fim is not None and time.time() >= fim["quando"] + DEPOIS_S:
                break
            time.sleep(0.1)
        r["pico_app"], r["pico_arvore"] = pico_app, pico_arvore
        if parou:
            r["passou_do_teto"] = 1
            return r
        r["app_depois"] = rss_mib(proc.pid)
        r["arvore_depois"] = sum(rss_mib(p) for p in arvore_janelas(proc.pid))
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
    finally:
        terminar(proc)
        erros.close()
        Secret.password_clear_sync(esquema(), {"service": SERVICO_COFRE, "account": home}, None)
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
    ("passou_do_teto", "rodadas paradas no teto de memória"),
    ("canal_encerrado", "canais encerrados por um par que não lia"),
]
RAZOES = [("pico_app", "app_antes", "app: pico / antes (meta ≤ 2)"),
          ("app_depois", "app_antes", "app: depois / antes"),
          ("pico_arvore", "arvore_antes", "árvore das janelas: pico / antes (meta ≤ 1,5)"),
          ("arvore_depois", "arvore_antes", "árvore das janelas: depois / antes")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rodadas", type=int, default=3)
    ap.add_argument("--segundos", type=float, default=10)
    ap.add_argument("--taxa", type=int, default=100000)
    ap.add_argument("--teto", type=float, default=3072, help="MiB da árvore das janelas")
    ap.add_argument("--tipo", choices=("status", "ask"), default="status",
                    help="as linhas da enxurrada (ask: pedidos do painel)")
    ap.add_argument("apps", nargs="+", help="[NOME=]pasta do aplicativo")
    a = ap.parse_args()
    apps = aplicativos(a.apps)

    temp = tempfile.mkdtemp(prefix="vantora-enxurrada-apps-")
    pastas = {nome: pasta_embrulhada(pasta, temp, nome) for nome, pasta in apps}
    colunas = [(nome, janela) for nome, _ in apps for janela in (True, False)]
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
        vals = [r[chave] for r in resultados[c] if chave in r]
        return statistics.median(vals) if vals else None

    def razao(c, de, para):
        vals = [r[de] / r[para] for r in resultados[c] if de in r and r.get(para)]
        return statistics.median(vals) if vals else None

    rotulo = {c: f"{c[0]} {'c/ janela' if c[1] else 's/ janela'}" for c in colunas}
    largura = max(len(d) for _, _, d in RAZOES + [(None, *f) for f in FIGURAS]) + 2
    print(f"enxurrada de linhas {a.tipo}: {a.segundos:g} s a até {a.taxa} linhas/s; "
          f"mediana de {a.rodadas} rodadas")
    print(f"{'figura':<{largura}}" + "".join(f"{rotulo[c]:>22}" for c in colunas))

    def numero(v):
        return f"{v:>22.2f}" if v is not None else f"{'—':>22}"

    for chave, descricao in FIGURAS:
        print(f"{descricao:<{largura}}" + "".join(numero(mediana(c, chave)) for c in colunas))
    for de, para, descricao in RAZOES:
        print(f"{descricao:<{largura}}" + "".join(numero(razao(c, de, para)) for c in colunas))
    # Side by side: the window's cost of the same flood.
    for nome, _ in apps:
        com, sem = mediana((nome, True), "pico_app"), mediana((nome, False), "pico_app")
        if com and sem:
            print(f"{nome}: pico do app com janela / sem janela = {com / sem:.2f}")


if __name__ == "__main__":
    main()
