# SPDX-License-Identifier: MIT
"""Pillow side of bench/compare-exports: the export steps done with Pillow, one photo after
another, and a check that both sides made the same pages and entries.

  zip SHARE_DIR OUT_ZIP      compact copies (exif_transpose, thumbnail 2048, JPEG quality 80
                             optimized progressive 4:2:0, PNG optimize for alpha) in a temporary
                             folder, then a Deflate archive of them
  pdf SHARE_DIR OUT_PDF      exif_transpose, RGB, thumbnail 2048, save_all to one PDF
  check-zip ZIP_A ZIP_B      both archives hold the same entry names, in order, and sizes
Each command prints "photos N  seconds S  peak_mb M" as its last line.
"""

import io
import os
import resource
import shutil
import sys
import tempfile
import time
import zipfile

from PIL import Image, ImageOps

SUPPORTED = (".jpg", ".jpeg", ".png", ".heic", ".heif", ".tif", ".tiff", ".webp")
MAX_DIM = 2048


def sources(folder):
    names = [n for n in os.listdir(folder)
             if os.path.isfile(os.path.join(folder, n)) and os.path.splitext(n)[1].lower() in SUPPORTED]
    return [os.path.join(folder, n) for n in sorted(names, key=str.lower)]


def report(count, seconds):
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"photos {count}  seconds {seconds:.3f}  peak_mb {peak_mb:.1f}")


def export_zip(folder, out_zip):
    start = time.perf_counter()
    tmp = tempfile.mkdtemp(prefix="pvo_zip_")
    try:
        count = 0
        for src in sources(folder):
            with Image.open(src) as image:
                image = ImageOps.exif_transpose(image)
                image.thumbnail((MAX_DIM, MAX_DIM))
                stem = os.path.splitext(os.path.basename(src))[0]
                if image.mode in ("RGBA", "LA"):
                    image.save(os.path.join(tmp, stem + ".png"), "PNG", optimize=True)
                else:
                    image.convert("RGB").save(os.path.join(tmp, stem + ".jpg"), "JPEG", quality=80,
                                              optimize=True, progressive=True, subsampling="4:2:0")
                count += 1
        with zipfile.ZipFile(out_zip, "w", zipfile.ZIP_DEFLATED) as archive:
            for name in sorted(os.listdir(tmp), key=str.lower):
                archive.write(os.path.join(tmp, name), arcname=name)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    report(count, time.perf_counter() - start)


def export_pdf(folder, out_pdf):
    start = time.perf_counter()
    pages = []
    for src in sources(folder):
        with Image.open(src) as image:
            image = ImageOps.exif_transpose(image).convert("RGB")
            image.thumbnail((MAX_DIM, MAX_DIM))
            pages.append(image)
    pages[0].save(out_pdf, "PDF", save_all=True, append_images=pages[1:])
    report(len(pages), time.perf_counter() - start)


def check_zip(zip_a, zip_b):
    with zipfile.ZipFile(zip_a) as a, zipfile.ZipFile(zip_b) as b:
        names_a, names_b = a.namelist(), b.namelist()
        if names_a != names_b:
            sys.exit(f"entry names differ: {names_a} vs {names_b}")
        for name in names_a:
            size_a = Image.open(io.BytesIO(a.read(name))).size
            size_b = Image.open(io.BytesIO(b.read(name))).size
            if size_a != size_b:
                sys.exit(f"{name}: {size_a} vs {size_b}")
    print(f"{len(names_a)} entries, same names, order and pixel sizes")


if __name__ == "__main__":
    commands = {"zip": export_zip, "pdf": export_pdf, "check-zip": check_zip}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](*sys.argv[2:])
