# SPDX-License-Identifier: MIT
"""Pillow side of bench/compare-previews, and the test photos it runs on.

  make OUT_DIR               24 phone-sized JPEG photos (4032 x 3024 stored), some with an
                             EXIF orientation, cropped and scaled from photographs on disk
  pillow SRC_DIR OUT_DIR     the preview steps done with Pillow, one photo after another
  check DIR_A DIR_B          both folders hold previews of the same names, sizes and content
"""

import glob
import os
import sys
import time

from PIL import Image, ImageChops, ImageOps, ImageStat

PHOTO_SOURCES = "/usr/share/backgrounds/*.jpg"  # Debian package lomiri-wallpapers-16.04
COUNT = 24
LONG, SHORT = 4032, 3024
# Every third photo is stored sideways or upside down, as phones do.
ORIENTATIONS = [1, 1, 6, 1, 1, 8, 1, 1, 3]


def crop_to(image, width, height, variant):
    """A crop of the photo with the aspect of width x height, scaled to that size."""
    zoom = (1.0, 0.8, 0.65)[variant % 3]
    src_w, src_h = image.size
    crop_w = min(src_w, src_h * width / height) * zoom
    crop_h = crop_w * height / width
    # Later variants look at other parts of the same photo.
    fx, fy = ((0.5, 0.5), (0.2, 0.7), (0.8, 0.3))[variant % 3]
    left = (src_w - crop_w) * fx
    top = (src_h - crop_h) * fy
    box = (round(left), round(top), round(left + crop_w), round(top + crop_h))
    return image.resize((width, height), Image.LANCZOS, box=box)


def make(out_dir):
    sources = sorted(glob.glob(PHOTO_SOURCES))
    if not sources:
        sys.exit(f"no photos at {PHOTO_SOURCES}: run scripts/install-deps")
    os.makedirs(out_dir, exist_ok=True)
    for i in range(COUNT):
        orientation = ORIENTATIONS[i % len(ORIENTATIONS)]
        with Image.open(sources[i % len(sources)]) as photo:
            photo = photo.convert("RGB")
            sideways = orientation in (6, 8)
            upright = crop_to(photo, SHORT if sideways else LONG, LONG if sideways else SHORT,
                              i // len(sources))
        # Store the pixels the way the camera would, so that the tag turns them upright.
        stored = {
            1: upright,
            3: upright.transpose(Image.ROTATE_180),
            6: upright.transpose(Image.ROTATE_90),
            8: upright.transpose(Image.ROTATE_270),
        }[orientation]
        exif = Image.Exif()
        exif[0x0112] = orientation
        stored.save(os.path.join(out_dir, f"IMG_{i + 1:04d}.jpg"), "JPEG", quality=90,
                    subsampling="4:2:0", exif=exif.tobytes())


def preview_size(w, h):
    scale = min(1600 / max(w, h), 1.0)
    return (int(w * scale), int(h * scale)) if scale < 1.0 else (w, h)


def pillow(src_dir, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    files = sorted(f for f in os.listdir(src_dir) if f.lower().endswith((".jpg", ".jpeg")))
    start = time.perf_counter()
    for name in files:
        with Image.open(os.path.join(src_dir, name)) as image:
            image = ImageOps.exif_transpose(image)
            size = preview_size(*image.size)
            if size != image.size:
                image = image.resize(size, Image.LANCZOS)
            image.save(os.path.join(out_dir, os.path.splitext(name)[0] + ".webp"), "WEBP",
                       quality=70, method=6)
    seconds = time.perf_counter() - start
    print(f"photos {len(files)}  seconds {seconds:.3f}  photos/s {len(files) / seconds:.2f}")


def check(dir_a, dir_b):
    names_a, names_b = sorted(os.listdir(dir_a)), sorted(os.listdir(dir_b))
    if names_a != names_b:
        sys.exit(f"preview names differ: {names_a} vs {names_b}")
    worst = 0.0
    for name in names_a:
        with Image.open(os.path.join(dir_a, name)) as a, Image.open(os.path.join(dir_b, name)) as b:
            if a.size != b.size:
                sys.exit(f"{name}: {a.size} vs {b.size}")
            # Two lossy encodings of one upright picture differ by a few levels; a turn or a
            # mirror the other side did not make differs by far more.
            diff = ImageStat.Stat(ImageChops.difference(a.convert("L"), b.convert("L"))).mean[0]
            if diff > 8:
                sys.exit(f"{name}: mean difference {diff:.1f} of 255, not the same picture")
            worst = max(worst, diff)
    print(f"{len(names_a)} previews, same names and sizes, mean difference at most {worst:.1f}")


if __name__ == "__main__":
    commands = {"make": make, "pillow": pillow, "check": check}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](*sys.argv[2:])
