#!/usr/bin/python3
"""Trains Quindle's evaluation network on self-play data and exports it.

The data are the 32-byte records of quindle-datagen; the network is
772 -> H (shared by both perspectives; H 256 or --hidden) -> clipped ReLU ->
2H -> 1 of 8 output buckets, the first layer's output kept as two accumulators, the side
to move's and the other side's. The inputs are the men on their squares
(768) and the castling rights (4); the bucket is chosen by the number of
men. With --king-buckets (the third file format) each perspective sees the
board mirrored a-h when its own king stands on files a-d and has one set of
772 inputs for each of 4 regions of its king's square (3088 in all), so
that the first layer learns what a man on a square means beside each king
position. With --squared (the fourth file format) the clipped activation is
squared: the one output layer then sees a product of each sum with itself.
docs/data-format.md describes the files.

    train.py train --data FILE... --output NET [--epochs N] [--lambda L] ...
    train.py eval --net NET FEN...      the engine's integer evaluation of each FEN
    train.py show --data FILE [--count N]

The loss is the mean squared error between sigmoid(output) and a blend of
the search score and the game's result, both from the side to move's view:
lambda * sigmoid(score / 400) + (1 - lambda) * result (1, 1/2 or 0). The
network's output times 400 is its score in centipawns.
"""

import argparse
import functools
import math
import os
import struct
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

PIECE_INPUTS = 768
CASTLING_INPUTS = 4
INPUTS = PIECE_INPUTS + CASTLING_INPUTS
HIDDEN = 256  # the usual first-layer width; a file may have any multiple of HIDDEN_STEP up to MAX_HIDDEN
HIDDEN_STEP = 128
MAX_HIDDEN = 1024
BUCKETS = 8
QA = 255
QB = 64
SCORE_SCALE = 400
FT_LIMIT = 1.98  # keeps the first-layer sums of 32 men and 4 rights inside int16 after quantisation
MAGIC = b"QNNUE002"
# The third format: the inputs by the perspective's own king.
KING_BUCKETS = 4
KING_INPUTS = KING_BUCKETS * INPUTS
MAGIC_KING = b"QNNUE003"
# The fourth format: the second's layout with the squared activation. Its
# output weights stay within 127 / QB, so that the engine's product of an
# activation and a weight (at most 255 * 127) fits in int16.
MAGIC_SQUARED = b"QNNUE004"
OUT_LIMIT_SQUARED = 127 / QB


def net_size(hidden, inputs=INPUTS):
    return 8 + 4 + 4 + 4 + inputs * hidden * 2 + hidden * 2 + BUCKETS * 2 * hidden * 2 + BUCKETS * 4 + 4


def king_region(square):
    """The region (0 .. 3) of a king on square (a number or an array; the
    perspective's own view, a1 = 0), files a-d mirrored onto h-e: 0 g1 h1
    (the corner, castled), 1 e1 f1 (the middle of the first rank), 2 the
    second rank, 3 further up."""
    square = np.asarray(square)
    file = square & 7
    file = np.where(file >= 4, 7 - file, file)
    rank = square >> 3
    return np.where(rank == 0, np.where(file < 2, 0, 1), np.where(rank == 1, 2, 3))


def king_relative(indices, king_square):
    """Feature indices of the second format from one perspective (numbers or
    arrays) turned into the third format's, for that perspective's own king on
    king_square (its own view): men's squares mirrored a-h when the king
    stands on files a-d (a square is a feature's low six bits, its file the
    low three; castling rights stay), then the region's block of inputs."""
    indices, king_square = np.asarray(indices), np.asarray(king_square)
    mirror = ((king_square & 7) < 4) & (indices < PIECE_INPUTS)
    return np.where(mirror, indices ^ 7, indices) + INPUTS * king_region(king_square)


# The first format, still read: no castling inputs, one output.
MAGIC_V1 = b"QNNUE001"
NET_SIZE_V1 = 8 + 4 + 4 + PIECE_INPUTS * HIDDEN * 2 + HIDDEN * 2 + 2 * HIDDEN * 2 + 4 + 4

