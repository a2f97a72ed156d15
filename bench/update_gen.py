#!/usr/bin/env python3
"""Writes a game-like release folder for bench/update_bench.sh.

  update_gen.py DIR SMALL_COUNT SMALL_BYTES LARGE_COUNT LARGE_BYTES

Contents alternate incompressible and repetitive stretches, roughly like packed game assets. The game
executable is one of the large files (system/Game.exe) so the folder counts as installed afterwards."""
import os
import random
import sys

WORDS = b"sprite texture mesh anim sound map npc item skill quest dialog "


def content(size, seed):
    rnd = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        n = min(65536, size - len(out))
        if rnd.random() < 0.4:
            out += os.urandom(n)
        else:
            start = rnd.randrange(len(WORDS))
            out += (WORDS[start:] + WORDS * (n // len(WORDS) + 1))[:n]
    return bytes(out)


def main():
    root, small_n, small_b, large_n, large_b = sys.argv[1], *map(int, sys.argv[2:6])
    for i in range(small_n):
        p = os.path.join(root, "data", "small", f"{i // 1000:02d}", f"{i}.bin")
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(content(small_b, i))
    for i in range(large_n):
        p = os.path.join(root, "system", "Game.exe") if i == 0 else os.path.join(root, "data", "large", f"{i}.pak")
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(content(large_b, 10_000_000 + i))


if __name__ == "__main__":
    main()
