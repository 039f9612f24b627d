// The learned evaluation: features and move changes, the two computation
// paths, the file reader and the network in use.
#include "eval/nnue.h"

#include <fcntl.h>
#include <immintrin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/score.h"

// ---- Features ------------------------------------------------------------

namespace {

constexpr int colour_of(int code) { return (code & BlackBit) >> 1; }

// The views of both perspectives, from their kings.
struct Views {
  NnueView of[2];
};

inline Views board_views(const Network& net, const Board& board) {
  return Views{{nnue_view(net.king_relative, White, index_of_square[board.piece_list[White][0]]),
                nnue_view(net.king_relative, Black, index_of_square[board.piece_list[Black][0]])}};
}

// The feature of a man of colour and kind on square64 in a perspective's view.
inline uint16_t view_feature(const NnueView& view, int perspective, int colour, int kind, int square64) {
  return static_cast<uint16_t>((nnue_feature(perspective, colour, kind, square64) ^ view.mirror) + view.offset);
}

inline uint16_t man_feature(const NnueView& view, int perspective, int code, int square64) {
  return view_feature(view, perspective, colour_of(code), piece_kind[code], square64);
}

inline uint16_t castling_feature(const NnueView& view, int perspective, int right) {
  return static_cast<uint16_t>(nnue_castling_feature(perspective, right) + view.offset);
}

inline void delta_remove(FeatureDelta& d, const Views& views, int code, int square64) {
  const int i = d.removed_count++;
  for (int p = 0; p < 2; ++p) d.removed[p][i] = man_feature(views.of[p], p, code, square64);
}

inline void delta_add(FeatureDelta& d, const Views& views, int code, int square64) {
  const int i = d.added_count++;
  for (int p = 0; p < 2; ++p) d.added[p][i] = man_feature(views.of[p], p, code, square64);
}

// The rights that m ends, as make_move ends them: those that do not survive
// a move from or to the squares it names.
inline void delta_remove_rights(FeatureDelta& d, const Views& views, const Board& board, Move m) {
  const int ended = board.castle_rights & ~(board.castle_mask[move_from_index(m)] & board.castle_mask[move_to_index(m)]);
  for (int r = 0; r < 4; ++r) {
    if ((ended & (1 << r)) == 0) continue;
    const int i = d.removed_count++;
    for (int p = 0; p < 2; ++p) d.removed[p][i] = castling_feature(views.of[p], p, r);
  }
}

}  // namespace

void nnue_move_delta(const Network& net, const Board& board, Move m, FeatureDelta& delta) {
  delta.removed_count = 0;
  delta.added_count = 0;
  delta.refresh[White] = delta.refresh[Black] = false;
  if (m == MoveNull) return;
  const int from64 = move_from_index(m);
  const int to64 = move_to_index(m);
  const int piece = board.grid[move_from(m)];
  const Views views = board_views(net, board);
  // A king that changes its side's view: that perspective starts afresh.
  // (A castling move's destination is the king's.)
  if (net.king_relative && piece_kind[piece] == KindKing) {
    const int us = board.side_to_move;
    delta.refresh[us] = nnue_view(true, us, to64) != views.of[us];
  }
  if (board.castle_rights != 0) delta_remove_rights(delta, views, board, m);

  if (move_is_castle(m)) {
    // The king goes to the right's destination, the rook from its own
    // square (any square of the first rank in Chess960) to its destination.
    const int r = castle_index_of(m);
    const int rook_from64 = index_of_square[board.castle_rook[r]];
    const int rook_to64 = index_of_square[castle_rook_to[r]];
    const int rook = board.side_to_move == White ? WhiteRook : BlackRook;
    if (from64 != to64) {
      delta_remove(delta, views, piece, from64);
      delta_add(delta, views, piece, to64);
    }
    if (rook_from64 != rook_to64) {
      delta_remove(delta, views, rook, rook_from64);
      delta_add(delta, views, rook, rook_to64);
    }
    return;
  }

  delta_remove(delta, views, piece, from64);
  if (move_is_en_passant(m)) {
    // The victim stands behind the destination, on the mover's side of it.
    const Square victim_square = move_to(m) ^ 16;
    delta_remove(delta, views, board.grid[victim_square], index_of_square[victim_square]);
  } else if (board.grid[move_to(m)] != NoPiece) {
    delta_remove(delta, views, board.grid[move_to(m)], to64);
  }
  delta_add(delta, views, move_is_promotion(m) ? move_promotion_piece(m) : piece, to64);
}

