#!/usr/bin/env python3
"""Drafts the late levels after the curve's plan: for each level, chain.py drafts with that
level's elements until one fits its fewest moves, and the draft goes to drafts/N.txt with
its figures, to be edited into levels.txt.

  batch.py FIRST LAST [TRIES]
"""

import os
import random
import sys
from multiprocessing import Pool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chain  # noqa: E402
import late  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# Elements the levels rotate through; each level takes three or four of them.
ELEMENTS = [
    "stops=3,arrows=2",
    "teles=1,walls=4",
    "tiles=3,tile=ICE,bins=1",
    "magnets=1,stops=2",
    "jokers=1,walls=3",
    "bombs=1,tiles=2,tile=FLOUR",
    "bins=2,locked=1",
    "tiles=3,tile=MAT,arrows=1",
    "hcol=2,teles=1",
    "dice=1,stops=2",
]


def plan(n):
    """Wave, step in the wave, fewest moves, spare moves and whether it is hard."""
    i = n - 93
    wave, p = divmod(i, 12)
    hard = p in (5, 11)
    ramp = [0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 2][p]
    mn = min(8, 5 + (wave >= 2) + ramp)
    spare = [4, 4, 3, 3, 3, 2, 4, 3, 3, 3, 3, 2][p]
    if wave >= 3 and spare > 2:
        spare -= 1
    # A second pass for levels the first found no draft for asks one move less.
    mn = max(5, mn - int(os.environ.get("LATE_RELAX", "0")))
    spare = max(spare, 8 - mn)
    return wave, p, mn, spare, hard


def spec_for(n):
    wave, p, mn, spare, hard = plan(n)
    size = 7 if (n % 3) else 8
    parts = {"kinds": "3" if mn < 8 else "4", "walls": "1", "stops": "1", "chainp": "0.85",
             "decoys": str(wave // 3), "pairlock": "0.8"}
    a = ELEMENTS[n % len(ELEMENTS)]
    b = ELEMENTS[(n * 3 + 1) % len(ELEMENTS)]
    for part in (a + "," + b).split(","):
        k, v = part.split("=")
        parts[k] = str(max(int(parts.get(k, "0")), int(v))) if v.isdigit() else v
    return size, mn, spare, hard, parts


def target_score(n):
    wave, p, mn, spare, hard = plan(n)
    return 44 + 3 * wave + 2.5 * [0, 0, 1, 1, 1, 2, 1, 1, 2, 2, 2, 3][p] + (6 if hard else 0)


def rank(n, r):
    res = r[3]
    return (min(res["minMoves"], plan(n)[2]), -abs(res["difficulty"]["score"] - target_score(n)))


def attempt(args):
    n, seed = args
    size, mn, spare, hard, parts = spec_for(n)
    rng = random.Random(seed)
    r = chain.build(size, mn, parts, rng)
    if r is None:
        return None
    ld, steps = r
    if not (12 <= len(ld["blockDatas"]) <= 24):
        return None
    ld["moves"] = mn + spare
    res = late.cpp_solve(n, ld)
    if not res.get("solved") or res["minMoves"] < mn - 1 or res["states"] > 50000:
        return None
    ld["moves"] = res["minMoves"] + spare
    ld["blockPoints"] = 10 + min(9, (n - 93) // 6)
    ld["coins"] = 30 if hard else min(28, 12 + (n - 93) // 4)
    res = late.cpp_solve(n, ld)
    xp = late.fit_points(ld, res)
    if xp is None or not res.get("winsWhateverReveals"):
        return None
    ld["xPoint"] = xp
    res = late.cpp_solve(n, ld)
    if res.get("bestStars") != 3 or res["states"] > 50000:
        return None
    return n, seed, ld, res


def main():
    first, last = int(sys.argv[1]), int(sys.argv[2])
    tries = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    os.makedirs(os.path.join(HERE, "drafts"), exist_ok=True)
    with Pool(4) as pool:
        for n in range(first, last + 1):
            out = os.path.join(HERE, "drafts", f"{n}.txt")
            if os.path.exists(out):
                continue
            got = None
            for k0 in range(0, tries, 8):
                for r in pool.map(attempt, [(n, n * 1000 + k) for k in range(k0, k0 + 8)]):
                    if r and (got is None or rank(n, r) > rank(n, got)):
                        got = r
                if got and got[3]["minMoves"] >= plan(n)[2] and k0 >= 8:
                    break
            if got is None:
                print(f"level {n}: no draft", flush=True)
                continue
            _, seed, ld, res = got
            ld["hintStep"] = []
            for i, mv in enumerate(res["solution"]):
                x, y, d = mv.split(",")
                ld["hintStep"].append({"stepId": i + 1, "x": int(x), "y": int(y),
                                       "direction": d})
            with open(out, "w") as f:
                f.write(f"// draft seed {seed}: {res}\n")
                f.write(late.level_text({"levelNumber": n, "isHardLevel": plan(n)[4],
                                         "levelData": ld}) + "\n")
            print(f"level {n}: min {res['minMoves']} states {res['states']} difficulty "
                  f"{res['difficulty']} target {target_score(n)}", flush=True)


if __name__ == "__main__":
    main()
