#!/usr/bin/env python3
# A TEST TOOL ONLY: finds the filled, bright capsules (primary buttons, a
# switch's chosen side) in one rectangle of a screenshot, as a user's eye
# would. Usage: find-buttons.py SHOT.ppm X Y WIDTH HEIGHT
# Prints one line per capsule, top to bottom: "centre_x centre_y width height"
# in the screenshot's coordinates.
import sys
from collections import deque

# Button heights of the design (compact and regular, with a little slack),
# and how bright a fill counts as the light capsule colour.
MIN_HEIGHT, MAX_HEIGHT = 20, 44
MIN_WIDTH, MAX_WIDTH = 30, 240
BRIGHT = 225
FILLED = 0.7


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        sys.exit("not an 8-bit binary PPM: " + path)
    return int(fields[1]), int(fields[2]), data[at + 1:]


def main():
    path, x0, y0, w, h = sys.argv[1], *map(int, sys.argv[2:6])
    width, height, pixels = read_ppm(path)
    x1, y1 = min(x0 + w, width), min(y0 + h, height)
    x0, y0 = max(x0, 0), max(y0, 0)

    def bright(x, y):
        i = (y * width + x) * 3
        return pixels[i] >= BRIGHT and pixels[i + 1] >= BRIGHT and pixels[i + 2] >= BRIGHT

    seen = set()
    found = []
    for y in range(y0, y1):
        for x in range(x0, x1):
            if (x, y) in seen or not bright(x, y):
                continue
            seen.add((x, y))
            queue, count = deque([(x, y)]), 0
            left, right, top, bottom = x, x, y, y
            while queue:
                px, py = queue.popleft()
                count += 1
                left, right, top, bottom = min(left, px), max(right, px), min(top, py), max(bottom, py)
                for nx, ny in ((px + 1, py), (px - 1, py), (px, py + 1), (px, py - 1)):
                    if x0 <= nx < x1 and y0 <= ny < y1 and (nx, ny) not in seen and bright(nx, ny):
                        seen.add((nx, ny))
                        queue.append((nx, ny))
            bw, bh = right - left + 1, bottom - top + 1
            if MIN_HEIGHT <= bh <= MAX_HEIGHT and MIN_WIDTH <= bw <= MAX_WIDTH and count >= FILLED * bw * bh:
                found.append(((left + right) // 2, (top + bottom) // 2, bw, bh))
    for cx, cy, bw, bh in sorted(found, key=lambda b: b[1]):
        print(cx, cy, bw, bh)


main()