// ---- Computation paths ---------------------------------------------------
// Two kernels do all the work: out = in + the added rows - the removed rows
// over the hidden sums of one perspective, and the output sum of one
// perspective's half. int16 sums wrap in both paths.

namespace {

using RowList = const int16_t* const*;

// Each kernel is built for every width a network may have (Hidden, known
// at compile time, so that the loops are laid out as for a fixed size), and
// the network's width picks one.
template <int Hidden>
void accumulate_plain(int16_t* out, const int16_t* in, RowList added, int added_count, RowList removed,
                      int removed_count) {
  // Written so that the compiler vectorises it with the instructions every
  // x86-64 has: a local array and one row pointer at a time.
  int16_t sums[Hidden];
  std::memcpy(sums, in, sizeof sums);
  for (int r = 0; r < added_count; ++r) {
    const int16_t* __restrict row = added[r];
    for (int i = 0; i < Hidden; ++i) sums[i] = static_cast<int16_t>(sums[i] + row[i]);
  }
  for (int r = 0; r < removed_count; ++r) {
    const int16_t* __restrict row = removed[r];
    for (int i = 0; i < Hidden; ++i) sums[i] = static_cast<int16_t>(sums[i] - row[i]);
  }
  std::memcpy(out, sums, sizeof sums);
}

// The sum over one half of clamp(a, 0, 255) * w, modulo 2^32; Squared
// (the fourth format): of (A * w modulo 2^16) * A, A = clamp(a, 0, 255).
template <int Hidden, bool Squared>
uint32_t output_half_plain(const int16_t* acc, const int16_t* weights) {
  int64_t sum = 0;
  for (int i = 0; i < Hidden; ++i) {
    int a = acc[i];
    if (a < 0) a = 0;
    if (a > NnueActivationMax) a = NnueActivationMax;
    if constexpr (Squared)
      sum += static_cast<int16_t>(a * weights[i]) * a;
    else
      sum += a * weights[i];
  }
  return static_cast<uint32_t>(sum);
}

// AVX2: the sums are worked on in blocks of eight registers (128 sums), so
// that a block stays in registers while every row is added.
constexpr int Avx2Lanes = 16;
constexpr int Avx2Block = 8;
static_assert(Avx2Lanes * Avx2Block == NnueHiddenStep);

template <int Hidden>
__attribute__((target("avx2"))) void accumulate_avx2(int16_t* out, const int16_t* in, RowList added, int added_count,
                                                     RowList removed, int removed_count) {
  for (int base = 0; base < Hidden; base += Avx2Lanes * Avx2Block) {
    __m256i sums[Avx2Block];
    for (int k = 0; k < Avx2Block; ++k)
      sums[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(in + base + k * Avx2Lanes));
    for (int r = 0; r < added_count; ++r) {
      const int16_t* row = added[r] + base;
      for (int k = 0; k < Avx2Block; ++k)
        sums[k] = _mm256_add_epi16(sums[k], _mm256_load_si256(reinterpret_cast<const __m256i*>(row + k * Avx2Lanes)));
    }
    for (int r = 0; r < removed_count; ++r) {
      const int16_t* row = removed[r] + base;
      for (int k = 0; k < Avx2Block; ++k)
        sums[k] = _mm256_sub_epi16(sums[k], _mm256_load_si256(reinterpret_cast<const __m256i*>(row + k * Avx2Lanes)));
    }
    for (int k = 0; k < Avx2Block; ++k)
      _mm256_store_si256(reinterpret_cast<__m256i*>(out + base + k * Avx2Lanes), sums[k]);
  }
}

// Pairs of clamped activations times weights are summed into int32 lanes by
// madd (at most 2 * 255 * 32768 each, no overflow), the lanes modulo 2^32.
// Squared: A * w by the low half of the product (modulo 2^16, as the plain
// path), then madd with A (at most 2 * 32768 * 255 a lane, no overflow).
template <int Hidden, bool Squared>
__attribute__((target("avx2"))) uint32_t output_half_avx2(const int16_t* acc, const int16_t* weights) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ceiling = _mm256_set1_epi16(NnueActivationMax);
  __m256i sum = _mm256_setzero_si256();
  for (int i = 0; i < Hidden; i += Avx2Lanes) {
    __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + i));
    a = _mm256_min_epi16(_mm256_max_epi16(a, zero), ceiling);
    const __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i*>(weights + i));
    if constexpr (Squared)
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_mullo_epi16(a, w), a));
    else
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(a, w));
  }
  const __m128i quad = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  const __m128i pair = _mm_add_epi32(quad, _mm_shuffle_epi32(quad, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m128i one = _mm_add_epi32(pair, _mm_shuffle_epi32(pair, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(one));
}

template <int Hidden>
inline void accumulate_fixed(NnuePath path, int16_t* out, const int16_t* in, RowList added, int added_count,
                             RowList removed, int removed_count) {
  if (path == NnuePath::Avx2)
    accumulate_avx2<Hidden>(out, in, added, added_count, removed, removed_count);
  else
    accumulate_plain<Hidden>(out, in, added, added_count, removed, removed_count);
}

// hidden is one the reader accepts: a multiple of 128 up to 1024.
inline void accumulate(NnuePath path, int hidden, int16_t* out, const int16_t* in, RowList added, int added_count,
                       RowList removed, int removed_count) {
  switch (hidden) {
    case 128: return accumulate_fixed<128>(path, out, in, added, added_count, removed, removed_count);
    case 256: return accumulate_fixed<256>(path, out, in, added, added_count, removed, removed_count);
    case 384: return accumulate_fixed<384>(path, out, in, added, added_count, removed, removed_count);
    case 512: return accumulate_fixed<512>(path, out, in, added, added_count, removed, removed_count);
    case 640: return accumulate_fixed<640>(path, out, in, added, added_count, removed, removed_count);
    case 768: return accumulate_fixed<768>(path, out, in, added, added_count, removed, removed_count);
    case 896: return accumulate_fixed<896>(path, out, in, added, added_count, removed, removed_count);
    default: return accumulate_fixed<1024>(path, out, in, added, added_count, removed, removed_count);
  }
}

template <int Hidden, bool Squared>
inline uint32_t output_half_path(NnuePath path, const int16_t* acc, const int16_t* weights) {
  return path == NnuePath::Avx2 ? output_half_avx2<Hidden, Squared>(acc, weights)
                                : output_half_plain<Hidden, Squared>(acc, weights);
}

template <int Hidden>
inline uint32_t output_half_fixed(NnuePath path, bool squared, const int16_t* acc, const int16_t* weights) {
  return squared ? output_half_path<Hidden, true>(path, acc, weights)
                 : output_half_path<Hidden, false>(path, acc, weights);
}

inline uint32_t output_half(NnuePath path, const Network& net, const int16_t* acc, const int16_t* weights) {
  switch (net.hidden) {
    case 128: return output_half_fixed<128>(path, net.squared, acc, weights);
    case 256: return output_half_fixed<256>(path, net.squared, acc, weights);
    case 384: return output_half_fixed<384>(path, net.squared, acc, weights);
    case 512: return output_half_fixed<512>(path, net.squared, acc, weights);
    case 640: return output_half_fixed<640>(path, net.squared, acc, weights);
    case 768: return output_half_fixed<768>(path, net.squared, acc, weights);
    case 896: return output_half_fixed<896>(path, net.squared, acc, weights);
    default: return output_half_fixed<1024>(path, net.squared, acc, weights);
  }
}
static_assert(NnueMaxHidden == 8 * NnueHiddenStep, "the kernels are built for each multiple of 128 up to 1024");

inline const int16_t* feature_row(const Network& net, int feature) { return net.ft_weights + feature * net.hidden; }

NnuePath detect_path() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? NnuePath::Avx2 : NnuePath::Plain;
}

}  // namespace

