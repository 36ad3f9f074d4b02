"""The board rules in Python, for drafting late levels quickly.

A port of board/rules (board_model.cpp, resolve.cpp, score.cpp) for the authoring script's
solver and generator. The C++ rules stay the judge: every level is checked with
`vexmoor-board simulate` (and the solver on main) before it ships; `late.py crosscheck` plays
random games here and there and compares the boards.
"""

FRUITS = ["APPLE", "BANANA", "ORANGE", "GRAPES", "STRAWBERRY", "POMEGRANTE", "WATERMELON",
          "MANGO"]
# kind: (swipable, in lines, on tile)
KINDS = {k: (True, True, False) for k in FRUITS}
KINDS.update({
    "JOKER": (True, True, False),
    "TIME_BOMB": (True, True, False),
    "FIXED_BLOCK": (False, True, False),
    "SINGLE_LOCKED_BLOCK": (False, True, False),
    "DOUBLE_LOCKED_BLOCK": (False, True, False),
    "ICE": (False, False, True),
    "FLOUR": (False, False, True),
    "MAT": (False, False, True),
    "DUSTBIN": (False, False, False),
    "HIDDEN_BLOCK": (False, False, False),
    "HIDDEN_COLOR_BLOCK": (False, False, False),
    # Stands for a hidden block whose reveal the solver cannot foresee: it helps nothing.
    "UNKNOWN": (False, False, False),
})
DIRS = {"LEFT": (-1, 0), "RIGHT": (1, 0), "UP": (0, 1), "DOWN": (0, -1)}
LOCKS = ("LOCKER", "SINGLE_LOCKER", "DOUBLE_LOCKER")


def swipable_kind(k):
    return KINDS.get(k, (False, False, False))[0]


def in_lines(k):
    return KINDS.get(k, (False, False, False))[1]


def on_tile(k):
    return KINDS.get(k, (False, False, False))[2]


def match_points(count, bp):
    bonus = {3: 10, 4: 20, 5: 30, 6: 40}.get(count, 50)
    return count * bp + bonus


def target_score(level):
    return level["xPoint"] + sum(g["count"] for g in level["collectableBlock"]) * \
        level["blockPoints"] + 80


def stars_from_fill(fill):
    if fill >= 0.95:
        return 3
    if fill >= 0.6:
        return 2
    if fill >= 0.3:
        return 1
    return 0


def win_stars(score, target):
    s = stars_from_fill(1.0 if target <= 0 else min(1.0, score / target))
    return s if s > 0 else 3


class Block:
    __slots__ = ("kind", "lock", "x", "y", "alive", "swipable", "held", "coll", "mdir")

    def copy(self):
        b = Block.__new__(Block)
        b.kind, b.lock, b.x, b.y, b.alive = self.kind, self.lock, self.x, self.y, self.alive
        b.swipable, b.held, b.coll, b.mdir = self.swipable, self.held, self.coll, self.mdir
        return b


