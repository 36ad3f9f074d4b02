#!/usr/bin/env python3
"""Levels as pictures: turns a compact text board into catalogue records and back.

A level in text:

    level 36 hard
    moves 7  xp 22  bp 16  coins 21
    goals APPLE 3, BANANA 3, ICE 2
    hint 0,4,RIGHT 3,5,DOWN
      A   .   .   B
      Ic  .   #   B
      .1  A   .1  v
    end

Rows are drawn top row first; cells count from the bottom-left as in the game. Each cell is
one token: an optional block letter, optional lock letters, an optional cell sign.

    blocks  A apple  B banana  O orange  G grapes  S strawberry  P pomegranate
            W watermelon  N mango  J joker  T time bomb  F fixed block
            Y single locked block  Z double locked block  I ice  L flour  M mat
            D dustbin  H hidden block  C hidden colour block  . nothing
    locks   c chains  s single ice  d double ice
    cells   # stopper  @ magnet  < > ^ v arrows  1-9 teleports (each digit twice, paired)

Goals may also be written by letter: "goals A3 B3 I2". Lines starting with '#' outside a
board are comments. A level may carry "id N" (default 1000 + its number).

    boardtext.py show --catalogue F [--level N ...]    pictures of catalogue levels
    boardtext.py json FILE                             the records of a text file, as JSON
    boardtext.py put --catalogue F FILE [--insert]     writes the file's levels into the
        catalogue: a level whose number exists is replaced, the next number is appended;
        with --insert the levels go in at their numbers and every later level moves up
    boardtext.py sim --catalogue F --level N [--seeds 5] [--moves "..."]
        plays the level's hint (or the moves) with several seeds through vexmoor-board

Only the `levels` array is rewritten, record by record; records the file does not name are
kept as they are, byte for byte, and so is everything around the array.
"""

import argparse
import json
import os
import re
import subprocess
import sys

BLOCKS = {
    "A": "APPLE", "B": "BANANA", "O": "ORANGE", "G": "GRAPES", "S": "STRAWBERRY",
    "P": "POMEGRANTE", "W": "WATERMELON", "N": "MANGO", "J": "JOKER", "T": "TIME_BOMB",
    "F": "FIXED_BLOCK", "Y": "SINGLE_LOCKED_BLOCK", "Z": "DOUBLE_LOCKED_BLOCK", "I": "ICE",
    "L": "FLOUR", "M": "MAT", "D": "DUSTBIN", "H": "HIDDEN_BLOCK", "C": "HIDDEN_COLOR_BLOCK",
}
LETTER_OF = {v: k for k, v in BLOCKS.items()}
LOCKS = {"c": "LOCKER", "s": "SINGLE_LOCKER", "d": "DOUBLE_LOCKER"}
LOCK_LETTER = {v: k for k, v in LOCKS.items()}
ARROWS = {"<": "LEFT", ">": "RIGHT", "^": "UP", "v": "DOWN"}
ARROW_SIGN = {v: k for k, v in ARROWS.items()}
SPRITES = {"STOPER_CELL": "STOPER", "ARROW_CELL": "ARROW_TILE", "MAGNET_CELL": "MAGNET_TILE",
           "TELEPORT_CELL": "TELEPORT_TILE"}
DIRECTIONS = ("LEFT", "RIGHT", "UP", "DOWN")
ACTION_DATA = {"action": "", "coin": [], "life": [], "hint": []}


class TextError(Exception):
    pass


# ---- text to records ------------------------------------------------------------------------

def parse_token(tok, where):
    """(block kind or None, lock or "", cell dict or None) of one board token."""
    i = 0
    block = None
    if tok[0] in BLOCKS:
        block = BLOCKS[tok[0]]
        i = 1
    elif tok[0] == ".":
        i = 1
    lock = ""
    while i < len(tok) and tok[i] in LOCKS:
        if lock:
            raise TextError(f"{where}: two locks in {tok!r}")
        lock = LOCKS[tok[i]]
        i += 1
    cell = None
    if i < len(tok):
        sign = tok[i]
        i += 1
        if sign == "#":
            cell = {"gridCellType": "STOPER_CELL"}
        elif sign == "@":
            cell = {"gridCellType": "MAGNET_CELL"}
        elif sign in ARROWS:
            cell = {"gridCellType": "ARROW_CELL", "direction": ARROWS[sign]}
        elif sign.isdigit() and sign != "0":
            cell = {"gridCellType": "TELEPORT_CELL", "pair": sign}
        elif sign == ".":
            cell = None
        else:
            raise TextError(f"{where}: unknown sign {sign!r} in {tok!r}")
    if i != len(tok):
        raise TextError(f"{where}: cannot read {tok!r}")
    if lock and block is None:
        raise TextError(f"{where}: a lock with no block in {tok!r}")
    return block, lock, cell


