#!/usr/bin/env python3
"""Authoring script for the late levels (93-152): boards are written as pictures in
levels.txt and turned into assets/Levels/late_levels.json, and back.

  late.py [--set late|mid] CMD  the late levels (default) or the middle ones, 61-92
  late.py build                 levels.txt -> assets/Levels/late_levels.json
  late.py show [N ...]          the JSON's levels drawn as pictures (the text format)
  late.py solve N [--full]      this script's own solver on level N of levels.txt
  late.py adopt N ...           drafts/N.txt (from batch.py) into levels.txt
  late.py fix [N ...]           hint := the solver's line, xPoint fitted for three stars
  late.py table                 the curve table in docs/levels-late.md, from vexmoor-board solve
  late.py verify [N ...]        every hint played by vexmoor-board simulate over many seeds
  late.py crosscheck N          random games here and in vexmoor-board, boards compared

The picture: one row of tokens per board row, the top row first. A token is an optional cell
mark, an optional block letter and an optional lock mark; "." is a plain empty cell.
  cells:  #  stopper    ^ v < >  arrow    @  magnet    1-9  teleport (two of a digit, paired)
  blocks: A apple  B banana  O orange  G grapes  R strawberry  P pomegranate  W watermelon
          N mango  J joker  T time bomb  X fixed  L single locked  D double locked
          i ice  f flour  m mat  U dustbin  H hidden  K hidden colour
  locks:  *  chains (LOCKER)   ~  ice (SINGLE_LOCKER)   =  double ice (DOUBLE_LOCKER)
"""

import json
import os
import subprocess
import sys
from collections import deque

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rules  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
SOURCE = os.path.join(HERE, "levels.txt")
OUT = os.path.join(ROOT, "assets", "Levels", "late_levels.json")
BOARD_TOOL = os.path.join(ROOT, "build", "dev", "tools", "vexmoor-board")
# The release build solves several times faster: used when it is there.
if os.path.exists(os.path.join(ROOT, "build", "release", "tools", "vexmoor-board")):
    BOARD_TOOL = os.path.join(ROOT, "build", "release", "tools", "vexmoor-board")
DOC = os.path.join(ROOT, "docs", "levels-late.md")
TITLE = "The late levels, 93-152"

LETTERS = {
    "A": "APPLE", "B": "BANANA", "O": "ORANGE", "G": "GRAPES", "R": "STRAWBERRY",
    "P": "POMEGRANTE", "W": "WATERMELON", "N": "MANGO", "J": "JOKER", "T": "TIME_BOMB",
    "X": "FIXED_BLOCK", "L": "SINGLE_LOCKED_BLOCK", "D": "DOUBLE_LOCKED_BLOCK", "i": "ICE",
    "f": "FLOUR", "m": "MAT", "U": "DUSTBIN", "H": "HIDDEN_BLOCK", "K": "HIDDEN_COLOR_BLOCK",
}
KIND_LETTER = {v: k for k, v in LETTERS.items()}
LOCK_MARKS = {"*": "LOCKER", "~": "SINGLE_LOCKER", "=": "DOUBLE_LOCKER"}
MARK_LOCK = {v: k for k, v in LOCK_MARKS.items()}
ARROWS = {"^": "UP", "v": "DOWN", "<": "LEFT", ">": "RIGHT"}
ARROW_MARK = {v: k for k, v in ARROWS.items()}
SPRITES = {"STOPER_CELL": "STOPER", "ARROW_CELL": "ARROW_TILE", "MAGNET_CELL": "MAGNET_TILE",
           "TELEPORT_CELL": "TELEPORT_TILE"}


# ---- the text format ------------------------------------------------------------------------

def parse_token(tok, where):
    cell = None
    rest = tok
    if rest and (rest[0] in "#@" or rest[0] in ARROWS or rest[0].isdigit()):
        cell, rest = rest[0], rest[1:]
    if rest.startswith("."):
        rest = rest[1:]
    block = None
    lock = ""
    if rest and rest[0] in LETTERS:
        block, rest = LETTERS[rest[0]], rest[1:]
    if rest and rest[0] in LOCK_MARKS:
        lock, rest = LOCK_MARKS[rest[0]], rest[1:]
    if rest or (tok != "." and cell is None and block is None):
        raise SystemExit(f"{where}: cannot read token {tok!r}")
    return cell, block, lock


