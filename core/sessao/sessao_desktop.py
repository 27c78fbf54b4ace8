#!/usr/bin/python3
"""What the desktop tests see of the session: the tray over D-Bus and the X windows.

    sessao_desktop.py vigiar                  runs a StatusNotifierWatcher (the tray's registry)
    sessao_desktop.py pronto                  exit 0 when a watcher owns its name
    sessao_desktop.py itens [--pid N]         the registered tray items as JSON, with their menus
    sessao_desktop.py clicar --pid N TEXTO... clicks the menu item reached by these labels
    sessao_desktop.py janelas --pid N         how many windows of that process are on screen
    sessao_desktop.py avaliar --porta P JS    runs JS in the first page of the process whose
                                              WebKit inspector serves 127.0.0.1:P
    sessao_desktop.py sinais --pid N          how many status item signals that process has sent
                                              since the watcher started (item and menu)
    sessao_desktop.py registros --pid N       how many times that process registered an item
                                              with the watcher since it started
    sessao_desktop.py fechar --pid N          asks those windows to close, as a close button does
    sessao_desktop.py chaveiro parar          ends the session's keyring daemon and waits until
                                              its name is free
    sessao_desktop.py chaveiro iniciar        starts it again (same folders and password) and
                                              waits until it stores and reads back a secret
    sessao_desktop.py chaveiro trancar        locks its default collection, as a desktop that
                                              logs in without a password finds it
    sessao_desktop.py chaveiro destrancar     unlocks it with the session's password, as the
                                              person does in another program, with no prompt

The benchmarks in core/bench import it for the same views and for their process helpers, among
them the session's own services as processes: `servico_da_sessao` finds the process that owns a
bus name here (the bus itself, the keyring, the tray registry, a notification server), `Parado`
stops one (SIGSTOP) and lets it go (SIGCONT), `Retido` holds one thread of a process (ptrace)
while the others run, and `reiniciar_chaveiro` ends the keyring daemon and starts another on the
same bus and data folder, unlocked as scripts/sessao_teste.sh unlocks it.
Needs Debian's python3-gi (run it with /usr/bin/python3).
"""

import argparse
import base64
import ctypes
import ctypes.util
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
import urllib.request

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
CAMINHO_WATCHER = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"

# The watcher's own count of the signals each process's status items send, and of the times each
# process registered an item, for the tests.
CONTADOR = "br.com.vantora.teste.Sinais"
CAMINHO_CONTADOR = "/Sinais"
XML_CONTADOR = """
<node>
  <interface name="br.com.vantora.teste.Sinais">
    <method name="Contar"><arg name="pid" type="u" direction="in"/>
      <arg name="sinais" type="u" direction="out"/></method>
    <method name="Registros"><arg name="pid" type="u" direction="in"/>
      <arg name="registros" type="u" direction="out"/></method>
  </interface>
</node>
"""

