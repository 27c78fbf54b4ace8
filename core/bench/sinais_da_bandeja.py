#!/usr/bin/python3
"""What the tray costs the desktop under a flood of status lines that each change its menu.

Each application folder given runs signed in, with its supervised collector replaced by a stand-in
that prints one status line (so the application is connected), waits for the go, then prints
status lines whose session count changes on every line, as fast as the application reads them (at
most --taxa lines/s) for --segundos. With --alternar the lines also flip between connected and not,
which changes the whole item (icon, title, tooltip, label) as well as the menu. After a quiet spell it prints single lines that change the
count once each, --unicas of them, one every 1.5 s. Figures, median of the rounds:

  - the status item's signals (item and menu) per second on the session bus during the flood
  - the menu signals (ItemsPropertiesUpdated, LayoutUpdated) per second during the flood
  - each of the item's signals (NewIcon, NewTitle, ...) per second during the flood
  - the delay from a single line being written to the first menu signal that follows it
  - the lines per second the application actually took

The signals are counted here, by a subscription on the session bus filtered by the sender. A run
takes some --segundos + 15 s. Run it inside the test session:

  bash scripts/sessao_teste.sh /usr/bin/python3 core/bench/sinais_da_bandeja.py \\
      [--rodadas 3] [--segundos 10] [--taxa 100000] [--alternar] \\
      [NOME=]build/Vantora [NOME=]outra/Vantora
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

from gi.repository import GLib

# bancada also puts sessao_desktop on the path.
from bancada import Contador, apagar_token, configurar_app, guardar_token, pasta_embrulhada
from sessao_desktop import DBUSMENU, aplicativos, barramento, ler, ler_itens, terminar

TOKEN = "vt_0123abcd_tokenDoBenchmarkDosSinais01"

GERADOR = r'''
import json, os, sys, time
casa = os.environ["HOME"]
cfg = json.load(open(os.path.join(casa, "sinais.json")))
def linha(k, conectado=True):
    return json.dumps({"type": "status", "connected": conectado, "machine": "bancada",
                       "sessions": k, "away": "auto", "hookPort": int(cfg["porta"])}) + "\n"
saida = sys.stdout.buffer
def escrever(texto):
    saida.write(texto.encode()); saida.flush()
def marcar(nome, dados):
    with open(os.path.join(casa, nome + ".tmp"), "w") as f:
        json.dump(dados, f)
    os.rename(os.path.join(casa, nome + ".tmp"), os.path.join(casa, nome))
escrever(linha(0))
open(os.path.join(casa, "sinais-pronto"), "w").close()
while not os.path.exists(os.path.join(casa, "sinais-ja")):
    time.sleep(0.02)
taxa, segundos = cfg["taxa"], cfg["segundos"]
bloco = max(1, taxa // 100)  # one write every 10 ms at most
k, inicio = 0, time.monotonic()
marcar("sinais-inicio", {"quando": time.time()})
fim = inicio + segundos
while time.monotonic() < fim:
    escrever("".join(linha(k + i + 1, not cfg["alternar"] or (k + i) % 2 == 1)
                     for i in range(bloco)))
    k += bloco
    adiante = inicio + k / taxa - time.monotonic()
    if adiante > 0:
        time.sleep(adiante)
marcar("sinais-fim", {"linhas": k, "quando": time.time(), "duracao": time.monotonic() - inicio})
time.sleep(3)
unicas = []
for j in range(cfg["unicas"]):
    unicas.append(time.time())
    escrever(linha(10**9 + j))
    time.sleep(1.5)
marcar("sinais-unicas", unicas)
while True:
    time.sleep(1)
'''


def girar(segundos):
    """Turns this script's main loop, where the signals are counted."""
    contexto = GLib.MainContext.default()
    fim = time.monotonic() + segundos
    while time.monotonic() < fim:
        while contexto.iteration(False):
            pass
        time.sleep(0.002)


def esperar_girando(cond, limite):
    prazo = time.monotonic() + limite
    while time.monotonic() < prazo:
        girar(0.05)
        v = cond()
        if v:
            return v
    return None


