#!/usr/bin/env python3
"""Drafts boards for the late levels: a random board of the wanted elements is played out
breadth-first (no goals yet), and the goals are chosen among what the deepest boards have
collected, so that the fewest moves for them is the wanted number and few lines reach them.
The drafts are starting points: each is drawn, edited by hand in levels.txt and solved again.

  draft.py SIZE MINMOVES SPEC SEED [COUNT]
    SPEC: comma list of element=count, e.g. free=5,chain=4,ice=2,fixed=3,stop=2,arrow=1,
          tele=1,magnet=1,tile=ICE:3,bin=2,joker=1,bomb=3,kinds=3,dlock=1,lock=2,hcol=1
"""

import os
import random
import sys
from multiprocessing import Pool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import late  # noqa: E402
import rules  # noqa: E402

COLLECTABLE = set(rules.FRUITS) | {"TIME_BOMB", "ICE", "FLOUR", "MAT", "DUSTBIN"}


def parse_spec(text):
    spec = {}
    for part in text.split(","):
        k, v = part.split("=")
        spec[k] = v
    return spec


def random_board(size, spec, rng):
    w = h = size
    free = [(x, y) for x in range(w) for y in range(h)]
    rng.shuffle(free)
    cells, blocks = [], []
    taken = set()

    def take(pred=None):
        for i, p in enumerate(free):
            if p not in taken and (pred is None or pred(p)):
                taken.add(p)
                return p
        return None

    kinds = rng.sample(rules.FRUITS, int(spec.get("kinds", 3)))
    if int(spec.get("bomb", 0)):
        kinds.append("TIME_BOMB")
    # Fruit groups of three along a row or column, one of them moved away: lines to finish.
    n_groups = int(spec.get("groups", 4))
    locks = (["LOCKER"] * int(spec.get("chain", 0)) + ["SINGLE_LOCKER"] * int(spec.get("ice", 0))
             + ["DOUBLE_LOCKER"] * int(spec.get("dice", 0)))
    rng.shuffle(locks)
    for g in range(n_groups):
        kind = kinds[g % len(kinds)]
        for _ in range(20):
            horiz = rng.random() < 0.5
            x0, y0 = rng.randrange(w), rng.randrange(h)
            line = [(x0 + i, y0) if horiz else (x0, y0 + i) for i in range(3)]
            if all(0 <= x < w and 0 <= y < h and (x, y) not in taken for x, y in line):
                break
        else:
            continue
        gap = rng.randrange(3)
        for i, p in enumerate(line):
            if i == gap:
                continue
            taken.add(p)
            lock = locks.pop() if locks and rng.random() < float(spec.get("lockp", 0.6)) else ""
            blocks.append({"x": p[0], "y": p[1], "blockType": kind, "lockedType": lock})
        # the missing one lies somewhere free
        p = take()
        if p:
            lock = locks.pop() if locks and rng.random() < float(spec.get("moverlock", 0)) else ""
            blocks.append({"x": p[0], "y": p[1], "blockType": kind, "lockedType": lock})
    for lock in locks:
        p = take()
        if p:
            blocks.append({"x": p[0], "y": p[1], "blockType": rng.choice(kinds),
                           "lockedType": lock})
    for _ in range(int(spec.get("free", 0))):
        p = take()
        if p:
            blocks.append({"x": p[0], "y": p[1], "blockType": rng.choice(kinds), "lockedType": ""})
    simple = {"fixed": "FIXED_BLOCK", "bin": "DUSTBIN", "joker": "JOKER", "hcol":
              "HIDDEN_COLOR_BLOCK", "lock": "SINGLE_LOCKED_BLOCK", "dlock": "DOUBLE_LOCKED_BLOCK"}
    for key, kind in simple.items():
        for _ in range(int(spec.get(key, 0))):
            p = take()
            if p:
                blocks.append({"x": p[0], "y": p[1], "blockType": kind, "lockedType": ""})
    if "tile" in spec:
        kind, n = spec["tile"].split(":")
        for _ in range(int(n)):
            p = take()
            if p:
                blocks.append({"x": p[0], "y": p[1], "blockType": kind, "lockedType": ""})
    for _ in range(int(spec.get("stop", 0))):
        p = take()
        if p:
            cells.append({"x": p[0], "y": p[1], "gridCellType": "STOPER_CELL"})
    for _ in range(int(spec.get("magnet", 0))):
        p = take()
        if p:
            cells.append({"x": p[0], "y": p[1], "gridCellType": "MAGNET_CELL"})
    for _ in range(int(spec.get("arrow", 0))):
        p = take()
        if p:
            cells.append({"x": p[0], "y": p[1], "gridCellType": "ARROW_CELL",
                          "direction": rng.choice(list(rules.DIRS))})
    for _ in range(int(spec.get("tele", 0))):
        a, b = take(), take()
        if a and b:
            cells.append({"x": a[0], "y": a[1], "gridCellType": "TELEPORT_CELL",
                          "connectedTo": {"x": b[0], "y": b[1]}})
            cells.append({"x": b[0], "y": b[1], "gridCellType": "TELEPORT_CELL",
                          "connectedTo": {"x": a[0], "y": a[1]}})
    for c in cells:
        c["gridCellSpriteName"] = late.SPRITES[c["gridCellType"]]
    key = lambda e: (e["y"], e["x"])  # noqa: E731
    return {"x": w, "y": h, "moves": 99, "basePoint": 0, "xPoint": 20, "blockPoints": 15,
            "coins": 20, "collectableBlock": [{"blockType": "APPLE", "count": 999}],
            "gridCellDatas": sorted(cells, key=key), "blockDatas": sorted(blocks, key=key),
            "hintStep": []}