def parse_source(path=None):
    path = path or SOURCE
    levels = []
    cur = None
    rows = None
    with open(path) as f:
        for ln, raw in enumerate(f, 1):
            line = raw.split("//")[0].rstrip()
            if not line.strip():
                continue
            where = f"{path}:{ln}"
            words = line.split()
            if rows is not None:
                if words[0] == "end":
                    cur["rows"] = rows
                    levels.append(finish(cur, where))
                    cur, rows = None, None
                else:
                    rows.append(words)
                continue
            key = words[0]
            if key == "level":
                cur = {"number": int(words[1]), "hint": [], "note": "", "hard": False}
            elif key == "board":
                rows = []
            elif key == "goals":
                cur["goals"] = [(w.split(":")[0], int(w.split(":")[1])) for w in words[1:]]
            elif key == "hint":
                cur["hint"] += words[1:]
            elif key == "note":
                cur["note"] = line.split(None, 1)[1] if len(words) > 1 else ""
            elif key in ("moves", "xPoint", "blockPoints", "coins"):
                # "moves 10 xPoint 20 blockPoints 15 coins 18 hard yes" on one line
                for i in range(0, len(words) - 1, 2):
                    k, v = words[i], words[i + 1]
                    if k == "hard":
                        cur["hard"] = v == "yes"
                    else:
                        cur[k] = int(v)
            else:
                raise SystemExit(f"{where}: unknown line {line!r}")
    return levels


def finish(cur, where):
    rows = cur["rows"]
    h = len(rows)
    w = len(rows[0])
    if any(len(r) != w for r in rows):
        raise SystemExit(f"{where}: level {cur['number']}: rows of different lengths")
    cells, blocks, tele = [], [], {}
    for r, row in enumerate(rows):
        y = h - 1 - r
        for x, tok in enumerate(row):
            cell, block, lock = parse_token(tok, f"{where} level {cur['number']}")
            if cell == "#":
                cells.append({"x": x, "y": y, "gridCellType": "STOPER_CELL"})
            elif cell == "@":
                cells.append({"x": x, "y": y, "gridCellType": "MAGNET_CELL"})
            elif cell in ARROWS:
                cells.append({"x": x, "y": y, "gridCellType": "ARROW_CELL",
                              "direction": ARROWS[cell]})
            elif cell is not None:
                c = {"x": x, "y": y, "gridCellType": "TELEPORT_CELL"}
                tele.setdefault(cell, []).append(c)
                cells.append(c)
            if block:
                blocks.append({"x": x, "y": y, "blockType": block, "lockedType": lock})
    for digit, pair in tele.items():
        if len(pair) != 2:
            raise SystemExit(f"level {cur['number']}: teleport {digit} needs two cells")
        a, b = pair
        a["connectedTo"] = {"x": b["x"], "y": b["y"]}
        b["connectedTo"] = {"x": a["x"], "y": a["y"]}
    for c in cells:
        c["gridCellSpriteName"] = SPRITES[c["gridCellType"]]
    key = lambda e: (e["y"], e["x"])  # noqa: E731
    cells.sort(key=key)
    blocks.sort(key=key)
    n = cur["number"]
    hint = []
    for i, mv in enumerate(cur["hint"], 1):
        x, y, d = mv.split(",")
        hint.append({"stepId": i, "x": int(x), "y": int(y), "direction": d})
    return {
        "levelNumber": n, "levelId": 1000 + n, "tutorialOrder": 0, "isHidden": False,
        "isHardLevel": cur["hard"],
        "actionData": {"action": "", "coin": [], "life": [], "hint": []},
        "levelData": {
            "x": w, "y": h, "moves": cur["moves"], "basePoint": 0, "xPoint": cur["xPoint"],
            "blockPoints": cur["blockPoints"], "coins": cur["coins"],
            "collectableBlock": [{"blockType": k, "count": c} for k, c in cur["goals"]],
            "gridCellDatas": cells, "blockDatas": blocks, "hintStep": hint,
        },
        "_note": cur["note"],
    }