class Board:
    """Cells are static (kind, direction, teleport exit); blocks and the two per-cell indices
    change."""

    def copy(self):
        n = Board.__new__(Board)
        n.w, n.h, n.ctype, n.cdir, n.ctel = self.w, self.h, self.ctype, self.cdir, self.ctel
        n.cblock = self.cblock[:]
        n.cdef = self.cdef[:]
        n.blocks = [b.copy() for b in self.blocks]
        n.goals = [g[:] for g in self.goals]
        n.hidden = [e[:] for e in self.hidden]
        n.avail = self.avail
        n.pending = self.pending[:]
        n.uncertain = self.uncertain
        return n

    @staticmethod
    def from_level(ld):
        b = Board.__new__(Board)
        b.w, b.h = ld["x"], ld["y"]
        n = b.w * b.h
        b.ctype = ["NORMAL_CELL"] * n
        b.cdir = ["NONE"] * n
        b.ctel = [None] * n
        for c in ld.get("gridCellDatas", []):
            i = c["y"] * b.w + c["x"]
            b.ctype[i] = c["gridCellType"]
            b.cdir[i] = c.get("direction", "NONE")
            if "connectedTo" in c:
                b.ctel[i] = (c["connectedTo"]["x"], c["connectedTo"]["y"])
        b.goals = []
        for g in ld["collectableBlock"][:4]:
            b.goals.append([g["blockType"], max(0, g["count"])])
        goal_kinds = {g["blockType"] for g in ld["collectableBlock"]}
        b.cblock = [-1] * n
        b.cdef = [-1] * n
        b.blocks = []
        avail = []
        for e in ld["blockDatas"]:
            if not (0 <= e["x"] < b.w and 0 <= e["y"] < b.h):
                continue
            m = Block()
            m.kind, m.lock = e["blockType"], e.get("lockedType", "")
            m.x, m.y, m.alive = e["x"], e["y"], True
            m.coll = m.kind in goal_kinds
            m.swipable = swipable_kind(m.kind) and not has_lock(m.lock)
            m.held = False
            m.mdir = "NONE"
            idx = len(b.blocks)
            b.blocks.append(m)
            i = e["y"] * b.w + e["x"]
            b.cblock[i] = idx
            b.cdef[i] = idx if on_tile(m.kind) else -1
            if m.kind in FRUITS and m.kind not in avail:
                avail.append(m.kind)
        b.avail = tuple(avail)
        b.hidden = []
        for g in ld["collectableBlock"]:
            have = sum(1 for e in ld["blockDatas"] if e["blockType"] == g["blockType"])
            if g["count"] > have:
                b.hidden.append([g["blockType"], g["count"] - have])
        b.pending = []
        b.uncertain = False
        return b

    # -- cells
    def on(self, x, y):
        return 0 <= x < self.w and 0 <= y < self.h

    def block_at(self, x, y):
        if not self.on(x, y):
            return -1
        i = self.cblock[y * self.w + x]
        return i if i >= 0 and self.blocks[i].alive else -1

    def default_at(self, x, y):
        if not self.on(x, y):
            return -1
        i = self.cdef[y * self.w + x]
        return i if i >= 0 and self.blocks[i].alive else -1

    def kind_at(self, x, y):
        i = self.block_at(x, y)
        return "" if i < 0 else self.blocks[i].kind

    def cell_kind(self, x, y):
        return self.ctype[y * self.w + x] if self.on(x, y) else ""

    def won(self):
        return all(g[1] <= 0 for g in self.goals)

    def key(self):
        return (tuple((b.kind, b.lock, b.x, b.y, b.held) for b in self.blocks if b.alive),
                tuple(g[1] for g in self.goals), tuple(tuple(e) for e in self.hidden))


def has_lock(lock):
    return lock not in ("", "NONE")


def next_free(b, x, y):
    if b.cell_kind(x, y) == "STOPER_CELL":
        return False
    if b.block_at(x, y) >= 0:
        return on_tile(b.kind_at(x, y))
    return True


def can_leave(b, x, y, d):
    dx, dy = DIRS[d]
    if not b.on(x + dx, y + dy):
        return False
    return next_free(b, x + dx, y + dy)


def route(b, fx, fy, direction):
    cells = []
    d = direction
    dx, dy = DIRS[d]
    nx, ny = fx + dx, fy + dy
    limit = 8 * b.w * b.h + 8
    steps = 0
    while True:
        back = (nx - dx, ny - dy)
        if steps >= limit:
            if not b.on(*back):
                back = (fx, fy)
            if cells and cells[-1] == back:
                cells.pop()
            cells.append(back)
            return cells
        steps += 1
        if not b.on(nx, ny):
            cells.append(back)
            return cells
        if not next_free(b, nx, ny):
            if cells and cells[-1] == back:
                cells.pop()
            cells.append(back)
            return cells
        i = ny * b.w + nx
        kind = b.ctype[i]
        if kind == "ARROW_CELL":
            if d != b.cdir[i]:
                cells.append((nx, ny))
                d = b.cdir[i]
            dx, dy = DIRS.get(d, (0, 0))
            nx, ny = nx + dx, ny + dy
            continue
        if kind == "MAGNET_CELL":
            cells.append((nx, ny))
            return cells
        if kind == "TELEPORT_CELL":
            cells.append((nx, ny))
            ex = b.ctel[i]
            if ex is None or not b.on(*ex) or not next_free(b, *ex):
                return cells
            cells.append(ex)
            nx, ny = ex[0] + dx, ex[1] + dy
            continue
        nx, ny = nx + dx, ny + dy


def direction_after(b, cells, swiped):
    d = swiped
    i = 0
    while i < len(cells):
        x, y = cells[i]
        if b.on(x, y):
            k = b.ctype[y * b.w + x]
            if k == "TELEPORT_CELL" and i + 1 < len(cells):
                i += 1
            elif k == "ARROW_CELL" and b.cdir[y * b.w + x] in DIRS:
                d = b.cdir[y * b.w + x]
        i += 1
    return d


def grid_have(b, x, y):
    return b.block_at(x, y) >= 0 and in_lines(b.kind_at(x, y))


def common(b, x, y, kind, actual):
    k = b.kind_at(x, y)
    return k == kind or k == "JOKER" or k == actual


