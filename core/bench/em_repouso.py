#!/usr/bin/python3
"""What the application costs at rest in the tray, beside the floor of its stack.

The floor is a minimal tray program this script builds itself (GTK 3 + AppIndicator, one menu
item, nothing else). Each application folder given is started signed in (settings, a token in
the keychain, the stand-in collector beside it with a scenario of its own) and measured:

  - main-process RSS and PSS 10 s after start, no window
  - start-up to the status item registered with the tray's watcher
  - CPU and the status item's D-Bus signals per status line, while the collector repeats one
    line 200 times at 20 lines/s, and while every line changes the menu (the script reads the
    menu's layout as a tray host does: at registration and after each LayoutUpdated)
  - RSS with the configure window open, then 20 s after it closed (main process, and with its
    children), the WebKit processes left, the shared libraries mapped

Every figure is the median of 3 rounds; the programs run one after the other inside each round
(interleaved), after one unmeasured GTK program has warmed the display. Run it inside the test
session (virtual display, private bus, keyring, tray watcher):

  bash scripts/sessao_teste.sh /usr/bin/python3 core/bench/em_repouso.py \\
      [--rodadas 3] [NOME=]build/Vantora [NOME=]outra/Vantora ...
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from gi.repository import Gio, GLib

# bancada also puts sessao_desktop on the path: the test session's own view of the X windows,
# and its helpers for processes.
from bancada import apagar_token, configurar_app, guardar_token
import sessao_desktop
from sessao_desktop import (aplicativos, campo_kib, descendentes, esperar, ler, rss_mib,
                            terminar)

TOKEN = "vt_0123abcd_tokenDoBenchmarkDeRepouso01"
LINHAS = 200
INTERVALO_MS = 50  # 20 lines/s

BANDEJA_MINIMA = r"""
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  AppIndicator* i = app_indicator_new("bandeja-minima", "image-missing",
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* sair = gtk_menu_item_new_with_label("Sair");
  g_signal_connect(sair, "activate", G_CALLBACK(gtk_main_quit), NULL);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), sair);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(i, GTK_MENU(menu));
  app_indicator_set_status(i, APP_INDICATOR_STATUS_ACTIVE);
  gtk_main();
  return 0;
}
"""


# ---- the process and its children ------------------------------------------------------------
def pss_mib(pid):
    return campo_kib(ler(f"/proc/{pid}/smaps_rollup"), "Pss") / 1024


def processos_webkit(pid):
    return sum(1 for p in descendentes(pid) if "WebKit" in ler(f"/proc/{p}/comm"))


def bibliotecas(pid):
    nomes = set()
    for linha in ler(f"/proc/{pid}/maps").splitlines():
        partes = linha.split(None, 5)
        if len(partes) == 6 and ".so" in os.path.basename(partes[5]):
            nomes.add(partes[5].strip())
    return len(nomes)


def cpu_s(pid):
    """CPU time of every thread of the process, in seconds (nanosecond counters)."""
    total = 0
    try:
        tarefas = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0.0
    for t in tarefas:
        campos = ler(f"/proc/{pid}/task/{t}/schedstat").split()
        if campos:
            total += int(campos[0])
    return total / 1e9


# ---- the session bus: registrations and signals ---------------------------------------------
class Barramento:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.trava = threading.Lock()
        self.sinais = {}  # pid -> count
        self.registros = {}  # pid -> monotonic time of the status item's registration
        self.pids = {}  # unique name -> pid
        self.bus.signal_subscribe(None, None, None, None, None, Gio.DBusSignalFlags.NONE,
                                  self._sinal)
        self.laco = GLib.MainLoop()
        threading.Thread(target=self.laco.run, daemon=True).start()

    def pid_de(self, nome):
        if nome in self.pids:
            return self.pids[nome]
        try:
            pid = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                     GLib.Variant("(s)", (nome,)), GLib.VariantType("(u)"),
                                     Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        except GLib.Error:
            pid = None
        if nome.startswith(":"):
            self.pids[nome] = pid
        return pid

    def _ler_menu(self, servico, caminho_menu):
        # As a tray host does: the whole layout once, and again after each LayoutUpdated.
        self.bus.call(servico, caminho_menu, "com.canonical.dbusmenu", "GetLayout",
                      GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000,
                      None, None)

    def _registrado(self, item):
        servico, caminho = item.split("/", 1)
        try:
            menu = self.bus.call_sync(servico, "/" + caminho, "org.freedesktop.DBus.Properties",
                                      "Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierItem",
                                                                   "Menu")),
                                      GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000,
                                      None).unpack()[0]
        except GLib.Error:
            return
        self._ler_menu(servico, menu)

    def _sinal(self, _con, remetente, caminho, interface, nome, parametros):
        agora = time.monotonic()
        if interface == "org.kde.StatusNotifierWatcher" and nome == "StatusNotifierItemRegistered":
            item = parametros.unpack()[0]
            pid = self.pid_de(item.split("/", 1)[0])
            with self.trava:
                self.registros.setdefault(pid, agora)
            self._registrado(item)
            return
        if interface not in ("org.kde.StatusNotifierItem", "com.canonical.dbusmenu"):
            return
        if nome == "LayoutUpdated":
            self._ler_menu(remetente, caminho)
        pid = self.pid_de(remetente)
        with self.trava:
            self.sinais[pid] = self.sinais.get(pid, 0) + 1

    def contagem(self, pid):
        with self.trava:
            return self.sinais.get(pid, 0)

    def registro(self, pid):
        with self.trava:
            return self.registros.get(pid)


# ---- X windows: find the page windows, close them as a window manager would ------------------
class Tela:
    def __init__(self):
        self.x, self.tela = sessao_desktop.abrir_tela()

    def janelas_de(self, pids):
        return sessao_desktop.janelas_de(self.x, self.tela, pids)

    def fechar(self, janela):
        sessao_desktop.pedir_fechar(self.x, self.tela, janela)
        self.x.XFlush(self.tela)


# ---- the programs ----------------------------------------------------------------------------
def linha_status(custo, porta):
    return json.dumps({
        "type": "status", "connected": True, "machine": "bancada", "sessions": 2,
        "waiting": 0, "ready": 1, "machineId": "0123abcd", "hookPort": int(porta),
        "need": [{"id": "s1", "title": "Escrever os testes", "status": "ready"}],
        "usage": {"fiveHour": {"pct": 42.5}, "week": {"pct": 61}},
        "costToday": custo, "budget": [], "approvals": [], "away": "auto",
        "folders": ["/home/ana/projetos"], "agents": {"claude": True}, "python": True,
        "lastContact": 1800000000000, "build": "2027.01.15", "centralBuild": "2027.01.15",
    }) + "\n"


def preparar_home(home, porta):
    configurar_app(home, porta)
    repetida = linha_status(12.34, porta)
    linhas = [repetida, {"esperar_ms": 12000}]
    linhas += [repetida] * LINHAS
    linhas += [{"esperar_ms": 3000}]
    linhas += [linha_status(1 + k / 100, porta) for k in range(LINHAS)]
    cenario = {"supervisionado": {"linhas": linhas, "intervalo_ms": INTERVALO_MS, "ficar": True}}
    with open(os.path.join(home, "coletor-cenario.json"), "w") as f:
        json.dump(cenario, f)
    # The stand-in records its runs only when asked: the record's appearance starts its clock.
    with open(os.path.join(home, "coletor-teste.json"), "w") as f:
        json.dump({"registro": "coletor-registro.jsonl"}, f)


def medir_piso(exe, bus):
    r = {}
    inicio = time.monotonic()
    proc = subprocess.Popen([exe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        registrado = esperar(lambda: bus.registro(proc.pid), 30)
        if registrado:
            r["partida_ms"] = (registrado - inicio) * 1000
        time.sleep(max(0, inicio + 10 - time.monotonic()))
        r["rss_repouso"] = rss_mib(proc.pid)
        r["pss_repouso"] = pss_mib(proc.pid)
        r["rss_depois_janela"] = r["rss_repouso"]
        r["bibliotecas"] = bibliotecas(proc.pid)
    finally:
        terminar(proc)
    return r


def medir_app(pasta, bus, tela, n):
    exe = os.path.join(os.path.abspath(pasta), "vantora")
    home = tempfile.mkdtemp(prefix="vantora-bench-")
    porta = str(20000 + (os.getpid() + n) % 20000)
    preparar_home(home, porta)
    guardar_token(home, TOKEN)
    ambiente = dict(os.environ, HOME=home)
    r = {}
    inicio = time.monotonic()
    proc = subprocess.Popen([exe], env=ambiente, cwd=home, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        registrado = esperar(lambda: bus.registro(proc.pid), 30)
        if registrado:
            r["partida_ms"] = (registrado - inicio) * 1000
        # The collector's clock starts when it records its run.
        registro = os.path.join(home, "coletor-registro.jsonl")
        if not esperar(lambda: os.path.exists(registro), 30):
            raise RuntimeError(f"{pasta}: o coletor não começou")
        t0 = time.monotonic()
        time.sleep(max(0, inicio + 10 - time.monotonic()))
        r["rss_repouso"] = rss_mib(proc.pid)
        r["pss_repouso"] = pss_mib(proc.pid)
        r["bibliotecas"] = bibliotecas(proc.pid)

        def ate(t):
            time.sleep(max(0, t0 + t - time.monotonic()))

        # Quiet from 5 to 11 s: what the process spends with no line, per second.
        ate(5)
        c0 = cpu_s(proc.pid)
        ate(11)
        ocioso = (cpu_s(proc.pid) - c0) / 6
        # The repeated line: 12 s to 22 s; the menu-changing lines: 25 s to 35 s.
        for nome, de, a in (("igual", 11.5, 23.5), ("menu", 24.5, 37.0)):
            ate(de)
            c0, s0 = cpu_s(proc.pid), bus.contagem(proc.pid)
            ate(a)
            gasto = cpu_s(proc.pid) - c0 - ocioso * (a - de)
            r[f"cpu_{nome}_ms"] = max(gasto, 0) * 1000 / LINHAS
            r[f"sinais_{nome}"] = (bus.contagem(proc.pid) - s0) / LINHAS

        # A second launch opens the configure window; then it is closed as by its close button.
        subprocess.run([exe], env=ambiente, cwd=home, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        familia = lambda: {proc.pid, *descendentes(proc.pid)}  # noqa: E731
        janelas = esperar(lambda: tela.janelas_de(familia()), 30)
        if not janelas:
            raise RuntimeError(f"{pasta}: a janela não abriu")
        time.sleep(5)  # the page loads and asks for its data
        r["rss_com_janela"] = rss_mib(proc.pid)
        for j in janelas:
            tela.fechar(j)
        esperar(lambda: not tela.janelas_de(familia()), 10)
        time.sleep(20)
        r["rss_depois_janela"] = rss_mib(proc.pid)
        r["rss_familia_depois"] = sum(rss_mib(p) for p in familia())
        r["webkit_depois"] = processos_webkit(proc.pid)
        r["bibliotecas_depois"] = bibliotecas(proc.pid)
    finally:
        terminar(proc)
        apagar_token(home)
        subprocess.run(["rm", "-rf", home])
    return r


def construir_piso(pasta):
    fonte = os.path.join(pasta, "bandeja_minima.c")
    exe = os.path.join(pasta, "bandeja-minima")
    with open(fonte, "w") as f:
        f.write(BANDEJA_MINIMA)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0",
                            "ayatana-appindicator3-0.1"], check=True, capture_output=True,
                           text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", exe, fonte, *flags], check=True)
    return exe


FIGURAS = [
    ("rss_repouso", "RSS 10 s após a partida, sem janela (MiB)", True),
    ("pss_repouso", "PSS no mesmo momento (MiB)", True),
    ("partida_ms", "partida até o ícone registrado (ms)", True),
    ("bibliotecas", "bibliotecas carregadas, sem janela", True),
    ("rss_com_janela", "RSS com a janela de configurar aberta (MiB)", False),
    ("rss_depois_janela", "RSS 20 s após fechar a janela (MiB)", True),
    ("rss_familia_depois", "RSS do app e filhos 20 s após fechar (MiB)", False),
    ("webkit_depois", "processos WebKit 20 s após fechar", False),
    ("bibliotecas_depois", "bibliotecas carregadas após fechar", False),
    ("cpu_igual_ms", "CPU por linha igual (ms)", False),
    ("sinais_igual", "sinais D-Bus do ícone por linha igual", False),
    ("cpu_menu_ms", "CPU por linha que muda o menu (ms)", False),
    ("sinais_menu", "sinais D-Bus do ícone por linha que muda o menu", False),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rodadas", type=int, default=3)
    ap.add_argument("apps", nargs="+", help="[NOME=]pasta do aplicativo")
    a = ap.parse_args()
    apps = aplicativos(a.apps)

    temp = tempfile.mkdtemp(prefix="vantora-piso-")
    piso = construir_piso(temp)
    bus, tela = Barramento(), Tela()
    # The first GTK program on a fresh display pays for probing the graphics stack.
    aquecer = subprocess.Popen([piso], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(3)
    terminar(aquecer)

    resultados = {"piso": []}
    for nome, _ in apps:
        resultados[nome] = []
    for rodada in range(a.rodadas):
        print(f"rodada {rodada + 1} de {a.rodadas}...", file=sys.stderr, flush=True)
        resultados["piso"].append(medir_piso(piso, bus))
        for k, (nome, pasta) in enumerate(apps):
            resultados[nome].append(medir_app(pasta, bus, tela, rodada * 10 + k))
    subprocess.run(["rm", "-rf", temp])

    def mediana(nome, chave):
        vals = [r[chave] for r in resultados[nome] if chave in r]
        return statistics.median(vals) if vals else None

    colunas = ["piso"] + [n for n, _ in apps]
    largura = max(len(d) for _, d, _ in FIGURAS) + 2
    cab = f"{'figura (mediana de ' + str(a.rodadas) + ' rodadas)':<{largura}}"
    cab += "".join(f"{c:>14}" for c in colunas)
    cab += "".join(f"{c + '/piso':>16}" for c in colunas[1:])
    print(cab)
    for chave, descricao, tem_piso in FIGURAS:
        valores = [mediana(c, chave) if (c != "piso" or tem_piso) else None for c in colunas]
        linha = f"{descricao:<{largura}}"
        linha += "".join(f"{v:>14.2f}" if v is not None else f"{'—':>14}" for v in valores)
        for v in valores[1:]:
            p = valores[0]
            linha += f"{v / p:>15.2f}×" if (v is not None and p) else f"{'':>16}"
        print(linha)


if __name__ == "__main__":
    main()
