#!/usr/bin/env python3
"""Turns one fruit of a middle level into a hidden block where the level stays as it was
proven: the same fewest moves, won whatever the block reveals, three stars. The fruits the
hint moves and chained ones are left alone; the first that fits is kept in levels.txt with
the solver's new line as the hint.

  hide.py N [KIND]    KIND: HIDDEN_BLOCK (the default) or HIDDEN_COLOR_BLOCK
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "levels-late"))
import late  # noqa: E402
import rules  # noqa: E402

late.use_set("mid")


def main():
    n = int(sys.argv[1])
    kind = sys.argv[2] if len(sys.argv) > 2 else "HIDDEN_BLOCK"
    recs = late.parse_source()
    rec = late.by_number(recs, n)
    ld = rec["levelData"]
    before = late.cpp_solve(n, rec)
    moved = {(s["x"], s["y"]) for s in ld["hintStep"]}
    for b in ld["blockDatas"]:
        if b["blockType"] not in rules.FRUITS or b["lockedType"] or (b["x"], b["y"]) in moved:
            continue
        old = b["blockType"]
        b["blockType"] = kind
        res = late.cpp_solve(n, rec)
        if res.get("solved") and res["minMoves"] == before["minMoves"] and \
                res["winsWhateverReveals"] and res["bestStars"] == 3 and res["states"] < 90000:
            ld["hintStep"] = []
            for i, mv in enumerate(res["solution"]):
                x, y, d = mv.split(",")
                ld["hintStep"].append({"stepId": i + 1, "x": int(x), "y": int(y),
                                       "direction": d})
            rec["_note"] = f"edited: a {kind.lower()} at {b['x']},{b['y']} (was {old.lower()})"
            late.write_source(recs)
            print(f"level {n}: {rec['_note']}; difficulty {res['difficulty']['score']}, "
                  f"states {res['states']}")
            return
        b["blockType"] = old
    print(f"level {n}: no fruit can be hidden")
    sys.exit(1)


if __name__ == "__main__":
    main()
