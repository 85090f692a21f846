#!/usr/bin/env python3
"""Draws the program's images (buttons, row marks, tab bar, storage, share and app icons, and the icons of the
repositories and folder types the model's tables name) as PNG files (twice the point size, "@2x") and writes the
"Done" chime, into resources/images and resources/sounds. Plain Python: shapes are
distance functions sampled four times per pixel in each direction. Run it again after changing a shape; the files are
kept in the tree.
"""
import colorsys
import math
import os
import re
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL = os.path.join(os.path.dirname(HERE), "model")
IMAGES = os.path.join(HERE, "images")
SOUNDS = os.path.join(HERE, "sounds")
SAMPLES = 4

TINT = (65, 73, 89)
BACKUP = (83, 175, 71)
RESTORE = (210, 136, 30)
GREY = (170, 170, 176)
WHITE = (255, 255, 255)


def write_png(path, width, height, pixels):
    rows = b"".join(b"\x00" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
                  chunk(b"IEND", b""))


def render(width, height, layers):
    """layers: (inside(x, y) -> bool, colour) painted in order; x and y in 0..1 of the image."""
    pixels = bytearray(width * height * 4)
    step = 1.0 / SAMPLES
    for py in range(height):
        for px in range(width):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) * step) / width
                    y = (py + (sy + 0.5) * step) / height
                    colour = None
                    for inside, c in layers:
                        if inside(x, y):
                            colour = c
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            n = SAMPLES * SAMPLES
            at = (py * width + px) * 4
            if a:
                pixels[at:at + 4] = bytes((int(r / a), int(g / a), int(b / a), int(255 * a / n)))
    return pixels


def circle(cx, cy, radius, aspect=1.0):
    return lambda x, y: (x - cx) ** 2 + ((y - cy) / aspect) ** 2 <= radius ** 2


def ring(cx, cy, outer, inner):
    return lambda x, y: inner ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= outer ** 2


def rounded_rect(x0, y0, x1, y1, radius, aspect=1.0):
    """radius in units of the width; aspect = width / height of the image, so corners stay round."""
    ry = radius * aspect

    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        dx = max(x0 + radius - x, 0, x - (x1 - radius))
        dy = max(y0 + ry - y, 0, y - (y1 - ry))
        return (dx / radius) ** 2 + (dy / ry) ** 2 <= 1 if dx and dy else True
    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def arrow(down, cx=0.5, cy=0.5, size=0.5):
    s = size
    head = [(cx - s * 0.5, cy), (cx + s * 0.5, cy), (cx, cy - s * 0.5)]
    shaft = [(cx - s * 0.17, cy - 0.01), (cx + s * 0.17, cy - 0.01), (cx + s * 0.17, cy + s * 0.5),
             (cx - s * 0.17, cy + s * 0.5)]
    if down:
        head = [(x, 2 * cy - y) for x, y in head]
        shaft = [(x, 2 * cy - y) for x, y in shaft]
    return [polygon(head), polygon(shaft)]


def gear(cx=0.5, cy=0.5):
    teeth = []
    for k in range(8):
        angle = k * math.pi / 4
        c, s = math.cos(angle), math.sin(angle)
        w, r0, r1 = 0.06, 0.12, 0.29
        corners = [(-w, r0), (w, r0), (w, r1), (-w, r1)]
        teeth.append(polygon([(cx + px * c - py * s, cy + px * s + py * c) for px, py in corners]))
    return teeth + [ring(cx, cy, 0.23, 0.09)]


def segment(x0, y0, x1, y1, width):
    """A stroke with round ends, width across."""
    dx, dy = x1 - x0, y1 - y0
    length = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length))
        return (x - x0 - t * dx) ** 2 + (y - y0 - t * dy) ** 2 <= (width / 2) ** 2
    return inside


def strokes(points, width):
    """Joined segments through the points, as one list of shapes."""
    return [segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)]


def arc(cx, cy, outer, inner, start, end):
    """The part of a ring between two angles in degrees, clockwise from the right (y grows downwards)."""
    band = ring(cx, cy, outer, inner)
    return lambda x, y: band(x, y) and start <= math.degrees(math.atan2(y - cy, x - cx)) % 360 <= end


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def any_of(shapes):
    return lambda x, y: any(shape(x, y) for shape in shapes)


def minus(shapes, holes):
    """The shapes with the holes cut out, so that what lies below shows through."""
    body, cut = any_of(shapes), any_of(holes)
    return lambda x, y: body(x, y) and not cut(x, y)


def round_button(colour, glyph):
    return [(circle(0.5, 0.5, 0.48), colour), (any_of(glyph), WHITE)]


