"""Independent checks of the PostScript and PDF tests: structure read by Python, and
what qpdf, poppler and Ghostscript make of the files.

    page_tool.py psdata FILE          per page: BeginData count, ASCII85 digits counted, "~>" blocks (JSON)
    page_tool.py psjpeg FILE OUT      page 1's image data, ASCII85-decoded, into OUT (a JPEG)
    page_tool.py pdfstruct FILE       cross-reference, startxref and stream lengths checked (JSON)
    page_tool.py pdfcheck FILE        qpdf --check, pdfinfo and pdfimages -list (JSON)
    page_tool.py ppmdiff A B          largest difference of two PPM files' samples
"""
import base64
import json
import re
import subprocess
import sys


def ps_pages(data):
    """(declared, digits, blocks, text) for each page's image data."""
    out = []
    for m in re.finditer(rb'%%BeginData:      (\d+) ASCII Bytes\r\n(?:image|colorimage)\r\n(.*?)%%EndData\r\n',
                         data, re.S):
        text = m.group(2)
        blocks = text.count(b'~>')
        digits = len(text.replace(b'\r', b'').replace(b'\n', b'')) - 2 * blocks
        out.append((int(m.group(1)), digits, blocks, text))
    return out


def psdata(path):
    data = open(path, 'rb').read()
    print(json.dumps([{'declared': d, 'digits': n, 'blocks': b} for d, n, b, _ in ps_pages(data)]))


def psjpeg(path, out):
    text = ps_pages(open(path, 'rb').read())[0][3]
    open(out, 'wb').write(base64.a85decode(text.strip(), adobe=True))


def pdfstruct(path):
    data = open(path, 'rb').read()
    res = {}
    sx = data.rindex(b'startxref\n')
    p = int(data[sx + 10:].split(b'\n')[0])
    res['startxref_at_xref'] = data[p:p + 5] == b'xref\n'
    lines = data[p:].split(b'\n')
    first, count = map(int, lines[1].split())
    entries = []
    at = p + len(lines[0]) + len(lines[1]) + 2
    ok = first == 0
    for i in range(count):
        e = data[at:at + 20]
        at += 20
        entries.append(e)
        if i == 0:
            ok &= e == b'0000000000 65535 f \n'
            continue
        ok &= len(e) == 20 and e.endswith(b' 00000 n \n')
        off = int(e[:10])
        ok &= data[off:].startswith(b'%d 0 obj\n' % i)
    res['xref_ok'] = bool(ok)
    res['objects'] = count - 1
    # Every stream's Length is the count of bytes between "stream" LF and LF "endstream".
    lengths_ok = True
    for m in re.finditer(rb'/Length (\d+)\n(?:.|\n)*?>>\nstream\n', data):
        n = int(m.group(1))
        lengths_ok &= data[m.end() + n:m.end() + n + 10] == b'\nendstream'
    res['lengths_ok'] = bool(lengths_ok)
    trailer = data[data.rindex(b'trailer\n'):]
    res['size'] = int(re.search(rb'/Size (\d+)', trailer).group(1))
    info = int(re.search(rb'/Info (\d+) 0 R', trailer).group(1))
    start = data.index(b'%d 0 obj\n' % info)
    res['info'] = data[start:data.index(b'endobj', start)].decode('latin-1')
    print(json.dumps(res))


def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return r.returncode, r.stdout.decode('utf-8', 'replace')


def pdfcheck(path):
    res = {}
    rc, out = run(['qpdf', '--check', path])
    res['qpdf'] = rc
    res['qpdf_text'] = out
    rc, out = run(['pdfinfo', path])
    res['pdfinfo'] = rc
    for line in out.splitlines():
        k, _, v = line.partition(':')
        if k in ('Pages', 'Page size', 'Title', 'Author', 'Producer'):
            res[k] = v.strip()
    rc, out = run(['pdfimages', '-list', path])
    res['images'] = []
    for line in out.splitlines()[2:]:
        f = line.split()
        if len(f) > 9:
            res['images'].append({'width': int(f[3]), 'height': int(f[4]), 'color': f[5], 'bpc': int(f[7]),
                                  'enc': f[8]})
    print(json.dumps(res))


def ppm(path):
    data = open(path, 'rb').read()
    tokens, p = [], 0
    while len(tokens) < 4:
        while data[p:p + 1].isspace() or data[p:p + 1] == b'#':
            if data[p:p + 1] == b'#':
                p = data.index(b'\n', p)
            p += 1
        q = p
        while not data[q:q + 1].isspace():
            q += 1
        tokens.append(data[p:q])
        p = q
    return int(tokens[1]), int(tokens[2]), data[p + 1:]


def ppmdiff(a, b):
    wa, ha, da = ppm(a)
    wb, hb, db = ppm(b)
    if (wa, ha) != (wb, hb) or len(da) != len(db):
        print(999)
        return
    print(max((abs(x - y) for x, y in zip(da, db)), default=0))


if __name__ == '__main__':
    cmd = sys.argv[1]
    {'psdata': psdata, 'psjpeg': psjpeg, 'pdfstruct': pdfstruct, 'pdfcheck': pdfcheck,
     'ppmdiff': ppmdiff}[cmd](*sys.argv[2:])
