#!/usr/bin/python3
"""Draws the application's images and writes them where the build takes them from.

    /usr/bin/python3 core/icons/gerar.py

Writes, next to this script, the bundle icons (32x32.png, 128x128.png, 128x128@2x.png,
icon.icns, icon.ico) and, in core/src/nucleo/imagens.cpp, the images compiled into the core: the
two 44 x 44 status-item images and the raw 32 x 32 RGBA default window icon. Run clang-format
on imagens.cpp afterwards. Only the standard library is used, so the output is the same on
every machine.
"""

import math
import os
import struct
import zlib

AQUI = os.path.dirname(os.path.abspath(__file__))
CPP = os.path.join(AQUI, "..", "src", "nucleo", "imagens.cpp")

# ---- geometry shared by the symbol and the status images --------------------------------------
# Flat-topped hexagons: vertices at distance R from the centre, half-height H.
R = 7.60
H = R * math.sqrt(3) / 2
# Centres in the cluster's own coordinates: the violet honeycomb (upper-right neighbour
# missing) and, last, the orange hexagon beyond that empty place.
VIOLETAS = [((0, 0), 1.0), ((12.64, 7.30), 0.85), ((0, 14.60), 0.55), ((-12.64, 7.30), 0.7),
            ((-12.64, -7.30), 0.45), ((0, -14.60), 0.62)]
BRASA = (16.97, -9.80)


def dist_hexagono(x, y, cx, cy, r):
    """Signed distance from (x, y) to a flat-topped hexagon (negative inside)."""
    # By symmetry only the quarter x >= 0, y >= 0 matters: there the border is the slanted
    # edge from (r, 0) to (r/2, h) and the flat top from (r/2, h) to (0, h).
    px, py = abs(x - cx), abs(y - cy)
    h = r * math.sqrt(3) / 2

    def ate_segmento(ax, ay, bx, by):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(px - ax - t * dx, py - ay - t * dy)

    d = min(ate_segmento(r, 0, r / 2, h), ate_segmento(r / 2, h, 0, h))
    dentro = py <= h and h * px + (r / 2) * py <= r * h
    return -d if dentro else d


def dentro_quadrado_arredondado(x, y, x0, y0, lado, raio):
    """Signed distance to a rounded square."""
    cx, cy = x0 + lado / 2, y0 + lado / 2
    qx = abs(x - cx) - (lado / 2 - raio)
    qy = abs(y - cy) - (lado / 2 - raio)
    fora = math.hypot(max(qx, 0), max(qy, 0))
    return fora + min(max(qx, qy), 0) - raio


def hexcor(texto):
    return tuple(int(texto[i:i + 2], 16) / 255 for i in (1, 3, 5))


def interpolar(paradas, t):
    t = max(0.0, min(1.0, t))
    for (t0, c0), (t1, c1) in zip(paradas, paradas[1:]):
        if t <= t1:
            f = 0 if t1 == t0 else (t - t0) / (t1 - t0)
            return tuple(a + (b - a) * f for a, b in zip(c0, c1))
    return paradas[-1][1]


def sobre(fundo, cor, alfa):
    """Source-over with premultiplied colour: fundo is (r, g, b, a) premultiplied."""
    r, g, b, a = fundo
    return (cor[0] * alfa + r * (1 - alfa), cor[1] * alfa + g * (1 - alfa),
            cor[2] * alfa + b * (1 - alfa), alfa + a * (1 - alfa))


# ---- the application symbol (64 x 64 units) ---------------------------------------------------
TILE = [(0, hexcor("#232c48")), (1, hexcor("#0d1222"))]
IRIS = [(0, hexcor("#c3ccff")), (1, hexcor("#6b5cff"))]
EMBER = [(0, hexcor("#ffc06b")), (0.55, hexcor("#ff7a45")), (1, hexcor("#f2456b"))]
TRACO = hexcor("#141a2e")
BRILHO = hexcor("#ff8a4c")
BRANCO = (1.0, 1.0, 1.0)
GRUPO_X, GRUPO_Y, GRUPO_ESCALA = 29.78, 32.00, 1.026


def hexagono_no_simbolo(px, py, centro, paradas, opacidade):
    """Fill, then the 1.8-wide stroke; both in the cluster's coordinates. None when far away."""
    cx, cy = centro
    if abs(px - cx) > R + 1 or abs(py - cy) > H + 1:
        return None
    d = dist_hexagono(px, py, cx, cy, R)
    camadas = []
    if d <= 0:
        # The fill's gradient runs over the hexagon's bounding box, corner to corner.
        u = (px - (cx - R)) / (2 * R)
        v = (py - (cy - H)) / (2 * H)
        camadas.append((interpolar(paradas, (u + v) / 2), opacidade))
    if abs(d) <= 0.9:
        camadas.append((TRACO, 1.0))
    return camadas


