#!/usr/bin/python3
"""Camera sensor data packers and encoders, written from the layout descriptions of the
raw decoders (bit-packed rows, Huffman-coded differences, Kodak's coders, Foveon), and
numpy transcriptions of the colour stages.

Usage: rawpack.py CASE OUTDIR
Writes OUTDIR/data.bin (the stream, the routine starts at position 0 unless the case says
DATAOFFSET) and OUTDIR/expect.bin (the image array the routine must leave: IHeight x IWidth
pixels of four little-endian 16-bit channels), and prints the state as KEY=VALUE lines.

   rawpack.py each OUT CASE... each case as above into OUT/CASE/, its lines in OUT/CASE/fields.txt
   rawpack.py trees          prints the canonical codes of the Canon, Nikon and RADC tables
   rawpack.py color CASE OUT colour stages: reads OUT/in.bin and OUT/state.txt, writes OUT/out.bin
"""
import os
import struct
import sys

import numpy as np

SEED = 20261213


def fc(filters, row, col):
    return (filters >> ((((row << 1) & 14) + (col & 1)) << 1)) & 3


class State:
    def __init__(self, height, width, filters=0x94949494, shrink=0, **kw):
        self.f = dict(HEIGHT=height, WIDTH=width, FILTERS=filters, SHRINK=shrink, RAWWIDTH=width,
                      RAWHEIGHT=height, TOP=0, LEFT=0, BLACK=0, MODEL='', MAKE='', COMP=0, DATAOFFSET=0,
                      CURVEOFFSET=0, CURVELENGTH=0, ORDER=0x4949, TABLESET=0, RGBMAX=0x4000)
        self.f.update(kw)
        ih = (height + shrink) >> shrink
        iw = (width + shrink) >> shrink
        self.img = np.zeros((ih, iw, 4), dtype=np.uint16)

    def put(self, r, c, v, ch=None):
        """The placement rule: visible (r, c), colour from the filter pattern."""
        if r < 0 or c < 0 or r >= self.f['HEIGHT'] or c >= self.f['WIDTH']:
            return
        if ch is None:
            ch = fc(self.f['FILTERS'], r, c)
        s = self.f['SHRINK']
        self.img[r >> s, c >> s, ch] = v & 0xFFFF

    def write(self, out, data):
        with open(out + '/data.bin', 'wb') as f:
            f.write(bytes(data))
        with open(out + '/expect.bin', 'wb') as f:
            f.write(self.img.astype('<u2').tobytes())
        for k, v in self.f.items():
            print('%s=%s' % (k, v))


def grid(h, w, bits, seed=SEED):
    return np.random.RandomState(seed).randint(0, 1 << bits, size=(h, w)).astype(np.int64)


class BitWriter:
    def __init__(self, stuff=False):
        self.bits = []
        self.stuff = stuff

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def code(self, s):
        self.bits.extend(int(ch) for ch in s)

    def bytes(self):
        b = self.bits + [0] * (-len(self.bits) % 8)
        out = bytearray()
        for i in range(0, len(b), 8):
            v = 0
            for x in b[i:i + 8]:
                v = v << 1 | x
            out.append(v)
            if self.stuff and v == 0xFF:
                out.append(0)
        return out


def be16(v):
    return struct.pack('>H', v & 0xFFFF)


def le16(v):
    return struct.pack('<H', v & 0xFFFF)


# ---------------------------------------------------------------- plain layouts

def canon_600(out):
    h, w = 9, 880
    st = State(h, w, 0xE1E4E1E4)
    g = grid(h, 896, 10)
    data = bytearray()
    irow, total = 0, 0
    for k in range(h):
        p = g[k]
        for i in range(0, 896, 8):
            q = p[i:i + 8]
            data += bytes([q[0] >> 2, (q[0] & 3) << 6 | (q[1] & 3) << 4 | (q[2] & 3) << 2 | (q[3] & 3),
                           q[1] >> 2, q[2] >> 2, q[3] >> 2, q[4] >> 2, q[5] >> 2, q[6] >> 2, q[7] >> 2,
                           (q[7] & 3) << 6 | (q[6] & 3) << 4 | (q[5] & 3) << 2 | (q[4] & 3)])
        for c in range(w):
            st.put(irow, c, int(p[c]) << 4)
        total += int(p[w:].sum())
        irow += 2
        if irow > h:
            irow = 1
    st.f['EXPECTBLACK'] = total * 16 // ((896 - w) * h)
    st.write(out, data)


def canon_a5(out):
    h, rw, w = 6, 40, 32
    st = State(h, w, 0x1E4E1E4E, RAWWIDTH=rw)
    g = grid(h, rw, 10)
    data = bytearray()
    for r in range(h):
        p = [int(x) for x in g[r]]
        for i in range(0, rw, 8):
            q = p[i:i + 8]
            d = [0] * 10
            d[1] = q[0] >> 2
            d[0] = (q[0] & 3) << 6 | q[1] >> 4
            d[3] = (q[1] & 15) << 4 | q[2] >> 6
            d[2] = (q[2] & 63) << 2 | q[3] >> 8
            d[5] = q[3] & 255
            d[4] = q[4] >> 2
            d[7] = (q[4] & 3) << 6 | q[5] >> 4
            d[6] = (q[5] & 15) << 4 | q[6] >> 6
            d[9] = (q[6] & 63) << 2 | q[7] >> 8
            d[8] = q[7] & 255
            data += bytes(d)
        for c in range(w):
            st.put(r, c, p[c] << 4)
    st.f['EXPECTBLACK'] = int(g[:, w:].sum()) * 16 // ((rw - w) * h)
    st.write(out, data)


def nikon(out, comp, model):
    """12-bit big-endian stream; 34713 skips a byte after every tenth sample; E models
    interlace their rows and continue at half the stream for visible row 1."""
    h, rw, w, left = 8, 26, 24, 1
    st = State(h, w, 0x61616161, RAWWIDTH=rw, LEFT=left, COMP=comp, MODEL=model)
    g = grid(h, rw, 12)
    parts = [BitWriter()]
    interlaced = model.startswith('E')
    for i in range(h):
        row = i
        if interlaced:
            row = i * 2 % h + i // (h // 2)
            if row == 1 and int(''.join(ch for ch in model[1:5] if ch.isdigit()) or 0) < 5000:
                parts.append(BitWriter())
        bw = parts[-1]
        for col in range(rw):
            bw.put(int(g[i, col]), 12)
            st.put(row, col - left, int(g[i, col]) << 2)
            if comp == 34713 and col % 10 == 9:
                bw.put(0xA5, 8)
    if len(parts) == 1:
        data = parts[0].bytes()
    else:
        a, b = parts[0].bytes(), parts[1].bytes()
        half = max(len(a), len(b)) + 8
        data = a + bytes(half - len(a)) + b + bytes(half - len(b))
    st.write(out, data)


def nikon_e950(out):
    h, w = 7, 16
    st = State(h, w, 0x4B4B4B4B)
    g = grid(h, w, 10)
    bw = BitWriter()
    for i in range(h):
        for c in range(w):
            bw.put(int(g[i, c]), 10)
            st.put(i * 2 % h, c, int(g[i, c]) << 4)
        for _ in range(28):
            bw.put(0x5A, 8)
    st.write(out, bw.bytes())


def nikon_e2100(out, w):
    h = 6
    st = State(h, w, 0x94949494)
    g = grid(h, w, 12)
    data = bytearray()
    rows = list(range(0, h, 2)) + list(range(1, h, 2))
    for n, r in enumerate(rows):
        if r == 1:
            data += bytes([0x77]) * (8792 if w == 1616 else 424)
        p = [int(x) for x in g[r]]
        for i in range(0, w, 8):
            q = p[i:i + 8]
            d = [0] * 12
            # s0 = d2>>4 + d3<<4, s1 = d2<<8 + d1 (12 bits each), and so on.
            d[3] = q[0] >> 4
            d[2] = (q[0] & 15) << 4 | q[1] >> 8
            d[1] = q[1] & 255
            d[0] = q[2] >> 4
            d[7] = (q[2] & 15) << 4 | q[3] >> 8
            d[6] = q[3] & 255
            d[5] = q[4] >> 4
            d[4] = (q[4] & 15) << 4 | q[5] >> 8
            d[11] = q[5] & 255
            d[10] = q[6] >> 4
            d[9] = (q[6] & 15) << 4 | q[7] >> 8
            d[8] = q[7] & 255
            data += bytes(d)
        for c in range(w):
            st.put(r, c, p[c] << 2)
    st.write(out, data)


def fuji_s2(out):
    # a smaller visible area than the camera's: the placement alone is under test
    st = State(700, 640, 0x61616161)
    g = grid(2144, 2880, 14)
    data = bytearray(141376)
    pad = bytes(64 * 2)
    cols = np.arange(2880)
    for r in range(2144):
        data += g[r].astype('>u2').tobytes() + pad
        rows = r + (cols + 1) // 2
        cc = 2143 - r + cols // 2
        vals = (g[r] << 2) & 0xFFFF
        ok = (rows < 700) & (cc < 640)
        ch = (0x61616161 >> ((((rows << 1) & 14) + (cc & 1)) << 1)) & 3
        st.img[rows[ok], cc[ok], ch[ok]] = vals[ok]
    st.write(out, data)