def parse_goals(text, where):
    goals = []
    text = text.replace(",", " ")
    parts = text.split()
    k = 0
    while k < len(parts):
        p = parts[k]
        m = re.fullmatch(r"([A-Z])(\d+)", p)
        if m and m.group(1) in BLOCKS:
            goals.append((BLOCKS[m.group(1)], int(m.group(2))))
            k += 1
            continue
        if k + 1 < len(parts) and parts[k + 1].isdigit():
            goals.append((p, int(parts[k + 1])))
            k += 2
            continue
        raise TextError(f"{where}: cannot read goals {text!r}")
    return goals


def parse_hint(text, where):
    steps = []
    for s in text.split():
        m = re.fullmatch(r"(\d+),(\d+),(LEFT|RIGHT|UP|DOWN)", s)
        if not m:
            raise TextError(f"{where}: bad hint step {s!r}")
        steps.append((int(m.group(1)), int(m.group(2)), m.group(3)))
    return steps


def parse_text(text, name="<text>"):
    """Levels of a text file, as dicts in catalogue form (with the member order of the file)."""
    levels = []
    cur = None
    rows = None
    for n, raw in enumerate(text.splitlines(), 1):
        where = f"{name}:{n}"
        line = raw.strip()
        if rows is not None:
            if line == "end":
                cur["rows"] = rows
                levels.append(finish(cur, where))
                cur, rows = None, None
            elif line:
                rows.append((line.split(), where))
            continue
        if not line or line.startswith("#"):
            continue
        word, _, rest = line.partition(" ")
        rest = rest.strip()
        if word == "level":
            if cur is not None:
                raise TextError(f"{where}: level {cur['number']} has no board")
            args = rest.split()
            cur = {"number": int(args[0]), "hard": "hard" in args[1:], "where": where}
        elif cur is None:
            raise TextError(f"{where}: {word!r} outside a level")
        elif word == "id":
            cur["id"] = int(rest)
        elif word == "moves":
            kv = rest.split()
            cur["moves"] = int(kv[0])
            for k in range(1, len(kv) - 1, 2):
                cur[kv[k]] = int(kv[k + 1])
        elif word == "goals":
            cur["goals"] = parse_goals(rest, where)
        elif word == "hint":
            cur["hint"] = parse_hint(rest, where)
        elif word == "board":
            rows = []
        else:
            # Any other line is the board's first row (the "board" line may be left out).
            rows = [(line.split(), where)]
    if cur is not None:
        raise TextError(f"{name}: level {cur['number']} has no end")
    return levels


def finish(cur, where):
    for key in ("moves", "xp", "bp", "coins", "goals", "hint"):
        if key not in cur:
            raise TextError(f"{cur['where']}: level {cur['number']} has no {key}")
    rows = cur["rows"]
    height = len(rows)
    width = len(rows[0][0])
    for toks, w in rows:
        if len(toks) != width:
            raise TextError(f"{w}: {len(toks)} cells in a row of {width}")
    cells, blocks, pairs = [], [], {}
    for r, (toks, w) in enumerate(rows):
        y = height - 1 - r
        for x, tok in enumerate(toks):
            block, lock, cell = parse_token(tok, w)
            if block is not None:
                blocks.append({"x": x, "y": y, "blockType": block, "lockedType": lock})
            if cell is not None:
                cell = dict(cell)
                cell["x"], cell["y"] = x, y
                if "pair" in cell:
                    pairs.setdefault(cell["pair"], []).append(cell)
                cells.append(cell)
    for digit, ends in pairs.items():
        if len(ends) != 2:
            raise TextError(f"{cur['where']}: teleport {digit} has {len(ends)} ends, not 2")
        a, b = ends
        a["connectedTo"] = {"x": b["x"], "y": b["y"]}
        b["connectedTo"] = {"x": a["x"], "y": a["y"]}
    grid = []
    for c in sorted(cells, key=lambda c: (c["y"], c["x"])):
        g = {"x": c["x"], "y": c["y"], "gridCellType": c["gridCellType"],
             "gridCellSpriteName": SPRITES[c["gridCellType"]]}
        if "direction" in c:
            g["direction"] = c["direction"]
        if "connectedTo" in c:
            g["connectedTo"] = c["connectedTo"]
        grid.append(g)
    blocks.sort(key=lambda b: (b["y"], b["x"]))
    n = cur["number"]
    return {
        "levelNumber": n,
        "levelId": cur.get("id", 1000 + n),
        "tutorialOrder": 0,
        "isHidden": False,
        "isHardLevel": cur["hard"],
        "actionData": dict(ACTION_DATA),
        "levelData": {
            "x": width, "y": height, "moves": cur["moves"], "basePoint": 0,
            "xPoint": cur["xp"], "blockPoints": cur["bp"], "coins": cur["coins"],
            "collectableBlock": [{"blockType": k, "count": c} for k, c in cur["goals"]],
            "gridCellDatas": grid,
            "blockDatas": blocks,
            "hintStep": [{"stepId": i + 1, "x": x, "y": y, "direction": d}
                         for i, (x, y, d) in enumerate(cur["hint"])],
        },
    }


