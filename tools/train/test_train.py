#!/usr/bin/python3
"""The trainer's test: features from records against the formula applied to
FENs, the pinned bytes of one record, the network file's round trip and its
refusals, the integer evaluation against the float network, and a short
training that fits a small data set. Exits 77 (skipped) without torch."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

try:
    import numpy as np
    import torch
except ImportError:
    print("numpy or torch is missing: skipped")
    sys.exit(77)

import train

FENS = [
    ("start position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"),
    ("black to move after 1. e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"),
    ("men on a1 and h8", "Q6q/8/8/8/8/8/3k4/RK5N w - - 0 60"),
    ("bare kings, black to move", "7k/8/8/8/8/8/8/K7 b - - 12 80"),
    ("a middlegame with castling gone", "r4rk1/pp2qppp/2n1bn2/3p4/3P4/2NBPN2/PPQ2PPP/R4RK1 b - - 3 12"),
]


class FeatureTest(unittest.TestCase):
    def test_hand_computed_indices(self):
        # White king e1 (4), white rook h1 (7), black king e8 (60); White to move,
        # White may castle short.
        us, them = train.fen_features("4k3/8/8/8/8/8/8/4K2R w K - 0 1")
        # White's view: own king 5*64+4, own rook 3*64+7, the black king 384+5*64+60,
        # its own short castling 768.
        self.assertEqual(us, sorted([324, 199, 764, 768]))
        # Black's view, mirrored: own king 5*64+(60^56)=324, white king 384+320+(4^56)=764,
        # white rook 384+192+(7^56)=639, the other side's short castling 770.
        self.assertEqual(them, sorted([324, 764, 639, 770]))
        # Black's long castling: 769 from Black's view, 771 from White's.
        us, them = train.fen_features("r3k3/8/8/8/8/8/8/4K3 b q - 0 1")
        self.assertIn(769, us)
        self.assertIn(771, them)

    def test_hand_computed_king_relative_indices(self):
        # As above, each view's king on e1 (its own view): region 1 (e1, f1),
        # not mirrored, so every index is 772 up.
        us, them = train.fen_features("4k3/8/8/8/8/8/8/4K2R w K - 0 1", king_buckets=True)
        self.assertEqual(us, sorted(772 + f for f in [324, 199, 764, 768]))
        self.assertEqual(them, sorted(772 + f for f in [324, 764, 639, 770]))
        # White king g1: the corner region 0; black king on c6: files a-d, so
        # mirrored (c6 -> f6), the rest (region 3). Black's view of its king:
        # c6 ^ 56 = c3 (18), mirrored f3 (21): 5*64+21 = 341, up 3*772.
        us, them = train.fen_features("8/8/2k5/8/8/8/8/6K1 b - - 0 1", king_buckets=True)
        self.assertEqual(us, sorted([3 * 772 + 341, 3 * 772 + 384 + 320 + (6 ^ 56 ^ 7)]))
        self.assertEqual(them, sorted([320 + 6, 384 + 320 + 42]))
        # A king on the second rank: region 2.
        us, _ = train.fen_features("4k3/8/8/8/8/8/5K2/8 w - - 0 1", king_buckets=True)
        self.assertIn(2 * 772 + 320 + 13, us)

    def test_buckets_follow_the_number_of_men(self):
        cases = [("bare kings", "7k/8/8/8/8/8/8/K7 b - - 12 80", 0),
                 ("five men", "4k3/8/8/8/8/8/Q5qq/4K3 w - - 0 1", 0),
                 ("six men", "4k3/8/8/8/8/8/QQ4qq/4K3 w - - 0 1", 1),
                 ("thirty-two men", FENS[0][1], 7),
                 ("thirty men", "r1bqkbnr/pppppppp/8/8/8/8/PPPPPPPP/R1BQKBNR w KQkq - 0 1", 7),
                 ("twenty-nine men", "r1bqkb1r/pppppppp/8/8/8/8/PPPPPPPP/R1BQKBNR w KQkq - 0 1", 6)]
        records = np.concatenate([train.record_from_fen(fen) for _, fen, _ in cases])
        for (name, _, bucket), got in zip(cases, train.buckets(records)):
            with self.subTest(name):
                self.assertEqual(got, bucket)

    def test_records_give_the_features_of_their_fen(self):
        records = np.concatenate([train.record_from_fen(fen, score=i, result=i % 3) for i, (_, fen) in enumerate(FENS)])
        us, them, rows, offsets, stm = train.features(records)
        ends = list(offsets[1:]) + [len(us)]
        for i, (name, fen) in enumerate(FENS):
            with self.subTest(name):
                want_us, want_them = train.fen_features(fen)
                self.assertEqual(sorted(us[offsets[i]:ends[i]].tolist()), want_us)
                self.assertEqual(sorted(them[offsets[i]:ends[i]].tolist()), want_them)
                self.assertEqual(stm[i], 1 if " b " in fen else 0)
                self.assertTrue(np.all(rows[offsets[i]:ends[i]] == i))

    def test_king_relative_records_give_the_features_of_their_fen(self):
        records = np.concatenate([train.record_from_fen(fen) for _, fen in FENS])
        us, them, _, offsets, _ = train.features(records, king_buckets=True)
        ends = list(offsets[1:]) + [len(us)]
        for i, (name, fen) in enumerate(FENS):
            with self.subTest(name):
                want_us, want_them = train.fen_features(fen, king_buckets=True)
                self.assertEqual(sorted(us[offsets[i]:ends[i]].tolist()), want_us)
                self.assertEqual(sorted(them[offsets[i]:ends[i]].tolist()), want_them)
                self.assertTrue(max(want_us + want_them) < train.KING_INPUTS)

    def test_king_relative_features_are_the_same_for_a_mirror_image(self):
        # Each view is mirrored by its own king, so a position without
        # castling rights and its a-h mirror image have the same inputs.
        pairs = [("kings and a rook", "4k3/8/8/8/8/8/8/4K2R w - - 0 1", "3k4/8/8/8/8/8/8/R2K4 w - - 0 1"),
                 ("a middlegame, black to move", "r4rk1/pp2qppp/2n1bn2/3p4/3P4/2NBPN2/PPQ2PPP/R4RK1 b - - 3 12",
                  "1kr4r/pppq2pp/2nb1n2/4p3/4P3/2NPBN2/PPP2QPP/1KR4R b - - 3 12")]
        for name, fen, mirrored in pairs:
            with self.subTest(name):
                self.assertEqual(train.fen_features(fen, True), train.fen_features(mirrored, True))
                self.assertNotEqual(train.fen_features(fen), train.fen_features(mirrored))

    def test_mirroring_gives_the_features_of_the_mirrored_fen(self):
        # Flipping a record a-h must give exactly the features of its mirror image,
        # and leave unflipped records alone.
        pairs = [
            ("kings and a rook", "4k3/8/8/8/8/8/8/4K2R w - - 0 1", "3k4/8/8/8/8/8/8/R2K4 w - - 0 1"),
            ("a middlegame, black to move", "r4rk1/pp2qppp/2n1bn2/3p4/3P4/2NBPN2/PPQ2PPP/R4RK1 b - - 3 12",
             "1kr4r/pppq2pp/2nb1n2/4p3/4P3/2NPBN2/PPP2QPP/1KR4R b - - 3 12"),
        ]
        records = np.concatenate([train.record_from_fen(fen) for _, fen, _ in pairs] * 2)
        flip = np.array([True] * len(pairs) + [False] * len(pairs))
        us, them, rows, offsets, _ = train.features(records)
        us, them = train.mirror_files(us, rows, flip), train.mirror_files(them, rows, flip)
        ends = list(offsets[1:]) + [len(us)]
        for i in range(len(records)):
            name, fen, mirrored = pairs[i % len(pairs)]
            with self.subTest(name, flipped=bool(flip[i])):
                want_us, want_them = train.fen_features(mirrored if flip[i] else fen)
                self.assertEqual(sorted(us[offsets[i]:ends[i]].tolist()), want_us)
                self.assertEqual(sorted(them[offsets[i]:ends[i]].tolist()), want_them)

    def test_a_batch_never_mirrors_a_position_with_castling_rights(self):
        # Mirrored, a right would name the wrong side of the board.
        with_rights = train.record_from_fen(FENS[0][1])
        without = train.record_from_fen("4k3/8/8/8/8/8/8/4K2R w - - 0 1")
        records = np.concatenate([with_rights, without])
        x_us, _, _, _ = train.batch_tensors(records, 1.0, flip=np.array([True, True]))
        active = torch.cat([x.to_dense() for x in x_us]).nonzero().t().numpy()
        self.assertEqual(sorted(active[1][active[0] == 0].tolist()), train.fen_features(FENS[0][1])[0])
        self.assertEqual(sorted(active[1][active[0] == 1].tolist()),
                         train.fen_features("3k4/8/8/8/8/8/8/R2K4 w - - 0 1")[0])

    def test_the_documented_record_decodes(self):
        # The record of docs/data-format.md: after 1. e4, score -2, White won.
        data = bytes.fromhex("FFEF001000 00FFFF 1342253100000000 888888889BCAADB9 FEFF021FFF000100".replace(" ", ""))
        record = np.frombuffer(data, dtype=train.RECORD)
        self.assertEqual(record.tobytes(), train.record_from_fen(FENS[1][1], score=-2, result=2).tobytes())
        us, _, _, _, _ = train.features(record)
        self.assertEqual(sorted(us.tolist()), train.fen_features(FENS[1][1])[0])
        # Black to move, White won: the result is 0 for the side to move.
        self.assertAlmostEqual(float(train.targets(record, 0.0)[0]), 0.0)
        self.assertAlmostEqual(float(train.targets(record, 1.0)[0]), 1.0 / (1.0 + np.exp(2.0 / 400.0)), places=6)

    def test_a_trailing_partial_record_is_ignored(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "data.bin")
            with open(path, "wb") as f:
                f.write(train.record_from_fen(FENS[0][1]).tobytes() * 3 + b"\x01\x02\x03")
            self.assertEqual(len(train.read_records([path])), 3)


class NetworkFileTest(unittest.TestCase):
    HIDDEN, SIZE = 256, 404024  # the usual width and its file's size
    KING = False  # the third format
    SQUARED = False  # the fourth format

    def setUp(self):
        self.model = train.make_model(seed=3, hidden=self.HIDDEN, king_buckets=self.KING, squared=self.SQUARED)
        with torch.no_grad():
            # Weights of the sizes training produces, some beyond the clip.
            self.model.ft_weight.uniform_(-0.3, 0.3)
            self.model.ft_bias.uniform_(-0.2, 0.4)
            self.model.out.weight.uniform_(-2.0, 2.0)
            self.model.out.bias.fill_(0.07)
            self.model.ft_weight[0, 0] = 5.0
        self.model.clip()
        self.directory = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.directory.name, "net.nnue")
        train.net_write(self.path, train.quantise(self.model))

    def tearDown(self):
        self.directory.cleanup()

    def test_export_reads_back_exactly(self):
        self.assertEqual(os.path.getsize(self.path), self.SIZE)
        written = train.quantise(self.model)
        read = train.net_read(self.path)
        for a, b in zip(written, read):
            np.testing.assert_array_equal(a, b)
        self.assertEqual(read[3].tolist(), [round(0.07 * 255 * 64)] * 8)
        self.assertEqual(read[0][0, 0], round(train.FT_LIMIT * 255), "clipped before export")
        self.assertEqual(read.squared, self.SQUARED)
        if self.SQUARED:
            self.assertLessEqual(int(np.abs(read[2]).max()), 127, "output weights kept inside the int16 product")
        # Feature-major: feature 1's weights follow feature 0's; bucket 1's
        # output weights follow bucket 0's.
        h = self.HIDDEN
        with open(self.path, "rb") as f:
            raw = f.read()
        inputs = 3088 if self.KING else 772
        self.assertEqual(raw[:8], b"QNNUE003" if self.KING else b"QNNUE004" if self.SQUARED else b"QNNUE002")
        self.assertEqual(struct.unpack_from("<III", raw, 8), (inputs, h, 8))
        self.assertEqual(struct.unpack_from("<h", raw, 20 + h * 2)[0], read[0][1, 0])
        out_at = 20 + inputs * h * 2 + h * 2
        self.assertEqual(struct.unpack_from("<h", raw, out_at + 2 * h * 2)[0], read[2][1, 0])

    def test_a_first_format_file_reads_as_the_engine_reads_it(self):
        # The men's rows and the first bucket's output, in the old layout.
        if self.HIDDEN != 256 or self.KING or self.SQUARED:
            self.skipTest("the first format is 256 wide, without king-relative inputs or the squared activation")
        ft_w, ft_b, out_w, out_b = train.quantise(self.model)
        body = (b"QNNUE001" + struct.pack("<II", 768, 256) + ft_w[:768].astype("<i2").tobytes()
                + ft_b.astype("<i2").tobytes() + out_w[0].astype("<i2").tobytes() + struct.pack("<i", int(out_b[0])))
        with open(self.path, "wb") as f:
            f.write(body + struct.pack("<I", train.fnv1a(body)))
        read_w, read_b, read_out_w, read_out_b = train.net_read(self.path)
        np.testing.assert_array_equal(read_w[:768], ft_w[:768])
        self.assertFalse(read_w[768:].any(), "no castling weights")
        np.testing.assert_array_equal(read_b, ft_b)
        for bucket in range(8):
            np.testing.assert_array_equal(read_out_w[bucket], out_w[0])
            self.assertEqual(read_out_b[bucket], out_b[0])

    def test_integer_evaluation_follows_the_float_network(self):
        arrays = train.net_read(self.path)
        ft_w, ft_b, out_w, out_b = arrays
        # The float network with the file's weights divided back: the integer
        # evaluation is its value truncated, so they differ by less than 1 cp.
        dequantised = train.model_from_arrays(arrays)
        out_abs = np.abs(self.model.out.weight.detach().numpy())
        for name, fen in FENS:
            with self.subTest(name):
                value = train.quantised_eval(arrays, fen)
                self.assertLess(abs(value - train.float_eval(dequantised, fen)), 1.01)
                # Against the trained float network, within the quantisation:
                # each accumulator off by at most (men + 1) / 510, each output
                # weight by 1/128, the bias by 1/32640 (times 400 cp); squared,
                # an activation's error is at most twice its sum's (plus the
                # square of that), and the division by 255 truncates.
                active = len(train.fen_features(fen)[0])
                error = (active + 1) / 510
                slope = 2 * error + error * error if self.SQUARED else error
                bound = 400 * (out_abs.max(axis=0).sum() * slope + 2 * self.HIDDEN / 128 + 2 / 32640) + 1
                self.assertLess(abs(value - train.float_eval(self.model, fen)), bound)

    def test_the_engine_reads_the_export_to_the_same_value(self):
        # quindle-eval (named by CTest) loads the file as the engine does.
        tool = os.environ.get("QUINDLE_EVAL_TOOL")
        if not tool or not os.access(tool, os.X_OK):
            self.skipTest("QUINDLE_EVAL_TOOL names no quindle-eval")
        arrays = train.net_read(self.path)
        for name, fen in FENS:
            with self.subTest(name):
                shown = subprocess.run([tool, "--evalfile", self.path, fen], capture_output=True, text=True,
                                       timeout=60).stdout
                value = re.search(r"^Network:\s+([+-]?\d+)", shown, re.M)
                self.assertIsNotNone(value, shown)
                self.assertEqual(int(value.group(1)), train.quantised_eval(arrays, fen))

    def test_damaged_files_are_refused(self):
        with open(self.path, "rb") as f:
            good = f.read()
        cases = [
            ("truncated", good[:-1]),
            ("one byte more", good + b"\x00"),
            ("wrong magic", b"QNNUE009" + good[8:]),
            ("the other format's magic", (b"QNNUE002" if self.KING else b"QNNUE003") + good[8:]),
            ("wrong bucket count", good[:16] + struct.pack("<I", 1) + good[20:]),
            ("a flipped weight bit", good[:1000] + bytes([good[1000] ^ 1]) + good[1001:]),
            ("another hidden size than the weights'", good[:12] + struct.pack("<I", 384) + good[16:]),
            ("a hidden size not a multiple of 128", good[:12] + struct.pack("<I", 192) + good[16:]),
        ]
        for name, data in cases:
            with self.subTest(name):
                with open(self.path, "wb") as f:
                    f.write(data)
                with self.assertRaises(ValueError):
                    train.net_read(self.path)


class WideNetworkFileTest(NetworkFileTest):
    """The same for 512 wide and for the widest network a file may hold."""
    HIDDEN, SIZE = 512, 807992


class WidestNetworkFileTest(NetworkFileTest):
    HIDDEN, SIZE = 1024, 1615928


class KingNetworkFileTest(NetworkFileTest):
    """The same for king-relative inputs, 256 and 512 wide."""
    HIDDEN, SIZE, KING = 256, 1589816, True


class WideKingNetworkFileTest(NetworkFileTest):
    HIDDEN, SIZE, KING = 512, 3179576, True


class SquaredNetworkFileTest(NetworkFileTest):
    """The same for the squared activation, 256 and 512 wide."""
    HIDDEN, SIZE, SQUARED = 256, 404024, True


class WideSquaredNetworkFileTest(NetworkFileTest):
    HIDDEN, SIZE, SQUARED = 512, 807992, True


class KingStartTest(unittest.TestCase):
    def test_a_second_format_network_starts_every_region_alike(self):
        # Made into the third format, a second-format network gives its own
        # values wherever neither view is mirrored (both kings on files e-h),
        # in every region, to the integer.
        model = train.make_model(seed=4)
        with torch.no_grad():
            model.ft_weight.uniform_(-0.3, 0.3)
            model.out.weight.uniform_(-2.0, 2.0)
        arrays = train.quantise(model)
        king = train.quantise(train.model_from_arrays(arrays, king_buckets=True))
        self.assertEqual(king[0].shape[0], train.KING_INPUTS)
        for name, fen in [("kings on their first ranks, rights", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"),
                          ("castled kings", FENS[4][1]),
                          ("kings on second ranks", "8/5k2/8/8/3P4/8/4K3/8 b - - 0 40"),
                          ("kings up the board", "8/8/5k2/8/4K3/8/8/8 w - - 0 60")]:
            with self.subTest(name):
                self.assertEqual(train.quantised_eval(king, fen), train.quantised_eval(arrays, fen))


class WidenTest(unittest.TestCase):
    def test_a_network_made_wider_keeps_its_values(self):
        # The added sums start with output weights of 0: the wider network's
        # export gives the narrow one's integer values, in both activations.
        for squared in (False, True):
            model = train.make_model(seed=6, squared=squared)
            with torch.no_grad():
                model.ft_weight.uniform_(-0.3, 0.3)
                model.out.weight.uniform_(-0.45, 0.45)
            model.clip()
            arrays = train.quantise(model)
            wide = train.quantise(train.model_from_arrays(arrays, squared=squared, hidden=train.MAX_HIDDEN))
            self.assertEqual(wide[0].shape[1], train.MAX_HIDDEN)
            self.assertTrue(np.any(wide[0][:, train.HIDDEN:] != 0), "the new sums have weights to learn from")
            for name, fen in FENS:
                with self.subTest(name, squared=squared):
                    self.assertEqual(train.quantised_eval(wide, fen), train.quantised_eval(arrays, fen))
        with self.assertRaises(ValueError):
            train.model_from_arrays(arrays, hidden=train.HIDDEN_STEP)


class ThreadedFirstLayerTest(unittest.TestCase):
    def test_blocks_on_threads_give_the_one_thread_values_and_gradients(self):
        # A batch split into blocks of rows for several threads, the row
        # counts not divisible by them: the output and every gradient as one
        # block on one thread gives them.
        records = np.concatenate([train.record_from_fen(fen, score=40 * i, result=i % 3)
                                  for i, (_, fen) in enumerate(FENS * 7)])
        results = []
        for threads in (1, 3, 4):
            with self.subTest(threads=threads):
                train.set_threads(threads)
                try:
                    model = train.make_model(seed=5)
                    us, them, bucket, target = train.batch_tensors(records, 0.5)
                    self.assertEqual(len(us), min(threads, len(records)))
                    loss = torch.mean((torch.sigmoid(model(us, them, bucket)) - target) ** 2)
                    loss.backward()
                    results.append([loss.detach()] + [p.grad.clone() for p in model.parameters()])
                finally:
                    train.set_threads(1)
        for threads, result in zip((3, 4), results[1:]):
            for name, got, want in zip(["loss", "ft weight", "ft bias", "out weight", "out bias"], result, results[0]):
                with self.subTest(threads=threads, value=name):
                    self.assertTrue(torch.allclose(got, want, rtol=1e-5, atol=1e-7))


class TrainingTest(unittest.TestCase):
    def test_a_short_training_fits_a_small_data_set(self):
        # Each of the FENs with its own score and result, many times over:
        # a data set the network can learn, so both losses must fall far.
        torch.set_num_threads(1)
        labels = [(250, 2), (-120, 1), (900, 2), (0, 1), (-400, 0)]
        records = np.concatenate([train.record_from_fen(fen, score=s, result=r)
                                  for _ in range(60) for (_, fen), (s, r) in zip(FENS, labels)])
        with tempfile.TemporaryDirectory() as directory:
            data = os.path.join(directory, "data.bin")
            records.tofile(data)
            net = os.path.join(directory, "net.nnue")
            history = train.main(["train", "--data", data, "--output", net, "--epochs", "12", "--batch-size", "32",
                                  "--lr", "0.003", "--threads", "1", "--lambda", "1", "--validation", "0.1"])
            self.assertEqual(len(history), 13)
            self.assertLess(history[-1][0], 0.2 * history[1][0])
            self.assertLess(history[-1][1], 0.2 * history[0][1])
            # Training goes on from the exported network: it starts where the last run ended.
            again = train.main(["train", "--data", data, "--output", net, "--init", net, "--epochs", "1",
                                "--batch-size", "32", "--threads", "1", "--lambda", "1", "--validation", "0.1"])
            self.assertLess(again[0][1], 2 * history[-1][1] + 0.001)
            # The exported net's integer scores (side to move, as the records'
            # scores) rank the positions as taught and come near the scores.
            arrays = train.net_read(net)
            values = [train.quantised_eval(arrays, fen) for _, fen in FENS]
            self.assertEqual(np.argsort(values).tolist(), np.argsort([s for s, _ in labels]).tolist())
            for (name, _), value, (score, _) in zip(FENS, values, labels):
                with self.subTest(name):
                    self.assertLess(abs(value - score), 150)


if __name__ == "__main__":
    unittest.main()