def fuji_common(out, which):
    if which == 'f700':
        n, k, m, skip, le_off, shift = 2944, 1439, 2168, 0, 16, 0
        h, w = 900, 800
    elif which == 's5000':
        n, k, m, skip, le_off, shift = 1472, 1423, 2152, 11824, 0, 2
        h, w = 900, 800
    else:
        n, k, m, skip, le_off, shift = 2048, 2047, 3080, 0, 0, 2
        h, w = 900, 800
    st = State(h, w, 0x49494949)
    g = grid(m, n, 14)
    data = bytearray(skip)
    for r in range(m):
        data += g[r].astype('<u2').tobytes()
        c = np.arange(k + 1)
        rows = k - c + r // 2
        cols = c + (r + 1) // 2
        vals = (g[r, c + le_off] << shift) & 0xFFFF
        ok = (rows < h) & (cols < w)
        ch = (0x49494949 >> ((((rows << 1) & 14) + (cols & 1)) << 1)) & 3
        st.img[rows[ok], cols[ok], ch[ok]] = vals[ok]
    st.write(out, data)


def rollei(out):
    rh, rw = 8, 10
    st = State(rh, rw, 0x94949494, RAWHEIGHT=rh)
    total = rh * rw
    g = grid(1, 200, 10)[0]
    data = bytearray()
    t, s = 0, total * 5 // 8
    samples = {}
    ngroups = 12
    gi = 0
    for _ in range(ngroups):
        words = [int(g[gi + i]) for i in range(5)]
        extra = [int(g[gi + 5 + i]) for i in range(3)]
        gi += 8
        b = extra[0] << 20 | extra[1] << 10 | extra[2]
        grp = bytearray()
        for i in range(5):
            top = (b >> (24 - 6 * i)) & 63
            grp += bytes([top << 2 | (words[i] >> 8) & 3, words[i] & 255])
        data += grp
        for i in range(5):
            samples[t] = words[i]
            t += 1
        for v in extra:
            samples[s] = v
            s += 1
    data += bytes([0xFF] * 7)  # a partial group: ignored
    for k, v in sorted(samples.items()):
        if k < total:
            st.put(k // rw, k % rw, (v & 0x3FF) << 4)
    st.write(out, data)


def phase_one(out):
    h, rw, w, top, left = 6, 200, 190, 1, 2
    st = State(h, w, 0x94949494, RAWWIDTH=rw, TOP=top, LEFT=left, ORDER=0x4D4D, DATAOFFSET=16)
    g = grid(h + top, rw, 16)
    l = 20
    akey, bkey = 0x1234, 0xBEEF
    data = bytearray(16)            # before DataOffset
    head = bytearray(8) + struct.pack('>I', l) + bytes(l + 296) + be16(akey) + be16(bkey)
    # the data begins at DataOffset + 12 + top x RawWidth x 2
    body = bytearray()
    for r in range(h + top):
        p = [int(x) for x in g[r]]
        for c in range(0, rw, 2):
            first, second = p[c], p[c + 1]
            # first = (y & 0xAAAA) | (x & 0x5555), second = (x & 0xAAAA) | (y & 0x5555)
            x = (second & 0xAAAA) | (first & 0x5555)
            y = (first & 0xAAAA) | (second & 0x5555)
            body += be16(x ^ akey) + be16(y ^ bkey)
        if r >= top:
            for c in range(w):
                st.put(r - top, c, p[c + left])
    data += bytes(12)
    data += body
    # the keys sit after the image data here
    data += bytes(max(0, 400 - len(data)))
    keys_at = len(data)
    data[16 + 8:16 + 12] = struct.pack('>I', keys_at - 16 - 12 - 296)
    data += be16(akey) + be16(bkey)
    st.write(out, data)


def ixpress(out):
    h, w = 4, 20
    st = State(h, w, 0x94949494)
    g = grid(h, 4090, 16)
    data = bytearray(49384)
    for row in range(h - 1, -1, -1):
        data += g[row].astype('<u2').tobytes()
        for c in range(w):
            st.put(row, c, int(g[row, w - 1 - c]))
    st.write(out, data)


def packed_12(out):
    h, w, rw = 5, 16, 30
    st = State(h, w, 0x94949494, RAWWIDTH=rw)
    g = grid(h, w, 12)
    bw = BitWriter()
    for r in range(h):
        for c in range(w):
            bw.put(int(g[r, c]), 12)
            st.put(r, c, int(g[r, c]) << 2)
        for _ in range(rw - w * 3 // 2):
            bw.put(0x3C, 8)
    st.write(out, bw.bytes())


def unpacked(out, order, shift, bits):
    h, w, rw = 4, 10, 12
    st = State(h, w, 0x94949494, RAWWIDTH=rw)
    g = grid(h, rw, bits)
    data = bytearray()
    for r in range(h):
        data += g[r].astype('>u2' if order == 0x55AA else '<u2').tobytes()
        for c in range(w):
            st.put(r, c, (int(g[r, c]) << 8) >> (8 + shift))
    st.write(out, data)


def olympus(out):
    h, w = 6, 16
    off = 4096
    st = State(h, w, 0x94949494, DATAOFFSET=off)
    g = grid(h, w, 12)
    step = (-((w * h * 3) // 4)) & -2048
    parts = {}
    for i in range(h):
        row = i * 2 % h + i // (h // 2)
        if row < 2:
            cur = parts.setdefault(off - row * step, BitWriter())
        for c in range(w):
            cur.put(int(g[i, c]), 12)
            st.put(row, c, int(g[i, c]) << 2)
    size = max(p + len(bw.bytes()) for p, bw in parts.items()) + 8
    data = bytearray(size)
    for p, bw in parts.items():
        b = bw.bytes()
        data[p:p + len(b)] = b
    st.f['DATAOFFSET'] = off
    st.write(out, data)


def eight_bit(out):
    h, w, rw = 4, 10, 13
    st = State(h, w, 0x94949494, RAWWIDTH=rw)
    g = grid(h, rw, 8)
    data = bytearray()
    for r in range(h):
        data += bytes(int(x) for x in g[r])
        for c in range(w):
            st.put(r, c, int(g[r, c]) << 6)
    st.write(out, data)


def casio(out):
    h, w = 3, 40
    st = State(h, w, 0x94949494)
    g = grid(h, 2576, 10)
    data = bytearray()
    for r in range(h):
        p = [int(x) for x in g[r]]
        row = bytearray()
        for i in range(0, 2576, 4):
            q = p[i:i + 4]
            row += bytes([q[0] >> 2, (q[0] & 3) << 6 | q[1] >> 4, (q[1] & 15) << 4 | q[2] >> 6,
                          (q[2] & 63) << 2 | q[3] >> 8, q[3] & 255])
        row += bytes(3232 - len(row))
        data += row
        for c in range(w):
            st.put(r, c, (p[c] & 0x3FF) << 4)
    st.write(out, data)


def nucore(out):
    h, w = 6, 2598
    st = State(h, w, 0x94949494, MODEL='BMQ')
    g = grid(h, w, 12)
    data = bytearray()
    for i in range(h):
        row = h - 1 - i // 2 - (h // 2 if i & 1 else 0)
        data += g[i].astype('<u2').tobytes()
        for c in range(w):
            st.put(row, c, int(g[i, c]) << 2)
    st.write(out, data)


def kodak_curve_ifd(n_entries_before, curve_offset, curve_len):
    """An IFD at 12 whose tag 2317 gives the curve."""
    ifd = bytearray(12)
    entries = n_entries_before + 1
    ifd += le16(entries)
    for i in range(n_entries_before):
        ifd += le16(100 + i) + le16(3) + struct.pack('<II', 1, 0)
    ifd += le16(2317) + le16(3) + struct.pack('<II', curve_len, curve_offset)
    return ifd


def kodak_easy(out, model):
    h, w, rw = 4, 12, 16
    st = State(h, w, 0x8D8D8D8D, RAWWIDTH=rw, MAKE='Kodak', MODEL=model, ORDER=0x4949)
    curve = [min(4095, i * 3 + 7) for i in range(200)]
    head = kodak_curve_ifd(2, 256, len(curve))
    head += bytes(256 - len(head))
    for v in curve:
        head += le16(v)
    off = len(head)
    st.f['DATAOFFSET'] = off
    g = grid(h, rw, 8)
    full = curve + [curve[-1]] * (4096 - len(curve))
    data = bytearray(head)
    s = 0
    for r in range(h):
        data += bytes(int(x) for x in g[r])
        for c in range(rw):
            v = full[int(g[r, c])]
            if c >= w:
                s += v
            else:
                st.put(r, c, v << 2)
    st.f['EXPECTBLACK'] = 0 if model.startswith('DC2') else s * 4 // ((rw - w) * h)
    st.f['EXPECTRGBMAX'] = full[4095] << 2
    st.write(out, data)


def dc120(out):
    h, w = 9, 848
    st = State(h, w, 0x94949494)
    g = grid(h, 848, 8)
    data = bytearray()
    mul, add = (162, 192, 187, 92), (0, 636, 424, 212)
    for r in range(h):
        s = r * mul[r & 3] + add[r & 3]
        row = bytearray(848)
        for c in range(848):
            row[(c + s) % 848] = int(g[r, c])
        data += row
        for c in range(w):
            st.put(r, c, int(g[r, c]) << 6)
    st.write(out, data)


def sony_pad(key):
    pad = [0] * 128
    for p in range(4):
        key = (key * 48828125 + 1) & 0xFFFFFFFF
        pad[p] = key
    pad[3] = (pad[3] << 1 | (pad[0] ^ pad[2]) >> 31) & 0xFFFFFFFF
    for p in range(4, 127):
        pad[p] = ((pad[p - 4] ^ pad[p - 2]) << 1 | (pad[p - 3] ^ pad[p - 1]) >> 31) & 0xFFFFFFFF
    return pad, 127


def sony_stream(pad, p, words):
    out = []
    for _ in range(words):
        pad[p & 127] = pad[(p + 1) & 127] ^ pad[(p + 65) & 127]
        out.append(pad[p & 127])
        p += 1
    return out, p


def sony(out):
    h, w, rw, left = 4, 3340, 3360, 2
    st = State(h, w, 0xB4B4B4B4, RAWWIDTH=rw, LEFT=left, ORDER=0x4D4D)
    g = grid(h, rw, 14)
    data = bytearray(862144 + h * rw * 2)
    b = 7
    data[200896] = b
    key0 = 0x01234567
    data[200896 + 4 * b - 1:200896 + 4 * b + 3] = struct.pack('>I', key0)
    key1 = 0x89ABCDEF
    head = bytearray(40)
    head[22:26] = struct.pack('<I', key1)
    pad, p = sony_pad(key0)
    ks, p = sony_stream(pad, p, 10)
    enc = bytearray(head)
    for i in range(10):
        v = struct.unpack('>I', enc[4 * i:4 * i + 4])[0] ^ ks[i]
        enc[4 * i:4 * i + 4] = struct.pack('>I', v)
    data[164600:164640] = enc
    pad, p = sony_pad(key1)
    s, n = 0, 0
    for r in range(h):
        row = bytearray(g[r].astype('>u2').tobytes())
        ks, p = sony_stream(pad, p, rw // 2)
        for i in range(rw // 2):
            v = struct.unpack('>I', row[4 * i:4 * i + 4])[0] ^ ks[i]
            row[4 * i:4 * i + 4] = struct.pack('>I', v)
        data[862144 + r * rw * 2:862144 + (r + 1) * rw * 2] = row
        for c in range(3343):
            ic = c - left
            if 0 <= ic < w:
                st.put(r, ic, int(g[r, c]))
            else:
                s += int(g[r, c])
    st.f['EXPECTBLACK'] = s // ((3343 - w) * h)
    st.write(out, data)


# ---------------------------------------------------------------- Huffman coders

def canonical(table):
    """(value, code string) pairs of a JPEG-layout table: codes by the JPEG rule."""
    counts, values = table[:16], table[16:]
    codes = []
    code, k = 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            if k < len(values):
                codes.append((values[k], format(code, '0%db' % length)))
            k += 1
            code += 1
        code <<= 1
    return codes


CANON_FIRST = [
    [0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 5, 6, 2, 7, 1, 8, 9, 0, 10, 11, 0xff],
    [0, 2, 2, 3, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 3, 2, 4, 1, 5, 0, 6, 7, 9, 8, 10, 11, 0xff],
    [0, 0, 6, 3, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 5, 7, 4, 8, 3, 9, 2, 0, 10, 1, 11, 0xff],
]
CANON_SECOND = [bytes.fromhex(s.replace(' ', '')) for s in [
    "00 02 02 02 01 04 02 01 02 05 01 01 00 00 00 8b 03 04 02 05 01 06 07 08 12 13 11 14 09 15 22 00 21 16 0a f0 23 17 24 31 32 18 19 33 25 41 34 42 35 51 36 37 38 29 79 26 1a 39 56 57 28 27 52 55 58 43 76 59 77 54 61 f9 71 78 75 96 97 49 b7 53 d7 74 b6 98 47 48 95 69 99 91 fa b8 68 b5 b9 d6 f7 d8 67 46 45 94 89 f8 81 d5 f6 b4 88 b1 2a 44 72 d9 87 66 d4 f5 3a a7 73 a9 a8 86 62 c7 65 c8 c9 a1 f4 d1 e9 5a 92 85 a6 e7 93 e8 c1 c6 7a 64 e1 4a 6a e6 b3 f1 d3 a5 8a b2 9a ba 84 a4 63 e5 c5 f3 d2 c4 82 aa da e4 f2 ca 83 a3 a2 c3 ea c2 e2 e3 ff ff",
    "00 02 02 01 04 01 04 01 03 03 01 00 00 00 00 8c 02 03 01 04 05 12 11 06 13 07 08 14 22 09 21 00 23 15 31 32 0a 16 f0 24 33 41 42 19 17 25 18 51 34 43 52 29 35 61 39 71 62 36 53 26 38 1a 37 81 27 91 79 55 45 28 72 59 a1 b1 44 69 54 58 d1 fa 57 e1 f1 b9 49 47 63 6a f9 56 46 a8 2a 4a 78 99 3a 75 74 86 65 c1 76 b6 96 d6 89 85 c9 f5 95 b4 c7 f7 8a 97 b8 73 b7 d8 d9 87 a7 7a 48 82 84 ea f4 a6 c5 5a 94 a4 c6 92 c3 68 b5 c8 e4 e5 e6 e9 a2 a3 e3 c2 66 67 93 aa d4 d5 e7 f8 88 9a d7 77 c4 64 e2 98 a5 ca da e8 f3 f6 a9 b2 b3 f2 d2 83 ba d3 ff ff",
    "00 00 06 02 01 03 03 02 05 01 02 02 08 0a 00 75 04 05 03 06 02 07 01 08 09 12 13 14 11 15 0a 16 17 f0 00 22 21 18 23 19 24 32 31 25 33 38 37 34 35 36 39 79 57 58 59 28 56 78 27 41 29 77 26 42 76 99 1a 55 98 97 f9 48 54 96 89 47 b7 49 fa 75 68 b6 67 69 b9 b8 d8 52 d7 88 b5 74 51 46 d9 f8 3a d6 87 45 7a 95 d5 f6 86 b4 a9 94 53 2a a8 43 f5 f7 d4 66 a7 5a 44 8a c9 e8 c8 e7 9a 6a 73 4a 61 c7 f4 c6 65 e9 72 e6 71 91 93 a6 da 92 85 62 f3 c5 b2 a4 84 ba 64 a5 b3 d2 81 e5 d3 aa c4 ca f2 b1 e4 d1 83 63 ea c3 e2 82 f1 a3 c2 a1 c1 e3 a2 e1 ff ff",
]]
NIKON_TREE = [0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12]

RADC_PAIRS = [
    [(1, 1), (2, 3), (3, 4), (4, 2), (5, 7), (6, 5), (7, 6), (7, 8)],
    [(1, 0), (2, 1), (3, 3), (4, 4), (5, 2), (6, 7), (7, 6), (8, 5), (8, 8)],
    [(2, 1), (2, 3), (3, 0), (3, 2), (3, 4), (4, 6), (5, 5), (6, 7), (6, 8)],
    [(2, 0), (2, 1), (2, 3), (3, 2), (4, 4), (5, 6), (6, 7), (7, 5), (7, 8)],
    [(2, 1), (2, 4), (3, 0), (3, 2), (3, 3), (4, 7), (5, 5), (6, 6), (6, 8)],
    [(2, 3), (3, 1), (3, 2), (3, 4), (3, 5), (3, 6), (4, 7), (5, 0), (5, 8)],
    [(2, 3), (2, 6), (3, 0), (3, 1), (4, 4), (4, 5), (4, 7), (5, 2), (5, 8)],
    [(2, 4), (2, 7), (3, 3), (3, 6), (4, 1), (4, 2), (4, 5), (5, 0), (5, 8)],
    [(2, 6), (3, 1), (3, 3), (3, 5), (3, 7), (3, 8), (4, 0), (5, 2), (5, 4)],
    [(2, 0), (2, 1), (3, 2), (3, 3), (4, 4), (4, 5), (5, 6), (5, 7), (4, 8)],
    [(1, 0), (2, 2), (2, -2)],
    [(1, -3), (1, 3)],
    [(2, -17), (2, -5), (2, 5), (2, 17)],
    [(2, -7), (2, 2), (2, 9), (2, 18)],
    [(2, -18), (2, -9), (2, -2), (2, 7)],
    [(2, -28), (2, 28), (3, -49), (3, -9), (3, 9), (4, 49), (5, -79), (5, 79)],
    [(2, -1), (2, 13), (2, 26), (3, 39), (4, -16), (5, 55), (6, -37), (6, 76)],
    [(2, -26), (2, -13), (2, 1), (3, -39), (4, 16), (5, -55), (6, -76), (6, 37)],
]


def pair_codes(pairs):
    """Codes of a tree built depth-first from (length, value) pairs: a node gets two
    children while its depth is below the next pair's length, else takes the pair."""
    codes = []
    idx = [0]

    def node(prefix):
        n, v = pairs[idx[0]] if idx[0] < len(pairs) else (0, 0)
        if len(prefix) < n:
            node(prefix + '0')
            node(prefix + '1')
        else:
            codes.append((v, prefix))
            idx[0] += 1
    node('')
    return codes


def code_map(codes):
    m = {}
    for v, c in codes:
        m.setdefault(v, c)
    return m


def extend_bits(diff):
    """Length and bits of a difference by the JPEG extension rule."""
    if diff == 0:
        return 0, 0
    n = abs(diff).bit_length()
    return n, diff if diff > 0 else diff + (1 << n) - 1


def trees(_out=None):
    for s in range(3):
        for name, t in (('first', CANON_FIRST[s]), ('second', list(CANON_SECOND[s]))):
            print('canon%d%s %s' % (s, name, ' '.join('%d:%s' % vc for vc in canonical(t))))
    print('nikon %s' % ' '.join('%d:%s' % vc for vc in canonical(NIKON_TREE)))
    for i, p in enumerate(RADC_PAIRS):
        print('radc%d %s' % (i, ' '.join('%d:%s' % vc for vc in pair_codes(p))))


def canon_compressed(out, tableset, lowbits, rw):
    """Blocks of 64 differences from the two trees of a table set; low bits in their own
    area after byte 26."""
    rh = 128 if lowbits and rw < 1000 else 16
    h, w = rh, rw - 8
    st = State(h, w, 0x61616161, RAWWIDTH=rw, RAWHEIGHT=rh, TABLESET=tableset)
    bits = 12 if lowbits else 10
    g = grid(rh, rw, bits)
    hi = g >> 2 if lowbits else g
    first = code_map(canonical(CANON_FIRST[tableset]))
    second = code_map(canonical(list(CANON_SECOND[tableset])))
    bw = BitWriter(stuff=True)
    flat = hi.reshape(-1)
    carry = 0
    pnum = 0
    base = [512, 512]
    for blk in range(0, rh * rw, 64):
        samples = flat[blk:blk + 64]
        diffs = []
        for i in range(64):
            if pnum % rw == 0:
                base = [512, 512]
            pnum += 1
            diffs.append(int(samples[i]) - base[i & 1])
            base[i & 1] = int(samples[i])
        d0 = diffs[0] - carry
        carry = diffs[0]
        diffs[0] = d0
        # the first code from the first tree, then runs of zeros and values
        n, b = extend_bits(diffs[0])
        bw.code(first[n])
        bw.put(b, n)
        i = 1
        last_nz = max([k for k in range(64) if diffs[k] != 0] + [0])
        while i <= last_nz:
            run = 0
            while diffs[i] == 0 and run < 15:
                run += 1
                i += 1
            n, b = extend_bits(diffs[i])
            leaf = run << 4 | n
            if leaf == 0 or leaf == 0xFF or leaf not in second:
                raise SystemExit('unencodable %x' % leaf)
            bw.code(second[leaf])
            bw.put(b, n)
            i += 1
        if last_nz < 63:
            bw.code(second[0])
    coded = bw.bytes()
    low = bytearray()
    if lowbits:
        lo = (g & 3).reshape(-1)
        for i in range(0, rh * rw, 4):
            low.append(int(lo[i]) | int(lo[i + 1]) << 2 | int(lo[i + 2]) << 4 | int(lo[i + 3]) << 6)
    # 540 bytes of header; low bits from 26 (inside and past the header), coded data after
    head = bytearray(540)
    start = 540 + (rh * rw // 4 if lowbits else 0)
    data = bytearray(max(start, 26 + len(low)))
    data[:540] = head
    data[26:26 + len(low)] = low
    data = data[:start] if len(data) > start else data + bytes(start - len(data))
    data += coded + bytes(16)
    # the low-bits test needs an 0xFF followed by non-zero from byte 540 when low bits are
    # present, and 0xFF 00 pairs only when they are not
    if not lowbits and b'\xff' not in coded[:16000]:
        raise SystemExit('no 0xFF in the coded data')
    shift = 4 - 2 * lowbits
    s = 0
    for r in range(rh):
        for c in range(rw):
            v = int(g[r, c])
            if lowbits and rw == 2672 and v < 512:
                v += 2
            if c < w:
                st.put(r, c, v << shift)
            else:
                s += v
    st.f['EXPECTBLACK'] = (s << shift) // ((rw - w) * h)
    st.write(out, data)


def ljpeg_header(tables, rows, cols_half):
    seg = bytearray(b'\xff\xd8')
    sof = bytes([12]) + be16(rows) + be16(cols_half) + bytes([2, 1, 0x11, 0, 2, 0x11, 0])
    seg += b'\xff\xc3' + be16(len(sof) + 2) + sof
    dht = bytearray()
    for cls, t in enumerate(tables):
        dht += bytes([cls]) + bytes(t)
    seg += b'\xff\xc4' + be16(len(dht) + 2) + dht
    sos = bytes([2, 1, 0, 2, 0x11, 1, 0, 0])
    seg += b'\xff\xda' + be16(len(sos) + 2) + sos
    return seg


LJ_TABLE = [0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]


def lossless_jpeg(out, kind):
    """Two 12-bit components coded by columns of their class; the 5108 slices; a Kodak
    tone curve."""
    if kind == 'slices':
        rw, rh, top, left = 5108, 6, 1, 4
        h, w = rh - top, rw - left - 8
        jrows, jcols = rh, rw  # one code row per stored row
    else:
        rw, rh, top, left = 20, 6, 0, 0
        h, w = rh, rw - 4
        jrows, jcols = rh * rw // 40, 40
    filt = 0x94949494
    make = 'Kodak' if kind == 'kodak' else 'Canon'
    st = State(h, w, filt, RAWWIDTH=rw, RAWHEIGHT=rh, TOP=top, LEFT=left, MAKE=make, ORDER=0x4D4D)
    g = grid(jrows, jcols, 12)
    codes = [code_map(canonical(LJ_TABLE)), code_map(canonical(LJ_TABLE))]
    bw = BitWriter(stuff=True)
    vpred = [0x800, 0x800]
    hpred = [0, 0]
    for jr in range(jrows):
        for jc in range(jcols):
            v = int(g[jr, jc])
            if jc < 2:
                d = v - vpred[jc]
                vpred[jc] = v
            else:
                d = v - hpred[jc & 1]
            hpred[jc & 1] = v
            n, b = extend_bits(d)
            bw.code(codes[jc & 1][n])
            bw.put(b, n)
    head = bytearray()
    curve = list(range(4096))
    if kind == 'kodak':
        cv = [min(4095, (i * 5) // 4 + 3) for i in range(3000)]
        ifd = kodak_curve_ifd(1, 64, len(cv))
        head = bytearray(ifd) + bytes(64 - len(ifd))
        for v in cv:
            head += be16(v) if False else le16(v)
        curve = cv + [cv[-1]] * (4096 - len(cv))
        st.f['EXPECTRGBMAX'] = curve[4095] << 2
        st.f['ORDER'] = 0x4949
    st.f['DATAOFFSET'] = len(head)
    data = head + ljpeg_header([LJ_TABLE, LJ_TABLE], jrows, jcols // 2) + bw.bytes() + bytes(8)
    s, smallest, summed = 0, 0xFFFF, 0
    for jr in range(jrows):
        for jc in range(jcols):
            j = jr * jcols + jc
            if rw == 5108:
                k = j // (1680 * jrows)
                if k < 2:
                    r, c = j // 1680 % jrows, j % 1680 + 1680 * k
                else:
                    jj = j - 3360 * jrows
                    r, c = jj // 1748, jj % 1748 + 3360
            else:
                r, c = j // rw, j % rw
            ir, ic = r - top, c - left
            if ir < 0 or ir >= h or ic < 0:
                continue
            cv = curve[min(int(g[jr, jc]), 4095)]
            if ic < w:
                st.put(ir, ic, cv << 2)
                smallest = min(smallest, cv)
            else:
                s += cv
                summed += 1
    st.f['EXPECTBLACK'] = (smallest << 2) if kind == 'kodak' else (s << 2) // ((rw - w) * h)
    st.write(out, data)


def nikon_compressed(out):
    h, rw, w, left = 6, 24, 20, 2
    csize = 1000
    curve = [(i * 7) % 4096 for i in range(csize)]
    st = State(h, w, 0x61616161, RAWWIDTH=rw, LEFT=left, ORDER=0x4D4D)
    g = grid(h, rw, 10)
    g = np.minimum(g, csize - 1)
    vp = [100, 200, 300, 400]
    head = bytearray()
    for v in vp:
        head += be16(v)
    head += be16(csize)
    for v in curve:
        head += be16(v)
    st.f['CURVEOFFSET'] = 0
    st.f['DATAOFFSET'] = len(head)
    codes = code_map(canonical(NIKON_TREE))
    bw = BitWriter()
    vpred = list(vp)
    hpred = [0, 0]
    for r in range(h):
        for c in range(rw):
            v = int(g[r, c])
            if c < 2:
                i = 2 * (r & 1) + (c & 1)
                d = v - vpred[i]
                vpred[i] = v
            else:
                d = v - hpred[c & 1]
            hpred[c & 1] = v
            n, b = extend_bits(d)
            bw.code(codes[n])
            bw.put(b, n)
            if c - left >= 0 and c - left < w:
                st.put(r, c - left, curve[v] << 2)
    st.write(out, head + bw.bytes() + bytes(8))


def kodak_block_bits(lengths, diffs, preload):
    """Kodak's coded block: bits packed from the low end of 32-bit groups whose two
    16-bit halves come high byte second ((8i xor 8) positions)."""
    bits = []
    for n, d in zip(lengths, diffs):
        _, b = extend_bits(d) if d != 0 else (0, 0)
        for i in range(n):
            bits.append((b >> i) & 1)
    # the reader takes its first 16 bits from two bytes read as a big-endian word when
    # preloaded, then 32 bits at a time as bytes at positions 8, 0, 24, 16
    out = bytearray()
    pos = 0
    total = len(bits)

    def take(k):
        nonlocal pos
        v = 0
        for i in range(k):
            if pos < total:
                v |= bits[pos] << i
            pos += 1
        return v
    if preload:
        v = take(16)
        out += bytes([v >> 8 & 255, v & 255])
    while pos < total:
        v = take(32)
        out += bytes([v >> 8 & 255, v & 255, v >> 24 & 255, v >> 16 & 255])
    return out


def kodak_blocks_needed(lengths, preload):
    return sum(lengths)


def kodak_compressed(out):
    h, w = 3, 300
    st = State(h, w, 0x61616161, MAKE='Kodak', ORDER=0x4949)
    g = grid(h, w, 12)
    curve = [min(4095, i + 5) for i in range(4096)]
    cv = curve[:3000]
    ifd = kodak_curve_ifd(0, 64, len(cv))
    head = bytearray(ifd) + bytes(64 - len(ifd))
    for v in cv:
        head += le16(v)
    curve = cv + [cv[-1]] * (4096 - len(cv))
    st.f['DATAOFFSET'] = len(head)
    data = bytearray(head)
    for r in range(h):
        for c0 in range(0, w, 256):
            n = min(256, w - c0)
            vals = [int(x) for x in g[r, c0:c0 + n]]
            raw = r == 1 and c0 == 0  # one raw block
            # and one of 44 columns (44 mod 8 = 4): after returning to where its lengths
            # began, the block preloads two bytes (here marking the block raw), then its
            # raw words follow
            raw4 = r == 2 and c0 == 256
            if raw4:
                data += b'\xdd\x00'
            if raw or raw4:
                vals[0] |= 0xD00  # its first length nibble reads above 12
                # lengths with one above 12, then the raw words (a group of 8 per 6 words)
                lens = [13] + [0] * (n - 1)
                for i in range(0, n, 2):
                    data.append(lens[i] | (lens[i + 1] if i + 1 < n else 0) << 4)
                # the stream returns to the lengths: the raw words start there
                del data[len(data) - (n + 1) // 2:]
                for i in range(0, n, 8):
                    q = vals[i:i + 8] + [0] * (8 - len(vals[i:i + 8]))
                    w0 = [0] * 6
                    for k in range(6):
                        w0[k] = q[k + 2] & 0xFFF
                    s0, s1 = q[0], q[1]
                    w0[0] |= (s0 >> 8 & 15) << 12
                    w0[2] |= (s0 >> 4 & 15) << 12
                    w0[4] |= (s0 & 15) << 12
                    w0[1] |= (s1 >> 8 & 15) << 12
                    w0[3] |= (s1 >> 4 & 15) << 12
                    w0[5] |= (s1 & 15) << 12
                    for x in w0:
                        data += be16(x)
                # the first byte read as lengths must still mark the block raw
                first = data[len(data) - ((n + 7) // 8) * 12 - (2 if raw4 else 0)]
                if (first & 15) <= 12 and (first >> 4) <= 12:
                    raise SystemExit('raw block not marked')
            else:
                pred = [0, 0]
                diffs, lens = [], []
                for i, v in enumerate(vals):
                    d = v - pred[(c0 + i) & 1]
                    pred[(c0 + i) & 1] = v
                    nb, _ = extend_bits(d)
                    diffs.append(d)
                    lens.append(nb)
                for i in range(0, n, 2):
                    data.append(lens[i] | (lens[i + 1] if i + 1 < n else 0) << 4)
                data += kodak_block_bits(lens, diffs, n % 8 == 4)
            for i, v in enumerate(vals):
                st.put(r, c0 + i, curve[min(max(v, 0), 4095)] << 2)
    st.f['EXPECTRGBMAX'] = curve[4095] << 2
    st.write(out, data + bytes(8))


def kodak_yuv(out):
    h, w = 4, 260
    st = State(h, w, 0, MAKE='Kodak', ORDER=0x4949)
    rs = np.random.RandomState(SEED)
    curve = list(range(4096))
    data = bytearray()
    for row in range(0, h, 2):
        for c0 in range(0, w, 128):
            ncols = min(128, w - c0)
            nblocks = (ncols + 1) // 2
            ln = min(384, ((w - c0 + 1) * 3) & -4)
            diffs, lens = [], []
            y1 = y3 = cb = cr = 0
            for b in range(nblocks):
                col = c0 + 2 * b
                six = [int(x) for x in rs.randint(-200, 200, size=6)]
                if b == 0:
                    six[0] = abs(six[0]) + 400
                    six[2] = abs(six[2]) + 400
                y0 = six[0] + y1
                y1 = six[1] + y0
                y2 = six[2] + y3
                y3 = six[3] + y2
                cb += six[4]
                cr += six[5]
                for i, y in enumerate((y0, y1, y2, y3)):
                    rgb = (y + cr, y, y + cb)
                    for c in range(3):
                        if rgb[c] > 0:
                            st.put(row + (i >> 1), col + (i & 1), curve[min(rgb[c], 4095)] << 2, ch=c)
                for d in six:
                    diffs.append(d)
                    lens.append(extend_bits(d)[0])
            if len(lens) > ln:
                raise SystemExit('length table too short')
            lens_t = lens + [0] * (ln - len(lens))
            for i in range(0, ln, 2):
                data.append(lens_t[i] | lens_t[i + 1] << 4)
            data += kodak_block_bits(lens, diffs, ln % 8 == 4)
    st.write(out, data + bytes(8))


def foveon_codes():
    """A prefix code for 1024 leaves: codes of lengths 9 and 11 (1024 = 240 x 2^-9 ...)."""
    # 1024 leaves: 1024 codes of length 10 form a complete code
    return [(10, i) for i in range(1024)]


def foveon(out, bad=False):
    rh, rw, top, left = 60, 64, 1, 1
    h, w = rh - 2, rw - 2
    st = State(h, w, 0, RAWWIDTH=rw, RAWHEIGHT=rh, TOP=top, LEFT=left, ORDER=0x4949)
    rs = np.random.RandomState(SEED)
    diff = [int(x) for x in rs.randint(-3000, 3000, size=1024)]
    diff[0] = 0
    codes = [0] * 1024
    # code value: length in the top 5 bits, the code in the low 27
    for i in range(1, 1024):
        codes[i] = (10 << 27) | (i ^ 0x155)
    codes[0] = (10 << 27) | 0x155
    # leaf i has code (i ^ 0x155) of 10 bits; code 0x155 belongs to leaf 0
    head = bytearray(260)
    for d in diff:
        head += struct.pack('<h', d)
    for c in codes:
        head += struct.pack('<I', c)
    bitsl = []
    pos_words = bytearray()
    for r in range(rh):
        pred = [0, 0, 0]
        row_bits = []
        for col in range(rw):
            for c in range(3):
                leaf = int(rs.randint(0, 1024))
                code = codes[leaf] & 0x7FFFFFF
                for k in range(9, -1, -1):
                    row_bits.append((code >> k) & 1)
                pred[c] += diff[leaf]
            ir, ic = r - top, col - left
            for c in range(3):
                if pred[c] > 0:
                    st.put(ir, ic, pred[c], ch=c)
        # words of 32 bits, first byte highest; a row ending on a word boundary is followed
        # by one skipped word
        row_bits += [0] * (-len(row_bits) % 32)
        for i in range(0, len(row_bits), 8):
            v = 0
            for x in row_bits[i:i + 8]:
                v = v << 1 | x
            pos_words.append(v)
        if (rw * 30) % 32 == 0:
            pos_words += bytes(4)
    st.write(out, head + pos_words + bytes(8))


def radc_transcription(data, h, w, model):
    """The token decoder as the layout describes it, on numpy-free Python ints."""
    trees = [code_map([(v, c) for v, c in pair_codes(p)]) for p in RADC_PAIRS]
    inv = [{c: v for v, c in t.items()} for t in trees]
    state = {'pos': 0}
    bits = []
    for b in data:
        bits.extend((b >> k) & 1 for k in range(7, -1, -1))

    def getbits(n):
        v = 0
        for _ in range(n):
            p = state['pos']
            v = v << 1 | (bits[p] if p < len(bits) else 0)
            state['pos'] = p + 1
        return v

    def token(t):
        if t == 18:
            return (getbits(5) << 3) + 4 if len(model) > 2 and model[2] == '4' else (getbits(6) << 2) + 2
        s = ''
        while s not in inv[t]:
            s += str(getbits(1))
        return inv[t][s]

    def s16(v):
        return ((v + 0x8000) & 0xFFFF) - 0x8000

    def cdiv(a, b):
        if b == 0:
            return 0
        q = abs(a) // abs(b)
        return q if (a >= 0) == (b > 0) else -q
    buf = [[[2048] * 386 for _ in range(3)] for _ in range(3)]
    last = [16, 16, 16]
    img = np.zeros((h, w), dtype=np.int64)
    written = np.zeros((h, w), dtype=bool)
    half = w // 2
    for row in range(0, h, 4):
        band = np.zeros((4, w), dtype=np.int64)
        bwr = np.zeros((4, w), dtype=bool)
        mul = [getbits(6) for _ in range(3)]
        for c in range(3):
            val = ((cdiv(0x1000000, last[c]) + 0x7FF) >> 12) * mul[c]
            s = 10 if val > 65564 else 12
            x = (1 << (s - 1)) - 1
            val <<= 12 - s
            buf[c][0] = [s16((v * val + x) >> s) for v in buf[c][0]]
            last[c] = mul[c]
        for c in range(3):
            for p in range(2 if c == 0 else 1):
                buf[c][1][half] = buf[c][2][half] = s16(mul[c] << 7)

                def pred(y, x):
                    if c:
                        return cdiv(buf[c][y - 1][x] + buf[c][y][x + 1], 2)
                    return cdiv(buf[c][y - 1][x + 1] + 2 * buf[c][y - 1][x] + buf[c][y][x + 1], 4)

                def fill(col, f):
                    for y in (1, 2):
                        for x in (col + 1, col):
                            if x >= 0:
                                buf[c][y][x] = s16(f(y, x))
                tree, col = 1, half
                while col > 0:
                    tree = token(tree)
                    if tree:
                        col -= 2
                        if tree == 8:
                            fill(col, lambda y, x: (token(18) & 255) * mul[c])
                        else:
                            t = tree
                            fill(col, lambda y, x: token(t + 10) * 16 + pred(y, x))
                    else:
                        while True:
                            nreps = token(9) + 1 if col > 2 else 1
                            rep = 0
                            while rep < 8 and rep < nreps and col > 0:
                                col -= 2
                                fill(col, pred)
                                if rep & 1:
                                    step = token(10) * 16
                                    fill(col, lambda y, x: buf[c][y][x] + step)
                                rep += 1
                            if nreps != 9:
                                break
                for y in range(2):
                    for x in range(half):
                        v = cdiv(buf[c][y + 1][x] * 16, mul[c])
                        v = max(v, 0)
                        if c:
                            yy, xx = 2 * y + c - 1, 2 * x + 2 - c
                        else:
                            yy, xx = 2 * p + y, 2 * x + y
                        if 0 <= yy < 4 and xx < w:
                            band[yy, xx] = v & 0xFFFF
                            bwr[yy, xx] = True
                if c:
                    buf[c][0] = list(buf[c][2])
                else:
                    buf[c][0] = [buf[c][0][0]] + buf[c][2][:384] + [buf[c][0][385]]
        for y in range(4):
            for x in range(w):
                if (row + y + x) & 1:
                    l = x - 1 if x > 0 else x + 1
                    r = x + 1 if x + 1 < w else x - 1
                    v = (band[y, x] - 2048) * 2 + cdiv(band[y, l] + band[y, r], 2)
                    band[y, x] = max(v, 0) & 0xFFFF
            if row + y < h:
                img[row + y][bwr[y]] = band[y][bwr[y]]
                written[row + y] |= bwr[y]
    return img, written, state['pos']


def radc_flat_stream(h, w):
    """Per band three multipliers of 16; per colour pass a zero token (tree 1), then runs of
    the prediction: nine cells (token 8 of tree 9) continue a run with 8 cells, fewer end
    it; every second cell adds token 10's 0."""
    trees = [code_map(pair_codes(p)) for p in RADC_PAIRS]
    bw = BitWriter()
    for _ in range(0, h, 4):
        for _ in range(3):
            bw.put(16, 6)
        for _ in range(4):
            bw.code(trees[1][0])
            col = w // 2
            while True:
                n = 1
                if col > 2:
                    n = min(9, col // 2)
                    bw.code(trees[9][n - 1])
                for rep in range(min(8, n)):
                    if col <= 0:
                        break
                    col -= 2
                    if rep & 1:
                        bw.code(trees[10][0])
                if n != 9:
                    break
    return bytes(bw.bytes()) + bytes(16)


def radc(out, kind):
    h, w = 8, 24
    model = 'DC50'
    st = State(h, w, 0x61616161, MODEL=model)
    rs = np.random.RandomState(SEED)
    bw = BitWriter()
    if kind == 'flat':
        data = radc_flat_stream(h, w)
    else:
        # random bits: every tree is walked somewhere along the way
        for b in rs.randint(0, 256, size=4000):
            bw.put(int(b), 8)
        data = bw.bytes()
    img, written, used = radc_transcription(data, h, w, model)
    data = data[:(used + 7) // 8]  # what the coder takes
    for r in range(h):
        for c in range(w):
            if written[r, c]:
                st.put(r, c, int(img[r, c]))
    st.write(out, data)


# ---------------------------------------------------------------- colour stages

def read_state(path):
    f = {}
    with open(path) as fh:
        for line in fh:
            k, v = line.strip().split('=', 1)
            f[k] = v
    return f


def f32(x):
    return np.float32(x)


def scale_colors_np(img, f):
    H, W = int(f['HEIGHT']), int(f['WIDTH'])
    colors, black = int(f['COLORS']), int(f['BLACK'])
    rgbmax = max(int(f['RGBMAX']) - black, 1)
    premul = [f32(float(x)) for x in f['PREMUL'].split(',')]
    filters = int(f['FILTERS'])
    if int(f['AUTOWB']) or (int(f['CAMERAWB']) and float(f['CAMERARED']) == -1):
        mean = []
        for c in range(colors):
            v = img[:, :, c].astype(np.int64)
            v = v[v != 0] - black
            v = np.maximum(v, 0)
            v = v[v <= rgbmax - 100]
            mean.append(float(v.sum()) / len(v) if len(v) else 0.0)
        m = max(mean) if mean else 0.0
        for c in range(colors):
            premul[c] = f32(m / mean[c]) if mean[c] > 0 else f32(1.0)
    if int(f['CAMERAWB']) and float(f['CAMERARED']) != -1:
        white = [int(x) for x in f['WHITE'].split(',')]
        s, n = [0] * 4, [0] * 4
        for r in range(8):
            for c in range(8):
                col = fc(filters, r, c)
                v = white[r * 8 + c] - black
                if v > 0:
                    s[col] += v
                n[col] += 1
        mean = [s[c] / n[c] if n[c] else 0.0 for c in range(colors)]
        if colors and min(mean) > 0:
            for c in range(colors):
                premul[c] = f32(max(mean) / mean[c])
        elif float(f['CAMERARED']) != 0 and float(f['CAMERABLUE']) != 0:
            premul = [f32(float(f['CAMERARED'])), f32(1), f32(float(f['CAMERABLUE'])), f32(1)]
    if not int(f['USECOEFF']):
        premul[0] = f32(premul[0] * f32(float(f['REDSCALE'])))
        premul[2] = f32(premul[2] * f32(float(f['BLUESCALE'])))
    for c in range(colors):
        v = img[:H, :W, c].astype(np.int64)
        prod = (v - black).astype(np.float32) * premul[c]
        with np.errstate(invalid='ignore'):
            res = np.where(np.isnan(prod), 0, np.clip(prod, 0, rgbmax))
        res = np.trunc(res).astype(np.int64)
        img[:H, :W, c] = np.where(v == 0, 0, res)
    f['RGBMAX'] = str(rgbmax)
    f['PREMUL'] = ','.join(repr(float(x)) for x in premul)
    return img


def fc_grid(filters, rows, cols):
    """The colour code of every position of a rows x cols grid."""
    r = np.arange(rows)[:, None]
    c = np.arange(cols)[None, :]
    return ((filters >> ((((r << 1) & 14) + (c & 1)) << 1)) & 3).astype(np.int64)


def vng_np(img, f):
    """The bilinear pass, a neighbour offset at a time over the whole image."""
    H, W = int(f['HEIGHT']), int(f['WIDTH'])
    filters, colors = int(f['FILTERS']), int(f['COLORS'])
    if H < 3 or W < 3:
        return img
    src = img[:H, :W].astype(np.int32)
    codes = fc_grid(filters, H, W)
    inner = (slice(1, H - 1), slice(1, W - 1))
    own = codes[inner]
    onehot = [None] * 4
    s = np.zeros((4, H - 2, W - 2), dtype=np.int32)
    wt = np.zeros((4, H - 2, W - 2), dtype=np.int32)
    for y in (-1, 0, 1):
        for x in (-1, 0, 1):
            if y == 0 and x == 0:
                continue
            sh = (y == 0) + (x == 0)
            nb = (slice(1 + y, H - 1 + y), slice(1 + x, W - 1 + x))
            c = codes[nb]
            v = np.take_along_axis(src[nb], c[..., None], axis=2)[..., 0] << sh
            for k in range(4):
                m = c == k
                s[k] += v * m
                wt[k] += m.astype(np.int32) << sh
    out = img[:H, :W]
    for k in range(colors):
        m = (own != k) & (wt[k] > 0)
        out[inner][m, k] = s[k][m] // np.maximum(wt[k], 1)[m]
    return img


def convert_np(img, f):
    """Conversion and the magnitude histogram; float products in 32 bits, summed in turn."""
    H, W, t = int(f['HEIGHT']), int(f['WIDTH']), int(f['TRIM'])
    colors, rgbmax = int(f['COLORS']), int(f['RGBMAX'])
    coeff = [[f32(float(x)) for x in r.split(',')] for r in f['COEFF'].split(';')]
    hist = np.zeros(0x2000, dtype=np.int64)
    if H - 2 * t <= 0 or W - 2 * t <= 0:
        return img, hist
    p = img[t:H - t, t:W - t].astype(np.int64)
    if colors == 4 and not int(f['USECOEFF']):
        p[..., 1] = (p[..., 1] + p[..., 3]) >> 1
    rgb = None
    if colors == 1:
        rgb = [p[..., 0].astype(np.float32)] * 3
    elif int(f['USECOEFF']):
        rgb = []
        for r in range(3):
            acc = np.zeros(p.shape[:2], dtype=np.float32)
            for g in range(colors):
                acc = (acc + (p[..., g].astype(np.float32) * coeff[r][g]).astype(np.float32)).astype(np.float32)
            rgb.append(acc)
    elif int(f['ISCMY']):
        rgb = [(p[..., 0] + p[..., 1] - p[..., 2]).astype(np.float32),
               (p[..., 1] + p[..., 2] - p[..., 0]).astype(np.float32),
               (p[..., 2] + p[..., 0] - p[..., 1]).astype(np.float32)]
    if rgb is not None:
        for r in range(3):
            v = rgb[r].astype(np.float64)
            with np.errstate(invalid='ignore'):
                q = np.where(v >= rgbmax, rgbmax, np.trunc(np.where(v > 0, v, 0)))
            p[..., r] = q.astype(np.int64)
    sq = (p[..., 0] * p[..., 0] + p[..., 1] * p[..., 1] + p[..., 2] * p[..., 2]).astype(np.float64)
    p[..., 3] = np.minimum(np.sqrt(sq) / 2, 65535.0).astype(np.int64)
    np.add.at(hist, (p[..., 3] >> 3).ravel(), 1)
    img[t:H - t, t:W - t] = p
    return img, hist


def fov_apply(v, c):
    n = len(c)
    if v <= -n:
        return -c[n - 1] - 1
    if v < 0:
        return -c[-v]
    if v < n:
        return c[v]
    return c[n - 1] + 1


FOV_A = [0, 1, 2, 2, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 11, 12, 13, 13, 14, 14, 15, 16, 16, 17, 17, 18, 18, 18,
         19, 19, 20, 20, 20, 21, 21, 21, 22, 22, 22, 23, 23, 23, 23, 23, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25,
         25, 25, 25, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26]
FOV_B = [0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7]
FOV_C0 = [0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 8, 9, 9, 10, 10, 10, 10, 11, 11, 11, 12, 12, 12, 12,
          12, 12, 13, 13, 13, 13, 13, 13, 13, 13] + [14] * 32
FOV_C1 = [0, 1, 1, 2, 3, 3, 4, 4, 5, 6, 6, 7, 7, 7, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 11, 11] + [12] * 9
FOV_C2 = [0, 1, 1, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 9, 9, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17,
          17, 18, 18, 18, 19, 19, 19, 20, 20, 20, 21, 21, 21, 21, 22, 22, 22, 22, 22, 23, 23, 23, 23, 23, 24, 24,
          24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25] + [26] * 37
FOV_W = [[[4141, 37726, 11265], [-30437, 16066, -41102], [326, -413, 362]],
         [[1770, -1316, 3480], [-2139, 213, -4998], [-2381, 3496, -2008]],
         [[-3838, -24025, -12968], [20144, -12195, 30272], [-631, -2025, 822]]]
FOV_MUL = [1.0321, 1.0, 1.1124]
FOV_M = [[7576, -2933, 1279], [-11594, 29911, -12394], [4000, -18850, 20772]]


def cdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def foveon_np(img, f):
    """The seven Foveon steps in int64 numpy (per row, vectorised over columns where the
    steps allow)."""
    H, W = int(f['HEIGHT']), int(f['WIDTH'])
    p = img[:H, :W, :3].astype(np.int64)
    # 1. linearisation
    prev = np.concatenate([p[:, :1, :], p[:, :-1, :]], axis=1)
    d = p - prev
    i = p + (((d + np.floor_divide(d * d, 16384)) * 13107) >> 14)
    w = np.zeros((H, W, 3, 3), dtype=np.int64)
    for c in range(3):
        w[:, :, 0, c] = (i[:, :, c] * i[:, :, c]) >> 14
    for c in range(3):
        w[:, :, 2, c] = (i[:, :, c] * w[:, :, 0, c]) >> 14
        w[:, :, 1, 2 - c] = (i[:, :, (c + 1) % 3] * i[:, :, (c + 2) % 3]) >> 14
    out = np.zeros_like(p)
    for c in range(3):
        acc = np.zeros((H, W), dtype=np.int64)
        for k in range(3):
            for j in range(3):
                acc += FOV_W[c][k][j] * w[:, :, k, j]
        v = (i[:, :, c] + (acc >> 14)).astype(np.float64) * FOV_MUL[c]
        out[:, :, c] = np.trunc(np.clip(v, 0, 32000)).astype(np.int64)
    p = out
    # 2. red sharpening against blurred rows taken before they change
    orig = p[:, :, 0].copy()
    hb = np.zeros((H, W), dtype=np.int64)
    hb[:, 2:W - 2] = (orig[:, 2:W - 2] * 6 + (orig[:, 1:W - 3] + orig[:, 3:W - 1]) * 4 + orig[:, 0:W - 4] +
                      orig[:, 4:W] + 8) >> 4
    for row in range(2, H - 2):
        b = (6 * hb[row] + 4 * (hb[row - 1] + hb[row + 1]) + hb[row - 2] + hb[row + 2] + 8) >> 4
        prevb = b[2]
        for col in range(2, W - 2):
            sm = (b[col] * 7 + prevb) >> 3
            v = p[row, col, 0]
            p[row, col, 0] = min(max(v + ((v - sm) >> 2), 0), 10000)
            prevb = b[col]
    # 3. neighbour range; the left neighbour before it changed
    for row in range(1, H - 1):
        left = p[row, 0].copy()
        for col in range(1, W - 1):
            nb = np.concatenate([p[row - 1, col - 1:col + 2], p[row + 1, col - 1:col + 2], p[row, col + 1:col + 2]])
            lo = np.minimum(nb.min(axis=0), left)
            hi = np.maximum(nb.max(axis=0), left)
            cur = p[row, col].copy()
            p[row, col] = np.minimum(np.maximum(cur, lo), hi)
            left = cur
    # 4. brightness linearity against sums taken before they change
    orig = p.copy()
    hs = np.zeros((H, W, 3), dtype=np.int64)
    for k in range(-2, 3):
        hs[:, 2:W - 2] += orig[:, 2 + k:W - 2 + k]
    for row in range(2, H - 2):
        t = hs[row - 2:row + 3].sum(axis=0)
        for col in range(2, W - 2):
            tt = [int(x) for x in t[col]]
            pc = [int(x) for x in p[row, col]]
            T = 1500 + sum(tt)
            Sv = 60 + sum(pc)
            j = (Sv << 16) // T
            iv = []
            for c in range(3):
                i1 = fov_apply(((tt[c] * j) >> 16) - pc[c], FOV_A) + pc[c] - 13 - (1 if c == 1 else 0)
                iv.append(i1 - fov_apply(i1, FOV_B))
            s = (iv[0] + 2 * iv[1] + iv[2]) >> 2
            for c in range(3):
                p[row, col, c] = max(iv[c] - fov_apply(iv[c] - s, FOV_B), 0)
    # 5. matrix
    q = np.zeros_like(p)
    for r in range(3):
        q[:, :, r] = np.clip((FOV_M[r][0] * p[:, :, 0] + FOV_M[r][1] * p[:, :, 1] + FOV_M[r][2] * p[:, :, 2] + 4096)
                             >> 13, 0, 24000)
    p = q
    # 6. quarter image
    qh, qw = H // 4, W // 4
    quarter = np.zeros((qh, qw, 3), dtype=np.int64)
    for qr in range(qh - 1, -1, -1):
        for qc in range(qw):
            s = p[qr * 4:qr * 4 + 4, qc * 4:qc * 4 + 4].reshape(-1, 3).sum(axis=0)
            if qr >= qh - 2:
                quarter[qr, qc] = s >> 4
            else:
                quarter[qr, qc] = (quarter[qr + 1, qc] * 1840 + s * 141) >> 12
    # 7. chroma
    cols, rows = W & -4, H & -4
    curves = [FOV_C0, FOV_C1, FOV_C2]
    rp = np.zeros((cols, 3), dtype=np.int64)
    vp = np.zeros((cols, 3), dtype=np.int64)
    for row in range(rows):
        if row % 4 == 0:
            run = np.zeros(3, dtype=np.int64)
            for col in range(cols - 1, -1, -1):
                run = (quarter[row // 4, col // 4] * 1485 + run * 6707) >> 13
                rp[col] = run
        run = np.zeros(3, dtype=np.int64)
        for col in range(cols):
            run = (rp[col] * 1485 + run * 6707) >> 13
            vp[col] = run if row == 0 else (vp[col] * 6707 + run * 1485) >> 13
            v = [int(x) for x in vp[col]]
            pc = [int(x) for x in p[row, col]]
            V = 60 + sum(v)
            P = 60 + sum(pc)
            j = (P << 16) // V
            dd = [fov_apply(((v[c] * j) >> 16) - pc[c], curves[c]) for c in range(3)]
            s = (dd[0] + dd[1] + dd[2]) >> 3
            for c in range(3):
                p[row, col, c] = max(pc[c] + dd[c] - s, 0)
    img[:H, :W, :3] = p
    return img


def fuji_rotate_np(img):
    """img: H x W x 3. Returns the turned image."""
    H, W = img.shape[:2]
    nz = np.any(img[0] != 0, axis=1)
    z = 0
    while z < W and not nz[z]:
        z += 1
    n = W - 1
    while n >= 0 and not nz[n]:
        n -= 1
    a = 2 * W - 2 * z - 4
    g = np.zeros((a, n, 3), dtype=np.int64)
    for r in range(H):
        for c in range(W):
            t = c + r - n + 5
            u = int((c + n - r - 1) / 2)
            if 0 <= t < a and 0 <= u < n:
                g[t, u] = img[r, c]
    out = np.zeros((a, 2 * n, 3), dtype=np.int64)
    line = np.zeros((2 * n, 3), dtype=np.int64)
    for j in range(1, a):
        for k in range(1, 2 * n):
            if (j + k) % 2 == 0:
                line[k] = g[j, k // 2]
            elif j - 1 < a - 2 and k - 1 < 2 * n - 2:
                l = k // 2 - 1 if j & 1 else k // 2
                line[k] = (g[j - 1, k // 2] + g[j + 1, k // 2] + g[j, l] + g[j, l + 1]) >> 2
        line[0] = 0
        out[j - 1] = line
    return out


def color(case, out):
    f = read_state(out + '/state.txt')
    H, W = int(f['HEIGHT']), int(f['WIDTH'])
    img = np.fromfile(out + '/in.bin', dtype='<u2').reshape(H, W, 4).astype(np.int64)
    hist = None
    if case == 'mosaic':
        img = scale_colors_np(img, f)
        f['TRIM'] = '1' if int(f['FILTERS']) else '0'
        if int(f['FILTERS']):
            img = vng_np(img, f)
        img, hist = convert_np(img, f)
    elif case == 'foveon':
        img = foveon_np(img, f)
    elif case == 'fuji':
        turned = fuji_rotate_np(img[:, :, :3])
        turned.astype('<u2').tofile(out + '/out.bin')
        print('ROWS=%d' % turned.shape[0])
        print('COLS=%d' % turned.shape[1])
        return
    img.astype('<u2').tofile(out + '/out.bin')
    if hist is not None:
        hist.astype('<u4').tofile(out + '/hist.bin')
    print('PREMUL=%s' % f['PREMUL'])


def pack_msb(vals, n):
    """n-bit values as one big-endian bit stream (first value highest), zero-padded to a byte."""
    v = np.ascontiguousarray(np.asarray(vals, dtype=np.int64).reshape(-1).astype('>u4'))
    bits = np.unpackbits(v.view(np.uint8).reshape(-1, 4), axis=1)[:, 32 - n:]
    return np.packbits(bits.reshape(-1)).tobytes()


def e950_data(kind):
    """A whole headerless E950 file (found by its size): 1203 rows of 1616 ten-bit samples
    and 28 bytes each. Returns the file and the state with the placed samples."""
    h, w = 1203, 1616
    st = State(h, w, 0x4B4B4B4B)
    if kind == 'grey':
        g = np.full((h, w), 512, dtype=np.int64)
    else:
        g = grid(h, w, 10)
    rows = np.zeros((h, w * 10 // 8 + 28), dtype=np.uint8)
    rows[:, :w * 10 // 8] = np.frombuffer(pack_msb(g, 10), np.uint8).reshape(h, -1)
    data = rows.tobytes()
    data += bytes(2465792 - len(data))
    # stored row i is visible row 2i mod Height
    codes = fc_grid(0x4B4B4B4B, h, w)
    target = (np.arange(h) * 2) % h
    for c in range(4):
        st.img[target, :, c] = np.where(codes[target] == c, g << 4, 0)
    return data, st


def e950_file(out, kind):
    data, st = e950_data(kind)
    st.write(out, data)


CASES = {
    'e950_grey': lambda o: e950_file(o, 'grey'),
    'e950_random': lambda o: e950_file(o, 'random'),
    'canon_600': canon_600,
    'canon_a5': canon_a5,
    'nikon': lambda o: nikon(o, 0, 'D100'),
    'nikon_34713': lambda o: nikon(o, 34713, 'D100'),
    'nikon_e': lambda o: nikon(o, 0, 'E5700'),
    'nikon_e_jump': lambda o: nikon(o, 0, 'E990'),
    'nikon_e950': nikon_e950,
    'nikon_e2100_1616': lambda o: nikon_e2100(o, 1616),
    'nikon_e2100_424': lambda o: nikon_e2100(o, 24),
    'fuji_s2': fuji_s2,
    'fuji_f700': lambda o: fuji_common(o, 'f700'),
    'fuji_s5000': lambda o: fuji_common(o, 's5000'),
    'fuji_s7000': lambda o: fuji_common(o, 's7000'),
    'rollei': rollei,
    'phase_one': phase_one,
    'ixpress': ixpress,
    'packed_12': packed_12,
    'be_16': lambda o: unpacked(o, 0x55AA, 0, 16),
    'be_high_12': lambda o: unpacked(o, 0x55AA, 2, 14),
    'be_low_12': lambda o: unpacked(o, 0x55AA, -2, 12),
    'be_low_10': lambda o: unpacked(o, 0x55AA, -4, 10),
    'le_high_12': lambda o: unpacked(o, 0xAA55, 2, 14),
    'olympus': olympus,
    'eight_bit': eight_bit,
    'casio': casio,
    'nucore': nucore,
    'kodak_easy': lambda o: kodak_easy(o, 'DCS420'),
    'kodak_easy_dc2': lambda o: kodak_easy(o, 'DC20'),
    'dc120': dc120,
    'sony': sony,
    'canon_c0': lambda o: canon_compressed(o, 0, 0, 64),
    'canon_c1_low': lambda o: canon_compressed(o, 1, 1, 64),
    'canon_c2': lambda o: canon_compressed(o, 2, 0, 64),
    'canon_c2672_low': lambda o: canon_compressed(o, 0, 1, 2672),
    'ljpeg': lambda o: lossless_jpeg(o, 'plain'),
    'ljpeg_slices': lambda o: lossless_jpeg(o, 'slices'),
    'ljpeg_kodak': lambda o: lossless_jpeg(o, 'kodak'),
    'nikon_compressed': nikon_compressed,
    'kodak_compressed': kodak_compressed,
    'kodak_yuv': kodak_yuv,
    'foveon': foveon,
    'radc_flat': lambda o: radc(o, 'flat'),
    'radc_random': lambda o: radc(o, 'random'),
}

if __name__ == '__main__':
    if sys.argv[1] == 'trees':
        trees()
    elif sys.argv[1] == 'color':
        color(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == 'each':
        real = sys.stdout
        for case in sys.argv[3:]:
            out = os.path.join(sys.argv[2], case)
            os.makedirs(out, exist_ok=True)
            with open(os.path.join(out, 'fields.txt'), 'w') as sys.stdout:
                CASES[case](out)
        sys.stdout = real
    else:
        CASES[sys.argv[1]](sys.argv[2])
