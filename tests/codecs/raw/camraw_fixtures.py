#!/usr/bin/python3
"""Synthetic camera files for the camera RAW tests, built from the container layouts the
reader documents (TIFF with sub-IFDs and maker notes, CIFF heaps, Fuji, EXIF-JPEG, Phase One,
Foveon, Rollei, Nucore, Contax, Minolta and headerless dumps known by their size). Every
fixture is named after what it proves; no camera file from outside is used.

  camraw_fixtures.py make DIR            writes every fixture into DIR and lists them in
                                         DIR/index.txt ("name<TAB>kind<TAB>expectation")
  camraw_fixtures.py ciff FILE           prints the records of a CIFF heap (own reader)
  camraw_fixtures.py output CASE DIR     a prepared output-stage state and its expected image
  camraw_fixtures.py cmy                 the complementary-colour matrix (12 numbers)
"""
import io
import math
import os
import struct
import sys

import numpy as np

# ---------------------------------------------------------------------------
# TIFF containers


class Tiff:
    """A TIFF file laid out front to back: data blocks and IFDs are appended as they come."""

    def __init__(self, order="II", prefix=b""):
        self.e = "<" if order == "II" else ">"
        self.order = order
        self.buf = bytearray(prefix)
        self.base = len(prefix)
        self.buf += order.encode() + struct.pack(self.e + "HI", 42, 0)

    def put(self, data):
        if len(self.buf) % 2:
            self.buf.append(0)
        off = len(self.buf) - self.base
        self.buf += data
        return off

    def ifd(self, entries, next_off=0):
        """entries: (tag, type, count, value); value an int (inline) or bytes (placed when
        longer than 4). Returns the IFD's offset from the TIFF header."""
        fixed = []
        for tag, typ, count, value in sorted(entries, key=lambda t: t[0]):
            if isinstance(value, (bytes, bytearray)):
                if len(value) > 4:
                    raw = struct.pack(self.e + "I", self.put(bytes(value)))
                else:
                    raw = bytes(value).ljust(4, b"\0")
            elif typ == 3 and count < 3:
                raw = struct.pack(self.e + "HH", value, 0)
            else:
                raw = struct.pack(self.e + "I", value)
            fixed.append(struct.pack(self.e + "HHI", tag, typ, count) + raw)
        body = struct.pack(self.e + "H", len(fixed)) + b"".join(fixed) + struct.pack(self.e + "I", next_off)
        return self.put(body)

    def first(self, off):
        struct.pack_into(self.e + "I", self.buf, self.base + 4, off)

    def set_next(self, ifd_off, next_off):
        n = struct.unpack_from(self.e + "H", self.buf, self.base + ifd_off)[0]
        struct.pack_into(self.e + "I", self.buf, self.base + ifd_off + 2 + 12 * n, next_off)

    def data(self):
        return bytes(self.buf)


def text(s):
    return s.encode("latin-1") + b"\0"


def ascii_entry(tag, s):
    b = text(s)
    return (tag, 2, len(b), b)


