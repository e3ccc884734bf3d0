#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus into corpus/ next to this script.

Each seed is the first bytes of an archive file: a 1024-byte header block
(little-endian blocksize at offset 4, last_block at 8, magic at 12; dbname at
540, the description at 604 with thread_num, seq_num, scn_start and scn_stop
at 611, 622, 638 and 653), or fewer bytes for a short file. The fuzz target
reads its own choices from bytes the tool never looks at: an offset for one
more hexadecimal conversion at 16, how far the file grows beyond the seed at
20 (so that its size can match the header's), and a file name at 24.
"""
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
sys.path.insert(0, os.path.join(HERE, "..", "..", "samples"))
import make_samples  # noqa: E402  (the one layout of a header block)


def header(blocksize, last_block, magic=make_samples.MAGIC, description=None, hex_offset=0,
           name=b"a.dat"):
    """A header block with the fuzz target's own choices in the bytes the
    tool never reads: the size the file grows to matches the header's."""
    block = bytearray(make_samples.header(blocksize, last_block, magic, description))
    struct.pack_into("<H", block, 16, hex_offset)
    size = (((last_block + 1) * blocksize) & 0xFFFFFFFF) - 1024
    struct.pack_into("<I", block, 20, size & 0xFFFFFFFF)
    block[24:24 + len(name)] = name
    return bytes(block)


def described(scn_start, scn_stop, **kwargs):
    return header(512, 7, description=("PROD", "0001", "0000000042", scn_start, scn_stop), **kwargs)


def patched(block, offset, data):
    return block[:offset] + data + block[offset + len(data):]


def main():
    seeds = {
        "plain": header(512, 7),
        "one-block": header(1024, 0),
        "thread": described("0x000000001000", "0x000000002000"),
        "open-ended": described("0x000000001000", "0xffffffffffff"),
        "saturated": described("0x0000a0000000", "0xFFFFFFFFFFFF"),
        "signed": described("  -0x10z", "+7fffffff", hex_offset=638),
        "lowest": described("-0x80000000", "-0x80000001"),
        "highest": described("0x7fffffff", "0x80000000"),
        # A digit at 652, between the fields, that scn_start's number runs on into.
        "runs-on": patched(described("0x000000000001", "", hex_offset=1000), 652, b"2"),
        "blank-start": described(" " * 14, "0x1000"),
        "odd-name": header(512, 7, name=b"%s%n\n\xff "),
        "wrapping": header(65536, 65535),
        "bad-magic": header(512, 7, magic=0x6D6C6B6A),
        "short": header(512, 7)[:10],
        # Digits up to the very end of the block.
        "digits-to-end": patched(described("0x", "1"), 640, b"f" * (1024 - 640)),
    }

    shutil.rmtree(CORPUS, ignore_errors=True)
    os.makedirs(CORPUS)
    for name, data in seeds.items():
        with open(os.path.join(CORPUS, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
