#!/usr/bin/env python3
"""Counts the solid horizontal runs of one colour in a picture (PPM, P6, on
standard input): a filled progress bar is a run of many pixels of exactly
its colour, which letters of that colour never are.
    bar-pixels.py RRGGBB MIN_RUN < picture.ppm   prints the number of rows
    holding such a run"""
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


def has_run(row, run):
    # A match must start on a pixel boundary.
    at = row.find(run)
    while at >= 0:
        if at % 3 == 0:
            return True
        at = row.find(run, at + 1)
    return False


def main():
    run = bytes.fromhex(sys.argv[1]) * int(sys.argv[2])
    width, height, pixels = read_ppm(sys.stdin.buffer.read())
    stride = width * 3
    print(sum(has_run(pixels[y * stride:(y + 1) * stride], run) for y in range(height)))


main()