XML_WATCHER = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def barramento():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def chamar(bus, destino, caminho, interface, metodo, parametros=None, tipo=None):
    return bus.call_sync(destino, caminho, interface, metodo, parametros,
                         GLib.VariantType.new(tipo) if tipo else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


# ---- processes (for the benchmarks beside the tests) ------------------------------------------
def ler(caminho):
    try:
        with open(caminho, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def campo_kib(texto, nome):
    for linha in texto.splitlines():
        if linha.startswith(nome + ":"):
            return int(linha.split()[1])
    return 0


def rss_mib(pid):
    return campo_kib(ler(f"/proc/{pid}/status"), "VmRSS") / 1024


def descendentes(pid):
    filhos = {}
    for nome in os.listdir("/proc"):
        if not nome.isdigit():
            continue
        partes = ler(f"/proc/{nome}/stat").rsplit(")", 1)
        if len(partes) == 2:
            filhos.setdefault(int(partes[1].split()[1]), []).append(int(nome))
    todos, fila = [], [pid]
    while fila:
        for f in filhos.get(fila.pop(), []):
            todos.append(f)
            fila.append(f)
    return todos


def terminar(proc):
    """Ends the process, and then whatever it had started that is still there."""
    resto = descendentes(proc.pid)
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for p in resto:
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass


def esperar(cond, limite, passo=0.05):
    prazo = time.monotonic() + limite
    while time.monotonic() < prazo:
        v = cond()
        if v:
            return v
        time.sleep(passo)
    return None


def aplicativos(argumentos):
    """A benchmark's "[NOME=]pasta" arguments as (name, folder) pairs. Ends the program when a
    folder holds no application or there is no display to run one on."""
    apps = [(x.split("=", 1) if "=" in x else (x, x)) for x in argumentos]
    for _, pasta in apps:
        if not os.access(os.path.join(pasta, "vantora"), os.X_OK):
            sys.exit(f"sem {pasta}/vantora")
    if not os.environ.get("DISPLAY"):
        sys.exit("sem tela: rode sob scripts/sessao_teste.sh")
    return apps


# ---- the session's services as processes (for the benchmarks) -------------------------------
# What scripts/sessao_teste.sh unlocks its throw-away keyring with.
SENHA_CHAVEIRO = "teste"


def servico_da_sessao(bus, nome, comando):
    """The pid of the process that owns the bus name on this session's bus, checked against the
    start of its command name (so that another session's process is never the one touched).
    "org.freedesktop.DBus" names the bus daemon itself."""
    pid = chamar(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "GetConnectionUnixProcessID", GLib.Variant("(s)", (nome,)), "(u)").unpack()[0]
    visto = ler(f"/proc/{pid}/comm").strip()
    if not visto.startswith(comando):
        raise RuntimeError(f"o dono de {nome} ({pid}, {visto!r}) não é {comando} da sessão")
    return pid


class Parado:
    """One process stopped (SIGSTOP) and let go (SIGCONT) again; `continuar` may be called on
    every way out, as often as one likes: it lets go only what it stopped."""

    def __init__(self, pid):
        self.pid = pid
        self.parado_em = self.continuado_em = None

    def parar(self):
        if self.parado_em is None:
            self.parado_em = time.time()
            os.kill(self.pid, signal.SIGSTOP)

    def continuar(self):
        if self.parado_em is not None and self.continuado_em is None:
            self.continuado_em = time.time()
            try:
                os.kill(self.pid, signal.SIGCONT)
            except ProcessLookupError:
                pass


class Retido:
    """One thread of a process held (ptrace-interrupted) while the others run on, as a main loop
    that is busy elsewhere; `continuar` lets it go. The calls must all come from the same thread
    of the caller (the tracer); if the caller ends first, the kernel lets the thread go."""

    SEIZE, INTERRUPT, DETACH = 0x4206, 0x4207, 17
    WALL = 0x40000000

    def __init__(self, tid):
        self.tid = tid
        self.parado_em = self.continuado_em = None
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p,
                                     ctypes.c_void_p]
        self.libc.ptrace.restype = ctypes.c_long

    def _ptrace(self, pedido):
        if self.libc.ptrace(pedido, self.tid, None, None) != 0:
            raise OSError(ctypes.get_errno(), f"ptrace {pedido:#x} {self.tid}")

    def parar(self):
        if self.parado_em is None:
            self._ptrace(self.SEIZE)
            self._ptrace(self.INTERRUPT)
            os.waitpid(self.tid, self.WALL)  # until it has stopped
            self.parado_em = time.time()

    def continuar(self):
        if self.parado_em is not None and self.continuado_em is None:
            self.continuado_em = time.time()
            try:
                self._ptrace(self.DETACH)
            except OSError:
                pass  # gone


# ---- the watcher ---------------------------------------------------------------------------------
def vigiar():
    bus = barramento()
    itens = []
    no = Gio.DBusNodeInfo.new_for_xml(XML_WATCHER)

    def emitir(sinal, parametros):
        try:
            bus.emit_signal(None, CAMINHO_WATCHER, WATCHER, sinal, parametros)
        except GLib.Error:
            pass  # the bus is going away with the session

    def metodo(_con, remetente, _caminho, _iface, nome, parametros, invocacao):
        if nome == "RegisterStatusNotifierItem":
            pid = pid_de(remetente)
            if pid is not None:
                registros[pid] = registros.get(pid, 0) + 1
            servico = parametros.unpack()[0]
            item = remetente + servico if servico.startswith("/") else \
                servico + "/StatusNotifierItem"
            if item not in itens:
                itens.append(item)
                emitir("StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
        elif nome == "RegisterStatusNotifierHost":
            emitir("StatusNotifierHostRegistered", None)
        invocacao.return_value(None)

    def propriedade(_con, _remetente, _caminho, _iface, nome):
        if nome == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", itens)
        if nome == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def dono_mudou(_con, _rem, _cam, _iface, _sinal, parametros):
        nome, _antigo, novo = parametros.unpack()
        if novo:
            return
        for item in [i for i in itens if i.split("/", 1)[0] == nome]:
            itens.remove(item)
            emitir("StatusNotifierItemUnregistered", GLib.Variant("(s)", (item,)))

    sinais = {}  # pid -> count
    registros = {}  # pid -> count
    pids = {}  # unique name -> pid

    def pid_de(remetente):
        if remetente not in pids:
            try:
                pids[remetente] = chamar(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                         GLib.Variant("(s)", (remetente,)), "(u)").unpack()[0]
            except GLib.Error:
                return None  # gone already
        return pids[remetente]

    def sinal_de_item(_con, remetente, _caminho, iface, _sinal, _parametros):
        if iface not in (ITEM, DBUSMENU):
            return
        pid = pid_de(remetente)
        if pid is not None:
            sinais[pid] = sinais.get(pid, 0) + 1

    def contar(_con, _remetente, _caminho, _iface, nome, parametros, invocacao):
        contagem = registros if nome == "Registros" else sinais
        invocacao.return_value(GLib.Variant("(u)", (contagem.get(parametros.unpack()[0], 0),)))

    bus.signal_subscribe(None, None, None, None, None, Gio.DBusSignalFlags.NONE, sinal_de_item)
    bus.register_object(CAMINHO_CONTADOR, Gio.DBusNodeInfo.new_for_xml(XML_CONTADOR).interfaces[0],
                        contar, None, None)
    bus.register_object(CAMINHO_WATCHER, no.interfaces[0], metodo, propriedade, None)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, dono_mudou)
    laco = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE, None,
                                   lambda *_: laco.quit())
    laco.run()
    return 1


