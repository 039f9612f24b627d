// The learned evaluation: a network over 768 piece-square inputs and 4
// castling-right inputs seen from each side (in the third format, one such
// set for each of 4 regions of the side's own king), a first layer of H sums (H the
// file's hidden size: 256, or another multiple of 128 up to 1024) that
// follow the moves incrementally (the accumulator), a clipped
// activation (in the fourth format, squared) and one output from one of 8
// output buckets chosen by the number of men. Also the file formats with
// their validation, the built-in network and the network in use.
//
// The network (all integers):
// - Input features, for perspective P: a man of colour C and kind T (pawn 0
//   .. king 5) on square S (a1 = 0 .. h8 = 63) is feature
//   (C == P ? 0 : 384) + 64 T + (P == white ? S : S ^ 56); a castling right
//   of colour C on side D (0 king's side, 1 queen's side) that the position
//   still has is feature 768 + (C == P ? 0 : 2) + D.
// - King-relative inputs (the third format): with P's own king on square K
//   (P's view: K for White, K ^ 56 for Black), a man's feature above is
//   mirrored a-h (feature ^ 7) when K is on files a-d, and every feature,
//   castling rights too, is moved up by 772 times K's region: 0 for g1 and
//   h1 (or, mirrored, a1 and b1), 1 for e1 and f1 (c1, d1), 2 for the
//   second rank and 3 for the rest. A king move that changes its side's
//   region or half of the board changes every feature of that perspective:
//   the perspective is computed afresh (a refresh).
// - First layer 772 (3088) -> H, the same weights for both perspectives, int16
//   weights and biases scaled by 255.
// - Activation clamp(a, 0, 255).
// - Output bucket b = min(7, (men on the board - 2) / 4).
// - Output 2H -> 1 of bucket b: the side to move's H activations, then
//   the other side's, int16 weights scaled by 64, an int32 bias scaled by
//   255 * 64. sum = bias + sum of activation * weight, in int32; the value
//   in centipawns for the side to move is sum * 400 / (255 * 64), truncated
//   toward zero.
// - The fourth format squares the clamped activation: with A = clamp(a, 0,
//   255) and W the output weight, each term is (A * W taken modulo 2^16,
//   exact for |W| <= 128, which the trainer keeps to) * A; the half sums
//   and their total are taken modulo 2^32, the total is divided by 255
//   (truncated toward zero) and the bias added, and that sum is scaled to
//   centipawns as above. A squared activation gives the one layer a
//   product of each sum with itself to learn from, at the cost of one
//   multiplication more per activation.
//
// File, little-endian: "QNNUE002", uint32 input size 772, uint32 hidden size
// H, uint32 output buckets 8, int16 first-layer weights feature by feature
// (the H weights of feature 0 first), int16 first-layer biases [H],
// int16 output weights bucket by bucket [8][2H], int32 output biases [8],
// then the 32-bit FNV-1a hash of every byte before it. The first format,
// "QNNUE001" (768 inputs, 256 hidden, one output: weights [512] and one
// bias), is still read: its network has no castling inputs (their weights
// are 0) and the same output in every bucket, so it evaluates as it always
// did. The third format, "QNNUE003", is the second with king-relative
// inputs: input size 3088, the first-layer weights of its 3088 features.
// The fourth, "QNNUE004", is the second with the squared activation: the
// same sizes and layout. Nothing else is accepted: not one byte more or
// less.
//
// Every computation has a plain path and an AVX2 path with identical
// results; the best one the processor supports is chosen once at start-up.
// Sums wrap modulo 2^16 in the accumulator and 2^32 in the output in both
// paths (a trained network stays far from either).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "board/board.h"
#include "board/move.h"