# ---- records to the catalogue's style ---------------------------------------------------------

def j(v):
    return json.dumps(v, ensure_ascii=False)


def inline(d):
    return "{" + ", ".join(f"{j(k)}: {inline(v) if isinstance(v, dict) else j(v)}"
                           for k, v in d.items()) + "}"


def render_list(name, items, pad):
    if not items:
        return f'{pad}"{name}": [],'
    body = ",\n".join(f"{pad}  {inline(i)}" for i in items)
    return f'{pad}"{name}": [\n{body}\n{pad}],'


def render_record(rec):
    """A record as the catalogue writes one: four spaces in, one block or cell per line."""
    d = rec["levelData"]
    p = "        "
    head = ", ".join(f"{j(k)}: {j(d[k])}" for k in
                     ("x", "y", "moves", "basePoint", "xPoint", "blockPoints", "coins"))
    lines = [
        "    {",
        f'      "levelNumber": {rec["levelNumber"]},',
        f'      "levelId": {rec["levelId"]},',
        f'      "tutorialOrder": {rec["tutorialOrder"]},',
        f'      "isHidden": {j(rec["isHidden"])},',
        f'      "isHardLevel": {j(rec["isHardLevel"])},',
        f'      "actionData": {inline(rec["actionData"])},',
        '      "levelData": {',
        f"{p}{head},",
        render_list("collectableBlock", d["collectableBlock"], p),
        render_list("gridCellDatas", d["gridCellDatas"], p),
        render_list("blockDatas", d["blockDatas"], p),
        render_list("hintStep", d["hintStep"], p)[:-1],
        "      }",
        "    }",
    ]
    return "\n".join(lines)


# ---- the catalogue's text, record by record -----------------------------------------------

def split_catalogue(text):
    """(before, [record texts], after): the `levels` array cut at its records' braces."""
    start = text.index('"levels": [')
    start = text.index("[", start) + 1
    records, i, depth, rec_start, in_str, esc = [], start, 0, None, False, False
    while True:
        ch = text[i]
        if in_str:
            if esc:
                esc = False
            elif ch == "\\":
                esc = True
            elif ch == '"':
                in_str = False
        elif ch == '"':
            in_str = True
        elif ch == "{":
            if depth == 0:
                rec_start = text.rindex("\n", 0, i) + 1
            depth += 1
        elif ch == "}":
            depth -= 1
            if depth == 0:
                records.append(text[rec_start:i + 1])
        elif ch == "]" and depth == 0:
            end = text.rindex("\n", 0, i) + 1
            return text[:start], records, text[end:]
        i += 1


def join_catalogue(before, records, after):
    return before + "\n" + ",\n".join(records) + "\n" + after


def renumber(rec_text, delta):
    def bump(m, base):
        n = int(m.group(2))
        return f"{m.group(1)}{n + delta}"
    rec_text = re.sub(r'("levelNumber": )(\d+)', lambda m: bump(m, 0), rec_text, count=1)
    m = re.search(r'"levelId": (\d+)', rec_text)
    lid = int(m.group(1))
    num = int(re.search(r'"levelNumber": (\d+)', rec_text).group(1))
    # Ids follow the number (1000 + n, a second part 2000 + n).
    if lid % 1000 == num - delta:
        rec_text = rec_text.replace(m.group(0), f'"levelId": {lid + delta}', 1)
    return rec_text


def put(catalogue, files, insert):
    text = open(catalogue, encoding="utf-8").read()
    before, records, after = split_catalogue(text)
    new = []
    for f in files:
        new += parse_text(open(f, encoding="utf-8").read(), f)
    for rec in sorted(new, key=lambda r: r["levelNumber"]):
        n = rec["levelNumber"]
        numbers = [json.loads(r)["levelNumber"] for r in records]
        visible = [not json.loads(r)["isHidden"] for r in records]
        rendered = render_record(rec)
        if insert:
            at = next((k for k, m in enumerate(numbers) if m >= n), len(records))
            records = records[:at] + [rendered] + [renumber(r, 1) for r in records[at:]]
            continue
        hits = [k for k, (m, v) in enumerate(zip(numbers, visible)) if m == n and v]
        if hits:
            records[hits[0]] = rendered
        elif n == max(numbers) + 1:
            records.append(rendered)
        else:
            raise TextError(f"level {n}: not in the catalogue and not the next number")
    with open(catalogue, "w", encoding="utf-8") as out:
        out.write(join_catalogue(before, records, after))


