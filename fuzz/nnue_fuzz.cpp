// Fuzz target: the network file reader. A network file is 200 to 800 KB and closes
// with a hash, which random bytes never match, so the input describes a file
// rather than being one:
// - byte 0, the control: bits 0-1 the layout (0 the second format, 1 the
//   first one, 2 the third (king-relative inputs), 3 the rest of the input
//   is the file as it stands); bit 2 makes the last four bytes the hash of
//   the others; bit 3 takes the header's size fields (12 bytes) from bytes
//   2-13 instead of the format's; bits 4-5 the second or third format's
//   hidden size (256, 128, 384, 512); bit 6 gives a second-format layout
//   the fourth format's magic (the squared activation);
// - byte 1: a signed change to the layout's file size;
// - bytes 14 on: the weights, repeated to fill the file (zeros when none).
// The reader must accept exactly the files that are whole and valid, read
// the same from bytes and from a file, and a network it accepts must give
// the same values in both computation paths and along the accumulator stack
// as from a fresh refresh.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "eval/nnue.h"
#include "eval/piece_square.h"
#include "fuzz_support.h"

namespace {

int network_fd = -1;
std::string network_path;
std::unique_ptr<Network> from_bytes, from_file;
std::unique_ptr<AccumulatorStack> stack;

void put_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

std::vector<uint8_t> described_file(const uint8_t* data, size_t size) {
  const unsigned control = data[0];
  const unsigned layout = control & 3;
  if (layout == 3) return std::vector<uint8_t>(data + 1, data + size);
  const bool first = layout == 1;
  const bool king = layout == 2;
  const int inputs = first ? NnuePieceInputs : king ? NnueKingInputs : NnueInputs;
  const long change = size > 1 ? static_cast<int8_t>(data[1]) : 0;
  constexpr int hidden_sizes[4] = {NnueHidden, 128, 384, NnueMaxHidden};
  const int hidden = first ? NnueHidden : hidden_sizes[(control >> 4) & 3];
  const long length = static_cast<long>(first ? NnueFileSizeV1 : nnue_file_size(hidden, inputs)) + change;
  std::vector<uint8_t> file(static_cast<size_t>(length), 0);
  const size_t weights_from = 14;
  if (size > weights_from)
    for (size_t i = 0; i < file.size(); ++i) file[i] = data[weights_from + i % (size - weights_from)];
  const bool squared = layout == 0 && (control & 64) != 0;
  std::memcpy(file.data(), first ? NnueMagicV1 : king ? NnueMagicKing : squared ? NnueMagicSquared : NnueMagic, 8);
  if (control & 8) {
    for (size_t i = 0; i < 12 && 2 + i < size; ++i) file[8 + i] = data[2 + i];
  } else {
    put_u32(file, 8, static_cast<uint32_t>(inputs));
    put_u32(file, 12, static_cast<uint32_t>(hidden));
    if (!first) put_u32(file, 16, NnueOutputBuckets);
  }
  if (control & 4) put_u32(file, file.size() - 4, nnue_hash(file.data(), file.size() - 4));
  return file;
}

// Whether the bytes are a whole valid file, judged from the format's
// description rather than by the reader.
bool valid_file(const std::vector<uint8_t>& file) {
  if (file.size() < 8) return false;
  const bool king = std::memcmp(file.data(), NnueMagicKing, 8) == 0;
  const bool squared = std::memcmp(file.data(), NnueMagicSquared, 8) == 0;
  const bool current = king || squared || std::memcmp(file.data(), NnueMagic, 8) == 0;
  const bool first = std::memcmp(file.data(), NnueMagicV1, 8) == 0;
  if (!current && !first) return false;
  if (file.size() < 20) return false;
  const int inputs = king ? NnueKingInputs : current ? NnueInputs : NnuePieceInputs;
  const uint32_t hidden = get_u32(file, 12);
  if (current ? hidden % NnueHiddenStep != 0 || hidden == 0 || hidden > NnueMaxHidden : hidden != NnueHidden)
    return false;
  if (file.size() != (current ? nnue_file_size(static_cast<int>(hidden), inputs) : NnueFileSizeV1)) return false;
  if (get_u32(file, 8) != static_cast<uint32_t>(inputs)) return false;
  if (current && get_u32(file, 16) != static_cast<uint32_t>(NnueOutputBuckets)) return false;
  return get_u32(file, file.size() - 4) == nnue_hash(file.data(), file.size() - 4);
}

// Positions with castling rights, captures, promotions, few men (other
// output buckets) and king moves into other regions.
const char* const probe_fens[] = {
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "1n2k3/P7/8/8/8/8/7p/4K1N1 b - - 0 1",
    "4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1",
    "8/8/8/3k4/8/8/5PK1/8 w - - 0 1",
};

void check_network(const Network& net) {
  Board board;
  for (const char* fen : probe_fens) {
    board_from_fen(board, fen);
    const int plain = nnue_evaluate(net, board, NnuePath::Plain);
    if (nnue_path_supported(NnuePath::Avx2) && nnue_evaluate(net, board, NnuePath::Avx2) != plain)
      fuzz_fail("the two paths differ on %s", fen);
    // Every legal move's child through the stack against a fresh value.
    MoveList legal;
    legal.count = 0;
    movegen_legal(legal, board);
    nnue_stack_reset(*stack, &net, board);
    for (int i = 0; i < legal.count; ++i) {
      UndoRecord undo;
      nnue_stack_push(*stack, board, legal.moves[i]);
      make_move(board, legal.moves[i], undo);
      int fresh = nnue_evaluate(net, board);
      if (fresh < -29744) fresh = -29744;
      if (fresh > 29744) fresh = 29744;
      if (nnue_stack_evaluate(*stack, board) != fresh) fuzz_fail("the stack differs from a refresh on %s", fen);
      unmake_move(board, legal.moves[i], undo);
      nnue_stack_pop(*stack);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support_init();
  board_tables_init();
  from_bytes = std::make_unique<Network>();
  from_file = std::make_unique<Network>();
  stack = std::make_unique<AccumulatorStack>();
  network_fd = memfd_create("quindle-network", 0);
  if (network_fd < 0) std::abort();
  network_path = "/proc/self/fd/" + std::to_string(network_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return -1;
  const std::vector<uint8_t> file = described_file(data, size);
  const bool valid = valid_file(file);

  std::string error;
  const bool read = nnue_read(*from_bytes, file.data(), file.size(), error);
  if (read != valid) fuzz_fail("the reader %s a file that is %s", read ? "accepted" : "refused", valid ? "valid" : "not");
  if (!read && error.empty()) fuzz_fail("a refusal without a reason");

  if (ftruncate(network_fd, 0) != 0) std::abort();
  if (!file.empty() && pwrite(network_fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size()))
    std::abort();
  std::string file_error;
  const bool read_file = nnue_read_file(*from_file, network_path.c_str(), file_error);
  if (read_file != read) fuzz_fail("the file reader disagrees with the byte reader: %s", file_error.c_str());
  if (!read) return 0;
  if (from_bytes->hidden != from_file->hidden || from_bytes->king_relative != from_file->king_relative ||
      std::memcmp(from_bytes->ft_weights, from_file->ft_weights, sizeof from_bytes->ft_weights) != 0 ||
      std::memcmp(from_bytes->out_weights, from_file->out_weights, sizeof from_bytes->out_weights) != 0)
    fuzz_fail("the file reader read other weights");
  check_network(*from_bytes);
  return 0;
}
