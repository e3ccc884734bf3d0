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

MAGIC = 0x6A6B6C6D
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def header(blocksize, last_block, magic=MAGIC, description=None, hex_offset=0,
           name=b"a.dat"):
    block = bytearray(1024)
    struct.pack_into("<iiI", block, 4, blocksize, last_block, magic)
    struct.pack_into("<H", block, 16, hex_offset)
    size = (((last_block + 1) * blocksize) & 0xFFFFFFFF) - 1024
    struct.pack_into("<I", block, 20, size & 0xFFFFFFFF)
    block[24:24 + len(name)] = name
    if description:
        dbname, thread_num, seq_num, scn_start, scn_stop = description
        for offset, text in ((540, dbname), (604, b"Thread"), (611, thread_num),
                             (622, seq_num), (638, scn_start), (653, scn_stop)):
            block[offset:offset + len(text)] = text
    return bytes(block)


def described(scn_start, scn_stop, **kwargs):
    return header(512, 7, description=(b"PROD", b"0001", b"0000000042", scn_start,
                                       scn_stop), **kwargs)


def main():
    seeds = {
        "plain": header(512, 7),
        "one-block": header(1024, 0),
        "thread": described(b"0x000000001000 ", b"0x000000002000 "),
        "open-ended": described(b"0x000000001000 ", b"0xffffffffffff "),
        "saturated": described(b"0x0000a0000000", b"0xFFFFFFFFFFFF"),
        "signed": described(b"  -0x10z", b"+7fffffff", hex_offset=638),
        "lowest": described(b"-0x80000000", b"-0x80000001"),
        "highest": described(b"0x7fffffff", b"0x80000000"),
        "runs-on": described(b"0x000000000001" + b"2", b"", hex_offset=1000),
        "blank-start": described(b" " * 15, b"0x1000"),
        "odd-name": header(512, 7, name=b"%s%n\n\xff "),
        "wrapping": header(65536, 65535),
        "bad-magic": header(512, 7, magic=0x6D6C6B6A),
        "short": header(512, 7)[:10],
    }
    # Digits up to the very end of the block.
    block = bytearray(described(b"0x", b"1"))
    block[640:1024] = b"f" * (1024 - 640)
    seeds["digits-to-end"] = bytes(block)

    shutil.rmtree(CORPUS, ignore_errors=True)
    os.makedirs(CORPUS)
    for name, data in seeds.items():
        with open(os.path.join(CORPUS, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