def pronto():
    bus = barramento()
    tem = chamar(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", GLib.Variant("(s)", (WATCHER,)), "(b)").unpack()[0]
    return 0 if tem else 1


# ---- the items and their menus ---------------------------------------------------------------
def como_mostrado(texto):
    """A dbusmenu label as a tray shows it: "__" is an underscore, a lone "_" marks a mnemonic."""
    return "_".join(parte.replace("_", "") for parte in texto.split("__"))


def arvore(no):
    ident, props, filhos = no
    return {
        "id": ident,
        "texto": como_mostrado(props.get("label", "")),
        "habilitado": props.get("enabled", True),
        "tipo": props.get("type", "standard"),
        "marca": props.get("toggle-type", ""),
        "marcado": props.get("toggle-state", -1) == 1,
        "itens": [arvore(f) for f in filhos],
    }


def ler_itens(bus, pid=None):
    registrados = chamar(bus, WATCHER, CAMINHO_WATCHER, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")),
                         "(v)").unpack()[0]
    saida = []
    for item in registrados:
        servico, caminho = item.split("/", 1)
        caminho = "/" + caminho
        try:
            dono = chamar(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                          GLib.Variant("(s)", (servico,)), "(u)").unpack()[0]
            if pid is not None and dono != pid:
                continue
            props = chamar(bus, servico, caminho, "org.freedesktop.DBus.Properties", "GetAll",
                           GLib.Variant("(s)", (ITEM,)), "(a{sv})").unpack()[0]
            menu = props.get("Menu")
            raiz = None
            if menu:
                _rev, layout = chamar(bus, servico, menu, DBUSMENU, "GetLayout",
                                      GLib.Variant("(iias)", (0, -1, [])),
                                      "(u(ia{sv}av))").unpack()
                raiz = arvore(layout)
        except GLib.Error:
            continue  # gone while we read it
        saida.append({
            "servico": servico, "caminho": caminho, "pid": dono, "menu_caminho": menu,
            "id": props.get("Id"), "dica": props.get("Title"), "status": props.get("Status"),
            "icone": props.get("IconName"), "pasta_icones": props.get("IconThemePath"),
            "titulo": props.get("XAyatanaLabel"), "menu": raiz,
        })
    return saida


def clicar(bus, pid, textos):
    for item in ler_itens(bus, pid):
        no = item["menu"]
        for texto in textos:
            no = next((f for f in (no or {}).get("itens", []) if f["texto"] == texto), None)
        if no is None:
            continue
        try:
            chamar(bus, item["servico"], item["menu_caminho"], DBUSMENU, "Event",
                   GLib.Variant("(isvu)", (no["id"], "clicked", GLib.Variant("i", 0), 0)))
        except GLib.Error as e:
            # An item that ends the application ("Sair") may take it off the bus before the
            # reply comes; the caller checks what the click did.
            print("clique sem resposta: " + e.message, file=sys.stderr)
        return 0
    print("não achei o item " + " > ".join(textos), file=sys.stderr)
    return 1


# ---- X windows -----------------------------------------------------------------------------------
class AtributosJanela(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_ignorar_erros_x = None


class MensagemCliente(ctypes.Structure):
    # XClientMessageEvent, padded to the size of an XEvent.
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5), ("_resto", ctypes.c_long * 12)]


