#!/usr/bin/env python3
"""Drafts a board by building its solution forwards: each step slides one block into a line
of three, and the next step's block is often one that match has just freed from its chains.
The cells every step uses are kept free of the later steps' blocks, and the whole line is
played again after each step with the rules, so the draft always wins with its steps. The
goals are what the steps collect; the solver then measures the draft, and the designer
edits it in levels.txt.

  chain.py SIZE STEPS SPEC SEED [COUNT]
    SPEC: kinds=3,walls=4,stops=2,arrows=1,teles=1,magnets=0,bins=1,tile=ICE,tiles=2,
          jokers=0,bombs=0,chainp=0.6,decoys=2,hcol=0,locked=0,dlocked=0,cap=60000,moves=+2,
          locks=LOCKER+SINGLE_LOCKER (the chained movers' locks),pairkind=LOCKER
"""

import os
import random
import sys
from multiprocessing import Pool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import late  # noqa: E402
import rules  # noqa: E402

PERP = {"h": [(1, 0)], "v": [(0, 1)]}


def parse_spec(text):
    out = {}
    for part in text.split(","):
        if part:
            k, v = part.split("=")
            out[k] = v
    return out


def level_of(size, cells, blocks):
    key = lambda e: (e["y"], e["x"])  # noqa: E731
    cs = []
    for c in cells:
        c = dict(c)
        c["gridCellSpriteName"] = late.SPRITES[c["gridCellType"]]
        cs.append(c)
    return {"x": size, "y": size, "moves": 99, "basePoint": 0, "xPoint": 20, "blockPoints": 15,
            "coins": 20, "collectableBlock": [{"blockType": "APPLE", "count": 999}],
            "gridCellDatas": sorted(cs, key=key), "blockDatas": sorted(blocks, key=key),
            "hintStep": []}


def play(ld, steps):
    """Plays the steps; returns the boards after each and the points, or None if one was
    refused or made no match."""
    b = rules.Board.from_level(ld)
    boards = [b.copy()]
    for (x, y, d) in steps:
        alive_before = sum(1 for m in b.blocks if m.alive)
        pts = rules.apply_move(b, ld, x, y, d)
        if pts is None or pts == 0:
            return None
        if sum(1 for m in b.blocks if m.alive) >= alive_before:
            return None
        boards.append(b.copy())
    return boards


