#!/usr/bin/env python3
"""The curve of the middle levels as a table in docs/levels-mid.md, from vexmoor-board solve
on assets/Levels/mid_levels.json; levels whose hint is not the solver's length or that miss
three stars are named on the way.

  table.py
"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "levels-late"))
import late  # noqa: E402

late.use_set("mid")


def main():
    rows = []
    for r in late.load_json():
        n, ld = r["levelNumber"], r["levelData"]
        out = subprocess.run([late.BOARD_TOOL, "solve", "--catalogue", late.OUT, "--level",
                              str(n)], capture_output=True, text=True)
        res = json.loads(out.stdout)
        d = res["difficulty"]
        rows.append(
            f"| {n} | {ld['x']} x {ld['y']} | {len(ld['blockDatas'])} | {ld['moves']} | "
            f"{res['minMoves']} | {', '.join(late.mechanics(ld))} | {d['spareMoves']} | "
            f"{res['winningFirstMoves']}/{res['firstMoves']} | {d['deadEndShare'] * 100:.0f} % | "
            f"{res['states']} | {d['score']} | {'hard' if r['isHardLevel'] else ''} |")
        if len(ld["hintStep"]) != res["minMoves"] or res["bestStars"] != 3:
            print(f"level {n}: hint {len(ld['hintStep'])}, solver {res['minMoves']}, "
                  f"stars {res['bestStars']}")
    head = ("| level | size | blocks | moves | min moves | mechanics | spare | "
            "winning first moves | dead ends | search | difficulty | hard |\n"
            "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    with open(late.DOC) as f:
        text = f.read()
    a, b = text.index("<!-- table -->"), text.index("<!-- end of table -->")
    text = text[:a] + "<!-- table -->\n" + head + "\n" + "\n".join(rows) + "\n" + text[b:]
    with open(late.DOC, "w") as f:
        f.write(text)
    print(f"wrote {len(rows)} rows to {os.path.relpath(late.DOC, late.ROOT)}")


if __name__ == "__main__":
    main()