def picture(ld):
    w, h = ld["x"], ld["y"]
    grid = [["" for _ in range(w)] for _ in range(h)]
    digits = {}
    for c in ld["gridCellDatas"]:
        t = c["gridCellType"]
        if t == "STOPER_CELL":
            m = "#"
        elif t == "MAGNET_CELL":
            m = "@"
        elif t == "ARROW_CELL":
            m = ARROW_MARK[c["direction"]]
        else:
            a = (c["x"], c["y"])
            b = (c["connectedTo"]["x"], c["connectedTo"]["y"])
            k = tuple(sorted([a, b]))
            digits.setdefault(k, str(len(digits) + 1))
            m = digits[k]
        grid[c["y"]][c["x"]] = m
    for b in ld["blockDatas"]:
        grid[b["y"]][b["x"]] += KIND_LETTER[b["blockType"]] + MARK_LOCK.get(b["lockedType"], "")
    lines = []
    for y in range(h - 1, -1, -1):
        lines.append("  " + " ".join((t or ".").ljust(3) for t in grid[y]).rstrip())
    return lines


def level_text(rec):
    ld = rec["levelData"]
    out = [f"level {rec['levelNumber']}"]
    if rec.get("_note"):
        out.append(f"note {rec['_note']}")
    out.append(f"moves {ld['moves']} xPoint {ld['xPoint']} blockPoints {ld['blockPoints']} "
               f"coins {ld['coins']} hard {'yes' if rec['isHardLevel'] else 'no'}")
    out.append("goals " + " ".join(f"{g['blockType']}:{g['count']}"
                                    for g in ld["collectableBlock"]))
    out.append("hint " + " ".join(f"{s['x']},{s['y']},{s['direction']}"
                                   for s in ld["hintStep"]))
    out.append("board")
    out += picture(ld)
    out.append("end")
    return "\n".join(out)


# ---- the JSON, in the catalogue's pretty style -------------------------------------------

def j(v):
    return json.dumps(v, ensure_ascii=False)


def inline(d):
    return "{" + ", ".join(f"{j(k)}: {j(v)}" for k, v in d.items()) + "}"


def record_text(rec):
    ld = rec["levelData"]
    i4, i6, i8, i10 = " " * 4, " " * 6, " " * 8, " " * 10
    lines = [i4 + "{"]
    for k in ("levelNumber", "levelId", "tutorialOrder", "isHidden", "isHardLevel"):
        lines.append(f"{i6}{j(k)}: {j(rec[k])},")
    lines.append(f"{i6}\"actionData\": {inline(rec['actionData'])},")
    lines.append(f"{i6}\"levelData\": {{")
    head = ", ".join(f"{j(k)}: {j(ld[k])}" for k in
                     ("x", "y", "moves", "basePoint", "xPoint", "blockPoints", "coins"))
    lines.append(f"{i8}{head},")

    def lst(name, items, last=False):
        end = "" if last else ","
        if not items:
            lines.append(f"{i8}{j(name)}: []{end}")
            return
        lines.append(f"{i8}{j(name)}: [")
        for n, it in enumerate(items):
            lines.append(i10 + inline(it) + ("," if n + 1 < len(items) else ""))
        lines.append(f"{i8}]{end}")

    lst("collectableBlock", ld["collectableBlock"])
    lst("gridCellDatas", ld["gridCellDatas"])
    lst("blockDatas", ld["blockDatas"])
    lst("hintStep", ld["hintStep"], last=True)
    lines.append(i6 + "}")
    lines.append(i4 + "}")
    return "\n".join(lines)


def catalogue_text(recs):
    body = ",\n".join(record_text(r) for r in recs)
    return ('{\n  "levelVersion": 1,\n  "levelMap": [],\n  "levels": [\n' + body + "\n  ]\n}\n")