def darker(colour, by=0.75):
    return tuple(int(c * by) for c in colour)


def storage_icon(colour, glyph):
    return [(rounded_rect(0.04, 0.04, 0.96, 0.96, 0.2), colour), (any_of(glyph), WHITE)]


def cloud(cx=0.5, cy=0.55):
    return [circle(cx - 0.17, cy + 0.05, 0.14), circle(cx + 0.02, cy - 0.05, 0.19), circle(cx + 0.2, cy + 0.06, 0.13),
            lambda x, y: cx - 0.17 <= x <= cx + 0.2 and cy + 0.02 <= y <= cy + 0.19]


def check(width, points=((0.26, 0.52), (0.43, 0.68), (0.74, 0.34))):
    return strokes(points, width)


def cross(width, near=0.32, far=0.68):
    return [segment(near, near, far, far, width), segment(far, near, near, far, width)]


def pin(cx=0.5, top=0.18, bottom=0.82):
    """A map pin: a round head on a point, with a hole in the head."""
    radius = (bottom - top) * 0.3
    cy = top + radius
    head = [circle(cx, cy, radius), polygon([(cx - radius * 0.87, cy + radius * 0.5),
                                             (cx + radius * 0.87, cy + radius * 0.5), (cx, bottom)])]
    return [minus(head, [circle(cx, cy, radius * 0.42)])]


def bubble():
    return [circle(0.5, 0.46, 0.33, 0.8), polygon([(0.27, 0.6), (0.42, 0.68), (0.2, 0.8)])]


def sheet(x0, y0, x1, y1, line=0.05):
    """The outline of a page."""
    return minus([rounded_rect(x0, y0, x1, y1, 0.05)], [rect(x0 + line, y0 + line, x1 - line, y1 - line)])


def bird():
    body = [circle(0.47, 0.56, 0.22, 0.72), circle(0.64, 0.41, 0.1)]
    wing = polygon([(0.3, 0.52), (0.22, 0.26), (0.5, 0.48)])
    tail = polygon([(0.3, 0.55), (0.14, 0.5), (0.28, 0.66)])
    beak = polygon([(0.7, 0.35), (0.84, 0.35), (0.72, 0.44)])
    return body + [wing, tail, beak]


def heart():
    return [circle(0.38, 0.42, 0.14), circle(0.62, 0.42, 0.14),
            polygon([(0.25, 0.48), (0.75, 0.48), (0.5, 0.78)])]


def app_icon():
    # The program's icon: the two round arrows side by side.
    return [(rounded_rect(0.0, 0.0, 1.0, 1.0, 0.22), TINT),
            (any_of(arrow(False, 0.33, 0.5, 0.5)), BACKUP),
            (any_of(arrow(True, 0.67, 0.5, 0.5)), RESTORE)]