def collected(b, start_kinds):
    out = {}
    for i, m in enumerate(b.blocks):
        if not m.alive:
            k = m.kind
            if k in COLLECTABLE:
                out[k] = out.get(k, 0) + 1
    return out


def explore(ld, depth, cap):
    """Every board within `depth` moves: {key: (depth, collected)}; None when too many."""
    start = rules.Board.from_level(ld)
    seen = {start.key(): 0}
    layer = [start]
    found = []
    for d in range(1, depth + 1):
        nxt = []
        for b in layer:
            for (x, y, dr) in rules.legal_moves(b):
                c = b.copy()
                if rules.apply_move(c, ld, x, y, dr) is None:
                    continue
                k = c.key()
                if k in seen:
                    continue
                seen[k] = d
                nxt.append(c)
                found.append((d, collected(c, None)))
                if len(seen) > cap:
                    return None
        layer = nxt
    return found


def choose_goals(found, want, rng):
    """Goal vectors reached first at `want` moves, by as few boards as can be."""
    best = None
    cands = [v for d, v in found if d == want and v]
    rng.shuffle(cands)
    for v in cands[:300]:
        kinds = sorted(v, key=lambda k: -v[k])[:4]
        goal = {k: v[k] for k in kinds}
        if sum(goal.values()) < 6:
            continue

        def reaches(u):
            return all(u.get(k, 0) >= n for k, n in goal.items())

        first = min((d for d, u in found if reaches(u)), default=None)
        if first != want:
            continue
        ways = sum(1 for d, u in found if d == want and reaches(u))
        score = (len(goal), sum(goal.values()), -ways)
        if best is None or score > best[0]:
            best = (score, goal, ways)
    return best


def attempt(args):
    size, want, spec, seed = args
    rng = random.Random(seed)
    ld = random_board(size, spec, rng)
    found = explore(ld, want, int(spec.get("cap", 30000)))
    if not found:
        return None
    pick = choose_goals(found, want, rng)
    if not pick:
        return None
    _, goal, ways = pick
    ld["collectableBlock"] = [{"blockType": k, "count": n} for k, n in goal.items()]
    ld["moves"] = want + int(spec.get("spare", 2))
    return seed, ld, ways, len(found)


def main():
    size, want, spec, seed = int(sys.argv[1]), int(sys.argv[2]), parse_spec(sys.argv[3]), \
        int(sys.argv[4])
    count = int(sys.argv[5]) if len(sys.argv) > 5 else 40
    jobs = [(size, want, spec, seed * 1000 + i) for i in range(count)]
    shown = 0
    with Pool(4) as pool:
        for r in pool.imap_unordered(attempt, jobs):
            if not r:
                continue
            s, ld, ways, n = r
            rec = {"levelNumber": 0, "isHardLevel": False, "levelData": ld}
            print(f"// draft seed {s}: {n} boards explored, {ways} reach the goals at {want}")
            print(late.level_text(rec))
            print()
            shown += 1
            if shown >= int(spec.get("show", 3)):
                pool.terminate()
                break


if __name__ == "__main__":
    main()
