#!/usr/bin/python3
"""The status item on a real tray host: Xfce's panel with its tray plugin, light and dark.

    barra_xfce.py ICONE_NA_BARRA PASTA_ARTEFATOS

Runs on a display and a session bus of its own (it starts them), so it needs nothing from the
caller's session. For each panel appearance it photographs the empty panel, then the panel
with the idle and with the active image (shown by ICONE_NA_BARRA through the real platform), and
measures the image against the panel behind it from the screenshots:
  - the active image's mark contrasts with the panel by at least 3:1, light and dark;
  - the idle image, faint by design, reads on the dark panel about as well as on the light one.
The screenshots are saved in PASTA_ARTEFATOS as barra-*.png.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

MARCA = "VANTORA_PAINEL_PROPRIO"
LARGURA, ALTURA_PAINEL = 640, 32  # the strip of the panel that is looked at
LIMITE = 60  # seconds for the panel or the item to show up (a loaded machine is slow to start them)

CONFIG_PAINEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="false"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="%d"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
""" % ALTURA_PAINEL


def falhar(texto):
    print("barra_xfce: " + texto, file=sys.stderr)
    sys.exit(1)


# ---- measuring ------------------------------------------------------------------------------

def luminancia(rgb):
    def canal(c):
        c = c / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (canal(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contraste(a, b):
    la, lb = sorted((luminancia(a), luminancia(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def ler_faixa(arquivo):
    """The panel strip of a screenshot as rows of (r, g, b)."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    img = GdkPixbuf.Pixbuf.new_from_file(arquivo)
    canais, passo, dados = img.get_n_channels(), img.get_rowstride(), img.get_pixels()
    return [[tuple(dados[y * passo + x * canais:y * passo + x * canais + 3])
             for x in range(img.get_width())] for y in range(img.get_height())]


def fotografar(destino):
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+0+0" % (LARGURA, ALTURA_PAINEL),
                    "+repage", destino], check=True)
    return ler_faixa(destino)


def fundo_de(faixa):
    contagem = {}
    for linha in faixa:
        for p in linha:
            contagem[p] = contagem.get(p, 0) + 1
    return max(contagem, key=contagem.get)


def pixels_do_icone(vazio, com_icone):
    """The pixels where the item changed the panel."""
    return [p for lv, lc in zip(vazio, com_icone) for v, p in zip(lv, lc)
            if max(abs(a - b) for a, b in zip(v, p)) > 6]


def medida(pixels, fundo):
    """The contrast with the panel that at least 16 of the image's pixels reach: the mark's
    solid part, not one stray pixel of its edge."""
    valores = sorted((contraste(p, fundo) for p in pixels), reverse=True)
    return valores[min(len(valores) - 1, 15)] if valores else 1.0


# ---- the session -----------------------------------------------------------------------------

def esperar(condicao, limite=LIMITE, passo=0.2):
    fim = time.monotonic() + limite
    while time.monotonic() < fim:
        r = condicao()
        if r:
            return r
        time.sleep(passo)
    return None


def tem_dono(nome):
    r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                        "string:" + nome], capture_output=True, text=True)
    return "boolean true" in r.stdout


def estavel(tmp, nome, condicao):
    """A screenshot that meets the condition and stays the same on the next look."""
    anterior = [None]

    def olhar():
        faixa = fotografar(os.path.join(tmp, nome))
        if condicao(faixa) and faixa == anterior[0]:
            return faixa
        anterior[0] = faixa if condicao(faixa) else None
        return None
    return esperar(olhar, passo=0.4)


def main():
    icone, artefatos = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    for programa in ("xfce4-panel", "xfconf-query", "import", "dbus-send"):
        if shutil.which(programa) is None:
            falhar(programa + " is missing (run scripts/instalar.sh)")
    os.makedirs(artefatos, exist_ok=True)
    tmp = os.environ[MARCA]
    processos = []
    try:
        log_painel = open(os.path.join(tmp, "painel.log"), "w")
        painel = subprocess.Popen(["xfce4-panel"], stdout=log_painel, stderr=subprocess.STDOUT)
        processos.append(painel)
        if not esperar(lambda: tem_dono("org.kde.StatusNotifierWatcher")):
            falhar("the panel's tray did not take the status notifier watcher:\n" +
                   open(os.path.join(tmp, "painel.log")).read())

        medidas = {}
        for modo, escuro in (("claro", "false"), ("escuro", "true")):
            subprocess.run(["xfconf-query", "-c", "xfce4-panel", "-p", "/panels/dark-mode",
                            "-n", "-t", "bool", "-s", escuro], check=True)
            # The panel is drawn in the new appearance: its background is dark or light.
            quer_escuro = escuro == "true"
            vazio = estavel(tmp, "vazio.png",
                            lambda f: (luminancia(fundo_de(f)) < 0.2) == quer_escuro)
            if vazio is None:
                falhar("the panel did not turn " + modo)
            fundo = fundo_de(vazio)
            for imagem in ("ociosa", "ativa"):
                filho = subprocess.Popen([icone, imagem], stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT, text=True)
                processos.append(filho)
                com = estavel(tmp, "com.png", lambda f: len(pixels_do_icone(vazio, f)) > 20)
                filho.terminate()
                saida = filho.communicate(timeout=10)[0]
                processos.remove(filho)
                if com is None:
                    falhar("the %s image did not show on the %s panel; the item said:\n%s"
                           % (imagem, modo, saida))
                shutil.copy(os.path.join(tmp, "com.png"),
                            os.path.join(artefatos, "barra-%s-%s.png" % (imagem, modo)))
                medidas[(imagem, modo)] = medida(pixels_do_icone(vazio, com), fundo)
                # The item is gone before the next one comes.
                if not esperar(lambda: len(pixels_do_icone(vazio, fotografar(
                        os.path.join(tmp, "saiu.png")))) == 0):
                    falhar("the item stayed on the panel after its process ended")
            print("%s panel %s: idle %.2f:1, active %.2f:1" % (
                modo, "#%02x%02x%02x" % fundo, medidas[("ociosa", modo)],
                medidas[("ativa", modo)]))

        erros = []
        for modo in ("claro", "escuro"):
            if medidas[("ativa", modo)] < 3.0:
                erros.append("active image on the %s panel: %.2f:1, under 3:1"
                             % (modo, medidas[("ativa", modo)]))
        if medidas[("ociosa", "escuro")] < 0.9 * medidas[("ociosa", "claro")]:
            erros.append("idle image: %.2f:1 on the dark panel against %.2f:1 on the light one"
                         % (medidas[("ociosa", "escuro")], medidas[("ociosa", "claro")]))
        for e in erros:
            print("FAIL: " + e)
        print("%d passed, %d failed" % (3 - len(erros), len(erros)))
        return 1 if erros else 0
    finally:
        for p in processos:
            p.terminate()
        for p in processos:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    if not os.environ.get(MARCA):
        # A display and a session bus of our own: the panel's tray becomes the bus's
        # status notifier watcher, which must not meet the caller's. The panel's settings and
        # folders are set before the bus starts, since the settings daemon is started by it.
        tmp = tempfile.mkdtemp(prefix="vantora-barra-")
        for sub in ("config/xfce4/xfconf/xfce-perchannel-xml", "dados", "cache", "casa"):
            os.makedirs(os.path.join(tmp, sub), exist_ok=True)
        with open(os.path.join(tmp, "config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"),
                  "w") as f:
            f.write(CONFIG_PAINEL)
        os.environ.update(XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                          XDG_DATA_HOME=os.path.join(tmp, "dados"),
                          XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                          HOME=os.path.join(tmp, "casa"))
        os.environ.pop("GTK_THEME", None)
        os.environ[MARCA] = tmp
        tela = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tela",
                            "tela_propria.sh")
        os.execvp("bash", ["bash", tela, "dbus-run-session", "--", sys.executable] + sys.argv)
    sys.exit(main())