constexpr int NnuePieceInputs = 768;
constexpr int NnueCastlingInputs = 4;
constexpr int NnueInputs = NnuePieceInputs + NnueCastlingInputs;
constexpr int NnueKingRegions = 4;
constexpr int NnueKingInputs = NnueKingRegions * NnueInputs;  // the third format's
constexpr int NnueHidden = 256;      // the first format's size and the usual one
constexpr int NnueMaxHidden = 1024;  // the largest a network may have
constexpr int NnueHiddenStep = 128;  // hidden sizes are multiples of it (the AVX2 path's block)
constexpr int NnueOutputBuckets = 8;
constexpr int NnueActivationMax = 255;  // QA: the first layer's scale and the clamp
constexpr int NnueOutputScale = 64;     // QB: the output weights' scale
constexpr int NnueValueScale = 400;     // centipawns per unit of the network's output
inline constexpr char NnueMagic[9] = "QNNUE002";
inline constexpr char NnueMagicKing[9] = "QNNUE003";
inline constexpr char NnueMagicSquared[9] = "QNNUE004";
constexpr size_t NnueHeaderSize = 20;  // of the second and third formats
// The size of a file of the second format (or, with inputs NnueKingInputs,
// the third) with hidden size hidden.
constexpr size_t nnue_file_size(int hidden, int inputs = NnueInputs) {
  return NnueHeaderSize + 2 * (size_t(inputs) * hidden + hidden + NnueOutputBuckets * 2 * size_t(hidden)) +
         4 * NnueOutputBuckets + 4;
}
constexpr size_t NnueFileSize = nnue_file_size(NnueHidden);
constexpr size_t NnueMaxFileSize = nnue_file_size(NnueMaxHidden, NnueKingInputs);
// The first format: 768 inputs, one output.
inline constexpr char NnueMagicV1[9] = "QNNUE001";
constexpr size_t NnueHeaderSizeV1 = 16;
constexpr size_t NnueFileSizeV1 =
    NnueHeaderSizeV1 + 2 * (size_t{NnuePieceInputs} * NnueHidden + NnueHidden + 2 * NnueHidden) + 4 + 4;

// Room for the largest network, the rows packed at the network's own width
// (hidden), so that a narrower one touches no more memory than it needs:
// feature f's first-layer weights are ft_weights[f * hidden ..], bucket b's
// output weights out_weights[b * 2 * hidden ..] (the side to move's hidden,
// then the other side's).
struct Network {
  int hidden;
  bool king_relative;  // the third format's inputs
  bool squared;        // the fourth format's activation
  alignas(32) int16_t ft_weights[NnueKingInputs * NnueMaxHidden];
  alignas(32) int16_t ft_bias[NnueMaxHidden];
  alignas(32) int16_t out_weights[NnueOutputBuckets * 2 * NnueMaxHidden];
  int32_t out_bias[NnueOutputBuckets];
};

// The first layer's sums of one position, by perspective colour (White,
// Black), the network's hidden size of them; the output takes the side to
// move's first.
struct Accumulator {
  alignas(32) int16_t values[2][NnueMaxHidden];
};

// ---- Features ------------------------------------------------------------

constexpr int nnue_feature(int perspective, int colour, int kind, int square64) {
  return (colour == perspective ? 0 : 384) + kind * 64 + (perspective == White ? square64 : square64 ^ 56);
}

// right: the Board's right index (0 K, 1 Q, 2 k, 3 q).
constexpr int nnue_castling_feature(int perspective, int right) {
  return NnuePieceInputs + (right / 2 == perspective ? 0 : 2) + right % 2;
}

// How one perspective's features are placed for its own king: a man's
// feature is (feature ^ mirror) + offset, a castling right's feature +
// offset. Both 0 for a network without king-relative inputs.
struct NnueView {
  int mirror;  // 7 (files a-h swapped) or 0
  int offset;  // 772 times the king's region
  bool operator==(const NnueView&) const = default;
};

// The region of a king on square64, from its own side's view (a1 = 0).
constexpr int nnue_king_region(int square64) {
  return square64 < 8 ? ((square64 & 7) == 0 || (square64 & 7) == 1 || (square64 & 7) >= 6 ? 0 : 1)
                      : square64 < 16 ? 2 : 3;
}