const NnuePath nnue_active_path = detect_path();

bool nnue_path_supported(NnuePath path) {
  if (path == NnuePath::Plain) return true;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

void nnue_refresh_perspective(const Network& net, const Board& board, Accumulator& acc, int perspective,
                              NnuePath path) {
  // At most 32 men (every piece and pawn of both colours) and 4 rights.
  const int16_t* rows[32 + NnueCastlingInputs];
  int count = 0;
  const NnueView view = board_views(net, board).of[perspective];
  for (int r = 0; r < 4; ++r)
    if ((board.castle_rights & (1 << r)) != 0) rows[count++] = feature_row(net, castling_feature(view, perspective, r));
  for (int c = 0; c < 2; ++c)
    for (int list = 0; list < 2; ++list)
      for (const int* sq = list == 0 ? board.piece_list[c] : board.pawn_list[c]; *sq != 0; ++sq)
        rows[count++] = feature_row(net, man_feature(view, perspective, board.grid[*sq], index_of_square[*sq]));
  // (acc.values is only written: cppcheck takes the call for a read.)
  // cppcheck-suppress uninitvar
  accumulate(path, net.hidden, acc.values[perspective], net.ft_bias, rows, count, nullptr, 0);
}

void nnue_refresh(const Network& net, const Board& board, Accumulator& acc, NnuePath path) {
  for (int p = 0; p < 2; ++p) nnue_refresh_perspective(net, board, acc, p, path);
}

namespace {

void update_perspective(const Network& net, const Accumulator& parent, const FeatureDelta& delta, Accumulator& child,
                        int p, NnuePath path) {
  const int16_t* added[NnueMaxAdded];
  const int16_t* removed[NnueMaxRemoved];
  for (int i = 0; i < delta.added_count; ++i) added[i] = feature_row(net, delta.added[p][i]);
  for (int i = 0; i < delta.removed_count; ++i) removed[i] = feature_row(net, delta.removed[p][i]);
  accumulate(path, net.hidden, child.values[p], parent.values[p], added, delta.added_count, removed,
             delta.removed_count);
}

}  // namespace

void nnue_update(const Network& net, const Accumulator& parent, const FeatureDelta& delta, Accumulator& child,
                 NnuePath path) {
  for (int p = 0; p < 2; ++p)
    if (!delta.refresh[p]) update_perspective(net, parent, delta, child, p, path);
}

int32_t nnue_output_sum(const Network& net, const Accumulator& acc, int side_to_move, int bucket, NnuePath path) {
  const int16_t* weights = net.out_weights + bucket * 2 * net.hidden;
  const uint32_t halves = output_half(path, net, acc.values[side_to_move], weights) +
                          output_half(path, net, acc.values[side_to_move ^ 1], weights + net.hidden);
  // The squared terms carry a factor 255 more than the bias.
  const uint32_t scaled =
      net.squared ? static_cast<uint32_t>(static_cast<int32_t>(halves) / NnueActivationMax) : halves;
  return static_cast<int32_t>(static_cast<uint32_t>(net.out_bias[bucket]) + scaled);
}

int nnue_output(const Network& net, const Accumulator& acc, int side_to_move, int bucket, NnuePath path) {
  const int64_t sum = nnue_output_sum(net, acc, side_to_move, bucket, path);
  return static_cast<int>(sum * NnueValueScale / (NnueActivationMax * NnueOutputScale));
}

int nnue_evaluate(const Network& net, const Board& board, NnuePath path) {
  Accumulator acc;
  nnue_refresh(net, board, acc, path);
  return nnue_output(net, acc, board.side_to_move, nnue_output_bucket(board.men_total), path);
}

// ---- The accumulators of a search line -------------------------------------

void nnue_stack_reset(AccumulatorStack& stack, const Network* net, const Board& root) {
  stack.net = net;
  stack.top = 0;
  if (net == nullptr) return;
  nnue_refresh(*net, root, stack.entries[0].acc);
  stack.entries[0].computed[White] = stack.entries[0].computed[Black] = true;
  // Every cached view starts as an empty board: the biases alone.
  for (auto& by_view : stack.refresh_cache)
    for (AccumulatorStack::Cached& cached : by_view) {
      std::memcpy(cached.values, net->ft_bias, sizeof cached.values);
      std::memset(cached.men, 0, sizeof cached.men);
      cached.castle_rights = 0;
    }
}

namespace {

// One perspective's sums of board computed afresh through the refresh
// cache: the cached position of the perspective's view is brought to board
// by the men (and rights) that differ, then copied out. The sums are exactly
// a refresh's, as int16 sums wrap alike in any order.
void refresh_from_cache(AccumulatorStack& stack, const Board& board, int p, int16_t* out) {
  const Network& net = *stack.net;
  const NnueView view = board_views(net, board).of[p];
  const int view_index = 2 * (view.offset / NnueInputs) + (view.mirror != 0 ? 1 : 0);
  AccumulatorStack::Cached& cached = stack.refresh_cache[p][view_index];
  uint64_t men[2][6] = {};
  for (int c = 0; c < 2; ++c)
    for (int list = 0; list < 2; ++list)
      for (const int* sq = list == 0 ? board.piece_list[c] : board.pawn_list[c]; *sq != 0; ++sq)
        men[c][piece_kind[board.grid[*sq]]] |= uint64_t{1} << index_of_square[*sq];
  // At most every man and right of both positions.
  const int16_t* added[32 + NnueCastlingInputs];
  const int16_t* removed[32 + NnueCastlingInputs];
  int added_count = 0, removed_count = 0;
  for (int c = 0; c < 2; ++c)
    for (int kind = 0; kind < 6; ++kind) {
      const auto row = [&](int square64) { return feature_row(net, view_feature(view, p, c, kind, square64)); };
      for (uint64_t gone = cached.men[c][kind] & ~men[c][kind]; gone != 0; gone &= gone - 1)
        removed[removed_count++] = row(__builtin_ctzll(gone));
      for (uint64_t come = men[c][kind] & ~cached.men[c][kind]; come != 0; come &= come - 1)
        added[added_count++] = row(__builtin_ctzll(come));
      cached.men[c][kind] = men[c][kind];
    }
  for (int r = 0; r < 4; ++r) {
    const int bit = 1 << r;
    if ((cached.castle_rights & bit) != 0 && (board.castle_rights & bit) == 0)
      removed[removed_count++] = feature_row(net, castling_feature(view, p, r));
    if ((cached.castle_rights & bit) == 0 && (board.castle_rights & bit) != 0)
      added[added_count++] = feature_row(net, castling_feature(view, p, r));
  }
  cached.castle_rights = board.castle_rights;
  accumulate(nnue_active_path, net.hidden, cached.values, cached.values, added, added_count, removed, removed_count);
  std::memcpy(out, cached.values, sizeof(int16_t) * net.hidden);
}

// One perspective's sums at the top of the stack: updated from the nearest
// entry below that has them, or computed afresh from board when a move on
// the way there changed the perspective's view (entry 0 is always computed).
void stack_bring_up(AccumulatorStack& stack, const Board& board, int p) {
  const Network& net = *stack.net;
  AccumulatorStack::Entry* entries = stack.entries;
  int from = stack.top;
  while (!entries[from].computed[p] && !entries[from].delta.refresh[p]) --from;
  if (!entries[from].computed[p]) {
    refresh_from_cache(stack, board, p, entries[stack.top].acc.values[p]);
    entries[stack.top].computed[p] = true;
    return;
  }
  for (int i = from + 1; i <= stack.top; ++i) {
    update_perspective(net, entries[i - 1].acc, entries[i].delta, entries[i].acc, p, nnue_active_path);
    entries[i].computed[p] = true;
  }
}

}  // namespace

int nnue_stack_evaluate(AccumulatorStack& stack, const Board& board) {
  const Network& net = *stack.net;
  AccumulatorStack::Entry* entries = stack.entries;
  if (!net.king_relative) {
    // No move changes a view: both perspectives come up together.
    int from = stack.top;
    while (!entries[from].computed[White]) --from;
    for (int i = from + 1; i <= stack.top; ++i) {
      nnue_update(net, entries[i - 1].acc, entries[i].delta, entries[i].acc);
      entries[i].computed[White] = entries[i].computed[Black] = true;
    }
  } else {
    for (int p = 0; p < 2; ++p)
      if (!entries[stack.top].computed[p]) stack_bring_up(stack, board, p);
  }
#ifdef QUINDLE_CHECK_INVARIANTS
  Accumulator fresh;
  nnue_refresh(net, board, fresh);
  const size_t row_bytes = sizeof fresh.values[0][0] * net.hidden;
  if (std::memcmp(fresh.values[0], entries[stack.top].acc.values[0], row_bytes) != 0 ||
      std::memcmp(fresh.values[1], entries[stack.top].acc.values[1], row_bytes) != 0) {
    std::fprintf(stderr, "nnue_stack_evaluate(): the updated accumulator differs from a refresh\n");
    std::abort();
  }
#endif
  const int value =
      nnue_output(net, entries[stack.top].acc, board.side_to_move, nnue_output_bucket(board.men_total));
  if (value < -MateBound) return -MateBound;
  if (value > MateBound) return MateBound;
  return value;
}

// ---- Files ---------------------------------------------------------------

uint32_t nnue_hash(const uint8_t* bytes, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 16777619u;
  }
  return hash;
}

