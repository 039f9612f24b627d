// The built-in network for the plain build (tools/openbench/worker.mk),
// which has no CMake to write the bytes out as a C++ array: the assembler
// includes the network file itself. QUINDLE_NETWORK_FILE names it; without
// it the build embeds no network (size 0), as the CMake build does when
// src/eval/networks/default.nnue is absent. Compiled without link-time
// optimisation, which would not see the symbols the assembly defines.
#include <cstddef>

#include "eval/nnue.h"

#ifdef QUINDLE_NETWORK_FILE
asm(".section .rodata\n"
    ".balign 64\n"
    ".globl nnue_builtin_bytes\n"
    ".type nnue_builtin_bytes, @object\n"
    "nnue_builtin_bytes:\n"
    ".incbin \"" QUINDLE_NETWORK_FILE "\"\n"
    "nnue_builtin_end:\n"
    ".size nnue_builtin_bytes, nnue_builtin_end - nnue_builtin_bytes\n"
    ".balign 8\n"
    ".globl nnue_builtin_size\n"
    ".type nnue_builtin_size, @object\n"
    "nnue_builtin_size:\n"
    ".quad nnue_builtin_end - nnue_builtin_bytes\n"
    ".size nnue_builtin_size, 8\n"
    ".previous\n");
#else
alignas(64) const unsigned char nnue_builtin_bytes[1] = {0};
const size_t nnue_builtin_size = 0;
#endif
