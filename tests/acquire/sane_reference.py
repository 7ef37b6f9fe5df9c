# scanimage's picture of the test device, read independently: Pillow for 8-bit and line-art
# files, the PNM header and NumPy for 16-bit ones; the pixels dumped as bytes (words in host order).
# The resolution comes from scanimage's TIFF of the same scan, since PNM holds none.
#   sane_reference.py OUT [scanimage options]          one page: OUT.raw
#   sane_reference.py OUT --pages [scanimage options]  every page of a batch: OUT-1.raw, ...
# One line a page: width, height, horizontal and vertical resolution.
#   sane_reference.py OUT --option NAME                the values the option allows, as
#                                                      "range MIN MAX STEP" or "list V...".
# --device NAME before the others picks another device than test:0.
import glob
import re
import subprocess
import sys
import numpy as np
from PIL import Image


def samples(path):
    pnm = open(path, "rb").read()
    img = Image.open(path)
    if img.mode in ("RGB", "L"):
        return img.size, np.asarray(img).tobytes()
    if img.mode == "1":  # line art: 0 black, 255 white
        return img.size, np.asarray(img.convert("L")).tobytes()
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
    return img.size, np.frombuffer(pnm[pos + 1: pos + 1 + w * h * 2], dtype=">u2").astype("<u2").tobytes()


def allowed(name):
    text = subprocess.run(["scanimage", "-d", device, "-A"], check=True, capture_output=True,
                          text=True).stdout
    line = next(l for l in text.splitlines() if l.strip().startswith("--" + name + " "))
    values = re.sub(r"[a-z%]*$", "", line.split()[1])
    if ".." in values:
        step = re.search(r"in steps of ([0-9.]+)", line)
        low, high = values.split("..")
        return "range %s %s %s" % (low, high, step.group(1) if step else "0")
    return "list " + " ".join(v for v in values.split("|") if v not in ("", "auto"))


def scan(args, fmt, out, pages):
    cmd = ["scanimage", "-d", device, "--format=" + fmt] + args
    if pages:
        subprocess.run(cmd + ["--batch=" + out + "-%d." + fmt], check=True, capture_output=True)
        count = len(glob.glob(out + "-*." + fmt))
        return [out + "-%d.%s" % (n, fmt) for n in range(1, count + 1)]
    open(out + "." + fmt, "wb").write(subprocess.run(cmd, check=True, capture_output=True).stdout)
    return [out + "." + fmt]


out, args = sys.argv[1], sys.argv[2:]
device = "test:0"
if args[:1] == ["--device"]:
    device, args = args[1], args[2:]
if args[:1] == ["--option"]:
    print(allowed(args[1]))
    sys.exit(0)
pages = args[:1] == ["--pages"]
if pages:
    args = args[1:]
pnms = scan(args, "pnm", out, pages)
tiffs = scan(args, "tiff", out, pages)
assert len(pnms) == len(tiffs)
for pnm, tiff in zip(pnms, tiffs):
    size, data = samples(pnm)
    open(pnm[:-4] + ".raw", "wb").write(data)
    dpi = Image.open(tiff).info.get("dpi", (0, 0))
    print(size[0], size[1], float(dpi[0]), float(dpi[1]))