def abrir_tela():
    """Xlib with its calls typed, and the display; None when there is no display."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                       ctypes.POINTER(AtributosJanela)]
    x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                     ctypes.c_long, ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong))]
    x.XFree.argtypes = [ctypes.c_void_p]
    # Windows of other tests on the same display may vanish while we walk the tree: an X error
    # then only means that window is gone, never that this program must end.
    global _ignorar_erros_x
    _ignorar_erros_x = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
        lambda _tela, _evento: 0)
    x.XSetErrorHandler(_ignorar_erros_x)
    tela = x.XOpenDisplay(None)
    if not tela:
        print("sem tela (DISPLAY)", file=sys.stderr)
        return None
    return x, tela


def janelas_de(x, tela, pids):
    """The top-level windows on screen whose _NET_WM_PID is one of `pids`."""
    raiz = x.XDefaultRootWindow(tela)
    atomo_pid = x.XInternAtom(tela, b"_NET_WM_PID", 0)
    r, p = ctypes.c_ulong(), ctypes.c_ulong()
    filhos = ctypes.POINTER(ctypes.c_ulong)()
    n = ctypes.c_uint()
    x.XQueryTree(tela, raiz, ctypes.byref(r), ctypes.byref(p), ctypes.byref(filhos),
                 ctypes.byref(n))
    achadas = []
    for k in range(n.value):
        j = filhos[k]
        atr = AtributosJanela()
        if not x.XGetWindowAttributes(tela, j, ctypes.byref(atr)) or atr.map_state != 2:
            continue
        tipo, formato = ctypes.c_ulong(), ctypes.c_int()
        itens, resto = ctypes.c_ulong(), ctypes.c_ulong()
        dados = ctypes.POINTER(ctypes.c_ulong)()
        if x.XGetWindowProperty(tela, j, atomo_pid, 0, 1, 0, 6, ctypes.byref(tipo),
                                ctypes.byref(formato), ctypes.byref(itens), ctypes.byref(resto),
                                ctypes.byref(dados)) == 0 and itens.value == 1:
            if dados[0] in pids:
                achadas.append(j)
        if dados:
            x.XFree(dados)
    if filhos:
        x.XFree(filhos)
    return achadas


def janelas(pid, fechar=False):
    aberta = abrir_tela()
    if aberta is None:
        return None
    x, tela = aberta
    achadas = janelas_de(x, tela, {pid})
    if fechar:
        for j in achadas:
            pedir_fechar(x, tela, j)
        x.XFlush(tela)
    return len(achadas)


class WebSocket:
    """The few parts of a WebSocket client the inspector needs (text frames, no extensions)."""

    def __init__(self, porta, caminho):
        self.s = socket.create_connection(("127.0.0.1", porta), timeout=20)
        chave = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall((f"GET {caminho} HTTP/1.1\r\nHost: 127.0.0.1:{porta}\r\n"
                        "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                        f"Sec-WebSocket-Key: {chave}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                       .encode())
        cabecalho = b""
        while b"\r\n\r\n" not in cabecalho:
            cabecalho += self.ler(1)
        if b" 101 " not in cabecalho.split(b"\r\n")[0]:
            raise OSError("o inspetor recusou a conexão: " + cabecalho.decode(errors="replace"))

    def ler(self, n):
        dados = b""
        while len(dados) < n:
            parte = self.s.recv(n - len(dados))
            if not parte:
                raise EOFError("o inspetor fechou a conexão")
            dados += parte
        return dados

    def enviar(self, texto):
        dados = texto.encode()
        quadro = bytearray([0x81])
        if len(dados) < 126:
            quadro.append(0x80 | len(dados))
        elif len(dados) < 65536:
            quadro += bytes([0x80 | 126]) + len(dados).to_bytes(2, "big")
        else:
            quadro += bytes([0x80 | 127]) + len(dados).to_bytes(8, "big")
        mascara = os.urandom(4)
        quadro += mascara + bytes(b ^ mascara[i % 4] for i, b in enumerate(dados))
        self.s.sendall(bytes(quadro))

    def receber(self):
        texto = b""
        while True:
            b0, b1 = self.ler(2)
            n = b1 & 0x7F
            if n == 126:
                n = int.from_bytes(self.ler(2), "big")
            elif n == 127:
                n = int.from_bytes(self.ler(8), "big")
            mascara = self.ler(4) if b1 & 0x80 else None
            dados = self.ler(n)
            if mascara:
                dados = bytes(b ^ mascara[i % 4] for i, b in enumerate(dados))
            if b0 & 0x0F == 8:
                raise EOFError("o inspetor fechou a conexão")
            if b0 & 0x0F in (1, 0):
                texto += dados
                if b0 & 0x80:
                    return json.loads(texto)


def caminho_da_pagina(porta, limite):
    """The inspector's socket path of the first page it serves on 127.0.0.1:porta, or None when
    none shows up within `limite` seconds."""
    prazo = time.monotonic() + limite
    while True:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{porta}/", timeout=5) as r:
                achado = re.search(r"/socket/\d+/\d+/WebPage", r.read().decode())
                if achado:
                    return achado.group(0)
        except OSError:
            pass
        if time.monotonic() > prazo:
            return None
        time.sleep(0.2)


def avaliar(porta, expressao):
    """Evaluates the expression in the first inspectable page and prints its value as JSON."""
    caminho = caminho_da_pagina(porta, 20)
    if caminho is None:
        print("nenhuma página no inspetor", file=sys.stderr)
        return 1
    ws = WebSocket(porta, caminho)
    alvo = None
    while alvo is None:
        m = ws.receber()
        if m.get("method") == "Target.targetCreated":
            alvo = m["params"]["targetInfo"]["targetId"]
    pedido = {"id": 1, "method": "Runtime.evaluate",
              "params": {"expression": expressao, "returnByValue": True, "awaitPromise": True}}
    ws.enviar(json.dumps({"id": 1, "method": "Target.sendMessageToTarget",
                          "params": {"targetId": alvo, "message": json.dumps(pedido)}}))
    while True:
        m = ws.receber()
        if m.get("method") != "Target.dispatchMessageFromTarget":
            continue
        resposta = json.loads(m["params"]["message"])
        if resposta.get("id") == 1:
            print(json.dumps(resposta.get("result", resposta), ensure_ascii=False))
            return 0


def pedir_fechar(x, tela, janela):
    """Asks the window to close as a window manager's close button does."""
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.c_void_p]
    m = MensagemCliente()
    m.type = 33  # ClientMessage
    m.window = janela
    m.message_type = x.XInternAtom(tela, b"WM_PROTOCOLS", 0)
    m.format = 32
    m.l[0] = x.XInternAtom(tela, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(tela, janela, 0, 0, ctypes.byref(m))


# ---- the session's keyring, ended and started again ----------------------------------------------
SECRETS = "org.freedesktop.secrets"


def tem_dono(bus, nome):
    return chamar(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "NameHasOwner", GLib.Variant("(s)", (nome,)), "(b)").unpack()[0]


def _chaveiro_serve(limite):
    """Whether the keyring stores and reads back a probe within `limite` s, as
    scripts/sessao_teste.sh proves it."""

    def serve():
        try:
            ok = subprocess.run(["secret-tool", "store", "--label=sonda", "vantora-sonda",
                                 "reinicio"], input=b"sonda", timeout=10,
                                stderr=subprocess.DEVNULL).returncode == 0
            lido = subprocess.run(["secret-tool", "lookup", "vantora-sonda", "reinicio"],
                                  capture_output=True, timeout=10).stdout
            return ok and lido == b"sonda"
        except subprocess.TimeoutExpired:
            return False

    bom = esperar(serve, limite, 0.1)
    subprocess.run(["secret-tool", "clear", "vantora-sonda", "reinicio"], timeout=10,
                   stderr=subprocess.DEVNULL)
    return bool(bom)


def parar_chaveiro(bus, pid, limite=10):
    """Ends the keyring daemon `pid` and waits until the Secret Service name is free: nothing may
    ask for it while it has no owner, or the bus would start a locked daemon of its own."""
    os.kill(pid, signal.SIGTERM)
    if not esperar(lambda: not tem_dono(bus, SECRETS), limite):
        raise RuntimeError(f"o chaveiro {pid} não saiu do barramento em {limite} s")


def iniciar_chaveiro(bus, senha, saida=subprocess.DEVNULL, limite=10, sessao_propria=False):
    """Starts a keyring daemon as scripts/sessao_teste.sh does (the same data folder, so the same
    stored secrets, unlocked with `senha`) and returns it once it owns the Secret Service name and
    stores and reads back a secret."""
    if tem_dono(bus, SECRETS):
        raise RuntimeError("o nome do chaveiro já tem dono")
    proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock",
                             "--components=secrets"], stdin=subprocess.PIPE, stdout=saida,
                            stderr=saida, start_new_session=sessao_propria)
    proc.stdin.write(senha.encode())
    proc.stdin.close()
    # The name first: asked before, nothing could answer.
    if not esperar(lambda: proc.poll() is not None or tem_dono(bus, SECRETS), limite) or \
            proc.poll() is not None or not _chaveiro_serve(limite):
        terminar(proc)
        raise RuntimeError(f"o chaveiro novo não guardou e leu um segredo em {limite} s")
    return proc