def images():
    round_side = 160
    quick = (240, 58)
    icon = 88
    made = {}
    for name, glyph in (("Backup", arrow(False)), ("Restore", arrow(True)), ("Settings", gear())):
        colour = {"Backup": BACKUP, "Restore": RESTORE, "Settings": TINT}[name]
        made[name + "BtnActive"] = (round_side, round_side, round_button(colour, glyph))
        made[name + "BtnInactive"] = (round_side, round_side, round_button(GREY, glyph))
    aspect = quick[0] / quick[1]
    for name, colour in (("BackupButton", BACKUP), ("RestoreButton", RESTORE), ("Button", TINT)):
        made[name] = (quick[0], quick[1], [(rounded_rect(0.01, 0.04, 0.99, 0.96, 0.05, aspect), colour)])
        made[name + "Pressed"] = (quick[0], quick[1],
                                  [(rounded_rect(0.01, 0.04, 0.99, 0.96, 0.05, aspect), darker(colour))])
    icons = {
        "Contacts": ((120, 124, 132), [circle(0.5, 0.36, 0.15), circle(0.5, 0.86, 0.3, 0.7)]),
        "Box": ((34, 113, 201), [ring(0.33, 0.55, 0.15, 0.08), ring(0.67, 0.55, 0.15, 0.08)]),
        "Dropbox": ((0, 97, 254), [polygon([(0.5, 0.2), (0.8, 0.5), (0.5, 0.8), (0.2, 0.5)])]),
        "FTP": ((96, 96, 104), arrow(False, 0.35, 0.5, 0.45) + arrow(True, 0.65, 0.5, 0.45)),
        "GDrive": ((30, 160, 90), [polygon([(0.5, 0.2), (0.8, 0.75), (0.2, 0.75)])]),
        "LocalStorage": (TINT, [rounded_rect(0.32, 0.18, 0.68, 0.82, 0.06)]),
        "OwnCloud": ((29, 45, 68), cloud()),
        "OneDrive": ((0, 120, 212), cloud()),
        "SugarSync": ((120, 180, 40), [ring(0.5, 0.5, 0.3, 0.18)]),
    }
    for name, (colour, glyph) in icons.items():
        made[name] = (icon, icon, storage_icon(colour, glyph))
    made["AppIcon60x60"] = (120, 120, app_icon())
    made["AppIcon29x29"] = (58, 58, app_icon())

    # A table row's selection mark, and the outcome of each package in the restore log.
    mark = 44
    for name, colour in (("Backup", BACKUP), ("Restore", RESTORE)):
        made[name + "IndicatorOn"] = (mark, mark, round_button(colour, check(0.1)))
        made[name + "IndicatorOff"] = (mark, mark, [(ring(0.5, 0.5, 0.46, 0.41), GREY)])
    made["checkmark"] = (mark, mark, [(any_of(check(0.15, ((0.18, 0.52), (0.4, 0.74), (0.82, 0.28)))), BACKUP)])
    made["warning"] = (mark, mark, [(polygon([(0.5, 0.06), (0.97, 0.9), (0.03, 0.9)]), (242, 168, 24)),
                                    (any_of([segment(0.5, 0.36, 0.5, 0.6, 0.1), circle(0.5, 0.75, 0.055)]), WHITE)])
    made["failed"] = (mark, mark, round_button((214, 54, 44), cross(0.1)))
    lock = [arc(0.5, 0.44, 0.25, 0.15, 180, 360), rect(0.25, 0.3, 0.35, 0.46), rect(0.65, 0.3, 0.75, 0.46),
            minus([rounded_rect(0.16, 0.44, 0.84, 0.94, 0.1)], [circle(0.5, 0.64, 0.07), rect(0.47, 0.64, 0.53, 0.8)])]
    made["Lock"] = (32, 32, [(any_of(lock), TINT)])

    # The selection screen's tab bar, single colour on transparent.
    tab = 60
    tabs = {
        "Cydia": [rounded_rect(0.1, 0.2, 0.9, 0.36, 0.04),
                  minus([rounded_rect(0.16, 0.4, 0.84, 0.84, 0.04)], [rounded_rect(0.38, 0.48, 0.62, 0.57, 0.04)])],
        "AppStore": [segment(0.5, 0.16, 0.25, 0.82, 0.09), segment(0.5, 0.16, 0.75, 0.82, 0.09),
                     segment(0.2, 0.62, 0.8, 0.62, 0.09)],
        "Preferences": gear(),
        "Others": [rounded_rect(x, y, x + 0.3, y + 0.3, 0.06) for x in (0.16, 0.54) for y in (0.16, 0.54)],
    }
    for name, glyph in tabs.items():
        made[name] = (tab, tab, [(any_of(glyph), TINT)])

    # The share sheet's activities.
    activity = 120
    printer = [minus([rounded_rect(0.16, 0.36, 0.84, 0.7, 0.05)], [rect(0.28, 0.56, 0.72, 0.9)]),
               rect(0.32, 0.18, 0.68, 0.32), rect(0.33, 0.6, 0.67, 0.82)]
    envelope = [minus([rounded_rect(0.18, 0.28, 0.82, 0.72, 0.04)], strokes([(0.2, 0.3), (0.5, 0.54), (0.8, 0.3)],
                                                                             0.05))]
    activities = {
        "ActivityCopy": ((120, 130, 148), [minus([sheet(0.22, 0.18, 0.6, 0.64)], [rect(0.34, 0.3, 0.82, 0.86)]),
                                           rounded_rect(0.4, 0.36, 0.78, 0.82, 0.05)]),
        "ActivityFacebook": ((59, 89, 152), [rect(0.46, 0.24, 0.6, 0.86), rounded_rect(0.46, 0.18, 0.72, 0.3, 0.06),
                                             rect(0.36, 0.44, 0.7, 0.54)]),
        "ActivityMail": ((30, 130, 240), envelope),
        "ActivityMaps": ((80, 168, 92), pin()),
        "ActivityMessage": ((76, 200, 96), bubble()),
        "ActivityPrint": ((110, 116, 128), printer),
        "ActivityTwitter": ((29, 161, 242), bird()),
    }
    for name, (colour, glyph) in activities.items():
        made[name] = (activity, activity, storage_icon(colour, glyph))

    # The stock apps' rows on the selection screen.
    row = 58
    petals = [circle(0.5 + 0.18 * math.cos(k * math.pi / 3), 0.5 + 0.18 * math.sin(k * math.pi / 3), 0.11)
              for k in range(6)]
    handset = [arc(0.64, 0.36, 0.36, 0.24, 90, 180), circle(0.64, 0.66, 0.085), circle(0.34, 0.36, 0.085)]
    lines = [rect(0.2, y, 0.8, y + 0.04) for y in (0.42, 0.54, 0.66)]
    days = [rect(x, y, x + 0.1, y + 0.08) for x in (0.3, 0.45, 0.6) for y in (0.5, 0.64)]
    apps = {
        "Calendar": ((228, 68, 58), [minus([rounded_rect(0.2, 0.24, 0.8, 0.8, 0.06)],
                                           [rect(0.2, 0.36, 0.8, 0.4)] + days)]),
        "Health": ((255, 70, 110), heart()),
        "Maps": ((80, 168, 92), pin()),
        "Messages": ((76, 200, 96), bubble()),
        "Notes": ((240, 190, 40), [minus([rounded_rect(0.2, 0.18, 0.8, 0.82, 0.06)], lines)]),
        "Phone": ((76, 200, 96), handset),
        "Photos": ((245, 150, 60), [minus(petals, [circle(0.5, 0.5, 0.06)])]),
        "Videos": ((60, 70, 90), [ring(0.5, 0.5, 0.32, 0.26), polygon([(0.42, 0.36), (0.66, 0.5), (0.42, 0.64)])]),
        "Safari": ((30, 140, 240), [ring(0.5, 0.5, 0.34, 0.28),
                                    polygon([(0.66, 0.34), (0.55, 0.55), (0.34, 0.66), (0.45, 0.45)])]),
    }
    for name, (colour, glyph) in apps.items():
        made[name] = (row, row, storage_icon(colour, glyph))

    # The well-known repositories' rows and the tweak and system folders' rows: a crate or a folder on a tile of
    # each one's own colour.
    crate = tabs["Cydia"]
    folder = [rounded_rect(0.2, 0.26, 0.46, 0.4, 0.04), rounded_rect(0.2, 0.32, 0.8, 0.76, 0.05)]
    for name in model_image_names("RepositorySource.cpp", r'"(repo-[a-z]+)"'):
        made[name] = (row, row, storage_icon(colour_of(name), crate))
    for name in model_image_names("ArchivableFolderCatalogue.cpp", r'/\* \d+ \*/ \{"[^"]*", "([^"]+)"'):
        made[name] = (row, row, storage_icon(colour_of(name), folder))
    return made


