#!/usr/bin/python3
"""Synthetic camera files for the camera RAW tests, built from the container layouts the
reader documents (TIFF with sub-IFDs and maker notes, CIFF heaps, Fuji, EXIF-JPEG, Phase One,
Foveon, Rollei, Nucore, Contax, Minolta and headerless dumps known by their size). Every
fixture is named after what it proves; no camera file from outside is used.

  camraw_fixtures.py make DIR            writes every fixture into DIR and lists them in
                                         DIR/index.txt ("name<TAB>kind<TAB>expectation")
  camraw_fixtures.py decode DIR          files with sensor data for every built rule, listed
                                         in DIR/decode.txt, and expected pictures
  camraw_fixtures.py picture FILE        a small camera file whose sensor holds a picture
  camraw_fixtures.py ciff FILE           prints the records of a CIFF heap (own reader)
  camraw_fixtures.py output CASE... DIR  a prepared output-stage state and its expected image,
                                         for each case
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
                dng=False, ifd0_size=None, data=b"", pad_to=0, strip_value_main=None, data_last=False,
                lead=0, ifd0_strip=True, _data_at=None):
    """IFD0 with make and model (and a 160 x 120 RGB strip when thumb), an optional raw
    sub-IFD (raw: dict of width, height, compression, photometric), an optional EXIF IFD with
    a maker note (exif: bytes of the note). The data come first, or with data_last after
    everything else (so a file cut short keeps its container); lead zero bytes open the
    file's contents."""
    args = dict(make=make, model=model, raw=raw, order=order, software=software, thumb=thumb, exif=exif,
                model2=model2, dng=dng, ifd0_size=ifd0_size, data=data, strip_value_main=strip_value_main,
                lead=lead, ifd0_strip=ifd0_strip)
    if data_last and data:
        # The container's length does not depend on the data's offset, only on its length.
        n = len(tiff_camera(**dict(args, _data_at=0)))
        n += n % 2
        out = tiff_camera(**dict(args, _data_at=n))
        return place_at(out, n, data)
    t = Tiff(order)
    if lead:
        t.put(bytes(lead))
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
    if _data_at is not None:
        data_off = _data_at
    elif data:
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
    if thumb or (raw is not None and ifd0_size is None and ifd0_strip):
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


def canon_ciff(model, raw_size=None, records=(), order="II", pad_to=0, sensor=b""):
    """sensor: the heap's first bytes (the decoders read from the heap's start, 26)."""
    e = "<" if order == "II" else ">"
    top = Heap(e)
    top.data += sensor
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


def fuji(model, order_data_offset=4096, data=b""):
    """"FUJIFILM" header; at 84 the offset of an embedded block whose TIFF starts 12 bytes in;
    at 100 the sensor data offset, where data go."""
    head = bytearray(b"FUJIFILMCCD-RAW 0201FF383501")
    head += b"\0" * (160 - len(head))
    t = Tiff("MM", prefix=b"\xff\xd8\xff\xe1\0\0Exif\0\0")
    t.first(t.ifd([ascii_entry(271, "FUJIFILM"), ascii_entry(272, model)]))
    block = t.data()
    jpeg_at = len(head)
    struct.pack_into(">I", head, 84, jpeg_at)
    struct.pack_into(">I", head, 100, order_data_offset)
    out = bytes(head) + block
    if data:
        return place_at(out, order_data_offset, data)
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


def foveon(make, model, raw_h, raw_w, camf=True, names_ok=True, data=b""):
    """data, when given, goes at 256 (the decoder's tables begin at 260)."""
    out = bytearray(b"FOVb" + b"\0" * 252)
    struct.pack_into("<II", out, 248, raw_w, raw_h)
    out += data or b"\0" * 256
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
# Files with sensor data: every built rule decoded whole. The data are packed by the
# layouts of the unpacking routines (rawpack.py holds the packers' shared pieces); most
# are flat, so the decoded picture is uniform inside its border.


def rawpack():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import rawpack as rp
    return rp


def be_words(a):
    return np.ascontiguousarray(np.asarray(a, dtype=np.int64).astype(">u2")).tobytes()


def le_words(a):
    return np.ascontiguousarray(np.asarray(a, dtype=np.int64).astype("<u2")).tobytes()