def reiniciar_chaveiro(bus, limite=30):
    """Ends the session's keyring daemon and starts another in its place (a child of the caller,
    which ends it when done)."""
    parar_chaveiro(bus, servico_da_sessao(bus, SECRETS, "gnome-keyring"), limite)
    return iniciar_chaveiro(bus, SENHA_CHAVEIRO, limite=limite)


def colecao_padrao(bus):
    return chamar(bus, SECRETS, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                  "ReadAlias", GLib.Variant("(s)", ("default",)), "(o)").unpack()[0]


def trancada(bus):
    return chamar(bus, SECRETS, colecao_padrao(bus), "org.freedesktop.DBus.Properties", "Get",
                  GLib.Variant("(ss)", ("org.freedesktop.Secret.Collection", "Locked")),
                  "(v)").unpack()[0]


def trancar_chaveiro(bus):
    """Locks the keyring's default collection (the keyring asks nobody for that)."""
    chamar(bus, SECRETS, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
           GLib.Variant("(ao)", ([colecao_padrao(bus)],)), "(aoo)")
    if not trancada(bus):
        raise RuntimeError("a coleção padrão não ficou trancada")


def destrancar_chaveiro(bus, senha):
    """Unlocks the default collection with its password through gnome-keyring's own interface,
    which puts up no prompt (the one its settings tools use)."""
    sessao = chamar(bus, SECRETS, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                    "OpenSession", GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))),
                    "(vo)").unpack()[1]
    chamar(bus, SECRETS, "/org/freedesktop/secrets",
           "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
           GLib.Variant("(o(oayays))", (colecao_padrao(bus),
                                        (sessao, b"", senha.encode(), "text/plain"))))
    if trancada(bus):
        raise RuntimeError("a coleção padrão continua trancada")


