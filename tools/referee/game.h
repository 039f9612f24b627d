// The games: a worker process keeps one pair of engines and plays the games
// it takes from the shared queue one after another, as a chess interface
// does. It keeps both clocks (wall time from writing "go" to reading
// "bestmove"), checks every "bestmove", ponder move and "info" move against
// the legal moves, ends games by the rules, and counts every fault of an
// engine on the way. In a soak it also changes options between games,
// restarts the engines with new evaluation weights, and sends "isready",
// "stop" and extra "ucinewgame" at random moments. Each game ends with one
// GameReport written to the parent and its record written to the log.
#pragma once

#include <atomic>

#include "referee/config.h"
#include "referee/openings.h"

// The queue of games, in memory shared by the parent and its workers: a
// worker takes the next game index; the parent sets stop once the match is
// decided, and the workers then start no further game.
struct WorkQueue {
  std::atomic<int> next_game{0};
  std::atomic<int> stop{0};
};

// A worker's life: games from the queue until it is empty or stopped, then
// the engines are ended and a closing report (game_index -1) is sent.
void worker_main(const RefereeConfig& cfg, const Openings& openings, WorkQueue& queue, int id, int report_fd,
                 int log_fd);
