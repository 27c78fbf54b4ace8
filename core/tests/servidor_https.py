#!/usr/bin/python3
"""HTTPS server for the update tests, on 127.0.0.1 at a free port.

Usage: servidor_https.py CERT KEY FOLDER

Prints the port on a line of its own, then answers GET requests from FOLDER/rotas.json, read
again at every request: {"/path": {"status": 200, "arquivo": "name in FOLDER" | "corpo": "text",
"cabecalhos": {"Name": "value"}, "espera": seconds before answering}}. A path that is not listed
gets 404. Each request is appended to FOLDER/pedidos.log as "path<TAB>Accept". Ends when its
standard input closes.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

cert, chave, pasta = sys.argv[1:4]


class Tratador(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with open(os.path.join(pasta, "pedidos.log"), "a", encoding="utf-8") as f:
            f.write(f"{self.path}\t{self.headers.get('Accept', '')}\n")
        try:
            with open(os.path.join(pasta, "rotas.json"), encoding="utf-8") as f:
                rotas = json.load(f)
        except (OSError, ValueError):
            rotas = {}
        rota = rotas.get(self.path)
        if rota is None:
            rota = {"status": 404}
        corpo = b""
        if "arquivo" in rota:
            with open(os.path.join(pasta, rota["arquivo"]), "rb") as f:
                corpo = f.read()
        elif "corpo" in rota:
            corpo = rota["corpo"].encode("utf-8")
        time.sleep(rota.get("espera", 0))
        status = rota.get("status", 200)
        self.send_response(status)
        for nome, valor in rota.get("cabecalhos", {}).items():
            self.send_header(nome, valor)
        if status != 204:
            self.send_header("Content-Length", str(len(corpo)))
        self.end_headers()
        if status != 204:
            self.wfile.write(corpo)

    def log_message(self, *args):
        pass


servidor = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Tratador)
contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
contexto.load_cert_chain(cert, chave)
servidor.socket = contexto.wrap_socket(servidor.socket, server_side=True)
print(servidor.server_address[1], flush=True)


def ao_fechar_entrada():
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=ao_fechar_entrada, daemon=True).start()
servidor.serve_forever()
