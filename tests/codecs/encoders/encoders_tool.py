"""Checks the shared encoders' output with independent decoders: Python's base64 module for
ASCII85 and base64, Ghostscript's RunLengthDecode filter for the run-length coding.

    encoders_tool.py check DIR N
DIR holds raw_I.bin, a85_I.txt, rle_I.bin and b64_I.txt for I in 1..N. Prints one line per
mismatch and exits 1 when there is any."""
import base64
import os
import subprocess
import sys


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def gs_rle_decode(d, n):
    prog = (
        '/dir (%s) def /buf 4096 string def\n'
        '1 1 %d { /i exch def /num i 10 string cvs def\n'
        ' /in dir (rle_) concatstrings num concatstrings (.bin) concatstrings (r) file\n'
        '   /RunLengthDecode filter def\n'
        ' /out dir (dec_) concatstrings num concatstrings (.bin) concatstrings (w) file def\n'
        ' { in buf readstring exch out exch writestring not { exit } if } loop\n'
        ' out closefile in closefile } for\n' % (d, n))
    ps = os.path.join(d, 'rle.ps')
    with open(ps, 'w') as f:
        f.write(prog)
    subprocess.run(['gs', '-q', '-dNODISPLAY', '-dBATCH', '-dNOPAUSE', '-dSAFER',
                    '--permit-file-read=' + d, '--permit-file-write=' + d, ps], check=True)


def check(d, n):
    d = os.path.join(os.path.abspath(d), '')
    gs_rle_decode(d, n)
    bad = 0
    for i in range(1, n + 1):
        raw = read(d + 'raw_%d.bin' % i)
        a85 = read(d + 'a85_%d.txt' % i)
        if not a85.endswith(b'~>\r\n') or base64.a85decode(a85[:-2], adobe=True) != raw:
            print('ascii85 %d' % i)
            bad += 1
        if read(d + 'dec_%d.bin' % i) != raw:
            print('runlength %d' % i)
            bad += 1
        want = base64.encodebytes(raw).replace(b'\n', b'\r\n')
        if read(d + 'b64_%d.txt' % i) != want:
            print('base64 %d' % i)
            bad += 1
    sys.exit(1 if bad else 0)


if __name__ == '__main__':
    if sys.argv[1] == 'check':
        check(sys.argv[2], int(sys.argv[3]))