// The view of a perspective whose own king stands on king64 (a1 = 0, the
// board's own squares, not the perspective's).
constexpr NnueView nnue_view(bool king_relative, int perspective, int king64) {
  if (!king_relative) return NnueView{0, 0};
  const int own = perspective == White ? king64 : king64 ^ 56;
  return NnueView{(own & 7) < 4 ? 7 : 0, NnueInputs * nnue_king_region(own)};
}

// The output bucket of a position with men_total men (2 .. 32).
constexpr int nnue_output_bucket(int men_total) {
  const int bucket = (men_total - 2) / 4;
  return bucket < 0 ? 0 : bucket >= NnueOutputBuckets ? NnueOutputBuckets - 1 : bucket;
}

// What a move does to the features, for both perspectives: at most two men
// leave a square (the mover, a victim, or the castling king and rook) and at
// most two arrive (the mover or its promotion, or the castling king and
// rook); besides, the castling rights the move ends leave, four removals at
// most in all (castling: king, rook and both rights; a rook taking a rook on
// their corners; a king that still has its rights taking a man).
// A castling king or rook that stays where it stands (Chess960) changes
// nothing and is left out. A null move changes nothing. With king-relative
// inputs, a king move that changes its side's view sets refresh for that
// perspective, whose lists are then not to be used.
constexpr int NnueMaxAdded = 2;
constexpr int NnueMaxRemoved = 4;
struct FeatureDelta {
  int removed_count;
  int added_count;
  uint16_t removed[2][NnueMaxRemoved];  // by perspective
  uint16_t added[2][NnueMaxAdded];
  bool refresh[2];  // by perspective
};

// The change m makes in net's features, from the Board before it is played.
// m is a move of the side to move that make_move accepts (or MoveNull).
void nnue_move_delta(const Network& net, const Board& board, Move m, FeatureDelta& delta);

// ---- Computation ---------------------------------------------------------

enum class NnuePath { Plain, Avx2 };

// Whether the processor runs a path (Plain always).
bool nnue_path_supported(NnuePath path);
// The path the engine uses: the best one supported, decided at start-up.
extern const NnuePath nnue_active_path;

// The accumulator of a Board from scratch.
void nnue_refresh(const Network& net, const Board& board, Accumulator& acc, NnuePath path = nnue_active_path);
// One perspective's sums of a Board from scratch.
void nnue_refresh_perspective(const Network& net, const Board& board, Accumulator& acc, int perspective,
                              NnuePath path = nnue_active_path);
// The child's accumulator from its parent's and the move's change. child and
// parent may be the same object. A perspective the change marks for a
// refresh is left as it is: nnue_refresh_perspective computes it from the
// position after the move.
void nnue_update(const Network& net, const Accumulator& parent, const FeatureDelta& delta, Accumulator& child,
                 NnuePath path = nnue_active_path);
// The output sum of a bucket (int32, before the scaling to centipawns; of
// a squared activation, after the division by 255 and with the bias).
int32_t nnue_output_sum(const Network& net, const Accumulator& acc, int side_to_move, int bucket,
                        NnuePath path = nnue_active_path);
// The value in centipawns for the side to move, from the bucket's output.
int nnue_output(const Network& net, const Accumulator& acc, int side_to_move, int bucket,
                NnuePath path = nnue_active_path);
// The value of a Board, with a fresh accumulator.
int nnue_evaluate(const Network& net, const Board& board, NnuePath path = nnue_active_path);

// ---- The accumulators of a search line -------------------------------------
// Entry 0 holds the root's accumulator, entry i the position after the i-th
// move of the line being searched (null moves included). The updates are
// lazy: a push records only the move's change, and an accumulator is
// computed when its position is evaluated, from the nearest computed entry
// below it; positions never evaluated cost no update. Each perspective goes
// its own way: one whose king changed its view on the way up is computed
// afresh from the position evaluated. Afresh means from the refresh cache:
// for each perspective and view, the sums of the last position computed
// afresh there and its men, so that only the men that differ are added and
// taken away (a king crossing back and forth costs a few rows, not all).