def build(size, nsteps, spec, rng):
    kinds = rng.sample(rules.FRUITS, int(spec.get("kinds", 3)))
    if int(spec.get("bombs", 0)):
        kinds.append("TIME_BOMB")
    cells, blocks = [], []
    used = set()  # cells the solution touches: blocks, routes, rests

    def free_cell(pred=lambda p: True):
        opts = [(x, y) for x in range(size) for y in range(size)
                if (x, y) not in used and pred((x, y))]
        return rng.choice(opts) if opts else None

    # Walls first: fixed blocks, stoppers, arrows, teleports.
    for _ in range(int(spec.get("walls", 3))):
        p = free_cell()
        blocks.append({"x": p[0], "y": p[1], "blockType": "FIXED_BLOCK", "lockedType": ""})
        used.add(p)
    for _ in range(int(spec.get("hcol", 0))):
        p = free_cell()
        blocks.append({"x": p[0], "y": p[1], "blockType": "HIDDEN_COLOR_BLOCK",
                       "lockedType": ""})
        used.add(p)
    for _ in range(int(spec.get("dlocked", 0))):
        p = free_cell()
        blocks.append({"x": p[0], "y": p[1], "blockType": "DOUBLE_LOCKED_BLOCK",
                       "lockedType": ""})
        used.add(p)
    for _ in range(int(spec.get("locked", 0))):
        p = free_cell()
        blocks.append({"x": p[0], "y": p[1], "blockType": "SINGLE_LOCKED_BLOCK",
                       "lockedType": ""})
        used.add(p)
    for _ in range(int(spec.get("stops", 2))):
        p = free_cell()
        cells.append({"x": p[0], "y": p[1], "gridCellType": "STOPER_CELL"})
        used.add(p)
    for _ in range(int(spec.get("arrows", 0))):
        p = free_cell(lambda q: 0 < q[0] < size - 1 and 0 < q[1] < size - 1)
        cells.append({"x": p[0], "y": p[1], "gridCellType": "ARROW_CELL",
                      "direction": rng.choice(list(rules.DIRS))})
    for _ in range(int(spec.get("teles", 0))):
        a = free_cell()
        used.add(a)
        b = free_cell(lambda q: abs(q[0] - a[0]) + abs(q[1] - a[1]) > 3)
        used.discard(a)
        cells.append({"x": a[0], "y": a[1], "gridCellType": "TELEPORT_CELL",
                      "connectedTo": {"x": b[0], "y": b[1]}})
        cells.append({"x": b[0], "y": b[1], "gridCellType": "TELEPORT_CELL",
                      "connectedTo": {"x": a[0], "y": a[1]}})
    for _ in range(int(spec.get("magnets", 0))):
        p = free_cell()
        cells.append({"x": p[0], "y": p[1], "gridCellType": "MAGNET_CELL"})
    special = {(c["x"], c["y"]) for c in cells}

    steps = []
    bins_left = int(spec.get("bins", 0))
    tiles_left = int(spec.get("tiles", 0))
    jokers_left = int(spec.get("jokers", 0))
    tile = spec.get("tile", "ICE")
    chainp = float(spec.get("chainp", 0.6))
    next_movers = []  # chained blocks placed beside the last line: the next step's movers
    for k in range(nsteps):
        ok = False
        for _try in range(int(spec.get("tries", 150))):
            ld = level_of(size, cells, blocks)
            boards = play(ld, steps)
            if boards is None:
                return None
            cur = boards[-1]
            # the mover: a freed block (preferred), a free block, or a new one
            movers = [(m.x, m.y) for m in cur.blocks
                      if m.alive and m.swipable and rules.in_lines(m.kind)
                      and cur.block_at(m.x, m.y) >= 0]
            preferred = [p for p in next_movers if p in movers]
            new_block = None
            if preferred and rng.random() < 0.85:
                src = rng.choice(preferred)
            elif movers and rng.random() < 0.3:
                src = rng.choice(movers)
            else:
                src = free_cell(lambda q: q not in special)
                if src is None:
                    break
                kind = rng.choice(kinds)
                if jokers_left and rng.random() < 0.4:
                    kind = "JOKER"
                new_block = {"x": src[0], "y": src[1], "blockType": kind, "lockedType": ""}
            d = rng.choice(list(rules.DIRS))
            trial_blocks = blocks + ([new_block] if new_block else [])
            ld = level_of(size, cells, trial_blocks)
            boards = play(ld, steps)
            if boards is None:
                continue
            cur = boards[-1]
            if not rules.can_leave(cur, src[0], src[1], d):
                continue
            probe = cur.copy()
            bi = probe.block_at(*src)
            kind = probe.blocks[bi].kind
            i = src[1] * size + src[0]
            probe.cblock[i] = probe.cdef[i]
            path = rules.route(probe, src[0], src[1], d)
            rest = path[-1]
            if rest == src:
                continue
            # cells the slide passes
            passed = set()
            x, y = src
            for c in path:
                while (x, y) != c:
                    x += (c[0] > x) - (c[0] < x)
                    y += (c[1] > y) - (c[1] < y)
                    if abs(c[0] - x) + abs(c[1] - y) > size * 2:
                        break
                    passed.add((x, y))
                x, y = c
            passed |= set(path)
            if kind == "JOKER":
                kind = rng.choice(kinds)
            # the two partners in a line through the rest cell
            horiz = rng.random() < 0.5
            off = rng.choice([(1, 2), (-1, 1), (-2, -1)])
            if horiz:
                pts = [(rest[0] + o, rest[1]) for o in off]
            else:
                pts = [(rest[0], rest[1] + o) for o in off]
            if not all(0 <= p[0] < size and 0 <= p[1] < size and p not in used and
                       p not in passed and p not in special and p != src for p in pts):
                continue
            adds = [{"x": p[0], "y": p[1], "blockType": kind,
                     "lockedType": spec.get("pairkind", "LOCKER")
                     if rng.random() < float(spec.get("pairlock", 0.25)) else ""}
                    for p in pts]
            line = pts + [rest]
            around = [(p[0] + dx, p[1] + dy) for p in line for dx, dy in rules.DIRS.values()]
            around = [p for p in around if 0 <= p[0] < size and 0 <= p[1] < size and
                      p not in used and p not in passed and p not in line and
                      p not in special and p != src]
            rng.shuffle(around)
            nm = []
            extra_used = set()
            if around and rng.random() < chainp:
                p = around.pop()
                nm.append(p)
                extra_used.add(p)
                adds.append({"x": p[0], "y": p[1], "blockType": rng.choice(kinds),
                             "lockedType": rng.choice(spec["locks"].split("+") if "locks" in spec
                                                      else ["LOCKER", "LOCKER", "SINGLE_LOCKER"]
                                                      + ["DOUBLE_LOCKER"] * int(spec.get("dice", 0)))})
            if around and bins_left and rng.random() < 0.5:
                p = around.pop()
                extra_used.add(p)
                adds.append({"x": p[0], "y": p[1], "blockType": "DUSTBIN", "lockedType": ""})
                bins_left -= 1
            tile_add = []
            if tiles_left and rest not in used and rest not in special and rng.random() < 0.6:
                if new_block is None or rest != src:
                    tile_add = [{"x": rest[0], "y": rest[1], "blockType": tile,
                                 "lockedType": ""}]
            trial = trial_blocks + adds + tile_add
            ld = level_of(size, cells, trial)
            boards = play(ld, steps + [(src[0], src[1], d)])
            if boards is None:
                continue
            blocks = trial
            if tile_add:
                tiles_left -= 1
            steps.append((src[0], src[1], d))
            used |= passed | set(pts) | extra_used | {src, rest}
            next_movers = nm
            ok = True
            break
        if not ok:
            return None
    # decoys: free fruits on cells the line never touches
    for _ in range(int(spec.get("decoys", 0))):
        p = free_cell(lambda q: q not in special)
        if p is None:
            break
        trial = blocks + [{"x": p[0], "y": p[1], "blockType": rng.choice(kinds),
                           "lockedType": rng.choice(["", "LOCKER"])}]
        if play(level_of(size, cells, trial), steps) is not None:
            blocks = trial
            used.add(p)
    ld = level_of(size, cells, blocks)
    boards = play(ld, steps)
    end = boards[-1]
    got = {}
    for m in end.blocks:
        if not m.alive:
            got[m.kind] = got.get(m.kind, 0) + 1
    got.pop("JOKER", None)
    goal = sorted(got.items(), key=lambda kv: -kv[1])[:4]
    ld["collectableBlock"] = [{"blockType": k, "count": n} for k, n in goal]
    return ld, steps


