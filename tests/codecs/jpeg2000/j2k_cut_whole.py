#!/usr/bin/python3
"""A JPEG 2000 file (JP2 or code stream) cut inside its data, made whole as a decoder that
reads no further than its data should see it: the bytes up to the cut, the rest of the
tile-part the cut falls in as zeros (empty packets), and the end marker; a JP2 file's code
stream box then runs to the file's end.

  j2k_cut_whole.py CUT OUT    writes OUT; exits 1 where the cut falls in the main header
"""
import struct
import sys


def code_stream_start(data):
    """Where the code stream starts, and the offset of its box's length field (None for a
    bare code stream)."""
    if data[:4] == b'\xff\x4f\xff\x51':
        return 0, None
    at = 0
    while at + 8 <= len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        head = 8
        if length == 1:
            length = struct.unpack('>Q', data[at + 8:at + 16])[0]
            head = 16
        if kind == b'jp2c':
            return at + head, at
        if length == 0:
            break
        at += length
    raise SystemExit('no code stream box')


def main():
    data = open(sys.argv[1], 'rb').read()
    start, box = code_stream_start(data)
    at = start + 2
    while True:  # the main header's segments, up to the first tile-part
        marker, = struct.unpack('>H', data[at:at + 2])
        if marker == 0xFF90:
            break
        if at + 4 > len(data):
            sys.exit(1)
        at += 2 + struct.unpack('>H', data[at + 2:at + 4])[0]
    zeros = 0
    while at < len(data):
        if data[at:at + 2] == b'\xff\xd9':
            raise SystemExit('whole')
        if len(data) - at < 12:
            break
        psot, = struct.unpack('>I', data[at + 6:at + 10])
        if psot > len(data) - at:
            zeros = psot - (len(data) - at)
            at = len(data)
            break
        at += psot
    out = bytearray(data[:at]) + bytes(zeros) + b'\xff\xd9'
    if box is not None:
        if out[box + 4:box + 8] != b'jp2c':
            raise SystemExit('unexpected box')
        if struct.unpack('>I', out[box:box + 4])[0] == 1:
            out[box + 8:box + 16] = struct.pack('>Q', len(out) - box)
        else:
            out[box:box + 4] = b'\0\0\0\0'
    open(sys.argv[2], 'wb').write(out)


main()