constexpr int NnueStackCapacity = 264;
constexpr int NnueViews = 2 * NnueKingRegions;  // region, mirrored or not

struct AccumulatorStack {
  struct Entry {
    Accumulator acc;
    FeatureDelta delta;  // from the entry below
    bool computed[2];    // by perspective
  };
  struct Cached {
    alignas(32) int16_t values[NnueMaxHidden];
    uint64_t men[2][6];  // the squares (a1 = bit 0) of each colour's men by kind
    int castle_rights;
  };
  const Network* net = nullptr;  // nullptr: the network is not in use
  int top = 0;
  Entry entries[NnueStackCapacity];
  Cached refresh_cache[2][NnueViews];  // by perspective and view
};

// Starts the line at a root position with net (nullptr: no network, and
// the pushes and pops must then not be called).
void nnue_stack_reset(AccumulatorStack& stack, const Network* net, const Board& root);
// Before m (a move or MoveNull) is made on board; at most
// NnueStackCapacity - 1 moves deep.
inline void nnue_stack_push(AccumulatorStack& stack, const Board& board, Move m) {
  AccumulatorStack::Entry& entry = stack.entries[++stack.top];
  nnue_move_delta(*stack.net, board, m, entry.delta);
  entry.computed[White] = entry.computed[Black] = false;
}
// After the last pushed move is taken back.
inline void nnue_stack_pop(AccumulatorStack& stack) { --stack.top; }
// The network's value of board, the position at the top of the line, for
// the side to move, held within -MateBound .. MateBound as the hand-written
// evaluation's is.
int nnue_stack_evaluate(AccumulatorStack& stack, const Board& board);

// ---- Files ---------------------------------------------------------------

// Reads a network from the bytes of a file (either format). False, with out unchanged and
// error saying why, for anything but a whole valid network; nothing outside
// bytes[0 .. size) is read.
bool nnue_read(Network& out, const uint8_t* bytes, size_t size, std::string& error);
// The same from a file.
bool nnue_read_file(Network& out, const char* path, std::string& error);
// The 32-bit FNV-1a hash of the bytes.
uint32_t nnue_hash(const uint8_t* bytes, size_t size);

// ---- The network in use --------------------------------------------------

// The built-in network's bytes (size 0 when the build embeds none).
extern const unsigned char nnue_builtin_bytes[];
extern const size_t nnue_builtin_size;

// The names "EvalFile" gives the built-in network and no network.
inline constexpr const char* NnueBuiltinName = "<internal>";
inline constexpr const char* NnueNoneName = "<none>";

// The network an evaluator uses and where it came from; an object of its
// owner (the engine layer holds one, which the search is handed as its
// parameters' network). Starts with no network.
struct NetworkInUse {
  std::unique_ptr<Network> network;  // nullptr: none
  std::string name;                  // "<internal>", a file name, or "" for none
};

// Start-up: the built-in network becomes the one in use, when the build has
// one. False, with error saying why, when the embedded bytes are not a valid
// network (there is then no network).
bool nnue_startup(NetworkInUse& in_use, std::string& error);
// The network in use; nullptr when there is none.
const Network* nnue_network(const NetworkInUse& in_use);
// Where it came from: "<internal>", a file name, or "" for none.
const std::string& nnue_network_name(const NetworkInUse& in_use);
// Makes the network named by an "EvalFile" value the one in use: the
// built-in one for "<internal>" or an empty name (none when the build has
// none), none for "<none>" (the hand-written evaluation, for comparing the
// two), else the file. On failure the network in use stays. message says,
// in one line, what happened (for an "info string").
bool nnue_use(NetworkInUse& in_use, const char* name, std::string& message);