def attempt(args):
    size, nsteps, spec, seed = args
    rng = random.Random(seed)
    r = build(size, nsteps, spec, rng)
    if r is None:
        return None
    ld, steps = r
    ld["moves"] = len(steps) + int(spec.get("spare", 2))
    res = late.solve(ld, cap=int(spec.get("cap", 60000)))
    if res.get("minMoves") is None:
        return None
    if res["minMoves"] < int(spec.get("minmin", nsteps - 1)):
        return None
    return seed, ld, steps, res


def main():
    size, nsteps, spec, seed = int(sys.argv[1]), int(sys.argv[2]), parse_spec(sys.argv[3]), \
        int(sys.argv[4])
    count = int(sys.argv[5]) if len(sys.argv) > 5 else 60
    jobs = [(size, nsteps, spec, seed * 10000 + i) for i in range(count)]
    shown = 0
    with Pool(4) as pool:
        for r in pool.imap_unordered(attempt, jobs):
            if not r:
                continue
            s, ld, steps, res = r
            rec = {"levelNumber": 0, "isHardLevel": False, "levelData": ld}
            ld["hintStep"] = []
            for i, mv in enumerate(res["solution"]):
                x, y, d = mv.split(",")
                ld["hintStep"].append({"stepId": i + 1, "x": int(x), "y": int(y),
                                       "direction": d})
            print(f"// draft {s}: built with {len(steps)} steps; solver: min "
                  f"{res['minMoves']}, states {res['states']}, stars {res['bestStars']}")
            print(late.level_text(rec))
            print(flush=True)
            shown += 1
            if shown >= int(spec.get("show", 2)):
                pool.terminate()
                break


if __name__ == "__main__":
    main()