def load_json(path=None):
    with open(path or OUT) as f:
        return json.load(f)["levels"]


# ---- the solver -------------------------------------------------------------------------------

def solve(ld, full=False, cap=400000):
    """Breadth-first over distinct boards. Returns the figures: minMoves, a fewest-moves
    solution with the best score, the best stars, states, the first moves that can still win
    and how many boards within the moves are dead ends."""
    start = rules.Board.from_level(ld)
    moves = ld["moves"]
    target = rules.target_score(ld)
    seen = {start.key(): 0}
    layer = [(start, 0, [])]
    graph = {}  # key -> list of child keys (for the first-move figures)
    states = 1
    best = None
    uncertain = False
    depth = 0
    first_keys = {}
    wins = set()
    while layer and depth < moves:
        depth += 1
        nxt = {}
        for b, score, path in layer:
            kids = []
            for (x, y, d) in rules.legal_moves(b):
                c = b.copy()
                pts = rules.apply_move(c, ld, x, y, d)
                if pts is None:
                    continue
                k = c.key()
                kids.append(k)
                if depth == 1:
                    first_keys[(x, y, d)] = k
                s = score + pts
                if c.won():
                    wins.add(k)
                    if best is None or best[0] < depth or (best[0] == depth and s > best[1]):
                        if best is None or best[0] == depth:
                            best = (depth, s, path + [(x, y, d)], c.uncertain)
                if k in seen and seen[k] < depth:
                    continue
                seen[k] = depth
                if c.won():
                    continue
                old = nxt.get(k)
                if old is None or old[1] < s:
                    nxt[k] = (c, s, path + [(x, y, d)])
            if full:
                graph[b.key()] = kids
        states += len(nxt)
        layer = list(nxt.values())
        if best is not None and not full:
            break
        if states > cap:
            break
    res = {"states": states, "minMoves": None}
    if best is not None:
        depth_, s, path, unc = best
        left = moves - depth_
        score = s + left * ld["xPoint"]
        res.update({"minMoves": depth_, "solution": [f"{x},{y},{d}" for x, y, d in path],
                    "bestScore": score, "target": target,
                    "bestStars": rules.win_stars(score, target), "uncertain": unc,
                    "spare": left})
    if full and best is not None:
        # Distance to a win over the explored graph, backwards from the wins.
        dist = {k: 0 for k in wins}
        changed = True
        rounds = 0
        while changed and rounds < moves:
            changed = False
            rounds += 1
            for k, kids in graph.items():
                ds = [dist[c] + 1 for c in kids if c in dist]
                if ds:
                    m = min(ds)
                    if dist.get(k, 99) > m:
                        dist[k] = m
                        changed = True
        win_first = [m for m, k in first_keys.items() if dist.get(k, 99) <= moves - 1]
        best_first = [m for m, k in first_keys.items()
                      if dist.get(k, 99) <= best[0] - 1]
        res["firstMoves"] = len(first_keys)
        res["winningFirstMoves"] = len(win_first)
        res["optimalFirstMoves"] = len(best_first)
        dead = sum(1 for k, dd in seen.items() if dist.get(k, 99) > moves - dd)
        res["deadEnds"] = dead
        res["explored"] = len(seen)
    return res


# ---- the C++ simulator ------------------------------------------------------------------------

def simulate(n, moves, seed=1, path=None):
    out = subprocess.run([BOARD_TOOL, "simulate", "--catalogue", path or OUT, "--level", str(n),
                          "--moves", " ".join(moves), "--seed", str(seed)],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"simulate level {n}: {out.stderr.strip()}")
    return json.loads(out.stdout)


