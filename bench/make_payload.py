#!/usr/bin/env python3
"""Writes a deterministic benchmark payload into an empty directory.

    make_payload.py small|large|many|midsize|image DIR

small: a 6.5 MB semi-compressible binary, a 400 KB executable ("tool", a
shell script that exits 0 followed by binary bytes) and a 200 KB
certificate bundle in text form.
large: "tool", 2,000 text files of 1-20 KB in nested directories, 20
semi-compressible binaries of 5-10 MB and two poorly compressible 50 MB
files; about 300 MB in all.
many: "tool" and 50,000 small text files of 100 bytes to 2 KB in 100
directories of two levels; about 55 MB in all.
midsize: "tool" and six text files of 14 MiB; about 88 MB in all.
image: "tool" and one text file of 100 MiB, the shape of a firmware image.

Every byte comes from random.Random with a fixed seed, so the same kind
always gives the same files.
"""
import base64
import os
import random
import sys

MB = 1 << 20

# A skewed table of 64 byte values: deflate gets roughly half of such data
# back, like firmware images with code, tables and padding.
_SKEWED_TABLE = bytes((i * i // 4 + i) % 256 for i in range(64)) * 4


def semi_compressible(rng, size):
    out = bytearray()
    while len(out) < size:
        run = rng.randrange(256, 8192)
        if out and rng.random() < 0.3:  # a repeat of earlier data
            start = rng.randrange(max(1, len(out) - 32768), len(out))
            piece = bytes(out[start:start + run])
        else:
            piece = rng.randbytes(run).translate(_SKEWED_TABLE)
        out += piece
    return bytes(out[:size])


def poorly_compressible(rng, size):
    return rng.randbytes(size)


def tool(rng, size):
    head = b"#!/bin/sh\nexit 0\n"
    return head + semi_compressible(rng, size - len(head))


def certificate_bundle(rng, size):
    lines = []
    length = 0
    while length < size:
        body = base64.encodebytes(rng.randbytes(rng.randrange(900, 1500))).decode()
        cert = "-----BEGIN CERTIFICATE-----\n" + body
        cert += "-----END CERTIFICATE-----\n"
        lines.append(cert)
        length += len(cert)
    return "".join(lines).encode()[:size]


_WORDS = ("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike "
          "november oscar papa quebec romeo sierra tango uniform victor whiskey xray yankee "
          "zulu firmware device update image block sector table entry value offset length "
          "status error result module driver config option version build release").split()


def text(rng, size):
    words = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(_WORDS) for _ in range(rng.randrange(4, 14)))
        words.append(line)
        length += len(line) + 1
    return ("\n".join(words) + "\n").encode()[:size]


def long_text(rng, size):
    # Text of many megabytes, a megabyte at a time.
    return b"".join(text(rng, min(MB, size - at)) for at in range(0, size, MB))


def write(directory, name, data, mode=0o644):
    path = os.path.join(directory, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
    os.chmod(path, mode)


def make_small(directory):
    rng = random.Random(20240601)
    write(directory, "firmware.bin", semi_compressible(rng, 6500 * 1000))
    write(directory, "tool", tool(rng, 400 * 1000), 0o755)
    write(directory, "ca-bundle.crt", certificate_bundle(rng, 200 * 1000))


def make_large(directory):
    rng = random.Random(20240602)
    write(directory, "tool", tool(rng, 400 * 1000), 0o755)
    for i in range(2000):
        nested = f"docs/part{i % 10}/section{i % 7}/group{i % 3}"
        write(directory, f"{nested}/note{i:04d}.txt", text(rng, rng.randrange(1000, 20001)))
    for i in range(20):
        write(directory, f"images/image{i:02d}.bin",
              semi_compressible(rng, rng.randrange(5 * MB, 10 * MB + 1)))
    for i in range(2):
        write(directory, f"blobs/blob{i}.dat", poorly_compressible(rng, 50 * MB))


def make_many(directory):
    rng = random.Random(20240603)
    write(directory, "tool", tool(rng, 400 * 1000), 0o755)
    for i in range(50000):
        write(directory, f"files/set{i % 10}/part{i // 10 % 10}/file{i:05d}.txt",
              text(rng, rng.randrange(100, 2049)))


def make_midsize(directory):
    rng = random.Random(20240604)
    write(directory, "tool", tool(rng, 400 * 1000), 0o755)
    for i in range(6):
        write(directory, f"images/part{i}.txt", long_text(rng, 14 * MB))


def make_image(directory):
    rng = random.Random(20240605)
    write(directory, "tool", tool(rng, 400 * 1000), 0o755)
    write(directory, "firmware.img", long_text(rng, 100 * MB))


MAKERS = {"small": make_small, "large": make_large, "many": make_many,
          "midsize": make_midsize, "image": make_image}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in MAKERS:
        sys.exit("usage: make_payload.py " + "|".join(MAKERS) + " DIR")
    kind, directory = sys.argv[1:]
    os.makedirs(directory, exist_ok=True)
    MAKERS[kind](directory)


if __name__ == "__main__":
    main()