namespace {

uint32_t read_u32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

int16_t read_i16(const uint8_t* at) { return static_cast<int16_t>(static_cast<uint16_t>(at[0] | at[1] << 8)); }

}  // namespace

namespace {

// Whether a file of the current format may have this hidden size.
bool hidden_size_valid(uint32_t hidden) {
  return hidden >= NnueHiddenStep && hidden <= NnueMaxHidden && hidden % NnueHiddenStep == 0;
}

// The header and size checks of the second or fourth format (current), the
// third (current and king) or the first; true, with the hidden size, when bytes
// hold a whole file of it with a matching hash.
bool check_file(const uint8_t* bytes, size_t size, bool current, bool king, int& hidden_out, std::string& error) {
  char text[192];
  const size_t header_size = current ? NnueHeaderSize : NnueHeaderSizeV1;
  const int format_inputs = king ? NnueKingInputs : NnueInputs;
  if (size < header_size) {
    std::snprintf(text, sizeof text, "%zu bytes, too short for a network file (%zu)", size,
                  current ? nnue_file_size(NnueHidden, format_inputs) : NnueFileSizeV1);
    error = text;
    return false;
  }
  const uint32_t inputs = read_u32(bytes + 8);
  const uint32_t hidden = read_u32(bytes + 12);
  const uint32_t buckets = current ? read_u32(bytes + 16) : 1;
  if (current ? inputs != static_cast<uint32_t>(format_inputs) || !hidden_size_valid(hidden) ||
                    buckets != NnueOutputBuckets
              : inputs != NnuePieceInputs || hidden != NnueHidden) {
    if (current)
      std::snprintf(text, sizeof text,
                    "a %u x %u x %u network (inputs, hidden, output buckets), where this engine reads %d x H x %d "
                    "(H a multiple of %d up to %d)",
                    inputs, hidden, buckets, format_inputs, NnueOutputBuckets, NnueHiddenStep, NnueMaxHidden);
    else
      std::snprintf(text, sizeof text, "a %u x %u network, where this engine reads %d x %d", inputs, hidden,
                    NnuePieceInputs, NnueHidden);
    error = text;
    return false;
  }
  const size_t file_size = current ? nnue_file_size(static_cast<int>(hidden), format_inputs) : NnueFileSizeV1;
  if (size != file_size) {
    std::snprintf(text, sizeof text, "%zu bytes where a network file has %zu (%s)", size, file_size,
                  size < file_size ? "truncated" : "bytes after the end");
    error = text;
    return false;
  }
  const uint32_t stored = read_u32(bytes + file_size - 4);
  const uint32_t computed = nnue_hash(bytes, file_size - 4);
  if (stored != computed) {
    std::snprintf(text, sizeof text, "damaged: the stored hash %08x is not the contents' %08x", stored, computed);
    error = text;
    return false;
  }
  hidden_out = static_cast<int>(hidden);
  return true;
}

}  // namespace

