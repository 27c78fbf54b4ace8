"""What the benchmark scripts beside it share: a signed-in home for the application, its token in
the keychain, a copy of an application folder whose supervised collector is a stand-in, a counter
of the status item's signals on the session bus and a stand-in notification server (in a thread,
or in a process of its own that can be stopped: `bancada.py avisos FILE` runs it alone, writing
the time of each Notify call to FILE).

Importing it also puts core/sessao on the path, so that the scripts can import sessao_desktop
(the test session's views and process helpers, which the desktop tests use too) right after it.
Needs Debian's python3-gi (run the scripts with /usr/bin/python3).
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Secret", "1")
from gi.repository import Gio, GLib, Secret  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sessao"))
from sessao_desktop import DBUSMENU, ITEM, chamar, esperar, terminar  # noqa: E402

SERVICO_COFRE = "br.com.vantora.desktop"

# The stand-in for the supervised run; any other run goes to the real collector.
EMBRULHO = """#!/bin/sh
for a in "$@"; do
  if [ "$a" = "--status-stdout" ]; then exec /usr/bin/python3 "{gerador}"; fi
done
exec "{real}" "$@"
"""


def esquema():
    return Secret.Schema.new("org.freedesktop.Secret.Generic", Secret.SchemaFlags.NONE,
                             {"service": Secret.SchemaAttributeType.STRING,
                              "account": Secret.SchemaAttributeType.STRING})


def esquecer_sessao_cofre():
    """Drops this process's connection to the Secret Service, so that the next call opens a new
    session (needed after the keyring daemon was started again: the old session is gone)."""
    Secret.Service.disconnect()


def guardar_token(home, token):
    """The token of the application that runs with this HOME, where it looks for it."""
    Secret.password_store_sync(esquema(), {"service": SERVICO_COFRE, "account": home},
                               Secret.COLLECTION_DEFAULT, "Vantora", token, None)


def ler_token(home):
    """The token stored for the application that runs with this HOME, or None."""
    return Secret.password_lookup_sync(esquema(), {"service": SERVICO_COFRE, "account": home},
                                       None)


def apagar_token(home):
    Secret.password_clear_sync(esquema(), {"service": SERVICO_COFRE, "account": home}, None)


def configurar_app(home, porta):
    """The application's settings in HOME: set up, with a central that answers nothing and the
    given hook port."""
    os.makedirs(os.path.join(home, ".vantora"))
    with open(os.path.join(home, ".vantora", "app.json"), "w") as f:
        json.dump({"central": "http://127.0.0.1:9", "configurado": True, "hookPort": porta}, f)


def pasta_embrulhada(pasta, temp, gerador_fonte, coletor_real=None):
    """A copy of the application folder, in a new folder under `temp`, whose supervised collector
    runs the Python program `gerador_fonte` instead (the collector's other runs go to the real
    one: the folder's own, or `coletor_real` when given)."""
    # A folder of its own rather than one named after the application: an unnamed one is named
    # by its path, which may be absolute or climb out of `temp`.
    destino = tempfile.mkdtemp(prefix="app-", dir=temp)
    # Copied, not linked: the application finds its siblings beside its own resolved path.
    shutil.copy2(os.path.join(pasta, "vantora"), destino)
    for irmao in ("vantora-janelas", "vantora-atualizador", "icons"):
        if os.path.exists(os.path.join(pasta, irmao)):
            os.symlink(os.path.abspath(os.path.join(pasta, irmao)), os.path.join(destino, irmao))
    gerador = os.path.join(destino, "gerador.py")
    with open(gerador, "w") as f:
        f.write(gerador_fonte)
    coletor = os.path.join(destino, "vantora-collector")
    with open(coletor, "w") as f:
        f.write(EMBRULHO.format(gerador=gerador,
                                real=os.path.abspath(coletor_real or
                                                     os.path.join(pasta, "vantora-collector"))))
    os.chmod(coletor, 0o755)
    return destino


# ---- the session bus -------------------------------------------------------------------------
def conexao_propria():
    """A connection to the session bus of its own, so that its calls and signals are not queued
    behind those of the script's shared one."""
    endereco = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    return Gio.DBusConnection.new_for_address_sync(
        endereco, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def pid_do_nome(bus, nome):
    """The pid of the process that owns the bus name (unique or well-known)."""
    return chamar(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetConnectionUnixProcessID", GLib.Variant("(s)", (nome,)), "(u)").unpack()[0]


class Contador:
    """The signals one process sends on the status item's interfaces, with their times (taken
    when the loop of the thread that made it delivers them, so that loop must turn all along)."""

    def __init__(self, bus):
        self.bus = bus
        self.pid = None
        self.pids = {}  # bus name -> pid
        self.sinais = []  # (time, interface, signal)
        self.id = bus.signal_subscribe(None, None, None, None, None, Gio.DBusSignalFlags.NONE,
                                       self._sinal)

    def ler_menu(self, servico, caminho):
        """Reads the whole menu as a desktop's tray does, and again after each new layout (one
        read at a time): a menu no one has read sends no changes."""
        self.servico, self.caminho, self.lendo = servico, caminho, False
        self._ler()

    def _ler(self):
        if self.lendo:
            self.de_novo = True
            return
        self.lendo, self.de_novo = True, False

        def lido(bus, resultado):
            try:
                bus.call_finish(resultado)
            except GLib.Error:
                pass
            self.lendo = False
            if self.de_novo:
                self._ler()

        self.bus.call(self.servico, self.caminho, DBUSMENU, "GetLayout",
                      GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000,
                      None, lido)

    def _sinal(self, _con, remetente, _caminho, iface, nome, _parametros):
        if iface not in (ITEM, DBUSMENU):
            return
        quando = time.time()
        if remetente not in self.pids:
            try:
                self.pids[remetente] = pid_do_nome(self.bus, remetente)
            except GLib.Error:
                return  # gone already
        if self.pids[remetente] == self.pid:
            self.sinais.append((quando, iface, nome))
            if nome == "LayoutUpdated" and getattr(self, "servico", None):
                self._ler()

    def por_segundo(self, de, ate):
        """Signals a second between the two times: of the item and menu together, of the menu
        alone, and per signal name."""
        durante = [(i, n) for t, i, n in list(self.sinais) if de <= t < ate]
        nomes = {}
        for _, n in durante:
            nomes[n] = nomes.get(n, 0) + 1
        s = ate - de
        return (len(durante) / s, sum(1 for i, _ in durante if i == DBUSMENU) / s,
                {n: k / s for n, k in nomes.items()})

    def fechar(self):
        self.bus.signal_unsubscribe(self.id)


class LacoProprio(threading.Thread):
    """A thread with a main loop and a session bus connection of its own, so that its D-Bus
    work goes on while the caller sleeps or waits; `preparar(bus)` runs in it before the loop."""

    def __init__(self):
        super().__init__(daemon=True)
        self.preparado = threading.Event()
        self.laco = None

    def run(self):
        contexto = GLib.MainContext.new()
        contexto.push_thread_default()
        self.laco = GLib.MainLoop(contexto)
        try:
            self.preparar(conexao_propria())
        finally:
            self.preparado.set()
        self.laco.run()
        self.encerrar()
        contexto.pop_thread_default()

    def preparar(self, bus):
        raise NotImplementedError

    def encerrar(self):
        pass

    def parar(self):
        self.preparado.wait()
        self.laco.quit()
        self.join(10)


class EscutaSinais(LacoProprio):
    """A Contador for the process `pid` in a thread of its own, so that the caller need not turn
    a loop; it reads the item's menu as a tray does."""

    def __init__(self, pid, servico, menu):
        super().__init__()
        self.pid, self.servico, self.menu = pid, servico, menu
        self.contador = None

    def preparar(self, bus):
        self.contador = Contador(bus)
        self.contador.pid = self.pid
        self.contador.ler_menu(self.servico, self.menu)

    def encerrar(self):
        self.contador.fechar()


# ---- a stand-in notification server ------------------------------------------------------------
AVISOS = "org.freedesktop.Notifications"
XML_AVISOS = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


class ServidorAvisos(LacoProprio):
    """Owns org.freedesktop.Notifications on the session bus, in a thread of its own, and notes
    the time of each Notify call. Start it with `iniciar` before the application: its
    notification client looks for the server when it first notifies."""

    def __init__(self, ao_avisar=None):
        super().__init__()
        self.avisos = []  # the times of the Notify calls
        self.ao_avisar = ao_avisar
        self.pronto = threading.Event()
        self.dono = False

    def preparar(self, bus):
        def metodo(_con, _remetente, _caminho, _iface, nome, _parametros, invocacao):
            if nome == "Notify":
                self.avisos.append(time.time())
                if self.ao_avisar:
                    self.ao_avisar(self.avisos[-1])
                invocacao.return_value(GLib.Variant("(u)", (len(self.avisos),)))
            elif nome == "GetCapabilities":
                invocacao.return_value(GLib.Variant("(as)", (["body"],)))
            elif nome == "GetServerInformation":
                invocacao.return_value(GLib.Variant("(ssss)",
                                                    ("bancada", "vantora", "1.0", "1.2")))
            else:
                invocacao.return_value(None)

        def obtido(*_):
            self.dono = True
            self.pronto.set()

        bus.register_object("/org/freedesktop/Notifications",
                            Gio.DBusNodeInfo.new_for_xml(XML_AVISOS).interfaces[0], metodo, None,
                            None)
        Gio.bus_own_name_on_connection(bus, AVISOS, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, obtido,
                                       lambda *_: self.pronto.set())

    def iniciar(self):
        self.start()
        if not self.pronto.wait(10) or not self.dono:
            raise RuntimeError(f"outro processo já tem o nome {AVISOS} nesta sessão")

    def por_segundo(self, de, ate):
        return avisos_por_segundo(list(self.avisos), de, ate)


def avisos_por_segundo(tempos, de, ate):
    """The Notify calls between the two times: how many, their mean a second, and the most within
    any one second."""
    t = sorted(x for x in tempos if de <= x < ate)
    maior, j = 0, 0
    for i, x in enumerate(t):
        while t[j] <= x - 1:
            j += 1
        maior = max(maior, i - j + 1)
    return len(t), len(t) / (ate - de), maior


class ServidorAvisosAparte:
    """The stand-in notification server in a process of its own (this file, run as `avisos`), so
    that it can be stopped like a real one; the times of the Notify calls, as it took them, come
    back through a file. Start it before the application, as the other one."""

    def __init__(self):
        fd, self.arquivo = tempfile.mkstemp(prefix="vantora-avisos-")
        os.close(fd)
        self.proc = None

    def iniciar(self):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "avisos",
                                      self.arquivo])

        def pronto():
            with open(self.arquivo) as f:
                return f.readline().strip() == "pronto" or self.proc.poll() is not None

        if not esperar(pronto, 10) or self.proc.poll() is not None:
            self.encerrar()
            raise RuntimeError(f"outro processo já tem o nome {AVISOS} nesta sessão")

    @property
    def pid(self):
        return self.proc.pid

    def por_segundo(self, de, ate):
        with open(self.arquivo) as f:
            tempos = [float(x) for x in f.read().split()[1:]]
        return avisos_por_segundo(tempos, de, ate)

    def encerrar(self):
        if self.proc:
            terminar(self.proc)
        os.unlink(self.arquivo)


def servir_avisos(arquivo):
    """The notification server alone, until ended: "pronto" then one time a line in `arquivo`."""
    saida = open(arquivo, "a", buffering=1)

    def anotar(quando):
        saida.write(f"{quando!r}\n")

    servidor = ServidorAvisos(anotar)
    servidor.iniciar()
    saida.write("pronto\n")
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "avisos":
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
        sys.exit(servir_avisos(sys.argv[2]))
    sys.exit("uso: bancada.py avisos ARQUIVO")