def rgb_strip(w, h):
    """A 160 x 120 style test picture: red rises to the right, green downwards."""
    x = np.arange(w, dtype=np.uint32)[None, :]
    y = np.arange(h, dtype=np.uint32)[:, None]
    px = np.zeros((h, w, 3), np.uint8)
    px[..., 0] = (x * 255 // max(w - 1, 1)).astype(np.uint8)
    px[..., 1] = (y * 255 // max(h - 1, 1)).astype(np.uint8)
    px[..., 2] = ((x + y) % 256).astype(np.uint8)
    return px.tobytes()


def tiff_camera(make, model, raw=None, order="II", software=None, thumb=False, exif=None, model2=None,
                dng=False, ifd0_size=None, data=b"", pad_to=0, strip_value_main=None):
    """IFD0 with make and model (and a 160 x 120 RGB strip when thumb), an optional raw
    sub-IFD (raw: dict of width, height, compression, photometric), an optional EXIF IFD with
    a maker note (exif: bytes of the note)."""
    t = Tiff(order)
    entries = []
    if make is not None:
        entries.append(ascii_entry(271, make))
    if model is not None:
        entries.append(ascii_entry(272, model))
    if model2 is not None:
        entries.append(ascii_entry(33405, model2))
    if software is not None:
        entries.append(ascii_entry(305, software))
    if dng:
        entries.append((50706, 1, 4, b"\x01\x01\x00\x00"))
    data_off = 0
    if data:
        data_off = t.put(data)
    if raw is not None:
        sub = t.ifd([(256, 4, 1, raw["width"]), (257, 4, 1, raw["height"]),
                     (259, 3, 1, raw.get("compression", 1)), (262, 3, 1, raw.get("photometric", 32803)),
                     (273, 4, 1, raw.get("offset", data_off)), (277, 3, 1, 1), (258, 3, 1, 16),
                     (279, 4, 1, raw.get("bytes", max(len(data), 1)))])
        entries.append((330, 4, 1, sub))
    if exif is not None:
        note = t.put(exif)
        ex = t.ifd([(37500, 7, len(exif), exif)]) if False else None
        ex = t.ifd([(37500, 7, len(exif), note)])
        entries.append((34665, 4, 1, ex))
    if thumb or (raw is not None and ifd0_size is None):
        # IFD0 holds a picture, as in camera files: 160 x 120 when asked for, else a small one.
        w, h = (160, 120) if thumb else (16, 12)
        strip = t.put(rgb_strip(w, h))
        entries += [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 3, t.put(struct.pack(t.e + "HHH", 8, 8, 8))),
                    (259, 3, 1, 1), (262, 3, 1, 2), (273, 4, 1, strip), (277, 3, 1, 3), (278, 3, 1, h),
                    (279, 4, 1, w * h * 3), (284, 3, 1, 1)]
    elif ifd0_size is not None:
        w, h = ifd0_size
        so = strip_value_main if strip_value_main is not None else data_off
        entries += [(256, 4, 1, w), (257, 4, 1, h), (259, 3, 1, 1), (262, 3, 1, 32803), (273, 4, 1, so),
                    (277, 3, 1, 1), (258, 3, 1, 16), (279, 4, 1, max(len(data), 1))]
    t.first(t.ifd(entries))
    out = t.data()
    if pad_to and len(out) < pad_to:
        out += b"\0" * (pad_to - len(out))
    return out


def nikon_note(order="MM", balance=(0x0200, 0x0180)):
    """A Nikon maker note: "Nikon" header, a TIFF header, an IFD with tag 151 whose data hold
    the two 16-bit balance values at +72."""
    e = "<" if order == "II" else ">"
    hdr = b"Nikon\0\x02\x10\0\0"
    color = bytearray(80)
    struct.pack_into(e + "HH", color, 72, *balance)
    # TIFF header at the note's base, IFD at 8, one entry, the data after it.
    ifd_off = 8
    data_off = ifd_off + 2 + 12 + 4
    body = order.encode() + struct.pack(e + "HI", 42, ifd_off)
    body += struct.pack(e + "H", 1) + struct.pack(e + "HHII", 151, 7, len(color), data_off) + struct.pack(e + "I", 0)
    body += bytes(color)
    return hdr + body


# ---------------------------------------------------------------------------
# CIFF heaps


class Heap:
    """A CIFF heap: records' data first, then the table, then the table's offset."""

    def __init__(self, e):
        self.e = e
        self.data = bytearray()
        self.records = []

    def add(self, typ, payload, length=None):
        pos = len(self.data)
        self.data += payload
        if len(self.data) % 2:
            self.data.append(0)
        self.records.append((typ, len(payload) if length is None else length, pos))

    def add_inline(self, typ, eight):
        self.records.append((typ | 0x4000, None, bytes(eight).ljust(8, b"\0")[:8]))

    def sub(self, typ, heap):
        self.add(typ, heap.build())

    def build(self):
        e = self.e
        table_at = len(self.data)
        out = bytearray(self.data)
        out += struct.pack(e + "H", len(self.records))
        for typ, length, pos in self.records:
            if length is None:
                out += struct.pack(e + "H", typ) + pos
            else:
                out += struct.pack(e + "HII", typ, length, pos)
        out += struct.pack(e + "I", table_at)
        return bytes(out)


def ciff_file(heap, order="II"):
    e = "<" if order == "II" else ">"
    head = order.encode() + struct.pack(e + "I", 26) + b"HEAPCCDR" + b"\x01\x00\x02\x00" + b"\0" * 8
    return head + heap.build()


def u16s(e, *v):
    return struct.pack(e + "%dH" % len(v), *v)


def jpeg_bytes(w, h, seed):
    from PIL import Image
    rng = np.random.default_rng(seed)
    base = rgb_strip(w, h)
    arr = np.frombuffer(base, np.uint8).reshape(h, w, 3).copy()
    arr[..., 2] = rng.integers(0, 255, (h, w), dtype=np.uint8) // 8 + arr[..., 2] // 2
    b = io.BytesIO()
    Image.fromarray(arr, "RGB").save(b, "JPEG", quality=90)
    return b.getvalue()


def ciff_exif_heap(order, with_jpegs=True):
    e = "<" if order == "II" else ">"
    top = Heap(e)
    props = Heap(e)
    props.add(0x0805, text("A test description"))
    props.add(0x080A, text("Canon") + text("Canon PowerShot A5 Zoom"))
    props.add(0x080B, text("Firmware Version 1.0.2"))
    props.add(0x1810, struct.pack(e + "II", 2048, 1360) + b"\0" * 20)
    shot = struct.pack(e + "42H", *range(100, 142))  # 84 bytes; the record says 42
    props.add(0x102A, shot, length=42)
    settings = struct.pack(e + "10H", *range(1, 11))
    props.add(0x102D, settings, length=10)
    top.sub(0x300A, props)
    if with_jpegs:
        imgs = Heap(e)
        for w, h, seed in ((640, 480, 1), (160, 120, 2), (100, 200, 3), (800, 400, 4)):
            imgs.add(0x2007, jpeg_bytes(w, h, seed))
        top.sub(0x3002, imgs)
    return ciff_file(top, order)


def read_ciff(data):
    """The generator's own CIFF reader: yields (depth, type, length, position) and the texts."""
    order = data[:2]
    e = "<" if order == b"II" else ">"
    hoff = struct.unpack_from(e + "I", data, 2)[0]
    out = []

    def walk(o, length, depth):
        table = o + struct.unpack_from(e + "I", data, o + length - 4)[0]
        n = struct.unpack_from(e + "H", data, table)[0]
        for i in range(n):
            at = table + 2 + 10 * i
            typ = struct.unpack_from(e + "H", data, at)[0]
            if typ & 0x4000:
                length_, pos = 8, at + 2
            else:
                length_, rel = struct.unpack_from(e + "II", data, at + 2)
                pos = o + rel
            low = typ & 0x3FFF
            out.append((depth, low, length_, pos))
            if low in (0x2800, 0x2807, 0x3000, 0x3002, 0x3003, 0x3004, 0x300A, 0x300B):
                walk(pos, length_, depth + 1)

    walk(hoff, len(data) - hoff, 0)
    return out, e


def ciff_summary(path):
    data = open(path, "rb").read()
    recs, e = read_ciff(data)

    def txt(pos, n):
        s = data[pos:pos + n]
        return s.split(b"\0")[0].decode("latin-1")

    lines = []
    for depth, typ, length, pos in recs:
        if typ == 0x0805:
            lines.append("description=" + txt(pos, length))
        elif typ == 0x080A:
            make = txt(pos, length)
            lines.append("make=" + make)
            lines.append("model=" + txt(pos + len(make) + 1, length - len(make) - 1))
        elif typ == 0x080B:
            lines.append("software=" + txt(pos, length))
        elif typ == 0x1810:
            w, h = struct.unpack_from(e + "II", data, pos)
            lines.append("size=%dx%d" % (w, h))
        elif typ in (0x102A, 0x102D):
            lines.append("note=%d,%d,%s" % (4 if typ == 0x102A else 1, length, data[pos:pos + 2 * length].hex()))
        elif typ in (0x2007, 0x2008):
            from PIL import Image
            im = Image.open(io.BytesIO(data[pos:pos + length]))
            lines.append("jpeg=%d,%d,%d,%d" % (pos, length, im.size[0], im.size[1]))
    return "\n".join(lines) + "\n"


def canon_ciff(model, raw_size=None, records=(), order="II", pad_to=0):
    e = "<" if order == "II" else ">"
    top = Heap(e)
    props = Heap(e)
    props.add(0x080A, text("Canon") + text(model))
    if raw_size:
        props.add(0x1031, u16s(e, 0, raw_size[0], raw_size[1]) + b"\0" * 10)
    for typ, payload in records:
        props.add(typ, payload)
    top.sub(0x300A, props)
    out = ciff_file(top, order)
    if pad_to and len(out) < pad_to:
        out += b"\0" * (pad_to - len(out))
    return out


def white_block(e, bpp=12):
    """Record 0x1030: a skipped word, 0x80008, a non-zero word, the sample width, then 64
    samples as a bit stream of 16-bit words XORed with 0x2E91 and 0x74C6 in turn."""
    vals = [(i * 37 + 11) % (1 << bpp) for i in range(64)]
    bits = "".join(format(v, "0%db" % bpp) for v in vals)
    bits += "0" * (-len(bits) % 16)
    words = [int(bits[i:i + 16], 2) for i in range(0, len(bits), 16)]
    key = (0x2E91, 0x74C6)
    words = [w ^ key[i & 1] for i, w in enumerate(words)]
    out = struct.pack(e + "HIIH", 0, 0x80008, 1, bpp) + struct.pack(e + "%dH" % len(words), *words)
    return out, [v << (14 - bpp) for v in vals]


# ---------------------------------------------------------------------------
# Other containers


def fuji(model, order_data_offset=4096):
    """"FUJIFILM" header; at 84 the offset of an embedded block whose TIFF starts 12 bytes in;
    at 100 the sensor data offset."""
    head = bytearray(b"FUJIFILMCCD-RAW 0201FF383501")
    head += b"\0" * (160 - len(head))
    t = Tiff("MM", prefix=b"\xff\xd8\xff\xe1\0\0Exif\0\0")
    t.first(t.ifd([ascii_entry(271, "FUJIFILM"), ascii_entry(272, model)]))
    block = t.data()
    jpeg_at = len(head)
    struct.pack_into(">I", head, 84, jpeg_at)
    struct.pack_into(">I", head, 100, order_data_offset)
    out = bytes(head) + block
    return out + b"\0" * (order_data_offset + 64 - len(out))


def exif_jpeg(make, model):
    t = Tiff("MM", prefix=b"")
    t.first(t.ifd([ascii_entry(271, make), ascii_entry(272, model)]))
    tiff = t.data()
    seg = b"Exif\0\0" + tiff
    out = b"\xff\xd8\xff\xe1" + struct.pack(">H", len(seg) + 2) + seg
    # Sensor data, not another marker, after the segment.
    return out + b"\0" * (5000 - len(out))


def phase_one(raw_height, raw_width=3104):
    out = bytearray(b"MMMMRawT")
    v = 20
    out += struct.pack(">I", v)
    out += b"\0" * (v + 136)
    out += struct.pack(">I", raw_width) + b"\0" * 12 + struct.pack(">I", raw_height)
    out += b"\0" * 512
    return bytes(out)


def foveon(make, model, raw_h, raw_w, camf=True, names_ok=True):
    out = bytearray(b"FOVb" + b"\0" * 252)
    struct.pack_into("<II", out, 248, raw_w, raw_h)
    out += b"\0" * 256
    # CAMF-style section: o, then at o + 8 a count k, names start at o + 8k + 24.
    o = len(out)
    k = 2
    sec = bytearray(b"SECp" + b"\0" * 4 + struct.pack("<I", k) + b"\0" * (8 * k + 12))
    names = b""
    for n, v in (("CAMMANUF", make), ("CAMMODEL", model), ("OTHER", "x")):
        names += (n + "\0" + v + "\0").encode()
    sec += b"".join(bytes([c, 0]) for c in names)
    out += sec
    p = len(out)
    out += (b"CAMF" if camf else b"CAMX") + struct.pack("<I", o if names_ok else 0x7FFFFFF0) + b"\0" * 8
    out += struct.pack("<I", p)
    return bytes(out)


def rollei(x, y, eohd=True):
    recs = [("DSC-Image", ""), ("HDR", "512"), ("X  ", str(x)), ("Y  ", str(y)), ("TX ", "80"), ("TY ", "60")]
    out = b""
    for k, v in recs:
        line = (k + "=" + v).encode() if v else k.encode()
        out += line.ljust(128, b"\0")
    if eohd:
        out += b"EOHD".ljust(128, b"\0")
    return out + b"\0" * 256


def nucore_br(width=2597, height=1900):
    out = bytearray(b"BR" + b"\0" * 62)
    struct.pack_into("<IIII", out, 10, 64, 0, width, height)
    return bytes(out) + b"\0" * 64


def minolta():
    t = Tiff("MM")
    t.first(t.ifd([ascii_entry(271, "Minolta Co., Ltd."), ascii_entry(272, "DiMAGE A1")]))
    tiff = t.data()
    head = bytearray(48)
    head[0:4] = b"\0MRM"
    struct.pack_into(">I", head, 4, 48 + len(tiff))
    struct.pack_into(">HH", head, 24, 1960, 2568)
    struct.pack_into(">I", head, 12, 0)
    return bytes(head) + tiff + b"\0" * 64


def contax():
    out = bytearray(b"\0" * 64)
    out[25:32] = b"ARECOYK"
    return bytes(out)


# ---------------------------------------------------------------------------
# The fixture list


SPARSE = object()


def fixtures():
    """(name, kind, expectation, bytes or (SPARSE, size, head)). kind: "built", "unsupported",
    "ciff", "hostile"; expectation: "camera|width|height" for built rules."""
    F = []

    def built(name, data, camera, w, h):
        F.append((name, "built", "%s|%d|%d" % (camera, w, h), data))

    def unsupported(name, data):
        F.append((name, "unsupported", "", data))

    # Headerless dumps, known by their size.
    built("nikon_e950_by_size", (SPARSE, 2465792, b""), "NIKON E950 ", 1614, 1201)
    built("kodak_dc20_62464_bytes", (SPARSE, 62464, b""), "Kodak DC20 ", 247, 240)
    built("kodak_dc20_124928_bytes", (SPARSE, 124928, b""), "Kodak DC20 ", 499, 240)
    psd = bytearray(b"8BPS\0\x01" + b"\0" * 62)
    struct.pack_into(">II", psd, 14, 2048, 3072)
    built("sinar_8bps_3072x2048", (SPARSE, 12582980, bytes(psd)), "Sinar  ", 3070, 2046)
    unsupported("sinar_size_without_8bps", (SPARSE, 12582980, b"\0\0\0\0"))
    unsupported("no_rule_no_signature", (SPARSE, 100000, b"\1\2\3\4"))

    # TIFF containers.
    d100_data = bytearray(256 + 64)
    d100 = dict(width=3034, height=2024, compression=34713)
    built("nikon_d100_packed_34713_widens", tiff_camera("NIKON CORPORATION", "NIKON D100 ", raw=d100,
          exif=nikon_note(), data=bytes(d100_data)), "NIKON D100 ", 3035, 2022)
    huff = bytearray(d100_data)
    huff[15] = 1
    built("nikon_d100_huffman_34713_keeps_width", tiff_camera("NIKON CORPORATION", "NIKON D100 ", raw=d100,
          exif=nikon_note(), data=bytes(huff)), "NIKON D100 ", 3032, 2022)
    built("nikon_d100_uncompressed_keeps_width", tiff_camera("NIKON CORPORATION", "NIKON D100 ",
          raw=dict(width=3034, height=2024, compression=1), exif=nikon_note(), data=bytes(d100_data)),
          "NIKON D100 ", 3032, 2022)
    built("nikon_d100_thumbnail_ifd0", tiff_camera("NIKON CORPORATION", "NIKON D100 ", raw=d100, thumb=True,
          exif=nikon_note(), data=bytes(d100_data)), "NIKON D100 ", 3035, 2022)
    unsupported("nikon_d70_thumbnail_ifd0_unsupported", tiff_camera("NIKON CORPORATION", "NIKON D70",
                raw=d100, thumb=True, data=bytes(d100_data)))
    unsupported("nikon_without_raw_size", tiff_camera("NIKON CORPORATION", "NIKON D100 ", data=bytes(d100_data)))
    built("nikon_d1x_ymag2", tiff_camera("NIKON CORPORATION", "NIKON D1X", raw=dict(width=4028, height=1324,
          compression=1), data=bytes(d100_data)), "NIKON D1X ", 4022, 1322)
    unsupported("adobe_photoshop_software", tiff_camera("NIKON CORPORATION", "NIKON D100 ", raw=d100,
                software="Adobe Photoshop 7.0", data=bytes(d100_data)))
    cr2 = bytes(64)
    built("canon_eos1ds_mark2_cr2", tiff_camera("Canon", "Canon EOS-1Ds Mark II", ifd0_size=(5108, 3349),
          data=cr2), "Canon EOS-1Ds Mark II ", 5008, 3334)
    built("canon_unknown_eos999_defaults", tiff_camera("Canon", "Canon EOS 999", ifd0_size=(1200, 800), data=cr2),
          "Canon EOS 999 ", 1198, 798)
    built("dng_built_rule", tiff_camera("Canon", "Canon EOS-1Ds Mark II", ifd0_size=(5108, 3349), data=cr2,
          dng=True), "Canon EOS-1Ds Mark II ", 5008, 3334)
    unsupported("dng_adobe_converter", tiff_camera("Canon", "Canon EOS-1Ds Mark II", ifd0_size=(5108, 3349),
                data=cr2, dng=True, software="Adobe DNG Converter"))
    built("sony_dsc_f828", tiff_camera("SONY", "DSC-F828", ifd0_size=(3360, 2460), data=cr2),
          "SONY DSC-F828 ", 3286, 2458)
    kd = dict(width=1760, height=1168, compression=65000, photometric=32803)
    built("kodak_dcs620x_cmy", tiff_camera("Eastman Kodak Company", "Kodak DCS620X", raw=kd, data=cr2),
          "Kodak DCS620X ", 1758, 1166)
    built("kodak_dcs660m_mono", tiff_camera("Eastman Kodak Company", "Kodak DCS660M",
          raw=dict(width=3040, height=2008, compression=1), data=cr2), "Kodak DCS660M ", 3038, 2006)
    for comp, photo, tag in ((1, 32803, "easy"), (7, 32803, "lossless_jpeg"), (65000, 32803, "compressed"),
                             (65000, 2, "yuv")):
        built("kodak_compression_%d_%s" % (comp, tag), tiff_camera("Eastman Kodak Company", "Kodak DCS999",
              raw=dict(width=1001, height=801, compression=comp, photometric=photo), data=cr2),
              "Kodak DCS999 ", 1000 if (comp == 65000 and photo != 32803) else 999,
              800 if (comp == 65000 and photo != 32803) else 799)
    unsupported("kodak_compression_32867_without_decoder", tiff_camera("Eastman Kodak Company", "Kodak DCS999",
                raw=dict(width=1001, height=801, compression=32867), data=cr2))
    unsupported("kodak_compression_99", tiff_camera("Eastman Kodak Company", "Kodak DCS999",
                raw=dict(width=1001, height=801, compression=99), data=cr2))
    dc_raw = dict(width=256, height=242, compression=1)
    built("kodak_dc25_small", tiff_camera("Eastman Kodak Company", "Kodak DC25", raw=dc_raw, data=cr2),
          "Kodak DC25 ", 247, 240)
    built("kodak_dc25_large", tiff_camera("Eastman Kodak Company", "Kodak DC25", raw=dc_raw, data=cr2,
          pad_to=120000), "Kodak DC25 ", 499, 240)
    built("kodak_dc40_token", tiff_camera("Eastman Kodak Company", "Digital Camera 40", raw=dc_raw, data=cr2),
          "Kodak DC40 ", 766, 510)
    built("kodak_dc50_token", tiff_camera("Eastman Kodak Company", "Kodak DC50 Zoom", raw=dc_raw, data=cr2),
          "Kodak DC50 ", 766, 510)
    built("kodak_dc120_jpeg", tiff_camera("Eastman Kodak Company", "Kodak DC120 ZOOM",
          raw=dict(width=848, height=976, compression=7), data=cr2), "Kodak DC120 ", 846, 974)

    # CIFF heaps.
    le = "<"
    bal = u16s(le, 0) * 40 + u16s(le, 0) * 8 + u16s(le, 1000, 1500, 1200, 1000)
    built("canon_powershot_600_ciff", canon_ciff("Canon PowerShot 600", records=[
        (0x102A, b"\0" * 14 + u16s(le, 1) + b"\0" * 8), (0x0032, bal + b"\0" * 16)]),
        "Canon PowerShot 600 ", 852, 611)
    built("canon_a5_zoom_ciff_w0", canon_ciff("Canon PowerShot A5 Zoom", records=[
        (0x102A, b"\0" * 14 + u16s(le, 0) + b"\0" * 8)]), "Canon PowerShot A5 Zoom ", 958, 774)
    wb, _ = white_block(le)
    rec10a9 = bytearray(140)
    struct.pack_into("<4H", rec10a9, 8 * 15 + 2, 2000, 1000, 1000, 1600)
    built("canon_3152_white_sample_ciff", canon_ciff("Canon EOS 10D", raw_size=(3152, 2068), records=[
        (0x102A, b"\0" * 14 + u16s(le, 6) + b"\0" * 8), (0x102C, b"\0" * 120), (0x1030, wb),
        (0x10A9, bytes(rec10a9))]), "Canon EOS 10D ", 3086, 2054)
    built("canon_3152_kiss_ciff_mm", canon_ciff("Canon EOS Kiss Digital", raw_size=(3152, 2068), order="MM"),
          "Canon EOS Kiss Digital ", 3086, 2054)

    # Other containers.
    built("fuji_s2pro", fuji("FinePixS2Pro"), "FUJIFILM FinePixS2Pro ", 3581, 3582)
    built("fuji_f700", fuji("FinePix F700"), "FUJIFILM FinePix F700 ", 2522, 2521)
    built("konica_kd400z_exif_jpeg", exif_jpeg("Konica", "Digital Camera KD-400Z"),
          "Konica Digital Camera KD-400Z ", 2310, 1710)
    built("phase_one_2060_lightphase", phase_one(2060), "Phase One LightPhase ", 3078, 2046)
    built("sigma_sd10_foveon_763x2304", foveon("SIGMA", "SIGMA SD10", 763, 2304), "SIGMA SD10 ", 2269, 754)

    # Every rule without values: its first matching rule makes the file unsupported.
    for m in ("PowerShot A50", "PowerShot Pro70", "PowerShot Pro90 IS", "EOS-1D", "EOS-1DS", "EOS-1D Mark II",
              "EOS 20D", "EOS D2000C"):
        unsupported("rule_canon_" + m.replace(" ", "_").replace("-", ""),
                    tiff_camera("Canon", "Canon " + m, ifd0_size=(1000, 800), data=cr2))
    for w in (2144, 2224, 2376, 2672, 3160, 3344):
        unsupported("rule_canon_rawwidth_%d" % w, canon_ciff("Canon Unknown", raw_size=(w, 1500)))
    for m in ("D1", "D1H", "D2H", "D70"):
        unsupported("rule_nikon_" + m, tiff_camera("NIKON CORPORATION", "NIKON " + m,
                    raw=dict(width=2000, height=1300, compression=1), data=cr2))
    for size, m in ((2940928, "E2100"), (4771840, "E990"), (5865472, "E4500"), (5869568, "E4300")):
        unsupported("rule_nikon_%s_by_size" % m, (SPARSE, size, b""))
    for m in ("E5000", "E5700", "E5400", "E8700", "E8800"):
        unsupported("rule_nikon_" + m, tiff_camera("NIKON", m, raw=dict(width=2000, height=1300, compression=1),
                    data=cr2))
    for m in ("FinePix S5000", "FinePix S7000", "FinePix E550"):
        unsupported("rule_fuji_" + m.replace(" ", "_"), fuji(m))
    unsupported("rule_konica_kd510z", exif_jpeg("Konica", "Digital Camera KD-510Z"))
    unsupported("rule_minolta_mrm", minolta())
    for m in ("*ist D", "Optio S", "Optio S4"):
        unsupported("rule_pentax_" + m.replace("*", "star").replace(" ", "_"),
                    tiff_camera("PENTAX Corporation", m, ifd0_size=(1000, 800), data=cr2))
    for size, m in ((4841984, "Optio_S"), (6114240, "Optio_S4"), (787456, "PC-CAM_600"),
                    (1976352, "QV-2000UX"), (3217760, "QV-3star00EX"), (6218368, "QV-5700"),
                    (7684000, "QV-4000"), (9313536, "EX-P600")):
        unsupported("rule_size_" + m, (SPARSE, size, b""))
    for h in (2682, 4128, 5488):
        unsupported("rule_phase_one_%d" % h, phase_one(h))
    unsupported("phase_one_no_rule_height", phase_one(1000))
    unsupported("rule_imacon_ixpress", tiff_camera(None, None, ifd0_size=(680, 680), data=cr2))
    leaf = tiff_camera("Leaf", "Valeo", ifd0_size=(2000, 1500), data=cr2)
    unsupported("rule_leaf", leaf)
    for m in ("DIGILUX 2", "DMC-LC1", "E-1", "E-10", "E-20N", "C5050Z", "C5060WZ", "C8080WZ"):
        unsupported("rule_olympus_panasonic_" + m.replace(" ", "_"),
                    tiff_camera("OLYMPUS OPTICAL CO.,LTD", m, ifd0_size=(1000, 800), data=cr2))
    unsupported("rule_contax_n_digital", contax())
    for x in (1316, 2568):
        unsupported("rule_rollei_%d" % x, rollei(x, 1000))
    unsupported("rule_nucore", nucore_br())
    unsupported("sigma_no_rule_size", foveon("SIGMA", "SIGMA SD9", 700, 2000))
    for m in ("NC2000F", "EOSDCS3B", "EOSDCS1", "DCS315C", "DCS330C", "DCS420", "DCS460", "DCS460A", "DCS520C",
              "DCS560C", "DCS620C", "DCS660C", "DCS720X", "DCS760C", "DCS760M", "ProBack", "DCS Pro 14n",
              "DCS Pro 14nx", "DCS Pro SLR/c", "dcs pro slr/n"):
        unsupported("rule_kodak_" + m.replace(" ", "_").replace("/", "_"),
                    tiff_camera("Eastman Kodak Company", m, raw=dict(width=1000, height=800, compression=1),
                                data=cr2))
    for m2 in ("PB645C", "PB645H", "PB645M"):
        unsupported("rule_kodak_model2_" + m2, tiff_camera("Eastman Kodak Company", "Kodak Back",
                    raw=dict(width=1000, height=800, compression=1), model2=m2 + " x", data=cr2))

    # Malformed containers for the hostile tests.
    t = Tiff("II")
    a = t.ifd([ascii_entry(271, "NIKON"), ascii_entry(272, "D100")])
    t.set_next(a, a)
    t.first(a)
    F.append(("tiff_ifd_one_cycle", "hostile", "", t.data()))
    t = Tiff("MM")
    a = t.ifd([ascii_entry(271, "Canon")])
    b = t.ifd([ascii_entry(272, "Canon EOS 999")], a)
    t.set_next(a, b)
    t.first(a)
    F.append(("tiff_ifd_two_cycle", "hostile", "", t.data()))
    t = Tiff("II")
    t.first(t.ifd([ascii_entry(271, "NIKON"), (330, 4, 0xFFFFFFFF, 8)]))
    F.append(("tiff_subifd_count_4294967295", "hostile", "", t.data()))
    junk = bytearray(b"II*\0\x08\0\0\0")
    rnd = np.random.default_rng(7)
    junk += rnd.integers(0, 256, 64 * 1024, dtype=np.uint8).tobytes()
    struct.pack_into("<H", junk, 8, 0xFFFF)
    F.append(("tiff_junk_ifds", "hostile", "", bytes(junk)))
    # A heap whose sub-heap is the heap itself, and one pointing at its parent.
    e = "<"
    h = Heap(e)
    h.add(0x080A, text("Canon") + text("Canon PowerShot 600"))
    body = h.build()
    selfp = bytearray(body[:-4])
    n = struct.unpack_from("<H", selfp, len(h.data))[0]
    struct.pack_into("<H", selfp, len(h.data), n + 1)
    selfp += struct.pack("<HII", 0x300A, len(body) + 10, 0) + struct.pack("<I", len(h.data))
    F.append(("ciff_self_sub_heap", "hostile", "", ciff_file_raw(bytes(selfp))))
    inner = Heap(e)
    inner.add(0x080A, text("Canon") + text("Canon PowerShot 600"))
    innerb = bytearray(inner.build())
    # The inner table points 26 bytes back, at the top heap (its parent).
    outer = Heap(e)
    outer.add(0x300A, bytes(innerb))
    ob = bytearray(outer.build())
    struct.pack_into("<I", ob, len(innerb) - 4, 0)
    F.append(("ciff_parent_sub_heap", "hostile", "", ciff_file_raw(bytes(ob))))
    many = struct.pack("<H", 65535) + b"\0" * 14 + struct.pack("<I", 0)
    F.append(("ciff_65535_records_in_20_bytes", "hostile", "", ciff_file_raw(many)))
    F.append(("rollei_without_eohd", "hostile", "", rollei(1316, 1000, eohd=False)))
    F.append(("foveon_without_camf", "hostile", "", foveon("SIGMA", "SIGMA SD10", 763, 2304, camf=False)))
    F.append(("foveon_names_outside", "hostile", "", foveon("SIGMA", "SIGMA SD10", 763, 2304, names_ok=False)))
    for w, tag in ((0xFFFF, "minus1"), (10, "10"), (200, "200")):
        recs = [(0x102A, b"\0" * 14 + u16s(le, w) + b"\0" * 8), (0x0032, b"\0" * 200),
                (0x10A9, b"\0" * 40)]
        F.append(("ciff_wb_index_%s" % tag, "hostile", "", canon_ciff("Canon EOS 10D", raw_size=(3152, 2068),
                  records=recs)))
    zero = [(0x102A, b"\0" * 14 + u16s(le, 1) + b"\0" * 8), (0x0032, b"\0" * 200), (0x10A9, b"\0" * 120)]
    F.append(("ciff_zero_denominators", "hostile", "", canon_ciff("Canon EOS 10D", raw_size=(3152, 2068),
              records=zero)))
    F.append(("nikon_zero_denominators", "hostile", "", tiff_camera("NIKON CORPORATION", "NIKON D2H",
              raw=d100, exif=nikon_note(balance=(0, 0)), data=bytes(d100_data))))
    big = bytearray(psd)
    struct.pack_into(">II", big, 14, 65535, 65535)
    F.append(("sinar_65535x65535", "hostile", "", (SPARSE, 12582980, bytes(big))))
    return F


def ciff_file_raw(heap_bytes, order="II"):
    e = "<" if order == "II" else ">"
    return order.encode() + struct.pack(e + "I", 26) + b"HEAPCCDR" + b"\x01\x00\x02\x00" + b"\0" * 8 + heap_bytes


def write_fixture(path, data):
    with open(path, "wb") as f:
        if isinstance(data, tuple) and data[0] is SPARSE:
            _, size, head = data
            f.write(head)
            f.truncate(size)
        else:
            f.write(data)


def make_all(d):
    os.makedirs(d, exist_ok=True)
    lines = []
    for name, kind, expect, data in fixtures():
        write_fixture(os.path.join(d, name + ".raw"), data)
        lines.append("%s\t%s\t%s" % (name, kind, expect))
    for order in ("II", "MM"):
        write_fixture(os.path.join(d, "ciff_exif_%s.crw" % order), ciff_exif_heap(order))
        write_fixture(os.path.join(d, "ciff_exif_nojpeg_%s.crw" % order), ciff_exif_heap(order, False))
        lines.append("ciff_exif_%s\tciff\t" % order)
        lines.append("ciff_exif_nojpeg_%s\tciff\t" % order)
    # The white sample block's expected values.
    _, whites = white_block("<")
    with open(os.path.join(d, "white_samples.txt"), "w") as f:
        f.write(" ".join(str(v) for v in whites) + "\n")
    with open(os.path.join(d, "index.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------------------
# The output stage and the complementary matrix, evaluated from their formulas


def output_state(case):
    """A prepared state: (width, height, trim, ymag, wide, make, gamma, bright, image)."""
    w, h = 37, 23
    trim, ymag, wide, make, gamma, bright = 1, 1, False, "Canon", np.float32(0.6), np.float32(1.0)
    img = np.zeros((h, w, 4), np.uint16)
    yy, xx = np.mgrid[0:h, 0:w]
    if case.startswith("uniform"):
        img[..., 0:3] = 3000
    else:
        img[..., 0] = (xx * 1700 + yy * 13) % 65536
        img[..., 1] = (yy * 2800 + xx * 7) % 65536
        img[..., 2] = ((xx + yy) * 997) % 65536
    if case == "black":
        img[...] = 0
    if case == "fuji":
        make = "FUJIFILM"
    if case == "ymag2":
        ymag = 2
    if case == "trim0":
        trim = 0
    if case == "wide":
        wide = True
    if case in ("ramp_wide_trim0",):
        wide, trim = True, 0
    specials = {"gamma_nan": ("nan", 1.0), "gamma_inf": ("inf", 1.0), "gamma_minf": ("-inf", 1.0),
                "gamma_m1": (-1, 1.0), "gamma_big": (1e30, 1.0), "bright_nan": (0.6, "nan"),
                "bright_inf": (0.6, "inf"), "bright_minf": (0.6, "-inf"), "bright_m1": (0.6, -1),
                "bright_big": (0.6, 1e30)}
    if case.replace("_wide", "") in specials:
        g, b = specials[case.replace("_wide", "")]
        gamma, bright = np.float32(float(g)), np.float32(float(b))
        wide = case.endswith("_wide")
    if case != "black":
        c = img[..., 0:3].astype(np.float64)
        img[..., 3] = np.minimum(np.sqrt((c * c).sum(axis=2)) / 2, 65535).astype(np.uint16)
    return w, h, trim, ymag, wide, make, gamma, bright, img


def output_expected(w, h, trim, ymag, wide, make, gamma, bright, img):
    inner = img[trim:h - trim, trim:w - trim]
    hist = np.zeros(0x2000, np.int64)
    np.add.at(hist, (inner[..., 3] >> 3).ravel(), 1)
    p = 0.005 if make == "FUJIFILM" else 0.01
    n = np.trunc(p * w * h)
    white, s = 0.0, 0
    for v in range(0x1FFF, 0, -1):
        s += hist[v]
        if s > n:
            white = float(v << 4)
            break
    if white == 0:
        white = 1.0
    ratio = float(bright) * 442 / white
    curve = np.zeros(0x10000)
    expo = float(gamma) - 1
    for i in range(1, 0x10000):
        try:
            v = math.pow(2 * i / white, expo)
        except OverflowError:
            v = math.inf
        v = v * ratio
        if wide:
            v = v / 255 * 65535
        curve[i] = v
    mx = 65535 if wide else 255
    with np.errstate(all="ignore"):
        v = inner[..., 0:3].astype(np.float64) * curve[inner[..., 3]][..., None]
    v = np.where(np.isnan(v), 0, v)
    v = np.clip(v, 0, mx)
    v = np.trunc(v).astype(np.uint16 if wide else np.uint8)
    v = np.repeat(v, ymag, axis=0)
    return hist, v


def write_output_case(case, d):
    w, h, trim, ymag, wide, make, gamma, bright, img = output_state(case)
    hist, out = output_expected(w, h, trim, ymag, wide, make, gamma, bright, img)
    with open(os.path.join(d, case + ".state"), "wb") as f:
        f.write(struct.pack("<7i", w, h, trim, ymag, int(wide), 1 if make == "FUJIFILM" else 0, 0))
        f.write(struct.pack("<ff", gamma, bright))
        f.write(img.astype("<u2").tobytes())
        f.write(hist.astype("<u4").tobytes())
    with open(os.path.join(d, case + ".expected"), "wb") as f:
        f.write(struct.pack("<ii", out.shape[1], out.shape[0]))
        f.write(out.astype("<u2" if wide else "u1").tobytes())


def cmy_matrix():
    table = np.array([[0.11, 0.86, 0.08], [0.50, 0.29, 0.51], [0.11, 0.92, 0.75], [0.81, 0.98, 0.08]])
    coeff = np.zeros((3, 4))
    for ignore in range(4):
        cols = [j for j in range(4) if j != ignore]
        a = np.hstack([table[cols], np.eye(3)])
        for i in range(3):
            a[i] /= a[i, i]
            for r in range(3):
                if r != i:
                    a[r] -= a[r, i] * a[i]
        inv = a[:, 3:]
        for i, col in enumerate(cols):
            coeff[:, col] += inv[:, i]
    coeff /= coeff.sum(axis=1, keepdims=True)
    return coeff


def main():
    cmd = sys.argv[1]
    if cmd == "make":
        make_all(sys.argv[2])
    elif cmd == "ciff":
        sys.stdout.write(ciff_summary(sys.argv[2]))
    elif cmd == "output":
        write_output_case(sys.argv[2], sys.argv[3])
    elif cmd == "cmy":
        print(" ".join("%.17g" % v for v in cmy_matrix().ravel()))
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
