// The engine's entry point: start-up, then the command loop for good.
#include "engine/protocol.h"

int main() {
  engine_startup();
  for (;;) uci_step();
}