def amostra_simbolo(x, y):
    """Premultiplied colour of the symbol at a point of the 64 x 64 view box."""
    p = (0.0, 0.0, 0.0, 0.0)
    if dentro_quadrado_arredondado(x, y, 0, 0, 64, 15) > 0:
        return p
    p = sobre(p, interpolar(TILE, (x / 64 + y / 64) / 2), 1.0)
    t = y / 64
    if t < 0.45:
        p = sobre(p, BRANCO, 0.10 * (1 - t / 0.45))
    if abs(dentro_quadrado_arredondado(x, y, 0.5, 0.5, 63, 14.5)) <= 0.5:
        p = sobre(p, BRANCO, 0.08)
    gx, gy = (x - GRUPO_X) / GRUPO_ESCALA, (y - GRUPO_Y) / GRUPO_ESCALA
    for centro, opacidade in VIOLETAS:
        for cor, alfa in hexagono_no_simbolo(gx, gy, centro, IRIS, opacidade) or []:
            p = sobre(p, cor, alfa)
    d = math.hypot(gx - BRASA[0], gy - BRASA[1])
    if d < 14.44:
        p = sobre(p, BRILHO, 0.7 * 0.6 * (1 - d / 14.44))
    for cor, alfa in hexagono_no_simbolo(gx, gy, BRASA, EMBER, 1.0) or []:
        p = sobre(p, cor, alfa)
    return p


def desenhar(lado, amostra, unidades, sub):
    """Straight-alpha RGBA bytes of a lado x lado image, sub x sub samples per pixel."""
    escala = unidades / lado
    saida = bytearray()
    for j in range(lado):
        for i in range(lado):
            soma = [0.0, 0.0, 0.0, 0.0]
            for sj in range(sub):
                for si in range(sub):
                    x = (i + (si + 0.5) / sub) * escala
                    y = (j + (sj + 0.5) / sub) * escala
                    for k, c in enumerate(amostra(x, y)):
                        soma[k] += c
            n = sub * sub
            a = soma[3] / n
            if a <= 0:
                saida += b"\0\0\0\0"
                continue
            cor = [min(255, round(soma[k] / n / a * 255)) for k in range(3)]
            saida += bytes(cor + [round(a * 255)])
    return bytes(saida)


# ---- the status images: the same cluster, one neutral grey with alpha ---------------------------
# They are template images: a system that tints them for its bar's appearance uses only their
# alpha. A tray that draws them as they are shows their own colour, so that colour is the grey
# whose contrast is the same against a light panel (#f6f5f4) and a dark one (#353535), about
# 3.3:1 each: neither light nor dark, it reads on both.
CINZA_STATUS = 0x86
# The cluster spans x -20.24..24.57 and y -21.18..21.18 in its own units; it is centred in the
# 44 x 44 image with a pixel of margin. Each hexagon is drawn a little smaller than in the
# symbol, so that the gaps that the symbol's dark strokes make stay visible as gaps.
STATUS_LADO = 44
STATUS_ESCALA = 42 / 44.81
STATUS_CENTRO = (2.165, 0.0)
STATUS_RECUO = 0.7


def desenhar_status(alfa_favos, alfa_brasa, sub=8):
    saida = bytearray()
    centros = [(c, alfa_favos) for c, _ in VIOLETAS] + [(BRASA, alfa_brasa)]
    for j in range(STATUS_LADO):
        for i in range(STATUS_LADO):
            cobertura = 0.0
            for sj in range(sub):
                for si in range(sub):
                    x = (i + (si + 0.5) / sub - STATUS_LADO / 2) / STATUS_ESCALA + STATUS_CENTRO[0]
                    y = (j + (sj + 0.5) / sub - STATUS_LADO / 2) / STATUS_ESCALA + STATUS_CENTRO[1]
                    for (cx, cy), alfa in centros:
                        if abs(x - cx) <= R and abs(y - cy) <= H and \
                                dist_hexagono(x, y, cx, cy, R) <= -STATUS_RECUO:
                            cobertura += alfa
                            break
            alfa = round(cobertura / (sub * sub))
            saida += bytes([CINZA_STATUS] * 3 + [alfa]) if alfa else b"\0\0\0\0"
    return bytes(saida)


