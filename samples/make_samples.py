#!/usr/bin/env python3
"""Regenerates the sample archive files in this directory. Its `header` and
`write` also lay out the files of the benchmark and the fuzzer's seeds.

Each file starts with a 1024-byte header block: little-endian 32-bit
blocksize at offset 4, last_block at 8 and the magic number at 12; for a
thread-described header, dbname at 540 and the description at 604 with
thread_num, seq_num, scn_start and scn_stop at 611, 622, 638 and 653.
"""
import os
import struct

MAGIC = 0x6A6B6C6D
HERE = os.path.dirname(os.path.abspath(__file__))


def header(blocksize, last_block, magic=MAGIC, description=None):
    block = bytearray(1024)
    struct.pack_into("<iiI", block, 4, blocksize, last_block, magic)
    if description:
        dbname, thread_num, seq_num, scn_start, scn_stop = description
        for offset, text in ((540, dbname), (604, "Thread"), (611, thread_num),
                             (622, seq_num), (638, scn_start), (653, scn_stop)):
            block[offset:offset + len(text)] = text.encode("ascii")
        block[652] = block[667] = ord(" ")
    return bytes(block)


def write(path, block, size):
    """Writes the block, cut short when `size` is below 1024, and extends the
    file with a hole to `size` bytes."""
    with open(path, "wb") as f:
        f.write(block[:size])
        f.truncate(size)


def main():
    prod = ("PROD", "0001", "0000000042", "0x000000001000", "0x000000002000")
    for name, block, size in (
            ("plain.arc", header(512, 7), 4096),
            ("thread.arc", header(512, 7, description=prod), 4096),
            ("open-ended.arc", header(512, 15, description=prod[:4] + ("0xffffffffffff",)), 8192),
            ("mismatch.arc", header(512, 99), 2048),
            ("bad-magic.arc", header(512, 7, magic=0x6D6C6B6A), 4096)):
        write(os.path.join(HERE, name), block, size)


if __name__ == "__main__":
    main()
