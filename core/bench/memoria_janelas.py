#!/usr/bin/python3
"""The windows process's memory across many large status snapshots, driven over its channel.

Each program given is a tests' build of the windows program (build/core/vantora-janelas-teste:
it also runs a function in a page on request). It is started as the application starts it, with
its channel on descriptor 3; the configure window is opened and a listener counts the snapshots
its page gets. Then --quantos snapshots of about --kib KiB (multi-byte text: accents, emoji) are
sent as `estado` events, each one only after the page has got the one before, so that every
snapshot is handed to the page (none merged away). Figures, RSS in MiB of the windows process and
of its tree (it and its WebKit children): before the first snapshot, the peak while they flow,
and --depois seconds after the last, side by side for the programs given, all in one run.

  bash scripts/sessao_teste.sh /usr/bin/python3 core/bench/memoria_janelas.py \\
      [--quantos 3000] [--kib 50] [--depois 10] [NOME=]build/core/vantora-janelas-teste ...

A run whose tree passes --teto MiB is stopped there (its figures say so), so that an old build
cannot take the shared machine's memory.
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sessao"))
from sessao_desktop import descendentes, rss_mib, terminar  # noqa: E402

VERSAO_CANAL = 2
ROTULO = "configurar"


class Canal:
    """The application's end of the channel: JSON lines each way."""

    def __init__(self, sock):
        self.sock = sock
        self.resto = b""
        self.proximo_id = 1

    def enviar(self, mensagem):
        self.sock.sendall(json.dumps(mensagem, ensure_ascii=False).encode() + b"\n")

    def receber(self, limite):
        prazo = time.monotonic() + limite
        while b"\n" not in self.resto:
            falta = prazo - time.monotonic()
            if falta <= 0:
                raise TimeoutError("o processo das janelas não respondeu")
            self.sock.settimeout(falta)
            bloco = self.sock.recv(1 << 16)
            if not bloco:
                raise EOFError("o processo das janelas fechou o canal")
            self.resto += bloco
        linha, self.resto = self.resto.split(b"\n", 1)
        return json.loads(linha)

    def funcao(self, corpo, limite=30):
        """What a function body run in the page returned, as JSON text."""
        pedido = self.proximo_id
        self.proximo_id += 1
        self.enviar({"tipo": "funcao", "id": pedido, "rotulo": ROTULO, "corpo": corpo})
        while True:
            m = self.receber(limite)
            if m.get("tipo") == "resultado" and m.get("id") == pedido:
                return m.get("texto", "")


def instantaneo(n, kib):
    """A status snapshot of about `kib` KiB of UTF-8, most of it in multi-byte characters."""
    pedaco = "Ação é já 🙂🚀 “aspas” ñ "
    texto = (pedaco * (kib * 1024 // len(pedaco.encode()) // 4 + 1))
    return json.dumps({"n": n, "conectado": True, "maquina": f"{n} {texto}",
                       "central": "https://" + texto, "erro": texto, "pausadoAte": texto},
                      ensure_ascii=False)


def medir(programa, args):
    a, b = socket.socketpair()
    # Descriptor 3 of the child is its end of the channel (a copy first, in case it is 3 now).
    proc = subprocess.Popen([programa, "--canal", str(VERSAO_CANAL)], close_fds=False,
                            preexec_fn=lambda: os.dup2(os.dup(b.fileno()), 3),
                            stdout=subprocess.DEVNULL,
                            env=dict(os.environ, **dict(e.split("=", 1) for e in args.env)))
    b.close()
    canal = Canal(a)

    def arvore():
        return rss_mib(proc.pid) + sum(rss_mib(p) for p in descendentes(proc.pid))

    figuras = {}
    try:
        canal.enviar({"tipo": "abrir", "rotulo": ROTULO, "endereco": "configurar.html#geral",
                      "largura": 760, "altura": 600, "titulo": "Configurar"})
        prazo = time.monotonic() + 60
        pronta = "return location.href.startsWith('vantora:') && document.readyState"
        while canal.funcao(pronta) != '"complete"':
            if time.monotonic() > prazo:
                raise TimeoutError("a página não carregou")
            time.sleep(0.1)
        ouvinte = canal.funcao("window.__vistos = 0; window.vantora.ouvir('estado', "
                               "(v) => { window.__vistos = v.n; }); return true")
        if ouvinte != "true":
            raise RuntimeError("a página não tem a interface: " + ouvinte)
        time.sleep(4)
        figuras["antes"] = (rss_mib(proc.pid), arvore())
        pico = list(figuras["antes"])
        parar = threading.Event()

        def amostrar():
            while not parar.wait(0.1):
                pico[0] = max(pico[0], rss_mib(proc.pid))
                pico[1] = max(pico[1], arvore())

        amostrador = threading.Thread(target=amostrar)
        amostrador.start()
        comeco = time.monotonic()
        try:
            for n in range(1, args.quantos + 1):
                canal.enviar({"tipo": "evento", "evento": "estado",
                              "dados": instantaneo(n, args.kib)})
                while int(canal.funcao("return window.__vistos")) < n:
                    pass
                if n % 100 == 0 and pico[1] > args.teto:
                    figuras["parado"] = n
                    break
        finally:
            parar.set()
            amostrador.join()
        figuras["segundos"] = time.monotonic() - comeco
        figuras["pico"] = tuple(pico)
        time.sleep(args.depois)
        figuras["depois"] = (rss_mib(proc.pid), arvore())
    finally:
        a.close()
        terminar(proc)
    return figuras


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quantos", type=int, default=3000)
    p.add_argument("--kib", type=int, default=50)
    p.add_argument("--depois", type=float, default=10)
    p.add_argument("--teto", type=float, default=4096, help="MiB of the tree that stop a run")
    p.add_argument("--env", action="append", default=[], metavar="NOME=VALOR",
                   help="for the windows process (a heap profiler's preload, say)")
    p.add_argument("programas", nargs="+")
    args = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("sem tela: rode sob scripts/sessao_teste.sh")
    programas = [(x.split("=", 1) if "=" in x else (x, x)) for x in args.programas]
    print(f"{args.quantos} snapshots of {len(instantaneo(0, args.kib).encode()) // 1024} KiB, "
          f"each handed to the page; RSS in MiB, after = {args.depois:g} s after the last")
    print(f"{'':24} {'process: before':>15} {'peak':>7} {'after':>7}   "
          f"{'tree: before':>12} {'peak':>7} {'after':>7} {'ratio':>6}   {'s':>5}")
    for nome, programa in programas:
        f = medir(programa, args)
        (pa, ta), (pp, tp), (pd, td) = f["antes"], f["pico"], f["depois"]
        nota = f"  stopped at {f['parado']} (tree over {args.teto:g} MiB)" if "parado" in f else ""
        print(f"{nome:24} {pa:15.0f} {pp:7.0f} {pd:7.0f}   {ta:12.0f} {tp:7.0f} {td:7.0f} "
              f"{td / ta:6.2f}   {f['segundos']:5.0f}{nota}", flush=True)


if __name__ == "__main__":
    main()
