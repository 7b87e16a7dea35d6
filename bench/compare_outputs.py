# SPDX-License-Identifier: MIT
"""Side of bench/compare-outputs: the photos of other kinds, and the comparison of two builds'
previews, compact copies and PDF pages.

  make-mixed OUT_DIR         photos of every kind the exports treat apart: all eight EXIF
                             orientations, PNG and WebP with alpha, grey, TIFF, a 16-bit PNG, a
                             photo below the fit, one with a colour profile and camera data
  compare OLD_DIR NEW_DIR    each holds previews/files (the previews), zip/files (the unpacked
                             entries) beside zip/Bilder.zip, and pdf/files (the page images that
                             pdfimages took out) beside pdf/Bilder.pdf; prints per kind how many
                             files are byte-identical, the largest mean difference of the others
                             and the size change, and fails when a picture differs by more than
                             1/255 on average or a size moved by 2 % or more
"""

import os
import sys

from PIL import Image, ImageChops, ImageCms, ImageStat

MEAN_LIMIT = 1.0  # of 255
SIZE_LIMIT = 0.02


def gradient(width, height):
    """A colour gradient with some detail, as RGB."""
    image = Image.new("RGB", (width, height))
    pixels = image.load()
    for y in range(0, height):
        for x in range(0, width):
            pixels[x, y] = (x * 255 // width, y * 255 // height, ((x ^ y) & 0xFF))
    return image


def make_mixed(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    base = gradient(600, 400).resize((3000, 2000), Image.BICUBIC)
    for orientation in range(1, 9):
        exif = Image.Exif()
        exif[0x0112] = orientation
        base.save(os.path.join(out_dir, f"orient_{orientation}.jpg"), "JPEG", quality=90,
                  exif=exif.tobytes())
    alpha = base.convert("RGBA")
    alpha.putalpha(base.convert("L"))
    alpha.resize((2600, 1700)).save(os.path.join(out_dir, "alpha.png"))
    alpha.resize((2200, 2400)).save(os.path.join(out_dir, "alpha.webp"), "WEBP", quality=90)
    base.convert("L").save(os.path.join(out_dir, "grey.jpg"), "JPEG", quality=90)
    base.resize((2500, 3100)).save(os.path.join(out_dir, "tall.tif"), "TIFF")
    base.convert("I").point(lambda v: v * 256).convert("I;16").resize((2300, 1500)).save(
        os.path.join(out_dir, "grey16.png"))
    base.resize((1000, 800)).save(os.path.join(out_dir, "small.jpg"), "JPEG", quality=90)
    # A colour profile and camera data: the copies keep the one and drop the other.
    profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    exif = Image.Exif()
    exif[0x010F] = "Kamera"
    base.save(os.path.join(out_dir, "profile.jpg"), "JPEG", quality=90, icc_profile=profile,
              exif=exif.tobytes())


def mean_difference(a, b):
    with Image.open(a) as x, Image.open(b) as y:
        if x.size != y.size:
            return None
        mode = "RGBA" if "A" in x.mode or "A" in y.mode else "RGB"
        diff = ImageChops.difference(x.convert(mode), y.convert(mode))
        return sum(ImageStat.Stat(diff).mean) / len(mode)


def compare_kind(kind, old_dir, new_dir, archive):
    names_old = sorted(os.listdir(old_dir))
    names_new = sorted(os.listdir(new_dir))
    if names_old != names_new:
        sys.exit(f"{kind}: files differ: {names_old} vs {names_new}")
    same = 0
    worst = 0.0
    bytes_old = bytes_new = 0
    failed = False
    for name in names_old:
        a, b = os.path.join(old_dir, name), os.path.join(new_dir, name)
        size_a, size_b = os.path.getsize(a), os.path.getsize(b)
        bytes_old += size_a
        bytes_new += size_b
        with open(a, "rb") as x, open(b, "rb") as y:
            if x.read() == y.read():
                same += 1
                continue
        diff = mean_difference(a, b)
        change = size_b / size_a - 1
        print(f"  {kind} {name}: mean difference {diff if diff is None else round(diff, 3)}, "
              f"size {size_a} -> {size_b} ({change:+.2%})")
        if diff is None or diff > MEAN_LIMIT or abs(change) >= SIZE_LIMIT:
            failed = True
        worst = max(worst, diff or 0.0)
    line = (f"{kind}: {len(names_old)} files, {same} byte-identical, largest mean difference "
            f"{worst:.3f} of 255, bytes {bytes_old} -> {bytes_new} "
            f"({bytes_new / max(bytes_old, 1) - 1:+.2%})")
    if archive:
        size_a = os.path.getsize(os.path.join(os.path.dirname(old_dir), archive))
        size_b = os.path.getsize(os.path.join(os.path.dirname(new_dir), archive))
        line += f"; {archive} {size_a} -> {size_b} ({size_b / size_a - 1:+.2%})"
        if abs(size_b / size_a - 1) >= SIZE_LIMIT:
            failed = True
    print(line)
    return failed


def compare(old, new):
    failed = False
    for kind, archive in (("previews", None), ("zip", "Bilder.zip"), ("pdf", "Bilder.pdf")):
        old_dir = os.path.join(old, kind, "files")
        if os.path.isdir(old_dir):
            failed |= compare_kind(kind, old_dir, os.path.join(new, kind, "files"), archive)
    if failed:
        sys.exit("outputs differ by more than 1/255 on average or 2 % in size")


if __name__ == "__main__":
    commands = {"make-mixed": make_mixed, "compare": compare}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](*sys.argv[2:])
