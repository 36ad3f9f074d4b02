#!/usr/bin/env python3
"""Drafts the middle levels (61-92) after their plan, with the late levels' drafting tool
(scripts/levels-late/chain.py): each level gets its lock and one or two elements, a fewest
moves and spare moves from its place in its wave, and the draft whose difficulty is nearest
the level's target goes to drafts/N.txt, to be taken into levels.txt with
`late.py --set mid adopt N`.

  batch.py FIRST LAST [TRIES]
"""

import os
import random
import sys
from multiprocessing import Pool

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "levels-late"))
import chain  # noqa: E402
import late  # noqa: E402

# Three waves: 61-70, 71-81, 82-92.
WAVES = [(61, 70), (71, 81), (82, 92)]
HARD = {62, 68, 74, 80, 86, 92}

# Per level: the lock on the chained blocks and the elements (two or three mechanics).
MECHANICS = {
    61: "locks=LOCKER,stops=3",
    62: "locks=LOCKER,arrows=2",
    63: "locks=SINGLE_LOCKER,pairkind=SINGLE_LOCKER,magnets=1",
    64: "locks=LOCKER,teles=1,walls=3",
    65: "locks=LOCKER,dlocked=3",
    66: "locks=LOCKER,tiles=3,tile=ICE,bins=1",
    67: "locks=SINGLE_LOCKER,pairkind=SINGLE_LOCKER,jokers=1",
    68: "locks=LOCKER,hcol=2,teles=1",
    69: "locks=LOCKER,bombs=1,tiles=2,tile=FLOUR",
    70: "locks=LOCKER,tiles=3,tile=MAT,arrows=1",
    71: "locks=LOCKER,stops=2,locked=2",
    72: "locks=DOUBLE_LOCKER+LOCKER,magnets=1",
    73: "locks=LOCKER,dlocked=3,stops=2",
    74: "locks=LOCKER,teles=1,arrows=2",
    75: "locks=SINGLE_LOCKER,pairkind=SINGLE_LOCKER,bins=2",
    76: "locks=LOCKER,hcol=2,walls=1",
    77: "locks=LOCKER,jokers=1,magnets=1",
    78: "locks=LOCKER,bombs=1,tiles=2,tile=FLOUR",
    79: "locks=SINGLE_LOCKER,pairkind=SINGLE_LOCKER,tiles=3,tile=MAT,bins=1",
    80: "locks=LOCKER,dlocked=2,teles=1",
    81: "locks=LOCKER,arrows=2,tiles=2,tile=ICE",
    82: "locks=LOCKER,stops=3",
    83: "locks=SINGLE_LOCKER,pairkind=SINGLE_LOCKER,teles=1",
    84: "locks=LOCKER,hcol=2,magnets=1",
    85: "locks=LOCKER,locked=2,bins=2",
    86: "locks=LOCKER,arrows=2,jokers=1",
    87: "locks=DOUBLE_LOCKER+LOCKER,walls=2",
    88: "locks=LOCKER,dlocked=2,tiles=2,tile=MAT",
    89: "locks=SINGLE_LOCKER,pairkind=SINGLE_LOCKER,bombs=1,tiles=2,tile=FLOUR",
    90: "locks=LOCKER,teles=1,tiles=2,tile=ICE",
    91: "locks=LOCKER,hcol=2,stops=1",
    92: "locks=LOCKER,magnets=1,arrows=2",
}


def plan(n):
    """Wave, step in the wave, fewest moves, spare moves, hard, difficulty target."""
    for w, (a, b) in enumerate(WAVES):
        if a <= n <= b:
            p, length = n - a, b - a + 1
            break
    rise = p / (length - 1)  # 0 at the wave's start, 1 at its peak
    mn = 4 + w // 2 + round(rise * (2 + (w >= 1)))
    mn = max(4, min(8, mn - int(os.environ.get("MID_RELAX", "0"))))
    hard = n in HARD
    if hard and p < 3:
        mn += 1  # an early hard level stands above its neighbours by a move
    spare = 4 if rise < 0.25 else 3 if rise < 0.6 else 2
    if hard:
        spare = 2
    spare = max(spare, 8 - mn)
    target = 40 + 3 * w + (17 + 4 * w) * rise + (5 if hard else 0)
    return w, p, mn, spare, hard, min(70, target)


def spec_for(n):
    w, p, mn, spare, hard, target = plan(n)
    size = 8 if n % 2 else 7
    # long lines leave no room for decoys within the blocks a middle level has
    parts = {"kinds": "3", "walls": "0", "stops": "0", "chainp": "0.9" if mn < 7 else "0.7",
             "decoys": str(1 + w) if mn < 6 else "1" if mn < 7 else "0", "pairlock": "0.8"}
    for part in MECHANICS[n].split(","):
        k, v = part.split("=")
        parts[k] = v
    return size, mn, spare, hard, parts


def rank(n, r):
    res = r[3]
    return (min(res["minMoves"], plan(n)[2]), -abs(res["difficulty"]["score"] - plan(n)[5]))


def attempt(args):
    n, seed = args
    size, mn, spare, hard, parts = spec_for(n)
    rng = random.Random(seed)
    r = chain.build(size, mn, parts, rng)
    if r is None:
        return None
    ld, steps = r
    if not (14 <= len(ld["blockDatas"]) <= 22):
        return None
    ld["moves"] = mn + spare
    res = late.cpp_solve(n, ld)
    if not res.get("solved") or res["minMoves"] < max(4, mn - 1) or res["states"] > 90000:
        return None
    ld["moves"] = max(8, res["minMoves"] + spare)
    ld["blockPoints"] = 10 + min(6, (n - 61) // 5)
    ld["coins"] = 25 if hard else min(22, 10 + (n - 61) // 3)
    res = late.cpp_solve(n, ld)
    xp = late.fit_points(ld, res)
    if xp is None or not res.get("winsWhateverReveals"):
        return None
    ld["xPoint"] = xp
    res = late.cpp_solve(n, ld)
    if res.get("bestStars") != 3 or res["states"] > 90000:
        return None
    return n, seed, ld, res


def main():
    first, last = int(sys.argv[1]), int(sys.argv[2])
    tries = int(sys.argv[3]) if len(sys.argv) > 3 else 48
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
                if got and got[3]["minMoves"] >= plan(n)[2] and k0 >= 16 and \
                        abs(got[3]["difficulty"]["score"] - plan(n)[5]) < 4:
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
                f.write(f"// draft seed {seed}: min {res['minMoves']} states {res['states']} "
                        f"difficulty {res['difficulty']['score']}\n")
                f.write(late.level_text({"levelNumber": n, "isHardLevel": plan(n)[4],
                                         "levelData": ld}) + "\n")
            print(f"level {n}: min {res['minMoves']}/{plan(n)[2]} blocks "
                  f"{len(ld['blockDatas'])} states {res['states']} difficulty "
                  f"{res['difficulty']['score']} target {plan(n)[5]:.1f}", flush=True)


if __name__ == "__main__":
    main()