RECORD = np.dtype([
    ("occupancy", "<u8"),
    ("men", "u1", (16,)),
    ("score", "<i2"),
    ("result", "u1"),
    ("flags", "u1"),
    ("ep", "u1"),
    ("halfmove", "u1"),
    ("fullmove", "<u2"),
])
assert RECORD.itemsize == 32

PIECE_LETTERS = "pnbrqk"


# ---- Data ---------------------------------------------------------------------------

def read_records(paths, limit=0):
    """Every whole record of the files, in file order (a trailing partial record is ignored)."""
    parts = []
    total = 0
    for path in paths:
        count = os.path.getsize(path) // RECORD.itemsize
        if limit:
            count = min(count, limit - total)
        parts.append(np.fromfile(path, dtype=RECORD, count=count))
        total += count
        if limit and total >= limit:
            break
    return np.concatenate(parts) if parts else np.zeros(0, dtype=RECORD)


def castling_feature(perspective, right):
    """The feature of castling right 0 K, 1 Q, 2 k, 3 q (a number or an array) from a
    perspective (0 White, 1 Black)."""
    return PIECE_INPUTS + np.where(right // 2 == perspective, 0, 2) + right % 2


def bucket_of(men):
    """The output bucket of a position with this many men (numbers or an array)."""
    return np.minimum(BUCKETS - 1, (np.asarray(men) - 2) // 4)


def features(records, king_buckets=False):
    """The active features of a batch of records, in bulk (the third format's
    with king_buckets).

    Gives (us, them, rows, offsets, stm): flat int64 arrays of feature indices
    from the side to move's and from the other side's perspective, the record
    each feature belongs to, the start of each record's features in them (the
    records' men in square order, then their castling rights), and the side
    to move of each record (0 White, 1 Black).
    """
    occupancy = records["occupancy"]
    bits = ((occupancy[:, None] >> np.arange(64, dtype=np.uint64)) & np.uint64(1)).astype(bool)
    rows, squares = np.nonzero(bits)  # row-major: each record's squares in increasing order
    men_offsets = np.zeros(len(records), dtype=np.int64)
    np.cumsum(bits.sum(axis=1)[:-1], out=men_offsets[1:])
    men = records["men"]
    nibbles = np.empty((len(records), 32), dtype=np.uint8)
    nibbles[:, 0::2] = men & 15
    nibbles[:, 1::2] = men >> 4
    codes = nibbles[rows, np.arange(len(rows)) - men_offsets[rows]].astype(np.int64)
    colour = codes >> 3
    kind = codes & 7
    squares = squares.astype(np.int64)
    white_view = np.where(colour == 0, 0, 384) + kind * 64 + squares
    black_view = np.where(colour == 1, 0, 384) + kind * 64 + (squares ^ 56)
    # Each record's kings, by colour (a record has exactly one of each).
    king_squares = np.zeros((2, len(records)), dtype=np.int64)
    is_king = kind == 5
    king_squares[colour[is_king], rows[is_king]] = squares[is_king]
    # Castling rights: flags bits 1 .. 4 are K, Q, k, q.
    rights = (records["flags"] >> 1).astype(np.int64) & 15
    right_rows, right = np.nonzero((rights[:, None] >> np.arange(4)) & 1)
    right_white, right_black = castling_feature(0, right), castling_feature(1, right)
    # Each record's men, then its rights: a stable sort by record.
    all_rows = np.concatenate([rows, right_rows])
    order = np.argsort(all_rows, kind="stable")
    all_rows = all_rows[order].astype(np.int64)
    white_view = np.concatenate([white_view, right_white])[order]
    black_view = np.concatenate([black_view, right_black])[order]
    if king_buckets:
        white_view = king_relative(white_view, king_squares[0][all_rows])
        black_view = king_relative(black_view, king_squares[1][all_rows] ^ 56)
    offsets = np.zeros(len(records), dtype=np.int64)
    np.cumsum(np.bincount(all_rows, minlength=len(records))[:-1], out=offsets[1:])
    stm = (records["flags"] & 1).astype(np.int64)
    black_to_move = stm[all_rows] == 1
    us = np.where(black_to_move, black_view, white_view)
    them = np.where(black_to_move, white_view, black_view)
    return us, them, all_rows, offsets, stm


def buckets(records):
    """The output bucket of each record, from its number of men."""
    men = np.unpackbits(np.ascontiguousarray(records["occupancy"]).view(np.uint8).reshape(-1, 8), axis=1).sum(axis=1)
    men = men.astype(np.int64)
    return bucket_of(men)


def targets(records, lam):
    """lambda * sigmoid(score / 400) + (1 - lambda) * result, side to move's view."""
    score = records["score"].astype(np.float32)
    white_result = records["result"].astype(np.float32) / 2.0
    stm = records["flags"] & 1
    result = np.where(stm == 0, white_result, 1.0 - white_result)
    return (lam / (1.0 + np.exp(-score / SCORE_SCALE)) + (1.0 - lam) * result).astype(np.float32)


def fen_men(fen):
    """(side to move, [(colour, kind, square)]) of a FEN's position."""
    fields = fen.split()
    men = []
    rank, file = 7, 0
    for c in fields[0]:
        if c == "/":
            rank, file = rank - 1, 0
        elif c.isdigit():
            file += int(c)
        else:
            men.append((0 if c.isupper() else 1, PIECE_LETTERS.index(c.lower()), rank * 8 + file))
            file += 1
    return (1 if len(fields) > 1 and fields[1] == "b" else 0), men


def fen_rights(fen):
    """The castling rights of a FEN (0 K, 1 Q, 2 k, 3 q), from the letters KQkq of its third field."""
    fields = fen.split()
    return [r for r, c in enumerate("KQkq") if len(fields) > 2 and c in fields[2]]


def fen_features(fen, king_buckets=False):
    """The feature indices of a FEN, (us, them), each sorted: the formula applied one man
    and one castling right at a time (the third format's with king_buckets)."""
    stm, men = fen_men(fen)
    views = []
    for perspective in (stm, 1 - stm):
        view = [(0 if c == perspective else 384) + t * 64 + (s if perspective == 0 else s ^ 56)
                for c, t, s in men] + [int(castling_feature(perspective, r)) for r in fen_rights(fen)]
        if king_buckets:
            king = [s for c, t, s in men if c == perspective and t == 5][0]
            view = [int(f) for f in king_relative(view, king if perspective == 0 else king ^ 56)]
        views.append(sorted(view))
    return views


def record_from_fen(fen, score=0, result=1):
    """One record (a numpy array of one) of a FEN's position, score and result (0, 1, 2: White's view)."""
    fields = fen.split() + ["-", "-", "0", "1"][len(fen.split()) - 2:]
    stm, men = fen_men(fen)
    r = np.zeros(1, dtype=RECORD)
    occupancy = 0
    codes = []
    for c, t, s in sorted(men, key=lambda m: m[2]):
        occupancy |= 1 << s
        codes.append(c * 8 + t)
    nibbles = codes + [0] * (32 - len(codes))
    r["occupancy"] = occupancy
    r["men"][0] = [nibbles[2 * i] | nibbles[2 * i + 1] << 4 for i in range(16)]
    r["score"] = score
    r["result"] = result
    castling = sum(1 << (1 + "KQkq".index(c)) for c in fields[2] if c in "KQkq")
    r["flags"] = stm | castling
    r["ep"] = 255 if fields[3] == "-" else (ord(fields[3][0]) - 97) + 8 * (int(fields[3][1]) - 1)
    r["halfmove"] = min(int(fields[4]), 255)
    r["fullmove"] = int(fields[5])
    return r


# ---- The network ----------------------------------------------------------------------

def set_threads(count):
    """Threads for the first layer's sparse products and torch's own.

    torch's sparse product runs on one thread on the CPU, and it is most of a
    batch's time, so the first layer splits each batch into as many blocks of
    rows as there are threads and multiplies the blocks side by side (torch
    lets go of the interpreter's lock inside its operations)."""
    import torch
    global _threads, _pool
    torch.set_num_threads(count)
    _threads = max(1, count)
    if _pool is not None:
        _pool.shutdown()
    # One thread inside each product: a pool thread's own OpenMP team would
    # otherwise take every core.
    _pool = ThreadPoolExecutor(_threads, initializer=torch.set_num_threads, initargs=(1,)) if _threads > 1 else None


_threads, _pool = 1, None


def _map(function, items):
    return list(_pool.map(function, items)) if _pool else [function(item) for item in items]


class NetArrays(tuple):
    """A network file's integer arrays (ft_w, ft_b, out_w, out_b) and whether
    its activation is squared (the fourth format)."""

    def __new__(cls, arrays, squared=False):
        self = super().__new__(cls, arrays)
        self.squared = squared
        return self


def make_model(seed=1, hidden=HIDDEN, king_buckets=False, squared=False):
    """The network in float. Its first layer takes each perspective's features
    as blocks of a sparse 0/1 matrix (a row per position, a column per
    feature; see sparse_inputs), so that a batch costs sparse products in both
    directions rather than dense ones."""
    import torch

    class FirstLayer(torch.autograd.Function):
        """Both perspectives' sums of first-layer weights, block by block."""

        @staticmethod
        def forward(ctx, weight, us, them):
            ctx.blocks, ctx.split = us + them, len(us)
            sums = _map(lambda x: torch.sparse.mm(x, weight), ctx.blocks)
            return torch.cat(sums[:len(us)]), torch.cat(sums[len(us):])

        @staticmethod
        def backward(ctx, grad_us, grad_them):
            rows = [x.shape[0] for x in ctx.blocks]
            grads = torch.split(grad_us, rows[:ctx.split]) + torch.split(grad_them, rows[ctx.split:])
            parts = _map(lambda pair: torch.sparse.mm(pair[0].t(), pair[1]), list(zip(ctx.blocks, grads)))
            return torch.stack(parts).sum(0), None, None

    class Network(torch.nn.Module):
        def __init__(self):
            super().__init__()
            self.king_buckets = king_buckets
            self.squared = squared
            self.ft_weight = torch.nn.Parameter(torch.randn(KING_INPUTS if king_buckets else INPUTS, hidden) * 0.1)
            self.ft_bias = torch.nn.Parameter(torch.full((hidden,), 0.1))
            self.out = torch.nn.Linear(2 * hidden, BUCKETS)  # one output a bucket
            with torch.no_grad():
                self.out.weight.normal_(0.0, 1.0 / math.sqrt(2 * hidden))
                self.out.bias.zero_()

        def forward(self, us, them, bucket):
            sum_us, sum_them = FirstLayer.apply(self.ft_weight, us, them)
            a = torch.clamp(sum_us + self.ft_bias, 0.0, 1.0)
            b = torch.clamp(sum_them + self.ft_bias, 0.0, 1.0)
            if self.squared:
                a, b = a * a, b * b
            # Each position's own bucket's output layer, picked before the
            # product: torch's dense products are slow for so narrow a layer.
            weight = self.out.weight.index_select(0, bucket)
            return (torch.cat([a, b], dim=1) * weight).sum(1) + self.out.bias.index_select(0, bucket)

        def clip(self):
            with torch.no_grad():
                self.ft_weight.clamp_(-FT_LIMIT, FT_LIMIT)
                self.ft_bias.clamp_(-FT_LIMIT, FT_LIMIT)
                if self.squared:
                    self.out.weight.clamp_(-OUT_LIMIT_SQUARED, OUT_LIMIT_SQUARED)

    torch.manual_seed(seed)
    return Network()


def model_from_arrays(arrays, king_buckets=False, squared=False, hidden=None):
    """A float network holding a network file's integers divided back by their scales.
    A wider hidden than the file's adds first-layer sums with random weights
    and output weights of 0: the new network values every position as the
    file's does, and training gives the new sums their use.
    A second-format network made into the third format (king_buckets) starts
    every king region with its one set of weights: it was trained with its
    positions mirrored a-h, so it values a position and its mirror image
    alike (castling rights apart), and the new network starts close to it.
    A network with the plain activation made into one with the squared
    (squared) keeps its weights and learns the new activation from there."""
    import torch
    ft_w, ft_b, out_w, out_b = arrays
    king_buckets = king_buckets or ft_w.shape[0] == KING_INPUTS
    if king_buckets and ft_w.shape[0] == INPUTS:
        ft_w = np.tile(ft_w, (KING_BUCKETS, 1))
    squared = squared or getattr(arrays, "squared", False)
    old = ft_w.shape[1]
    hidden = hidden or old
    if hidden < old:
        raise ValueError("--hidden %d is narrower than the network's %d: a network is only made wider" % (hidden, old))
    model = make_model(hidden=hidden, king_buckets=king_buckets, squared=squared)
    with torch.no_grad():
        model.ft_weight[:, :old].copy_(torch.from_numpy(ft_w.astype(np.float32) / QA))
        model.ft_bias[:old].copy_(torch.from_numpy(ft_b.astype(np.float32) / QA))
        weight = torch.zeros(BUCKETS, 2 * hidden)
        out = torch.from_numpy(out_w.astype(np.float32) / QB)
        weight[:, :old], weight[:, hidden:hidden + old] = out[:, :old], out[:, old:]
        model.out.weight.copy_(weight)
        model.out.bias.copy_(torch.from_numpy(out_b.astype(np.float32) / (QA * QB)))
    return model


def sparse_inputs(us, them, rows, count, inputs=INPUTS):
    """The two perspectives' 0/1 input matrices of count positions (inputs
    columns), each as a list of coalesced blocks of consecutive rows, one
    block a thread. rows must be in increasing order, as features gives
    them."""
    import torch
    blocks = min(_threads, count)
    bounds = [count * k // blocks for k in range(blocks + 1)]
    starts = np.searchsorted(rows, bounds)
    x_us, x_them = [], []
    for k in range(blocks):
        lo, hi = starts[k], starts[k + 1]
        where = torch.stack([torch.from_numpy(rows[lo:hi] - bounds[k]), torch.from_numpy(us[lo:hi])])
        ones = torch.ones(hi - lo)
        shape = (bounds[k + 1] - bounds[k], inputs)
        x_us.append(torch.sparse_coo_tensor(where, ones, shape).coalesce())
        where = torch.stack([where[0], torch.from_numpy(them[lo:hi])])
        x_them.append(torch.sparse_coo_tensor(where, ones, shape).coalesce())
    return x_us, x_them


def mirror_files(indices, rows, flip):
    """The feature indices with the board of every flipped record mirrored a-h:
    a man's square is its low six bits, the file its low three (castling
    features stay)."""
    return np.where(flip[rows] & (indices < PIECE_INPUTS), indices ^ 7, indices)


def batch_tensors(records, lam, flip=None, king_buckets=False):
    """A batch's two sparse inputs, buckets and targets; flip (one bool a
    record) mirrors the chosen positions a-h, which changes neither score nor
    result when the position has no castling rights, so a record with rights
    is never flipped. The third format's inputs (king_buckets) are the same
    for a position and its mirror image, so flip does nothing there."""
    import torch
    us, them, rows, _, _ = features(records, king_buckets)
    if flip is not None and not king_buckets:
        flip = flip & ((records["flags"] & 30) == 0)
        us, them = mirror_files(us, rows, flip), mirror_files(them, rows, flip)
    x_us, x_them = sparse_inputs(us, them, rows, len(records), KING_INPUTS if king_buckets else INPUTS)
    return x_us, x_them, torch.from_numpy(buckets(records)), torch.from_numpy(targets(records, lam))


def mean_loss(model, records, lam, batch_size):
    import torch
    total = 0.0
    with torch.no_grad():
        for start in range(0, len(records), batch_size):
            us, them, bucket, target = batch_tensors(records[start:start + batch_size], lam,
                                                     king_buckets=model.king_buckets)
            out = torch.sigmoid(model(us, them, bucket))
            total += float(torch.sum((out - target) ** 2))
    return total / max(1, len(records))


# ---- Network file -------------------------------------------------------------------

def fnv1a(data):
    h = 0x811C9DC5
    for byte in data:
        h = ((h ^ byte) * 0x01000193) & 0xFFFFFFFF
    return h


def quantise(model):
    """The integer arrays of the network file: ft_w [772 or 3088][H], ft_b [H], out_w [8][2H] (int16),
    out_b [8] (int32), H the model's width, as NetArrays with the model's activation."""
    def to_int16(values, scale):
        return np.clip(np.round(values * scale), -32768, 32767).astype(np.int16)
    ft_w = to_int16(model.ft_weight.detach().numpy().astype(np.float64), QA)
    ft_b = to_int16(model.ft_bias.detach().numpy().astype(np.float64), QA)
    out_w = to_int16(model.out.weight.detach().numpy().astype(np.float64), QB)
    out_b = np.clip(np.round(model.out.bias.detach().numpy().astype(np.float64) * QA * QB),
                    -2**31, 2**31 - 1).astype(np.int32)
    return NetArrays((ft_w, ft_b, out_w, out_b), model.squared)


def net_bytes(ft_w, ft_b, out_w, out_b, squared=False):
    magic = MAGIC_KING if ft_w.shape[0] == KING_INPUTS else MAGIC_SQUARED if squared else MAGIC
    body = (magic + struct.pack("<III", ft_w.shape[0], ft_w.shape[1], BUCKETS) + ft_w.astype("<i2").tobytes()
            + ft_b.astype("<i2").tobytes() + out_w.astype("<i2").tobytes() + out_b.astype("<i4").tobytes())
    return body + struct.pack("<I", fnv1a(body))


def net_write(path, arrays):
    data = net_bytes(*arrays, squared=getattr(arrays, "squared", False))
    assert len(data) == net_size(arrays[0].shape[1], arrays[0].shape[0])
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.replace(path + ".part", path)


def net_read(path):
    """The arrays of a network file, as quantise gives them; ValueError with the
    reason when it is not one. A first-format file reads as the engine reads
    it: castling weights 0 and its one output in every bucket."""
    with open(path, "rb") as f:
        data = f.read()
    first = data[:8] == MAGIC_V1
    king = data[:8] == MAGIC_KING
    squared = data[:8] == MAGIC_SQUARED
    if data[:8] != MAGIC and not first and not king and not squared:
        raise ValueError("%s: no network file (magic)" % path)
    inputs, header = (PIECE_INPUTS, 16) if first else (KING_INPUTS if king else INPUTS, 20)
    buckets = 1 if first else BUCKETS
    if len(data) < header:
        raise ValueError("%s: %d bytes, too short for a network file" % (path, len(data)))
    stated = struct.unpack_from("<II", data, 8) + (() if first else struct.unpack_from("<I", data, 16))
    hidden = stated[1]
    if first or hidden % HIDDEN_STEP != 0 or not HIDDEN_STEP <= hidden <= MAX_HIDDEN:
        hidden = HIDDEN
    wanted = (inputs, hidden) + (() if first else (BUCKETS,))
    if stated != wanted:
        raise ValueError("%s: sizes %s, expected %s" % (path, stated, wanted))
    size = NET_SIZE_V1 if first else net_size(hidden, inputs)
    if len(data) != size:
        raise ValueError("%s: %d bytes, a network file has %d" % (path, len(data), size))
    if struct.unpack_from("<I", data, size - 4)[0] != fnv1a(data[:size - 4]):
        raise ValueError("%s: the hash does not match the contents" % path)
    at = header
    ft_w = np.frombuffer(data, dtype="<i2", count=inputs * hidden, offset=at).reshape(inputs, hidden)
    at += inputs * hidden * 2
    ft_b = np.frombuffer(data, dtype="<i2", count=hidden, offset=at)
    at += hidden * 2
    out_w = np.frombuffer(data, dtype="<i2", count=buckets * 2 * hidden, offset=at).reshape(buckets, 2 * hidden)
    at += buckets * 2 * hidden * 2
    out_b = np.frombuffer(data, dtype="<i4", count=buckets, offset=at)
    if first:
        ft_w = np.concatenate([ft_w, np.zeros((CASTLING_INPUTS, HIDDEN), dtype=np.int16)])
        out_w = np.tile(out_w, (BUCKETS, 1))
        out_b = np.tile(out_b, BUCKETS)
    return NetArrays((ft_w.astype(np.int16), ft_b.astype(np.int16), out_w.astype(np.int16), out_b.astype(np.int32)),
                     squared)


def quantised_eval(arrays, fen):
    """The score in centipawns (side to move) as the engine computes it from the network file's integers."""
    ft_w, ft_b, out_w, out_b = arrays
    hidden = ft_b.shape[0]
    us, them = fen_features(fen, ft_w.shape[0] == KING_INPUTS)
    bucket = int(bucket_of(len(fen_men(fen)[1])))
    squared = getattr(arrays, "squared", False)
    terms = 0
    for k, active in enumerate((us, them)):
        acc = ft_b.astype(np.int64) + ft_w[active].astype(np.int64).sum(axis=0)
        assert np.all(np.abs(acc) <= 32767), "accumulator outside int16"
        a = np.clip(acc, 0, QA)
        w = out_w[bucket, k * hidden:(k + 1) * hidden].astype(np.int64)
        if squared:
            # (A * w modulo 2^16) * A, as the engine's vector path computes it.
            terms += int(np.dot((a * w).astype(np.int16).astype(np.int64), a))
        else:
            terms += int(np.dot(a, w))
    if squared:
        terms = (terms + 2**31) % 2**32 - 2**31  # the engine's int32 sum
        terms = abs(terms) // QA * (1 if terms >= 0 else -1)
    total = int(out_b[bucket]) + terms
    product = total * SCORE_SCALE
    q = abs(product) // (QA * QB)
    return q if product >= 0 else -q


def float_eval(model, fen):
    """The float network's score in centipawns (side to move)."""
    import torch
    us, them = fen_features(fen, model.king_buckets)
    x_us, x_them = sparse_inputs(np.array(us, dtype=np.int64), np.array(them, dtype=np.int64),
                                 np.zeros(len(us), dtype=np.int64), 1, model.ft_weight.shape[0])
    bucket = torch.tensor([int(bucket_of(len(fen_men(fen)[1])))])
    with torch.no_grad():
        out = model(x_us, x_them, bucket)
    return float(out[0]) * SCORE_SCALE


# ---- Commands ----------------------------------------------------------------------------

def batches(train, order, args, rng):
    """An epoch's batches in the given order, half of each mirrored with --mirror."""
    for start in range(0, len(train), args.batch_size):
        batch = train[order[start:start + args.batch_size]]
        flip = rng.random(len(batch)) < 0.5 if args.mirror else None
        yield functools.partial(batch_tensors, batch, args.lam, flip, args.king_buckets)


def prefetched(makers):
    """The tensors of each batch, the next one made on a thread of its own
    while the current one trains."""
    import torch
    with ThreadPoolExecutor(1, initializer=torch.set_num_threads, initargs=(1,)) as worker:
        pending = None
        for make in makers:
            ahead = worker.submit(make)
            if pending is not None:
                yield pending.result()
            pending = ahead
        if pending is not None:
            yield pending.result()


def command_train(args):
    import torch
    set_threads(args.threads)
    rng = np.random.default_rng(args.seed)
    t0 = time.time()
    records = read_records(args.data, args.max_positions)
    if len(records) < 2:
        sys.exit("train.py: the data hold %d positions" % len(records))
    # Validation: the end of the data, whole games apart from the training
    # positions (a game's positions are alike, so a random split would leak).
    n_val = max(1, int(len(records) * args.validation))
    train, val = records[:-n_val], records[-n_val:]
    print("data: %d positions (%d training, %d validation), read in %.1f s" %
          (len(records), len(train), len(val), time.time() - t0), flush=True)

    if args.init:
        model = model_from_arrays(net_read(args.init), args.king_buckets, args.squared, args.hidden)
    else:
        model = make_model(args.seed, args.hidden or HIDDEN, args.king_buckets, args.squared)
    if model.king_buckets and model.squared:
        sys.exit("train.py: no file format has both king-relative inputs and the squared activation")
    args.king_buckets = model.king_buckets
    optimiser = torch.optim.Adam(model.parameters(), lr=args.lr)
    scheduler = torch.optim.lr_scheduler.StepLR(optimiser, step_size=max(1, args.lr_step), gamma=args.lr_gamma)
    history = [(None, mean_loss(model, val, args.lam, args.batch_size))]
    print("epoch 0: validation loss %.6f" % history[0][1], flush=True)
    for epoch in range(1, args.epochs + 1):
        e0 = time.time()
        order = rng.permutation(len(train))
        total = 0.0
        for us, them, bucket, target in prefetched(batches(train, order, args, rng)):
            out = torch.sigmoid(model(us, them, bucket))
            loss = torch.mean((out - target) ** 2)
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
            model.clip()
            total += float(loss) * len(target)
        scheduler.step()
        val_loss = mean_loss(model, val, args.lam, args.batch_size)
        history.append((total / len(train), val_loss))
        seconds = time.time() - e0
        print("epoch %d: train loss %.6f, validation loss %.6f, %.1f s (%.0f positions/s)" %
              (epoch, total / len(train), val_loss, seconds, len(train) / seconds), flush=True)
        net_write(args.output, quantise(model))
    print("wrote %s after %d epochs in %.1f s" % (args.output, args.epochs, time.time() - t0), flush=True)
    return history


def command_eval(args):
    arrays = net_read(args.net)
    for fen in args.fens:
        print("%s | %d" % (fen, quantised_eval(arrays, fen)))


def command_show(args):
    records = read_records([args.data], args.count)
    for r in records:
        us, _, _, _, stm = features(r.reshape(1))
        print("stm %s score %d result %s features %s" %
              ("wb"[stm[0]], r["score"], ["0-1", "1/2", "1-0"][r["result"]], " ".join(map(str, us))))


def main(argv=None):
    """Runs a command; train gives the (training, validation) loss of each epoch, epoch 0 first."""
    parser = argparse.ArgumentParser(description="Trains and exports Quindle's evaluation network.")
    sub = parser.add_subparsers(dest="command", required=True)
    t = sub.add_parser("train", help="train on data files and export the network")
    t.add_argument("--data", nargs="+", required=True, help="files of 32-byte records")
    t.add_argument("--output", required=True, help="network file written after every epoch")
    t.add_argument("--init", help="a network file to start from, either format (default: random weights)")
    t.add_argument("--hidden", type=int,
                   help="first-layer width, a multiple of %d up to %d (default %d; with --init: the file's, "
                        "or a wider one, the new sums starting unused)" % (HIDDEN_STEP, MAX_HIDDEN, HIDDEN))
    t.add_argument("--epochs", type=int, default=10)
    t.add_argument("--batch-size", type=int, default=16384)
    t.add_argument("--lr", type=float, default=0.001)
    t.add_argument("--lr-step", type=int, default=4, help="epochs between learning-rate drops")
    t.add_argument("--lr-gamma", type=float, default=0.3, help="factor of each drop")
    t.add_argument("--lambda", dest="lam", type=float, default=0.75,
                   help="weight of the score against the result in the target (1: score only)")
    t.add_argument("--validation", type=float, default=0.02, help="share of the data, from its end, for validation")
    t.add_argument("--max-positions", type=int, default=0, help="read at most this many (0: all)")
    t.add_argument("--threads", type=int, default=2)
    t.add_argument("--mirror", action="store_true",
                   help="mirror a random half of every batch a-h, positions without castling rights only "
                        "(more positions from the same data)")
    t.add_argument("--king-buckets", action="store_true",
                   help="the third format: inputs by the region of each side's own king, mirrored a-h for a "
                        "king on files a-d (from --init of the second format: its weights in every region)")
    t.add_argument("--squared", action="store_true",
                   help="the fourth format: the clipped activation squared (from --init of the second format: "
                        "its weights, the activation changed)")
    t.add_argument("--seed", type=int, default=1)
    e = sub.add_parser("eval", help="the integer evaluation of FENs by a network file, as the engine computes it")
    e.add_argument("--net", required=True)
    e.add_argument("fens", nargs="+")
    s = sub.add_parser("show", help="the first records of a data file with their features")
    s.add_argument("--data", required=True)
    s.add_argument("--count", type=int, default=10)
    args = parser.parse_args(argv)
    if args.command == "train":
        if not 0.0 <= args.lam <= 1.0:
            parser.error("--lambda must be within 0 .. 1")
        if not 0.0 < args.validation < 1.0:
            parser.error("--validation must be within 0 .. 1")
        if args.hidden is not None and (args.hidden % HIDDEN_STEP != 0 or not HIDDEN_STEP <= args.hidden <= MAX_HIDDEN):
            parser.error("--hidden must be a multiple of %d from %d to %d" % (HIDDEN_STEP, HIDDEN_STEP, MAX_HIDDEN))
        try:
            return command_train(args)
        except (OSError, ValueError) as error:
            sys.exit("train.py: %s" % error)
    elif args.command == "eval":
        try:
            command_eval(args)
        except (OSError, ValueError) as error:
            sys.exit("train.py: %s" % error)
    else:
        command_show(args)


if __name__ == "__main__":
    main()