# ---- records to text --------------------------------------------------------------------------

def picture(rec):
    d = rec["levelData"]
    w, h = d["x"], d["y"]
    tok = [["" for _ in range(w)] for _ in range(h)]
    blocks = {(b["x"], b["y"]): b for b in d["blockDatas"]}
    cells = {(c["x"], c["y"]): c for c in d["gridCellDatas"]}
    pair_digit, next_digit = {}, 1
    for (x, y), c in sorted(cells.items(), key=lambda kv: (-kv[0][1], kv[0][0])):
        if c["gridCellType"] == "TELEPORT_CELL" and (x, y) not in pair_digit:
            pair_digit[(x, y)] = str(next_digit)
            t = c.get("connectedTo")
            if t:
                pair_digit[(t["x"], t["y"])] = str(next_digit)
            next_digit += 1
    for y in range(h):
        for x in range(w):
            s = ""
            b = blocks.get((x, y))
            if b:
                s += LETTER_OF.get(b["blockType"], "?")
                s += LOCK_LETTER.get(b.get("lockedType", ""), "")
            c = cells.get((x, y))
            if c:
                t = c["gridCellType"]
                s += {"STOPER_CELL": "#", "MAGNET_CELL": "@"}.get(t, "")
                if t == "ARROW_CELL":
                    s += ARROW_SIGN.get(c.get("direction", ""), "?")
                if t == "TELEPORT_CELL":
                    s = (s or ".") + pair_digit[(x, y)]
            tok[h - 1 - y][x] = s or "."
    width = max(len(t) for row in tok for t in row) + 2
    goals = ", ".join(f'{g["blockType"]} {g["count"]}' for g in d["collectableBlock"])
    hint = " ".join(f'{s["x"]},{s["y"]},{s["direction"]}' for s in d["hintStep"])
    out = [f'level {rec["levelNumber"]}' + (" hard" if rec.get("isHardLevel") else "")]
    if rec["levelId"] != 1000 + rec["levelNumber"]:
        out.append(f'id {rec["levelId"]}')
    out.append(f'moves {d["moves"]}  xp {d["xPoint"]}  bp {d["blockPoints"]}  coins {d["coins"]}')
    out.append(f"goals {goals}")
    out.append(f"hint {hint}")
    for row in tok:
        out.append("  " + "".join(t.ljust(width) for t in row).rstrip())
    out.append("end")
    return "\n".join(out)


# ---- playing ----------------------------------------------------------------------------------

def tool(root):
    return os.path.join(root, "build", "dev", "tools", "vexmoor-board")


def sim(catalogue, level, seeds, moves):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    doc = json.load(open(catalogue, encoding="utf-8"))
    rec = next(r for r in doc["levels"] if r["levelNumber"] == level and not r["isHidden"])
    if moves is None:
        moves = " ".join(f'{s["x"]},{s["y"]},{s["direction"]}' for s in rec["levelData"]["hintStep"])
    results = []
    for seed in range(1, seeds + 1):
        r = subprocess.run([tool(root), "simulate", "--catalogue", catalogue, "--level",
                            str(level), "--moves", moves, "--seed", str(seed)],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise TextError(r.stderr.strip())
        results.append(json.loads(r.stdout))
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("show")
    s.add_argument("--catalogue", required=True)
    s.add_argument("--level", type=int, action="append")
    s = sub.add_parser("json")
    s.add_argument("file")
    s = sub.add_parser("put")
    s.add_argument("--catalogue", required=True)
    s.add_argument("--insert", action="store_true")
    s.add_argument("files", nargs="+")
    s = sub.add_parser("sim")
    s.add_argument("--catalogue", required=True)
    s.add_argument("--level", type=int, required=True)
    s.add_argument("--seeds", type=int, default=5)
    s.add_argument("--moves")
    a = ap.parse_args()
    try:
        if a.cmd == "show":
            doc = json.load(open(a.catalogue, encoding="utf-8"))
            for rec in doc["levels"]:
                if rec.get("isHidden"):
                    continue
                if a.level and rec["levelNumber"] not in a.level:
                    continue
                print(picture(rec) + "\n")
        elif a.cmd == "json":
            for rec in parse_text(open(a.file, encoding="utf-8").read(), a.file):
                print(render_record(rec))
        elif a.cmd == "put":
            put(a.catalogue, a.files, a.insert)
        elif a.cmd == "sim":
            for seed, r in enumerate(sim(a.catalogue, a.level, a.seeds, a.moves), 1):
                print(f"seed {seed}: won {r['won']} movesLeft {r['movesLeft']} score {r['score']}"
                      f" stars {r['stars']} steps {len(r['steps'])}")
    except (TextError, OSError, ValueError, KeyError, StopIteration) as e:
        print(f"boardtext: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