bool nnue_read(Network& out, const uint8_t* bytes, size_t size, std::string& error) {
  if (size < 8) {
    char text[96];
    std::snprintf(text, sizeof text, "%zu bytes, too short for a network file (%zu)", size, NnueFileSize);
    error = text;
    return false;
  }
  const bool king = std::memcmp(bytes, NnueMagicKing, 8) == 0;
  const bool squared = std::memcmp(bytes, NnueMagicSquared, 8) == 0;
  const bool current = king || squared || std::memcmp(bytes, NnueMagic, 8) == 0;
  if (!current && std::memcmp(bytes, NnueMagicV1, 8) != 0) {
    error = "not a network file (it begins with none of QNNUE004, QNNUE003, QNNUE002 and QNNUE001)";
    return false;
  }
  int hidden = 0;
  if (!check_file(bytes, size, current, king, hidden, error)) return false;

  // The room a narrower network leaves unused is zeroed, so that networks
  // read from the same bytes are alike byte for byte.
  std::memset(&out, 0, sizeof out);
  out.hidden = hidden;
  out.king_relative = king;
  out.squared = squared;
  const uint8_t* at = bytes + (current ? NnueHeaderSize : NnueHeaderSizeV1);
  const int inputs = king ? NnueKingInputs : current ? NnueInputs : NnuePieceInputs;
  const int buckets = current ? NnueOutputBuckets : 1;
  for (int f = 0; f < inputs; ++f)
    for (int i = 0; i < hidden; ++i, at += 2) out.ft_weights[f * hidden + i] = read_i16(at);
  for (int i = 0; i < hidden; ++i, at += 2) out.ft_bias[i] = read_i16(at);
  for (int b = 0; b < buckets; ++b)
    for (int i = 0; i < 2 * hidden; ++i, at += 2) out.out_weights[b * 2 * hidden + i] = read_i16(at);
  for (int b = 0; b < buckets; ++b, at += 4) out.out_bias[b] = static_cast<int32_t>(read_u32(at));
  // The first format's one output serves every bucket.
  for (int b = buckets; b < NnueOutputBuckets; ++b) {
    std::memcpy(out.out_weights + b * 2 * hidden, out.out_weights, sizeof out.out_weights[0] * 2 * hidden);
    out.out_bias[b] = out.out_bias[0];
  }
  return true;
}