def chaveiro(acao):
    """The keyring daemon that scripts/sessao_teste.sh started (its pid in the session folder's
    chaveiro.pid), ended or started again exactly as the script starts it; the new one's pid goes
    to the same file, where the script's clean-up finds it."""
    pasta = os.environ.get("VANTORA_SESSAO_PASTA")
    if not pasta:
        sys.exit("chaveiro: sem VANTORA_SESSAO_PASTA (rode sob scripts/sessao_teste.sh)")
    arquivo_pid = os.path.join(pasta, "chaveiro.pid")
    bus = barramento()
    try:
        if acao == "trancar":
            trancar_chaveiro(bus)
            return 0
        if acao == "destrancar":
            destrancar_chaveiro(bus, os.environ["VANTORA_CHAVEIRO_SENHA"])
            return 0
        if acao == "parar":
            pid = int(ler(arquivo_pid) or 0)
            if not pid or not ler(f"/proc/{pid}/comm").startswith("gnome-keyring"):
                sys.exit(f"chaveiro: {pid} não é o gnome-keyring-daemon da sessão")
            parar_chaveiro(bus, pid)
            return 0
        with open(os.path.join(pasta, "chaveiro.log"), "ab") as log:
            proc = iniciar_chaveiro(bus, os.environ["VANTORA_CHAVEIRO_SENHA"], log,
                                    sessao_propria=True)
    except (RuntimeError, GLib.Error) as e:
        sys.exit(f"chaveiro: {e}")
    with open(arquivo_pid, "w") as f:
        f.write(str(proc.pid))
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("acao", choices=["vigiar", "pronto", "itens", "clicar", "janelas", "fechar",
                                     "avaliar", "sinais", "registros", "chaveiro"])
    ap.add_argument("--pid", type=int)
    ap.add_argument("--porta", type=int)
    ap.add_argument("argumentos", nargs="*")
    a = ap.parse_intermixed_args()
    if a.acao == "vigiar":
        return vigiar()
    if a.acao == "pronto":
        return pronto()
    if a.acao == "avaliar":
        return avaliar(a.porta, " ".join(a.argumentos))
    if a.acao == "chaveiro":
        if a.argumentos not in (["parar"], ["iniciar"], ["trancar"], ["destrancar"]):
            sys.exit("chaveiro: parar, iniciar, trancar ou destrancar")
        return chaveiro(a.argumentos[0])
    if a.acao in ("janelas", "fechar"):
        n = janelas(a.pid, fechar=a.acao == "fechar")
        if n is None:
            return 1
        print(n)
        return 0
    bus = barramento()
    if a.acao in ("sinais", "registros"):
        print(chamar(bus, WATCHER, CAMINHO_CONTADOR, CONTADOR,
                     "Contar" if a.acao == "sinais" else "Registros",
                     GLib.Variant("(u)", (a.pid,)), "(u)").unpack()[0])
        return 0
    if a.acao == "itens":
        print(json.dumps(ler_itens(bus, a.pid), ensure_ascii=False))
        return 0
    return clicar(bus, a.pid, a.argumentos)


if __name__ == "__main__":
    sys.exit(main())