def cpp_solve(n, rec_or_ld, path=None):
    """vexmoor-board solve on one level: a level record, or bare levelData numbered n."""
    import tempfile
    rec = rec_or_ld if "levelData" in rec_or_ld else {
        "levelNumber": n, "levelId": 1000 + n, "tutorialOrder": 0, "isHidden": False,
        "isHardLevel": False, "actionData": {"action": "", "coin": [], "life": [], "hint": []},
        "levelData": rec_or_ld}
    rec = {k: v for k, v in rec.items() if not k.startswith("_")}
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(catalogue_text([rec]))
        tmp = f.name
    try:
        out = subprocess.run([BOARD_TOOL, "solve", "--catalogue", tmp, "--level",
                              str(rec["levelNumber"])], capture_output=True, text=True)
    finally:
        os.unlink(tmp)
    if out.returncode != 0:
        return {"error": out.stderr.strip()}
    return json.loads(out.stdout)


def fit_points(ld, res):
    """blockPoints and xPoint so that the best fewest-moves win earns three stars."""
    spare = ld["moves"] - res["minMoves"]
    matched = res["bestScore"] - spare * ld["xPoint"]
    goals = sum(g["count"] for g in ld["collectableBlock"])
    bp = ld["blockPoints"]
    if spare < 1:
        return None
    need = (0.95 * (goals * bp + 80) - matched) / (spare - 0.95)
    xp = max(10, int(need) + 2)
    return xp if xp <= 30 else None


# ---- commands ---------------------------------------------------------------------------------

def cmd_build():
    recs = parse_source()
    nums = [r["levelNumber"] for r in recs]
    if nums != sorted(nums) or len(set(nums)) != len(nums):
        raise SystemExit(f"levels out of order: {nums}")
    clean = [{k: v for k, v in r.items() if not k.startswith("_")} for r in recs]
    with open(OUT, "w") as f:
        f.write(catalogue_text(clean))
    # Back again: the pictures drawn from the file must be the ones written.
    back = load_json()
    for r, b in zip(clean, back):
        if r != b:
            raise SystemExit(f"level {r['levelNumber']} does not read back the same")
    print(f"wrote {len(clean)} levels to {os.path.relpath(OUT, ROOT)}")


def by_number(recs, n):
    for r in recs:
        if r["levelNumber"] == n:
            return r
    raise SystemExit(f"no level {n}")


def cmd_show(args):
    recs = load_json()
    for r in recs:
        if not args or r["levelNumber"] in args:
            print(level_text(r))
            print()


def mechanics(ld):
    kinds = set()
    for c in ld["gridCellDatas"]:
        kinds.add({"STOPER_CELL": "stopper", "ARROW_CELL": "arrow", "MAGNET_CELL": "magnet",
                   "TELEPORT_CELL": "teleport"}[c["gridCellType"]])
    names = {"JOKER": "joker", "TIME_BOMB": "bomb", "FIXED_BLOCK": "fixed",
             "SINGLE_LOCKED_BLOCK": "locked block", "DOUBLE_LOCKED_BLOCK": "double locked block",
             "ICE": "ice", "FLOUR": "flour", "MAT": "mat", "DUSTBIN": "dustbin",
             "HIDDEN_BLOCK": "hidden", "HIDDEN_COLOR_BLOCK": "hidden colour"}
    for b in ld["blockDatas"]:
        if b["blockType"] in names:
            kinds.add(names[b["blockType"]])
        if b["lockedType"]:
            kinds.add({"LOCKER": "chains", "SINGLE_LOCKER": "ice lock",
                       "DOUBLE_LOCKER": "double ice lock"}[b["lockedType"]])
    return sorted(kinds)


def cmd_solve(args):
    full = "--full" in args
    nums = [int(a) for a in args if not a.startswith("--")]
    recs = parse_source()
    for r in recs:
        if nums and r["levelNumber"] not in nums:
            continue
        ld = r["levelData"]
        res = solve(ld, full=full)
        res["hint"] = len(ld["hintStep"])
        print(r["levelNumber"], json.dumps(res))


def write_source(recs):
    with open(SOURCE, "w") as f:
        f.write(f"// {TITLE}, as pictures: see late.py for the format.\n"
                "// `late.py fix` solves them with vexmoor-board, sets the hint to the solver's\n"
                "// line and fits xPoint for three stars; `late.py build` writes the JSON.\n\n")
        for r in recs:
            f.write(level_text(r) + "\n\n")


