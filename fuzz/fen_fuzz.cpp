// Fuzz target: the FEN reader. Every text must end in a Board that passes
// the consistency check, or in one of the two FEN messages with status 1
// (the bad-FEN position never beyond the end of the text). An accepted
// position is then driven two plies deep: the legal list is compared with a
// brute-force filter of the pseudo-legal moves, every move's text must parse
// back to it, and make/unmake must keep the Board consistent and restore it
// exactly. The generators by kind must split the pseudo-legal moves without
// overlap, move_gives_check must agree with making the move, and the
// evaluation runs on every position reached (for the sanitizers).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "board/attack.h"
#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "engine/protocol.h"
#include "eval/evaluate.h"
#include "search/search.h"
#include "eval/piece_square.h"
#include "fuzz_support.h"

namespace {

Board board;

const char* const fen_messages[] = {"board_from_fen(): bad FEN (pos=%d)\n", "board_init_list(): illegal position\n",
                                    nullptr};

// The first field in which two Boards differ, or nullptr when they agree in
// everything a position means: every field, the lists up to their
// terminators and the key history up to its top. Cells past a list's
// terminator are free and may hold anything.
const char* board_difference(const Board& a, const Board& b) {
  auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  if (!same(a.grid, b.grid)) return "grid";
  if (!same(a.list_index, b.list_index)) return "list_index";
  if (!same(a.piece_count, b.piece_count) || !same(a.pawn_count, b.pawn_count)) return "list counts";
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i <= a.piece_count[c] && i < 32; ++i)
      if (a.piece_list[c][i] != b.piece_list[c][i]) return "piece_list";
    for (int i = 0; i <= a.pawn_count[c] && i < 16; ++i)
      if (a.pawn_list[c][i] != b.pawn_list[c][i]) return "pawn_list";
  }
  if (a.men_total != b.men_total || !same(a.kind_count, b.kind_count)) return "counts";
  if (!same(a.pawn_ranks, b.pawn_ranks)) return "pawn_ranks";
  if (a.side_to_move != b.side_to_move || a.castle_rights != b.castle_rights || a.ep_target != b.ep_target ||
      a.halfmove_clock != b.halfmove_clock)
    return "state";
  if (a.history_top != b.history_top || a.recapture_square != b.recapture_square) return "history_top/recapture";
  if (a.psq_opening != b.psq_opening || a.psq_endgame != b.psq_endgame) return "psq sums";
  if (a.hash_key != b.hash_key || a.pawn_hash_key != b.pawn_hash_key || a.material_hash_key != b.material_hash_key)
    return "keys";
  if (std::memcmp(a.key_history, b.key_history, sizeof(HashKey) * static_cast<size_t>(a.history_top)) != 0)
    return "key_history";
  return nullptr;
}

bool king_attacked_after(Board& b, Move m) {
  UndoRecord undo;
  const int me = b.side_to_move;
  make_move(b, m, undo);
  const bool attacked = attack_square_by(b, b.piece_list[me][0], me ^ 1);
  unmake_move(b, m, undo);
  return attacked;
}

// Moves sorted by code, to compare lists as multisets.
std::vector<Move> sorted_moves(const MoveList& list) {
  std::vector<Move> moves(list.moves, list.moves + list.count);
  std::sort(moves.begin(), moves.end());
  return moves;
}

bool gives_check_after(Board& b, Move m) {
  UndoRecord undo;
  const int me = b.side_to_move;
  make_move(b, m, undo);
  const bool check = attack_square_by(b, b.piece_list[me ^ 1][0], me);
  unmake_move(b, m, undo);
  return check;
}

// The evaluation tables of the default settings; the fuzzed Board sums
// their piece-square table.
EvalTables tables;

void run_evaluation(const Board& b) {
  static EvalCaches caches;
  const int value = evaluate(tables, b, caches);
  if (value < -MateBound || value > MateBound) fuzz_fail("evaluation %d outside the mate bounds", value);
  draw_recognised(tables, b, caches);
}

bool list_has(const MoveList& list, Move m) {
  for (int i = 0; i < list.count; ++i)
    if (list.moves[i] == m) return true;
  return false;
}