def place_at(head, offset, data):
    """head padded with zeros to offset, then data."""
    head = bytes(head)
    if len(head) > offset:
        raise SystemExit("container longer than its data offset")
    return head + bytes(offset - len(head)) + bytes(data)


def nikon_12bit_rows(g, skip):
    """12-bit big-endian stream of the rows of g; with skip, 8 zero bits after every tenth
    sample of a row (the compression 34713 layout)."""
    rp = rawpack()
    h, rw = g.shape
    if not skip:
        return rp.pack_msb(g, 12)
    bits = np.unpackbits(np.ascontiguousarray(g.astype(">u4")).view(np.uint8).reshape(h, rw, 4), axis=2)[..., 20:]
    out = []
    for r in range(h):
        row = bits[r].reshape(-1)
        groups = []
        for c0 in range(0, rw, 10):
            groups.append(row[c0 * 12:(c0 + 10) * 12])
            if c0 + 10 <= rw:
                groups.append(np.zeros(8, np.uint8))
        out.append(np.concatenate(groups))
    return np.packbits(np.concatenate(out)).tobytes()


def nikon_curve_note(curve_at, order="MM"):
    """A Nikon maker note whose tag 150 places the curve at curve_at (its value + base + 2,
    base the note's TIFF header, 10 bytes into the note)."""
    e = "<" if order == "II" else ">"
    hdr = b"Nikon\0\x02\x10\0\0"
    body = order.encode() + struct.pack(e + "HI", 42, 8)
    body += struct.pack(e + "H", 1) + struct.pack(e + "HHII", 150, 7, 4, curve_at) + struct.pack(e + "I", 0)
    return hdr + body