def fix_level(r):
    """The hint becomes the solver's fewest-moves line and xPoint what three stars need."""
    ld = r["levelData"]
    spare = ld["moves"] - len(ld["hintStep"]) if ld["hintStep"] else None
    res = cpp_solve(r["levelNumber"], r)
    if not res.get("solved"):
        return f"not solved: {res}"
    if spare is not None and ld["moves"] - res["minMoves"] > spare:
        # fewer moves needed than the hint had: keep the spare moves the level was made with
        ld["moves"] = max(8, res["minMoves"] + spare)
        res = cpp_solve(r["levelNumber"], r)
    xp = fit_points(ld, res)
    if xp is None:
        return f"no xPoint gives three stars (spare {ld['moves'] - res['minMoves']})"
    ld["xPoint"] = xp
    res = cpp_solve(r["levelNumber"], r)
    ld["hintStep"] = []
    for i, mv in enumerate(res["solution"]):
        x, y, d = mv.split(",")
        ld["hintStep"].append({"stepId": i + 1, "x": int(x), "y": int(y), "direction": d})
    return (f"min {res['minMoves']} spare {ld['moves'] - res['minMoves']} states "
            f"{res['states']} stars {res['bestStars']} reveals-safe "
            f"{res['winsWhateverReveals']} difficulty {res['difficulty']['score']}")


def tidy_goals(r):
    """A fruit goal of one or two is what a draft's unchained partners leave: not a goal
    worth showing; dropped when the level has others."""
    goals = r["levelData"]["collectableBlock"]
    keep = [g for g in goals if g["count"] >= 3 or g["blockType"] not in rules.FRUITS]
    if keep and len(keep) < len(goals):
        r["levelData"]["collectableBlock"] = keep


def cmd_fix(args):
    tidy = "--tidy" in args
    nums = [int(a) for a in args if not a.startswith("--")]
    recs = parse_source()
    for r in recs:
        if not nums or r["levelNumber"] in nums:
            if tidy:
                tidy_goals(r)
            print(f"level {r['levelNumber']}: {fix_level(r)}")
    write_source(recs)


def cmd_adopt(args):
    """Takes drafts/N.txt into levels.txt."""
    recs = parse_source() if os.path.exists(SOURCE) else []
    have = {r["levelNumber"] for r in recs}
    for a in args:
        n = int(a)
        if n in have:
            continue
        recs += parse_source(os.path.join(os.path.dirname(SOURCE), "drafts", f"{n}.txt"))
    recs.sort(key=lambda r: r["levelNumber"])
    write_source(recs)