# ---- file formats --------------------------------------------------------------------------------
def png(lado, rgba):
    def bloco(tipo, dados):
        return struct.pack(">I", len(dados)) + tipo + dados + \
            struct.pack(">I", zlib.crc32(tipo + dados) & 0xFFFFFFFF)

    linhas = bytearray()
    passo = lado * 4
    anterior = bytes(passo)
    for j in range(lado):
        linha = rgba[j * passo:(j + 1) * passo]
        # Per row, the filter with the smallest sum of magnitudes (the usual heuristic).
        candidatos = [filtrar(f, linha, anterior) for f in range(5)]
        melhor = min(range(5), key=lambda f: sum(b if b < 128 else 256 - b for b in candidatos[f]))
        linhas += bytes([melhor]) + candidatos[melhor]
        anterior = linha
    cabeca = struct.pack(">IIBBBBB", lado, lado, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + bloco(b"IHDR", cabeca) + \
        bloco(b"IDAT", zlib.compress(bytes(linhas), 9)) + bloco(b"IEND", b"")


def filtrar(tipo, linha, anterior):
    saida = bytearray(len(linha))
    for k, x in enumerate(linha):
        a = linha[k - 4] if k >= 4 else 0
        b = anterior[k]
        c = anterior[k - 4] if k >= 4 else 0
        if tipo == 0:
            p = 0
        elif tipo == 1:
            p = a
        elif tipo == 2:
            p = b
        elif tipo == 3:
            p = (a + b) // 2
        else:
            pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
            p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
        saida[k] = (x - p) & 0xFF
    return bytes(saida)


def icns(entradas):
    corpo = b"".join(tipo + struct.pack(">I", len(dados) + 8) + dados for tipo, dados in entradas)
    return b"icns" + struct.pack(">I", len(corpo) + 8) + corpo


def ico(entradas):
    cabeca = struct.pack("<HHH", 0, 1, len(entradas))
    diretorio = b""
    dados = b""
    deslocamento = 6 + 16 * len(entradas)
    for lado, conteudo in entradas:
        medida = 0 if lado >= 256 else lado
        diretorio += struct.pack("<BBBBHHII", medida, medida, 0, 0, 1, 32, len(conteudo),
                                 deslocamento + len(dados))
        dados += conteudo
    return cabeca + diretorio + dados


def array_cpp(nome, dados):
    linhas = []
    for k in range(0, len(dados), 16):
        linhas.append("    " + ", ".join("0x%02x" % b for b in dados[k:k + 16]) + ",")
    return "const unsigned char %s[%d] = {\n%s\n};\n" % (nome, len(dados), "\n".join(linhas))


def main():
    simbolo32 = desenhar(32, amostra_simbolo, 64, 6)
    simbolo128 = desenhar(128, amostra_simbolo, 64, 3)
    simbolo256 = desenhar(256, amostra_simbolo, 64, 2)
    png32, png128, png256 = png(32, simbolo32), png(128, simbolo128), png(256, simbolo256)
    arquivos = {
        "32x32.png": png32,
        "128x128.png": png128,
        "128x128@2x.png": png256,
        "icon.icns": icns([(b"icp5", png32), (b"ic07", png128), (b"ic13", png256)]),
        "icon.ico": ico([(32, png32), (128, png128), (256, png256)]),
    }
    for nome, dados in arquivos.items():
        with open(os.path.join(AQUI, nome), "wb") as f:
            f.write(dados)

    ociosa = png(STATUS_LADO, desenhar_status(40, 89))
    ativa = png(STATUS_LADO, desenhar_status(115, 255))
    assert len(simbolo32) == 4096
    with open(CPP, "w", encoding="utf-8") as f:
        f.write("// Generated by core/icons/gerar.py: edit that script and run it again.\n")
        f.write('#include "nucleo/imagens.hpp"\n\nnamespace vantora {\n\nnamespace {\n\n')
        f.write("// 44 x 44 PNG, neutral grey with alpha: the hexagons faint, the upper-right one "
                "stronger.\n")
        f.write(array_cpp("OCIOSA", ociosa))
        f.write("\n// 44 x 44 PNG, neutral grey with alpha: the hexagons stronger, the upper-right one "
                "opaque.\n")
        f.write(array_cpp("ATIVA", ativa))
        f.write("\n// The application symbol, 32 x 32, 8-bit RGBA, rows from the top.\n")
        f.write(array_cpp("JANELA", simbolo32))
        f.write("\n}  // namespace\n\n")
        for funcao, nome in (("imagem_ociosa", "OCIOSA"), ("imagem_ativa", "ATIVA"),
                             ("icone_janela", "JANELA")):
            f.write("std::span<const unsigned char> %s() {\n  return %s;\n}\n" % (funcao, nome))
        f.write("\n}  // namespace vantora\n")
    print("ociosa %d bytes, ativa %d bytes" % (len(ociosa), len(ativa)))


if __name__ == "__main__":
    main()