def model_image_names(source, pattern):
    """The image names a table of the model's own gives, in order and once each."""
    with open(os.path.join(MODEL, source), encoding="utf-8") as text:
        return list(dict.fromkeys(re.findall(pattern, text.read())))


def colour_of(name):
    """A colour of the name's own, the same at every run: the hue from a checksum of the name."""
    hue = (zlib.crc32(name.encode()) % 360) / 360.0
    return tuple(int(255 * c) for c in colorsys.hsv_to_rgb(hue, 0.55, 0.78))


def write_done_sound(path):
    """A short two-note chime: 16-bit mono AIFF at 22,050 Hz."""
    rate = 22050
    frames = bytearray()
    for frequency, seconds in ((880.0, 0.12), (1318.5, 0.22)):
        count = int(rate * seconds)
        for i in range(count):
            t = i / rate
            envelope = min(1.0, i / 200) * math.exp(-5.0 * t / seconds)
            value = int(12000 * envelope * math.sin(2 * math.pi * frequency * t))
            frames += struct.pack(">h", value)
    count = len(frames) // 2

    def extended(value):
        # The 80-bit IEEE extended number of the sample rate.
        exponent = int(math.floor(math.log2(value)))
        mantissa = int(value / 2 ** exponent * (1 << 63))
        return struct.pack(">HQ", exponent + 16383, mantissa)

    common = struct.pack(">hLh", 1, count, 16) + extended(rate)
    sound = struct.pack(">LL", 0, 0) + bytes(frames)
    body = b"AIFF" + b"COMM" + struct.pack(">L", len(common)) + common + b"SSND" + struct.pack(">L", len(sound)) + sound
    with open(path, "wb") as out:
        out.write(b"FORM" + struct.pack(">L", len(body)) + body)


def main():
    os.makedirs(IMAGES, exist_ok=True)
    os.makedirs(SOUNDS, exist_ok=True)
    only = set(sys.argv[1:])
    for name, (width, height, layers) in images().items():
        if only and name not in only:
            continue
        write_png(os.path.join(IMAGES, name + "@2x.png"), width, height, render(width, height, layers))
    write_done_sound(os.path.join(SOUNDS, "Done.aiff"))


if __name__ == "__main__":
    main()