def append_run(b, x, y, dx, dy, out):
    k = b.kind_at(x, y)
    px, py = x + dx, y + dy
    while b.on(px, py):
        if not grid_have(b, px, py) or not common(b, px, py, k, k):
            break
        out.append((px, py))
        px, py = px + dx, py + dy


def side_run(b, x, y, dx, dy):
    actual = b.kind_at(x, y)
    if actual == "JOKER":
        px, py = x + dx, y + dy
        while b.on(px, py):
            if grid_have(b, px, py) and b.kind_at(px, py) != "JOKER":
                actual = b.kind_at(px, py)
                break
            px, py = px + dx, py + dy
    run = []
    nx, ny = x + dx, y + dy
    if not grid_have(b, nx, ny):
        return run
    run.append((nx, ny))
    nk = b.kind_at(nx, ny)
    px, py = nx + dx, ny + dy
    while b.on(px, py):
        if not grid_have(b, px, py) or not common(b, px, py, nk, actual):
            break
        run.append((px, py))
        px, py = px + dx, py + dy
    return run


def run_source(b, run):
    for p in run:
        if b.kind_at(*p) != "JOKER":
            return p
    return run[0]


def joker_source(b, x, y, d):
    L = side_run(b, x, y, -1, 0)
    R = side_run(b, x, y, 1, 0)
    U = side_run(b, x, y, 0, 1)
    D = side_run(b, x, y, 0, -1)
    own = {"LEFT": L, "RIGHT": R, "UP": U, "DOWN": D}.get(d)
    if own is not None and len(own) >= 2:
        return run_source(b, own)
    for r in (L, R, U, D):
        if len(r) >= 2:
            return run_source(b, r)

    def fits(p, q):
        kp, kq = b.kind_at(*p), b.kind_at(*q)
        return kp == kq or kp == "JOKER" or kq == "JOKER"

    if len(L) == 1 and len(R) == 1:
        if not fits(L[0], R[0]):
            return None
        return R[0] if b.kind_at(*L[0]) == "JOKER" else L[0]
    if len(U) == 1 and len(D) == 1 and fits(U[0], D[0]):
        return D[0] if b.kind_at(*U[0]) == "JOKER" else U[0]
    return None


def validate_hidden(b, kind):
    for e in b.hidden:
        if e[0] == kind:
            e[1] = max(0, e[1] - 1)
            return


def new_block_name(b):
    """The reveal, or None for nothing, or "UNKNOWN" when it hangs on the random source."""
    b.hidden = [e for e in b.hidden if e[1] != 0]
    m = b.hidden
    if m:
        n = len(m)
        if n > 2:
            return "UNKNOWN"
        e = m[0]
        was = e[1] > 0
        e[1] = max(0, e[1] - 1)
        if was and e[0] in b.avail:
            return e[0]
    if not b.avail:
        return None
    if len(b.avail) == 1:
        return b.avail[0]
    return "UNKNOWN"