def cmd_table():
    """Solves every level with vexmoor-board and writes the curve to docs/levels-late.md."""
    recs = parse_source()
    rows = []
    for r in recs:
        ld = r["levelData"]
        res = cpp_solve(r["levelNumber"], r)
        d = res.get("difficulty", {})
        rows.append(
            f"| {r['levelNumber']} | {ld['x']} x {ld['y']} | {len(ld['blockDatas'])} | "
            f"{ld['moves']} | {res.get('minMoves')} | {d.get('spareMoves')} | "
            f"{res.get('winningFirstMoves')}/{res.get('firstMoves')} | {res.get('states')} | "
            f"{d.get('score')} | {'hard' if r['isHardLevel'] else ''} | "
            f"{', '.join(mechanics(ld))} | "
            f"{' '.join(g['blockType'].lower() + ' ' + str(g['count']) for g in ld['collectableBlock'])} |")
        if len(ld["hintStep"]) != res.get("minMoves") or res.get("bestStars") != 3:
            print(f"level {r['levelNumber']}: hint {len(ld['hintStep'])}, solver {res}")
    head = ("| level | size | blocks | moves | min moves | spare | winning first moves | "
            "states | difficulty | hard | elements | goals |\n"
            "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    path = DOC
    with open(path) as f:
        text = f.read()
    a, b = text.index("<!-- table -->"), text.index("<!-- end of table -->")
    text = text[:a] + "<!-- table -->\n" + head + "\n" + "\n".join(rows) + "\n" + text[b:]
    with open(path, "w") as f:
        f.write(text)
    print(f"wrote {len(rows)} rows to {os.path.relpath(DOC, ROOT)}")


def cmd_verify(args):
    nums = [int(a) for a in args]
    recs = load_json()
    bad = 0
    for r in recs:
        n = r["levelNumber"]
        if nums and n not in nums:
            continue
        ld = r["levelData"]
        hint = [f"{s['x']},{s['y']},{s['direction']}" for s in ld["hintStep"]]
        seeds = range(1, 41) if any(b["blockType"] == "HIDDEN_BLOCK"
                                    for b in ld["blockDatas"]) else [1]
        fails = []
        for s in seeds:
            o = simulate(n, hint, s)
            if not o["won"] or o["stars"] != 3 or len(o["steps"]) != len(hint):
                fails.append((s, o["won"], o["stars"], len(o["steps"])))
        theirs = cpp_solve(n, r)
        if theirs.get("minMoves") != len(hint) or not theirs.get("winsWhateverReveals"):
            fails.append(("minMoves", theirs.get("minMoves"), "hint", len(hint)))
        status = "ok" if not fails else f"FAIL {fails[:3]}"
        bad += bool(fails)
        print(f"level {n}: {status}")
    sys.exit(1 if bad else 0)


def cmd_crosscheck(args):
    import random
    n = int(args[0])
    catalogue = args[1] if len(args) > 1 else OUT
    with open(catalogue) as f:
        recs = json.load(f)["levels"]
    rec = next(r for r in recs if r["levelNumber"] == n and not r["isHidden"])
    ld = rec["levelData"]
    rng = random.Random(n)
    for game in range(int(args[2]) if len(args) > 2 else 30):
        b = rules.Board.from_level(ld)
        played = []
        score = 0
        for _ in range(ld["moves"]):
            lm = rules.legal_moves(b)
            if not lm or b.won():
                break
            x, y, d = rng.choice(lm)
            pts = rules.apply_move(b, ld, x, y, d)
            score += pts
            played.append(f"{x},{y},{d}")
        if b.uncertain:
            continue
        o = simulate(n, played, 1, catalogue)
        mine = sorted((bl.x, bl.y, bl.kind, bl.lock) for bl in b.blocks if bl.alive)
        theirs = sorted((e["x"], e["y"], e["blockType"], e["lockedType"]) for e in o["blocks"])
        goals = [g[1] for g in b.goals]
        if mine != theirs or goals != [g["count"] for g in o["goals"]] or \
                len(o["steps"]) != len(played):
            print("MISMATCH", n, played)
            print(" mine  ", mine, goals)
            print(" theirs", theirs, [g["count"] for g in o["goals"]])
            sys.exit(1)
    print(f"level {n}: the rules agree")


SETS = {
    "late": ("scripts/levels-late/levels.txt", "assets/Levels/late_levels.json",
             "docs/levels-late.md", "The late levels, 93-152"),
    "mid": ("scripts/levels-mid/levels.txt", "assets/Levels/mid_levels.json",
            "docs/levels-mid.md", "The middle levels, 61-92"),
}


def use_set(name):
    global SOURCE, OUT, DOC, TITLE
    src, out, doc, TITLE = SETS[name]
    SOURCE, OUT, DOC = (os.path.join(ROOT, p) for p in (src, out, doc))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "--set":
        # another set of levels: its own pictures, catalogue document and record
        use_set(args[0])
        cmd, args = args[1], args[2:]
    if cmd == "build":
        cmd_build()
    elif cmd == "show":
        cmd_show([int(a) for a in args])
    elif cmd == "solve":
        cmd_solve(args)
    elif cmd == "fix":
        cmd_fix(args)
    elif cmd == "adopt":
        cmd_adopt(args)
    elif cmd == "table":
        cmd_table()
    elif cmd == "verify":
        cmd_verify(args)
    elif cmd == "crosscheck":
        cmd_crosscheck(args)
    else:
        print(__doc__)


if __name__ == "__main__":
    main()
