#!/usr/bin/env python3
"""Include cycles between the files of one source folder.

Within each folder of core/src and core/coletor_substituto, a.cpp and a.hpp are one node "a", and an
include of a file of the same folder is an edge. A cycle means two parts of a folder each need
the other, so neither can be read, tested or moved alone; this fails on the first one it finds
in each folder and prints it.

  python3 scripts/conferir_includes.py                     # check every folder
  python3 scripts/conferir_includes.py --grafo core/src/nucleo   # print one folder's graph
"""
import argparse
import os
import re
import sys

RAIZ = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RAIZES_INCLUDE = [os.path.join(RAIZ, "core", "src")]
PASTAS = [os.path.join(RAIZ, "core", "src"), os.path.join(RAIZ, "core", "coletor_substituto")]
EXTENSOES = (".cpp", ".hpp", ".h", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def no_de(caminho):
    return os.path.splitext(os.path.basename(caminho))[0]


def resolver(incluido, pasta):
    for base in [pasta] + RAIZES_INCLUDE:
        candidato = os.path.normpath(os.path.join(base, incluido))
        if os.path.isfile(candidato):
            return candidato
    return None  # generated or outside the tree


def grafo_da_pasta(pasta):
    """Edges between the nodes of one folder: {node: set of nodes it includes}."""
    grafo = {}
    for nome in sorted(os.listdir(pasta)):
        caminho = os.path.join(pasta, nome)
        if not (os.path.isfile(caminho) and nome.endswith(EXTENSOES)):
            continue
        origem = no_de(nome)
        arestas = grafo.setdefault(origem, set())
        with open(caminho, encoding="utf-8") as f:
            texto = f.read()
        for incluido in INCLUDE.findall(texto):
            alvo = resolver(incluido, pasta)
            if alvo and os.path.dirname(alvo) == pasta and no_de(alvo) != origem:
                arestas.add(no_de(alvo))
    return grafo


def um_ciclo(grafo):
    """A cycle as a list of nodes (first == last), or None."""
    BRANCO, CINZA, PRETO = 0, 1, 2
    cor = {n: BRANCO for n in grafo}
    pilha = []

    def visitar(no):
        cor[no] = CINZA
        pilha.append(no)
        for vizinho in sorted(grafo.get(no, ())):
            if cor.get(vizinho, PRETO) == CINZA:
                return pilha[pilha.index(vizinho):] + [vizinho]
            if cor.get(vizinho) == BRANCO:
                achado = visitar(vizinho)
                if achado:
                    return achado
        pilha.pop()
        cor[no] = PRETO
        return None

    for no in sorted(grafo):
        if cor[no] == BRANCO:
            achado = visitar(no)
            if achado:
                return achado
    return None


def pastas_de_fonte():
    for raiz in PASTAS:
        for pasta, _, arquivos in os.walk(raiz):
            if any(a.endswith(EXTENSOES) for a in arquivos):
                yield pasta


def main():
    sys.setrecursionlimit(10000)
    args = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    args.add_argument("--grafo", metavar="PASTA", help="print this folder's include graph")
    opcoes = args.parse_args()
    if opcoes.grafo:
        grafo = grafo_da_pasta(os.path.abspath(opcoes.grafo))
        for no in sorted(grafo):
            print(f"{no} -> {' '.join(sorted(grafo[no])) or '(nothing)'}")
        return 0
    falhou = False
    for pasta in sorted(pastas_de_fonte()):
        ciclo = um_ciclo(grafo_da_pasta(pasta))
        if ciclo:
            falhou = True
            print(f"include cycle in {os.path.relpath(pasta, RAIZ)}: {' -> '.join(ciclo)}",
                  file=sys.stderr)
    return 1 if falhou else 0


if __name__ == "__main__":
    sys.exit(main())