class Resolver:
    def __init__(self, b, level):
        self.b = b
        self.bp = level["blockPoints"]
        self.score = 0

    def swiped(self, blk):
        b = self.b
        m = b.blocks[blk]
        if m.kind != "JOKER":
            self.match_block(blk, False)
            return
        src = joker_source(b, m.x, m.y, m.mdir)
        if src is None:
            return
        s = b.blocks[b.block_at(*src)]
        self.change(blk, s.kind, s.coll)
        validate_hidden(b, m.kind)
        self.match_block(blk, False)

    def match_block(self, blk, reveal):
        b = self.b
        m = b.blocks[blk]
        c = (m.x, m.y)
        k = m.kind
        gf = m.coll
        H = [c]
        append_run(b, m.x, m.y, 1, 0, H)
        append_run(b, m.x, m.y, -1, 0, H)
        V = [c]
        append_run(b, m.x, m.y, 0, 1, V)
        append_run(b, m.x, m.y, 0, -1, V)
        match = []
        if len(H) >= 3:
            self.turn_jokers(H, k, gf)
            match = H[:]
        if len(V) >= 3:
            self.turn_jokers(V, k, gf)
            for p in V:
                if p not in match:
                    match.append(p)
        match.sort(key=lambda p: (p[1], p[0]))
        if not match:
            self.activate()
            return
        self.match_found(match, len(match))

    def turn_jokers(self, line, k, gf):
        b = self.b
        for p in line:
            j = b.block_at(*p)
            if j >= 0 and b.blocks[j].kind == "JOKER":
                self.change(j, k, gf)
                validate_hidden(b, b.blocks[j].kind)

    def change(self, blk, kind, coll):
        if kind == "JOKER":
            return
        m = self.b.blocks[blk]
        m.kind = kind
        m.coll = coll
        m.swipable = swipable_kind(m.kind) and not has_lock(m.lock) and not m.held

    def match_found(self, match, count):
        b = self.b
        for i in range(len(match) - 1, -1, -1):
            cell = match[i]
            blk = b.block_at(*cell)
            if blk >= 0:
                m = b.blocks[blk]
                brk = lock_break(m.lock)
                if brk:
                    self.unlock(blk, brk)
                else:
                    del match[i]
                    self.destroy(cell, False)
            self.surround(cell, match)
        self.score += match_points(count, self.bp)
        self.activate()

    def surround(self, cell, lst):
        b = self.b
        if b.default_at(*cell) >= 0:
            k = b.blocks[b.default_at(*cell)].kind
            if on_tile(k):
                self.destroy(cell, True)
        x, y = cell
        for n in ((x - 1, y), (x + 1, y), (x, y + 1), (x, y - 1)):
            if b.block_at(*n) >= 0:
                self.collect(n, lst)

    def collect(self, cell, lst):
        b = self.b
        blk = b.block_at(*cell)
        m = b.blocks[blk]
        in_list = cell in lst
        if m.kind == "DUSTBIN":
            self.destroy(cell, False)
        elif m.kind == "HIDDEN_BLOCK":
            nxt = new_block_name(b)
            if nxt is None:
                return
            if nxt == "UNKNOWN":
                b.uncertain = True
            m.kind = nxt
            m.coll = any(g[0] == nxt for g in b.goals)
            m.swipable = swipable_kind(m.kind) and not has_lock(m.lock) and not m.held
            if blk not in b.pending:
                b.pending.append(blk)
        elif m.kind == "HIDDEN_COLOR_BLOCK":
            pass
        elif m.kind == "SINGLE_LOCKED_BLOCK":
            if not in_list:
                self.unlock(blk, "single")
        elif m.kind == "DOUBLE_LOCKED_BLOCK":
            if not in_list:
                self.unlock(blk, "double")
        else:
            brk = lock_break(m.lock)
            if brk and not in_list:
                self.unlock(blk, brk)

    def unlock(self, blk, kind):
        m = self.b.blocks[blk]
        if kind == "double":
            m.lock = "SINGLE_LOCKER"
        else:
            m.lock = ""
            m.swipable = not m.held

    def destroy(self, cell, use_default):
        b = self.b
        blk = b.default_at(*cell) if use_default else b.block_at(*cell)
        if blk < 0:
            return
        m = b.blocks[blk]
        if m.coll:
            for g in b.goals:
                if g[0] == m.kind:
                    g[1] = max(0, g[1] - 1)
                    break
        m.alive = False
        i = cell[1] * b.w + cell[0]
        if b.cblock[i] == blk:
            b.cblock[i] = b.cdef[i]
        if b.cdef[i] == blk:
            b.cdef[i] = -1
            if b.cblock[i] == blk:
                b.cblock[i] = -1

    def activate(self):
        b = self.b
        while b.pending:
            blk = b.pending.pop()
            if b.blocks[blk].alive:
                self.match_block(blk, True)


def lock_break(lock):
    return {"LOCKER": "jail", "SINGLE_LOCKER": "single", "DOUBLE_LOCKER": "double"}.get(lock)


def apply_move(b, level, x, y, d):
    """Applies a swipe to b in place: None when refused, else the match points it scored."""
    blk = b.block_at(x, y)
    if blk < 0:
        return None
    m = b.blocks[blk]
    if not m.swipable or not can_leave(b, x, y, d):
        return None
    m.mdir = d
    i = y * b.w + x
    b.cblock[i] = b.cdef[i]
    if b.cblock[i] >= 0 and not b.blocks[b.cblock[i]].alive:
        b.cblock[i] = -1
    cells = route(b, x, y, d)
    m.mdir = direction_after(b, cells, d)
    lx, ly = cells[-1]
    m.x, m.y = lx, ly
    b.cblock[ly * b.w + lx] = blk
    if b.ctype[ly * b.w + lx] == "MAGNET_CELL":
        m.held = True
        m.swipable = False
    r = Resolver(b, level)
    r.swiped(blk)
    return r.score


def legal_moves(b):
    out = []
    for i, blk in enumerate(b.blocks):
        if blk.alive and blk.swipable and b.block_at(blk.x, blk.y) == i:
            for d in DIRS:
                if can_leave(b, blk.x, blk.y, d):
                    out.append((blk.x, blk.y, d))
    return out