def canon_compressed_flat(rows, rw):
    """Blocks of 64 samples that all equal the predictors' start value 512: each block is
    the first tree's code of length 0 and the second tree's end code; 0xFF bytes get their
    0 byte."""
    rp = rawpack()
    first = rp.code_map(rp.canonical(rp.CANON_FIRST[0]))[0]
    end = rp.code_map(rp.canonical(list(rp.CANON_SECOND[0])))[0]
    n = ((rows + 7) // 8) * 8 * rw // 64
    pattern = np.array([int(ch) for ch in first + end], np.uint8)
    data = np.packbits(np.tile(pattern, n)).tobytes()
    return data.replace(b"\xff", b"\xff\x00") + bytes(16)


def ljpeg_flat(rows, cols_half, value):
    """A lossless JPEG of two components in which every sample is value: two differences
    against the 0x800 start, then zeros (the two-bit code 00 of length 0)."""
    rp = rawpack()
    table = rp.LJ_TABLE
    codes = rp.code_map(rp.canonical(table))
    seg = rp.ljpeg_header([table, table], rows, cols_half)
    bw = rp.BitWriter(stuff=True)
    for _ in range(2):
        n, b = rp.extend_bits(value - 0x800)
        bw.code(codes[n])
        bw.put(b, n)
    head = bytes(bw.bytes())
    # 2 x rows x cols_half samples in all; the two coded above take whole bytes only when
    # their bits end on a byte: pad the rest of their byte with the zero code
    nbits = len(bw.bits)
    total = 2 * rows * cols_half
    rest = (total - 2) * 2 - (-nbits % 8)
    return bytes(seg) + head + bytes((rest + 7) // 8 + 8)


def sony_keystream(key, words):
    """The pad's words: t[p] = t[p - 127] xor t[p - 63] after the 127 seeded entries, in runs
    of 63; to be XORed with the data read as big-endian words (the pad's byte swap and the
    XOR in memory order come to the same)."""
    rp = rawpack()
    pad, _ = rp.sony_pad(key)
    seed = np.array(pad[:127], dtype=np.uint32)
    t = np.zeros(127 + words + 63, dtype=np.uint32)
    t[:127] = seed
    p = 127
    while p < 127 + words:
        t[p:p + 63] = t[p - 127:p - 64] ^ t[p - 63:p]
        p += 63
    return t[127:127 + words]


def sony_file(rw, h, left, width, value, margin):
    """A DSC-F828 container with a key chain at 200896 and 164600 and the rows at 862144,
    each row's words scrambled by the pad; visible columns hold value, the others margin."""
    head = tiff_camera("SONY", "DSC-F828", ifd0_size=(rw, h), data=bytes(64))
    data = bytearray(place_at(head, 862144, b""))
    b = 7
    data[200896] = b
    key0, key1 = 0x01234567, 0x89ABCDEF
    data[200896 + 4 * b - 1:200896 + 4 * b + 3] = struct.pack(">I", key0)
    block = bytearray(40)
    block[22:26] = struct.pack("<I", key1)
    ks = sony_keystream(key0, 10)
    data[164600:164640] = (np.frombuffer(bytes(block), ">u4") ^ ks).astype(">u4").tobytes()
    row = np.full(rw, margin, np.int64)
    row[left:left + width] = value
    plain = np.frombuffer(be_words(np.tile(row, h)), ">u4")
    data += (plain ^ sony_keystream(key1, plain.size)).astype(">u4").tobytes()
    return bytes(data)


def foveon_file(raw_h, raw_w, value):
    """A Foveon file: the 1024 differences and codes at 260 (code of leaf i: 10 bits,
    i xor 0x155), rows of words with a skipped word after a row that ends on one. Each
    row's first pixel steps to value (leaf 1), the rest stay (leaf 0)."""
    diff = np.zeros(1024, np.int64)
    diff[1] = value
    codes = (10 << 27) | (np.arange(1024) ^ 0x155)
    data = bytes(4) + diff.astype("<i2").tobytes() + codes.astype("<u4").tobytes()
    leaves = np.zeros((raw_w, 3), np.int64)
    leaves[0] = 1
    bits = np.unpackbits((leaves.reshape(-1) ^ 0x155).astype(">u2").view(np.uint8).reshape(-1, 2), axis=1)[:, 6:]
    row = bits.reshape(-1)
    row = np.concatenate([row, np.zeros(-row.size % 32, np.uint8)])
    rowb = np.packbits(row).tobytes() + (bytes(4) if (raw_w * 30) % 32 == 0 else b"")
    return foveon("SIGMA", "SIGMA SD10", raw_h, raw_w, data=data + rowb * raw_h + bytes(8))


def kodak_compressed_flat(h, w, value):
    """Kodak's coded blocks of 256 columns: a sample equal to the predictors' previous
    one costs a length of 0."""
    rp = rawpack()
    out = bytearray()
    for _ in range(h):
        for c0 in range(0, w, 256):
            n = min(256, w - c0)
            diffs = [value, value] + [0] * (n - 2)
            lens = [rp.extend_bits(d)[0] for d in diffs]
            for i in range(0, n, 2):
                out.append(lens[i] | (lens[i + 1] if i + 1 < n else 0) << 4)
            out += rp.kodak_block_bits(lens, diffs, n % 8 == 4)
    return bytes(out) + bytes(8)


def kodak_yuv_flat(h, w, y, cb, cr):
    """Kodak YUV blocks of 128 columns: the first 2 x 2 block sets luma and chroma, the rest
    repeat them."""
    rp = rawpack()
    out = bytearray()
    for _ in range(0, h, 2):
        for c0 in range(0, w, 128):
            nblocks = (min(128, w - c0) + 1) // 2
            ln = min(384, ((w - c0 + 1) * 3) & -4)
            diffs = [y, 0, y, 0, cb, cr] + [0] * (6 * nblocks - 6)
            lens = [rp.extend_bits(d)[0] for d in diffs]
            lt = lens + [0] * (ln - len(lens))
            for i in range(0, ln, 2):
                out.append(lt[i] | lt[i + 1] << 4)
            out += rp.kodak_block_bits(lens, diffs, ln % 8 == 4)
    return bytes(out) + bytes(8)


def flat_jpeg(w, h, rgb):
    from PIL import Image
    b = io.BytesIO()
    Image.new("RGB", (w, h), rgb).save(b, "JPEG", quality=95)
    return b.getvalue()


def swap_pairs(data):
    data = bytes(data) + (b"\0" if len(data) % 2 else b"")
    a = np.frombuffer(data, np.uint8).reshape(-1, 2)[:, ::-1]
    return a.tobytes()


def fuji_turned_size(coords, width, height, filters):
    """The turned size of a flat Fuji picture: the output's first row is image row 1
    (columns 1 .. Width - 2). A pixel there is black unless it got a sample, or a neighbour
    got one of another colour (the interpolation fills only the missing colours). z leading
    black pixels and n the last lit one give 2W - 2z - 4 rows and 2n columns (W the output
    width)."""
    rows, cols = coords
    rp = rawpack()
    placed = np.zeros((3, width), bool)
    m = rows < 3
    placed[rows[m], cols[m]] = True
    codes = rp.fc_grid(filters, 3, width)
    lit = placed[1].copy()
    for y in range(3):
        for x in (-1, 0, 1):
            if y == 1 and x == 0:
                continue
            src = slice(max(0, x), width + min(0, x))
            dst = slice(max(0, -x), width + min(0, -x))
            lit[dst] |= placed[y][src] & (codes[y][src] != codes[1][dst])
    line = lit[1:width - 1]
    W = width - 2
    z = int(np.argmax(line)) if line.any() else W
    n = int(np.nonzero(line)[0][-1]) if line.any() else -1
    return 2 * W - 2 * z - 4, 2 * n


def pipeline_expected(img, f, make, ymag=1):
    """The whole pipeline after loading, from the transcriptions of its stages: balance,
    the bilinear pass, conversion, the output stage (default gamma and brightness) in its
    24-bit and 48-bit forms."""
    rp = rawpack()
    img = rp.scale_colors_np(img, f)
    trim = 1 if int(f["FILTERS"]) else 0
    f["TRIM"] = str(trim)
    if trim:
        img = rp.vng_np(img, f)
    img, _ = rp.convert_np(img, f)
    H, W = int(f["HEIGHT"]), int(f["WIDTH"])
    img = img.astype(np.uint16)
    return {suffix: output_expected(W, H, trim, ymag, wide, make, np.float32(0.6), np.float32(1.0), img)[1]
            for suffix, wide in (("24", False), ("48", True))}


def pipeline_state(h, w, filters, colors, premul, rgbmax, coeff=None):
    return dict(HEIGHT=str(h), WIDTH=str(w), FILTERS=str(filters), COLORS=str(colors), BLACK="0",
                RGBMAX=str(rgbmax), PREMUL=",".join(str(x) for x in premul), AUTOWB="0", CAMERAWB="0",
                CAMERARED="0", CAMERABLUE="0", WHITE=",".join(["0"] * 64), USECOEFF="1" if coeff else "0",
                ISCMY="0", REDSCALE="1", BLUESCALE="1",
                COEFF=";".join(",".join(str(x) for x in r) for r in (coeff or [[0] * 4] * 3)))


E950_COEFF = [[-1.936280, 1.800443, -1.448486, 2.584324], [1.405365, -0.524955, -0.289090, 0.408680],
              [-1.204965, 1.082304, 2.941367, -1.818705]]


def decode_fixtures():
    """(name, data, uniform, turned rows, turned cols, expected outputs {suffix: image}).
    uniform: the picture inside a small margin is one colour."""
    rp = rawpack()
    F = []

    def add(name, data, uniform=True, turned=(0, 0), expected=None):
        F.append((name, data, uniform, turned, expected or {}))

    # Headerless dumps.
    data, st = rp.e950_data("random")
    f = pipeline_state(1203, 1616, 0x4B4B4B4B, 4, (1.18193, 1.0, 1.16452, 1.17250), 0x4000, E950_COEFF)
    img = st.img.astype(np.int64)
    add("decode_nikon_e950_random", data, False, expected=pipeline_expected(img, f, "NIKON"))
    for size, rw in ((62464, 256), (124928, 512)):
        add("decode_kodak_dc20_%d" % size, place_at(b"", rw + 1, bytes([200]) * (242 * rw)).ljust(size, b"\0"))
    psd = bytearray(b"8BPS\0\x01" + b"\0" * 62)
    struct.pack_into(">II", psd, 14, 2048, 3072)
    add("decode_sinar_8bps", bytes(psd) + be_words(np.full(3072 * 2048, 5000)))

    # TIFF containers. D100: 12-bit rows, 34713 with the skipped byte after ten samples.
    h = 12
    g = rp.grid(h, 3040, 12)
    packed = nikon_12bit_rows(g, True)
    d100 = tiff_camera("NIKON CORPORATION", "NIKON D100 ", raw=dict(width=3034, height=h, compression=34713),
                       exif=nikon_note(), data=packed, data_last=True)
    f = pipeline_state(h, 3037, 0x61616161, 3, (2.374, 1.0, 1.677, 1.0), 15632)
    codes = rp.fc_grid(0x61616161, h, 3037)
    img = np.zeros((h, 3037, 4), np.int64)
    for c in range(3):
        img[..., c] = np.where(codes == c, g[:, :3037] << 2, 0)
    add("decode_nikon_d100_packed_34713", d100, False, expected=pipeline_expected(img, f, "NIKON"))
    add("decode_nikon_d100_thumbnail", tiff_camera("NIKON CORPORATION", "NIKON D100 ", raw=dict(width=3034,
        height=h, compression=1), thumb=True, exif=nikon_note(), data=nikon_12bit_rows(g[:, :3034], False),
        data_last=True), False)
    flat = np.full((h, 3034), 3000)
    add("decode_nikon_d100_uncompressed", tiff_camera("NIKON CORPORATION", "NIKON D100 ",
        raw=dict(width=3034, height=h, compression=1), exif=nikon_note(), data=nikon_12bit_rows(flat, False),
        data_last=True))
    # Huffman-coded D100: the curve (four predictors, its size, its values) where the maker
    # note's tag 150 says; every sample the same curve index.
    curve = [min(4095, 40 + i * 3) for i in range(1500)]
    vp = [1000, 1000, 1000, 1000]
    curve_block = struct.pack("<4HH", *vp, len(curve)) + struct.pack("<%dH" % len(curve), *curve)
    codes_n = rp.code_map(rp.canonical(rp.NIKON_TREE))
    bw = rp.BitWriter()
    for r in range(h):
        for c in range(3034):
            bw.code(codes_n[0])
    coded = bytes(bw.bytes()) + bytes(8)
    # the curve follows the data; the note gives its position as value + base + 2, base
    # the note's TIFF header 10 bytes into the note
    def d100h(curve_value):
        return tiff_camera("NIKON CORPORATION", "NIKON D100 ", raw=dict(width=3034, height=h, compression=34713),
                           exif=nikon_curve_note(curve_value), data=coded, data_last=True)
    probe = d100h(0)
    t = d100h(len(probe) - (probe.find(b"Nikon\0") + 10) - 2)
    add("decode_nikon_d100_huffman", t + curve_block)
    # D1X: rows doubled.
    add("decode_nikon_d1x_ymag2", tiff_camera("NIKON CORPORATION", "NIKON D1X", raw=dict(width=4028, height=10,
        compression=1), data=nikon_12bit_rows(np.full((10, 4028), 2500), False), data_last=True))
    # Canon: lossless JPEG, the 5108-column slices of the EOS-1Ds Mark II, and an unknown model.
    add("decode_canon_eos1ds_mark2", tiff_camera("Canon", "Canon EOS-1Ds Mark II", ifd0_size=(5108, 3349),
        data=ljpeg_flat(3349, 2554, 0x900), data_last=True))
    add("decode_canon_unknown_eos999", tiff_camera("Canon", "Canon EOS 999", ifd0_size=(64, 48),
        data=ljpeg_flat(48, 32, 0x900), data_last=True))
    add("decode_sony_dsc_f828", sony_file(3360, 2460, 5, 3288, 3000, 500))
    # Kodak.
    # Offset 12 of the file: an empty IFD, so no tone curve.
    def kodak(model, raw, data):
        return tiff_camera("Eastman Kodak Company", model, raw=raw, data=data, data_last=True, lead=16)
    kd = dict(width=300, height=6, compression=65000, photometric=32803)
    add("decode_kodak_dcs620x_cmy", kodak("Kodak DCS620X", kd, kodak_compressed_flat(6, 300, 2000)))
    add("decode_kodak_dcs660m_mono", kodak("Kodak DCS660M", dict(width=40, height=8, compression=1),
        bytes([250]) * 320))
    kraw = dict(width=40, height=8, photometric=32803)
    add("decode_kodak_compression_1", kodak("Kodak DCS999", dict(kraw, compression=1), bytes([180]) * 320))
    # Lossless JPEG for Kodak: Black is the smallest value, so one sample is lower.
    lj = bytearray(rp.ljpeg_header([rp.LJ_TABLE, rp.LJ_TABLE], 8, 20))
    bw = rp.BitWriter(stuff=True)
    ljc = rp.code_map(rp.canonical(rp.LJ_TABLE))
    for j in range(8 * 40):
        d = 0
        if j in (0, 1):
            d = 0x700 - 0x800 if j == 0 else 0x900 - 0x800
        elif j == 2:
            d = 0x900 - 0x700
        n, b = rp.extend_bits(d)
        bw.code(ljc[n])
        bw.put(b, n)
    add("decode_kodak_compression_7", kodak("Kodak DCS999", dict(kraw, compression=7),
        bytes(lj) + bytes(bw.bytes()) + bytes(8)), False)
    add("decode_kodak_compression_65000", kodak("Kodak DCS999", dict(kraw, compression=65000),
        kodak_compressed_flat(8, 40, 1500)))
    add("decode_kodak_compression_65000_yuv", kodak("Kodak DCS999", dict(kraw, compression=65000, photometric=2),
        kodak_yuv_flat(8, 40, 900, 100, -50)))
    dc_raw = dict(width=256, height=242, compression=1)
    small = tiff_camera("Eastman Kodak Company", "Kodak DC25", raw=dc_raw, data=bytes(64))
    add("decode_kodak_dc25_small", place_at(small, 15681, bytes([150]) * (242 * 256)))
    add("decode_kodak_dc25_large", place_at(small, 15937, bytes([150]) * (242 * 512)))
    radc = rp.radc_flat_stream(512, 768)
    add("decode_kodak_dc40_radc", place_at(tiff_camera("Eastman Kodak Company", "Digital Camera 40", raw=dc_raw,
        data=bytes(64)), 1152, radc))
    add("decode_kodak_dc50_radc", place_at(tiff_camera("Eastman Kodak Company", "Kodak DC50 Zoom", raw=dc_raw,
        data=bytes(64)), 19712, radc))
    jpeg = swap_pairs(flat_jpeg(848, 488, (90, 160, 60)))
    add("decode_kodak_dc120_jpeg", kodak("Kodak DC120 ZOOM", dict(width=848, height=976, compression=7),
        jpeg + bytes(4096)))
    add("decode_kodak_dc120", kodak("Kodak DC120 ZOOM", dict(width=848, height=976, compression=1),
        bytes([120]) * (976 * 848)))

    # CIFF heaps: the sensor data from the heap's start (26).
    def canon600_rows(v, u):
        q = np.full((613, 896), v, np.int64)
        q[:, 854:] = u
        q = q.reshape(613, 112, 8)
        d = np.zeros((613, 112, 10), np.int64)
        d[..., 0] = q[..., 0] >> 2
        d[..., 1] = (q[..., 0] & 3) << 6 | (q[..., 1] & 3) << 4 | (q[..., 2] & 3) << 2 | (q[..., 3] & 3)
        for k in range(2, 9):
            d[..., k] = q[..., k - 1] >> 2
        d[..., 9] = (q[..., 7] & 3) << 6 | (q[..., 6] & 3) << 4 | (q[..., 5] & 3) << 2 | (q[..., 4] & 3)
        return d.astype(np.uint8).tobytes()

    def a5_rows(v, u):
        q = np.full((776, 992), v, np.int64)
        q[:, 960:] = u
        q = q.reshape(776, 124, 8)
        d = np.zeros((776, 124, 10), np.int64)
        d[..., 1] = q[..., 0] >> 2
        d[..., 0] = (q[..., 0] & 3) << 6 | q[..., 1] >> 4
        d[..., 3] = (q[..., 1] & 15) << 4 | q[..., 2] >> 6
        d[..., 2] = (q[..., 2] & 63) << 2 | q[..., 3] >> 8
        d[..., 5] = q[..., 3] & 255
        d[..., 4] = q[..., 4] >> 2
        d[..., 7] = (q[..., 4] & 3) << 6 | q[..., 5] >> 4
        d[..., 6] = (q[..., 5] & 15) << 4 | q[..., 6] >> 6
        d[..., 9] = (q[..., 6] & 63) << 2 | q[..., 7] >> 8
        d[..., 8] = q[..., 7] & 255
        return d.astype(np.uint8).tobytes()

    add("decode_canon_powershot_600", canon_ciff("Canon PowerShot 600", sensor=canon600_rows(600, 64)))
    add("decode_canon_a5_zoom", canon_ciff("Canon PowerShot A5 Zoom", sensor=a5_rows(600, 64)))
    # Width 3152: low bits (zeros) from 26, the coded blocks from 540 + the low bits' size.
    low = 2072 * 3152 // 4
    sensor = bytes(540 - 26 + low) + canon_compressed_flat(2072, 3152)
    add("decode_canon_3152", canon_ciff("Canon EOS 10D", raw_size=(3152, 2072), sensor=sensor))
    add("decode_canon_3152_kiss_mm", canon_ciff("Canon EOS Kiss Digital", raw_size=(3152, 2072), order="MM",
        sensor=sensor))

    # Fuji: S2Pro and F700 from the offset at 100; their pictures are turned.
    s2 = bytes(141376) + be_words(np.tile(np.concatenate([np.full(2880, 3000), np.zeros(64)]), 2144))
    r = np.repeat(np.arange(2144), 2880)
    c = np.tile(np.arange(2880), 2144)
    add("decode_fuji_s2pro", fuji("FinePixS2Pro", data=s2), False,
        fuji_turned_size((r + (c + 1) // 2, 2143 - r + c // 2), 3583, 3584, 0x61616161))
    f7 = le_words(np.tile(np.concatenate([np.zeros(16), np.full(1440, 8000), np.zeros(2944 - 1456)]), 2168))
    r = np.repeat(np.arange(2168), 1440)
    c = np.tile(np.arange(1440), 2168)
    add("decode_fuji_f700", fuji("FinePix F700", data=f7), False,
        fuji_turned_size((1439 - c + r // 2, c + (r + 1) // 2), 2524, 2523, 0x49494949))
    add("decode_konica_kd400z", place_at(exif_jpeg("Konica", "Digital Camera KD-400Z")[:4034], 4034,
        be_words(np.full(2336 * 1712, 700))))
    add("decode_phase_one_lightphase", phase_one_file(3104, 2060, 9000, (0x1234, 0xBEEF)))
    add("decode_sigma_sd10_foveon", foveon_file(763, 2304, 2000), False)
    return F


def phase_one_file(rw, rh, value, keys):
    """"MMMMRawT" over the first stored row: the rows run from 12, each pair of words
    scrambled by the keys (read at 12 + l + 296); equal words stay equal when interleaved."""
    data = bytearray(12) + bytearray(struct.pack(">HH", value ^ keys[0], value ^ keys[1]) * (rw // 2 * rh))
    data[:188] = phase_one(rh, rw)[:188]
    l = struct.unpack_from(">I", data, 8)[0]
    struct.pack_into(">HH", data, 12 + l + 296, *keys)
    return bytes(data)


def picture_nef(path):
    """A 320 x 240 NIKON D100 file (12-bit rows, compression 1) whose sensor holds a picture:
    red rising to the right, blue downwards, a bright disk in the middle. No picture in IFD0,
    so no thumbnail stands in for it."""
    rp = rawpack()
    h, w = 240, 320
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.stack([400 + x * 11, np.full((h, w), 1200), 400 + y * 14], axis=2)
    rgb[(x - 160) ** 2 + (y - 120) ** 2 < 60 ** 2] = 3600
    codes = rp.fc_grid(0x61616161, h, w)
    g = np.take_along_axis(rgb, np.minimum(codes, 2)[..., None], axis=2)[..., 0]
    write_fixture(path, tiff_camera("NIKON CORPORATION", "NIKON D100 ", raw=dict(width=w, height=h, compression=1),
                                    exif=nikon_note(), data=nikon_12bit_rows(g, False), data_last=True,
                                    ifd0_strip=False))


def write_decode_fixtures(d):
    os.makedirs(d, exist_ok=True)
    lines = []
    for name, data, uniform, turned, expected in decode_fixtures():
        write_fixture(os.path.join(d, name + ".raw"), data)
        for suffix, img in expected.items():
            with open(os.path.join(d, name + "." + suffix), "wb") as f:
                f.write(struct.pack("<ii", img.shape[1], img.shape[0]))
                f.write(img.astype("<u2" if img.dtype == np.uint16 else "u1").tobytes())
        lines.append("%s\t%d\t%d\t%d\t%s" % (name, uniform, turned[0], turned[1], ",".join(expected)))
    with open(os.path.join(d, "decode.txt"), "w") as f:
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
    elif cmd == "picture":
        picture_nef(sys.argv[2])
    elif cmd == "decode":
        write_decode_fixtures(sys.argv[2])
    elif cmd == "ciff":
        sys.stdout.write(ciff_summary(sys.argv[2]))
    elif cmd == "output":
        for case in sys.argv[2:-1]:
            write_output_case(case, sys.argv[-1])
    elif cmd == "cmy":
        print(" ".join("%.17g" % v for v in cmy_matrix().ravel()))
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