bool nnue_read_file(Network& out, const char* path, std::string& error) {
  // Opened without waiting (a FIFO with no writer would block an ordinary
  // open), then refused unless it is a regular file.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open it (") + std::strerror(errno) + ")";
    return false;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    error = "not a regular file";
    return false;
  }
  // One byte more than the larger format holds is read, so that a longer
  // file is told apart without reading it all.
  constexpr size_t Largest = NnueMaxFileSize > NnueFileSizeV1 ? NnueMaxFileSize : NnueFileSizeV1;
  std::vector<uint8_t> bytes(Largest + 1);
  size_t size = 0;
  bool failed = false;
  while (size < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + size, bytes.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    size += static_cast<size_t>(n);
  }
  close(fd);
  if (failed) {
    error = std::string("cannot read it (") + std::strerror(errno) + ")";
    return false;
  }
  if (size > Largest) {
    char text[96];
    std::snprintf(text, sizeof text, "%lld bytes where a network file has at most %zu (bytes after the end)",
                  static_cast<long long>(status.st_size), NnueMaxFileSize);
    error = text;
    return false;
  }
  return nnue_read(out, bytes.data(), size, error);
}

// ---- The network in use --------------------------------------------------

namespace {

std::unique_ptr<Network> network_allocate(std::string& error) {
  try {
    return std::make_unique<Network>();
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return nullptr;
  }
}

// What the evaluation falls back on, for the messages.
std::string network_kept(const NetworkInUse& in_use) {
  if (!in_use.network) return "no network stays in use (the hand-written evaluation)";
  if (in_use.name == NnueBuiltinName) return "the built-in network stays in use";
  return "the network of " + in_use.name + " stays in use";
}

}  // namespace

