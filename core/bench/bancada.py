"""What the benchmark scripts beside it share: a signed-in home for the application, its token in
the keychain, and a copy of an application folder whose supervised collector is a stand-in.

Importing it also puts core/tests/desktop on the path, so that the scripts can import
sessao_desktop (the session's views and the process helpers) right after it.
Needs Debian's python3-gi (run the scripts with /usr/bin/python3).
"""

import json
import os
import shutil
import sys
import tempfile

import gi

gi.require_version("Secret", "1")
from gi.repository import Secret  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "desktop"))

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


def guardar_token(home, token):
    """The token of the application that runs with this HOME, where it looks for it."""
    Secret.password_store_sync(esquema(), {"service": SERVICO_COFRE, "account": home},
                               Secret.COLLECTION_DEFAULT, "Vantora", token, None)


def apagar_token(home):
    Secret.password_clear_sync(esquema(), {"service": SERVICO_COFRE, "account": home}, None)


def configurar_app(home, porta):
    """The application's settings in HOME: set up, with a central that answers nothing and the
    given hook port."""
    os.makedirs(os.path.join(home, ".vantora"))
    with open(os.path.join(home, ".vantora", "app.json"), "w") as f:
        json.dump({"central": "http://127.0.0.1:9", "configurado": True, "hookPort": porta}, f)


def pasta_embrulhada(pasta, temp, gerador_fonte):
    """A copy of the application folder, in a new folder under `temp`, whose supervised collector
    runs the Python program `gerador_fonte` instead (the collector's other runs go to the real
    one)."""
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
                                real=os.path.abspath(os.path.join(pasta, "vantora-collector"))))
    os.chmod(coletor, 0o755)
    return destino
