# scanimage's picture of the test device, read independently: Pillow for 8-bit files, the
# PNM header and NumPy for 16-bit ones; the pixels dumped as bytes (words in host order).
import subprocess
import sys
import numpy as np
from PIL import Image

out, args = sys.argv[1], sys.argv[2:]
pnm = subprocess.run(["scanimage", "-d", "test:0", "--format=pnm"] + args, check=True,
                     capture_output=True).stdout
open(out + ".pnm", "wb").write(pnm)
img = Image.open(out + ".pnm")
if img.mode in ("RGB", "L"):
    data = np.asarray(img).tobytes()
else:
    # Header tokens (comments skipped), then one blank before the samples.
    pos, tokens = 0, []
    while len(tokens) < 4:
        while pnm[pos:pos + 1].isspace():
            pos += 1
        if pnm[pos:pos + 1] == b"#":
            pos = pnm.index(b"\n", pos) + 1
            continue
        end = pos
        while not pnm[end:end + 1].isspace():
            end += 1
        tokens.append(pnm[pos:end])
        pos = end
    w, h = int(tokens[1]), int(tokens[2])
    data = np.frombuffer(pnm[pos + 1: pos + 1 + w * h * 2], dtype=">u2").astype("<u2").tobytes()
open(out + ".raw", "wb").write(data)
print(img.size[0], img.size[1])
