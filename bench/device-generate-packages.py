#!/usr/bin/env python3
"""Adds generated installed packages to a device's dpkg database, for the inventory benchmark.

    python3 bench/device-generate-packages.py DEVICE_DIR COUNT

Each package gets a status entry like those of a real device (id, name, version, maintainer, section,
dependencies on earlier generated packages); some names are not ASCII and some versions carry capitals.
Runs on a device made by tools/device create; the same COUNT gives the same packages. Standard library only.
"""

import random
import sys
from pathlib import Path

SECTIONS = ["Tweaks", "Themes", "Utilities", "System", "Keyboards", "Networking", "Widgets", "Ringtones"]
WORDS = ["Status", "Glance", "Lumen", "Tint", "Dock", "Swipe", "Clock", "Badge"]
FOREIGN = ["Thème Élégant", "Клавиатура", "日本語キーボード", "Ünïcode Lock"]
MARK = "X-Bench-Generated: yes"


def entry(index, rng):
    package = f"com.bench{index % 97}.pkg{index}"
    name = FOREIGN[index % len(FOREIGN)] if index % 40 == 7 else rng.choice(WORDS) + rng.choice(WORDS)
    version = f"{rng.randint(1, 9)}.{rng.randint(0, 19)}-{rng.randint(0, 4)}"
    if index % 25 == 3:
        version += "B"
    depends = sorted({f"com.bench{d % 97}.pkg{d}" for d in rng.sample(range(index), min(index, rng.randint(0, 3)))})
    lines = [
        f"Package: {package}",
        "Status: install ok installed",
        "Priority: optional",
        f"Section: {rng.choice(SECTIONS)}",
        f"Installed-Size: {rng.randint(4, 4096)}",
        "Maintainer: Jörg Müller <jm@example.org>" if index % 40 == 7 else "Maintainer: Anna Developer <anna@example.com>",
        "Architecture: iphoneos-arm",
        f"Version: {version}",
    ]
    if depends:
        lines.append("Depends: " + ", ".join(depends))
    lines += [f"Description: generated package {index}", f"Name: {name} {index}", MARK]
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    status = Path(argv[1]) / "var/lib/dpkg/status"
    if not status.is_file():
        raise SystemExit(f"device-generate-packages: {status} is missing; make the device first")
    count = int(argv[2])
    text = status.read_text(encoding="utf-8")
    if MARK in text:
        raise SystemExit(f"device-generate-packages: {status} already holds generated packages")
    rng = random.Random(count)
    generated = "\n".join(entry(i, rng) for i in range(count))
    status.write_text(text.rstrip("\n") + "\n\n" + generated, encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv)