bool nnue_startup(NetworkInUse& in_use, std::string& error) {
  in_use.network.reset();
  in_use.name.clear();
  if (nnue_builtin_size == 0) return true;
  std::unique_ptr<Network> net = network_allocate(error);
  if (!net || !nnue_read(*net, nnue_builtin_bytes, nnue_builtin_size, error)) return false;
  in_use.network = std::move(net);
  in_use.name = NnueBuiltinName;
  return true;
}

const Network* nnue_network(const NetworkInUse& in_use) { return in_use.network.get(); }

const std::string& nnue_network_name(const NetworkInUse& in_use) { return in_use.name; }

bool nnue_use(NetworkInUse& in_use, const char* name, std::string& message) {
  std::string error;
  if (std::strcmp(name, NnueNoneName) == 0) {
    in_use.network.reset();
    in_use.name.clear();
    message = "EvalFile: no network; the hand-written evaluation is used";
    return true;
  }
  if (name[0] == '\0' || std::strcmp(name, NnueBuiltinName) == 0) {
    if (nnue_builtin_size == 0) {
      in_use.network.reset();
      in_use.name.clear();
      message = "EvalFile: this build has no built-in network; the hand-written evaluation is used";
      return true;
    }
    std::unique_ptr<Network> net = network_allocate(error);
    if (!net || !nnue_read(*net, nnue_builtin_bytes, nnue_builtin_size, error)) {
      message = "EvalFile: the built-in network is unusable: " + error + "; " + network_kept(in_use);
      return false;
    }
    in_use.network = std::move(net);
    in_use.name = NnueBuiltinName;
    message = "EvalFile: the built-in network is in use";
    return true;
  }
  std::unique_ptr<Network> net = network_allocate(error);
  if (!net || !nnue_read_file(*net, name, error)) {
    message = std::string("EvalFile ") + name + ": " + error + "; " + network_kept(in_use);
    return false;
  }
  in_use.network = std::move(net);
  in_use.name = name;
  message = std::string("EvalFile ") + name + ": network loaded and in use";
  return true;
}
