#!/usr/bin/env python3
"""Counts the solid horizontal runs of one colour in a picture (PPM, P6, on
standard input): a filled progress bar is a run of many pixels of exactly
its colour, which letters of that colour never are.
    bar-pixels.py RRGGBB MIN_RUN < picture.ppm   prints the number of runs"""
import sys


def read_ppm(data):
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    magic, width, height, maximum = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic != b"P6" or maximum != 255:
        raise SystemExit("bar-pixels.py: not an 8-bit P6 picture")
    return width, height, data[pos + 1:]


def main():
    colour = bytes.fromhex(sys.argv[1])
    min_run = int(sys.argv[2])
    width, height, pixels = read_ppm(sys.stdin.buffer.read())
    runs = 0
    for y in range(height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        run = 0
        for x in range(width):
            if row[x * 3:x * 3 + 3] == colour:
                run += 1
                continue
            runs += run >= min_run
            run = 0
        runs += run >= min_run
    print(runs)


main()