void check_position(Board& b, int depth) {
  if (!board_is_consistent(b)) fuzz_fail("inconsistent board");

  MoveList legal;
  movegen_legal(legal, b);
  if (legal.count < 0 || legal.count > MoveListCapacity) fuzz_fail("legal count %d", legal.count);

  // The brute-force legal list: every pseudo-legal move whose making leaves
  // the own king unattacked (no castling out of check).
  MoveList pseudo;
  pseudo.count = 0;
  movegen_all(pseudo, b);
  movegen_en_passant(pseudo, b);
  const bool in_check = attack_square_by(b, b.piece_list[b.side_to_move][0], b.side_to_move ^ 1);
  if (!in_check) movegen_castles(pseudo, b);
  if (pseudo.count > MoveListCapacity) fuzz_fail("pseudo-legal count %d", pseudo.count);
  int brute = 0;
  for (int i = 0; i < pseudo.count; ++i) {
    const Move m = pseudo.moves[i];
    if (!move_is_generated(m, b)) fuzz_fail("generated move not recognised");
    if (king_attacked_after(b, m)) continue;
    ++brute;
    if (!list_has(legal, m)) fuzz_fail("legal move missing from movegen_legal");
  }
  if (brute != legal.count) fuzz_fail("movegen_legal has %d moves, brute force %d", legal.count, brute);

  // Captures (with promotions) and quiet moves (with castling) split the
  // pseudo-legal moves.
  MoveList captures;
  captures.count = 0;
  movegen_captures(captures, b);
  MoveList quiets;
  quiets.count = 0;
  movegen_quiets(quiets, b);
  if (captures.count + quiets.count > MoveListCapacity) fuzz_fail("captures and quiets overflow a list");
  MoveList all;
  all.count = 0;
  movegen_all(all, b);
  movegen_castles(all, b);
  MoveList split = captures;
  for (int i = 0; i < quiets.count; ++i) split.moves[split.count++] = quiets.moves[i];
  if (!in_check && sorted_moves(split) != sorted_moves(all))
    fuzz_fail("captures and quiets (%d + %d) differ from all moves (%d)", captures.count, quiets.count, all.count);

  run_evaluation(b);

  const Board before = b;
  for (int i = 0; i < legal.count; ++i) {
    const Move m = legal.moves[i];
    char text[8];
    if (!move_format(m, b, text, sizeof text)) fuzz_fail("move_format refused");
    int length = 0;
    if (move_parse(b, text, length) != m || length != static_cast<int>(std::strlen(text)))
      fuzz_fail("move text %s does not parse back", text);

    if (move_gives_check(m, b) != gives_check_after(b, m)) fuzz_fail("move_gives_check wrong for %s", text);

    UndoRecord undo;
    make_move(b, m, undo);
    if (attack_square_by(b, b.piece_list[b.side_to_move ^ 1][0], b.side_to_move))
      fuzz_fail("legal move %s leaves the king attacked", text);
    if (depth > 1) {
      check_position(b, depth - 1);
    } else if (!board_is_consistent(b)) {
      fuzz_fail("inconsistent board after %s", text);
    }
    unmake_move(b, m, undo);
    if (const char* field = board_difference(b, before))
      fuzz_fail("unmake of %s does not restore the board (%s)", text, field);
  }

  // The null move of the search, when not in check.
  if (!in_check) {
    NullMoveRecord saved;
    make_null_move(b, saved);
    unmake_null_move(b, saved);
    if (const char* field = board_difference(b, before)) fuzz_fail("null move does not restore the board (%s)", field);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support_init();
  board_tables_init();
  rank_set_tables_init();
  king_zone_init();
  eval_tables_build(tables);
  board.psq = &tables.psq;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return -1;
  const std::string text = fuzz_text_of(data, size);
  fuzz_stderr_clear();
  // The set-up as a value must tell what the process-ending one says.
  Board valued;
  const SetupResult result = board_read_fen(valued, text.c_str());
  try {
    board_from_fen(board, text.c_str());
  } catch (const FuzzExit& exit) {
    if (exit.status != 1) fuzz_fail("FEN ended the process with status %d", exit.status);
    if (!fuzz_stderr_is_one_of(fen_messages)) fuzz_fail("unexpected message");
    if (result.ok() || fuzz_stderr_text() != setup_message(result) + "\n")
      fuzz_fail("the set-up's value \"%s\" differs from the message", setup_message(result).c_str());
    int pos = -1;
    if (std::sscanf(fuzz_stderr_text().c_str(), "board_from_fen(): bad FEN (pos=%d)", &pos) == 1 &&
        (pos < 0 || pos > static_cast<int>(text.size())))
      fuzz_fail("bad-FEN position %d outside the text of %zu characters", pos, text.size());
    return 0;
  }
  if (!fuzz_stderr_text().empty()) fuzz_fail("accepted FEN wrote to stderr");
  if (!result.ok()) fuzz_fail("the set-up's value refused an accepted FEN");
  check_position(board, 2);
  return 0;
}