def medir(pasta, args, n):
    exe = os.path.join(pasta, "vantora")
    home = tempfile.mkdtemp(prefix="vantora-sinais-")
    porta = str(20000 + (os.getpid() * 7 + n) % 20000)
    configurar_app(home, porta)
    with open(os.path.join(home, "sinais.json"), "w") as f:
        json.dump({"porta": porta, "taxa": args.taxa, "segundos": args.segundos,
                   "unicas": args.unicas, "alternar": args.alternar}, f)
    guardar_token(home, TOKEN)
    ambiente = dict(os.environ, HOME=home)
    contador = Contador(barramento())
    r = {}
    proc = subprocess.Popen([exe], env=ambiente, cwd=home, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    contador.pid = proc.pid
    arquivo = lambda nome: os.path.join(home, nome)  # noqa: E731
    try:
        if not esperar_girando(lambda: os.path.exists(arquivo("sinais-pronto")), 30):
            registro = ler(os.path.join(home, ".local", "state", "vantora", "vantora-app.log"))
            raise RuntimeError(f"{pasta}: o coletor não começou\n{registro[-2000:]}")
        itens = esperar_girando(lambda: [i for i in ler_itens(contador.bus, proc.pid)
                                         if i["menu_caminho"]], 30)
        if not itens:
            raise RuntimeError(f"{pasta}: o ícone não apareceu")
        contador.ler_menu(itens[0]["servico"], itens[0]["menu_caminho"])
        girar(3)  # the item and its first menu settle
        open(arquivo("sinais-ja"), "w").close()
        inicio = esperar_girando(lambda: os.path.exists(arquivo("sinais-inicio")) and
                                 json.loads(ler(arquivo("sinais-inicio"))), 30)
        fim = esperar_girando(lambda: os.path.exists(arquivo("sinais-fim")) and
                              json.loads(ler(arquivo("sinais-fim"))), args.segundos + 60)
        unicas = esperar_girando(lambda: os.path.exists(arquivo("sinais-unicas")) and
                                 json.loads(ler(arquivo("sinais-unicas"))), 1.5 * args.unicas + 30)
        girar(1)
        # The flood's signals: from its first line until 1 s after its last (a loop that fell
        # behind still pays for the lines it read).
        r["sinais_s"], r["sinais_menu_s"], nomes = contador.por_segundo(inicio["quando"],
                                                                        fim["quando"] + 1)
        # The status item's own signals by name (the menu's are counted above).
        for nome, taxa in nomes.items():
            if nome not in ("LayoutUpdated", "ItemsPropertiesUpdated", "ItemActivationRequested"):
                r["item:" + nome] = taxa
        r["linhas_s"] = fim["linhas"] / fim["duracao"]
        atrasos = []
        for t0 in unicas or []:
            depois = [t for t, i, _ in contador.sinais if i == DBUSMENU and t >= t0]
            if depois and depois[0] - t0 < 1.5:
                atrasos.append((depois[0] - t0) * 1000)
        if atrasos:
            r["atraso_ms"] = statistics.median(atrasos)
            r["atraso_max_ms"] = max(atrasos)
        r["unicas_sem_sinal"] = len(unicas or []) - len(atrasos)
    finally:
        contador.fechar()
        terminar(proc)
        apagar_token(home)
        shutil.rmtree(home, ignore_errors=True)
    return r


FIGURAS = [
    ("sinais_s", "sinais do ícone e do menu por segundo na enxurrada"),
    ("sinais_menu_s", "sinais do menu por segundo na enxurrada"),
    ("linhas_s", "linhas por segundo lidas pelo app"),
    ("atraso_ms", "uma mudança só: linha → sinal do menu, mediana (ms)"),
    ("atraso_max_ms", "uma mudança só: linha → sinal do menu, máximo (ms)"),
    ("unicas_sem_sinal", "mudanças sós sem sinal em 1,5 s"),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rodadas", type=int, default=3)
    ap.add_argument("--segundos", type=float, default=10)
    ap.add_argument("--taxa", type=int, default=100000)
    ap.add_argument("--unicas", type=int, default=5)
    ap.add_argument("--alternar", action="store_true",
                    help="as linhas alternam entre conectado e não")
    ap.add_argument("apps", nargs="+", help="[NOME=]pasta do aplicativo")
    a = ap.parse_args()
    apps = aplicativos(a.apps)

    temp = tempfile.mkdtemp(prefix="vantora-sinais-apps-")
    pastas = {nome: pasta_embrulhada(pasta, temp, GERADOR) for nome, pasta in apps}
    resultados = {nome: [] for nome, _ in apps}
    try:
        for rodada in range(a.rodadas):
            for k, (nome, _) in enumerate(apps):
                print(f"rodada {rodada + 1} de {a.rodadas}: {nome}...", file=sys.stderr,
                      flush=True)
                resultados[nome].append(medir(pastas[nome], a, rodada * len(apps) + k))
    finally:
        shutil.rmtree(temp, ignore_errors=True)

    def mediana(nome, chave):
        # A round without one of the item's signals counts as none of them.
        vals = [r.get(chave, 0.0) if chave.startswith("item:") else r[chave]
                for r in resultados[nome] if chave in r or chave.startswith("item:")]
        return statistics.median(vals) if vals else None

    # The item's own signals, by name, as they came.
    nomes = sorted({k for rs in resultados.values() for r in rs for k in r if k.startswith("item:")})
    figuras = FIGURAS[:2] + [(k, f"sinal {k[5:]} do ícone por segundo") for k in nomes] + FIGURAS[2:]
    largura = max(len(d) for _, d in figuras) + 2
    print(f"enxurrada de linhas que mudam o menu{' e alternam a conexão' if a.alternar else ''}: "
          f"{a.segundos:g} s a até {a.taxa} linhas/s; mediana de {a.rodadas} rodadas")
    print(f"{'figura':<{largura}}" + "".join(f"{nome:>16}" for nome, _ in apps))
    for chave, descricao in figuras:
        print(f"{descricao:<{largura}}" + "".join(
            f"{v:>16.1f}" if (v := mediana(nome, chave)) is not None else f"{'—':>16}"
            for nome, _ in apps))


if __name__ == "__main__":
    main()
