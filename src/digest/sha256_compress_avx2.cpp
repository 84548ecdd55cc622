// The block compression of SHA-256 for x86-64 processors with AVX2 and BMI2
// but no SHA extensions. Blocks go in pairs: the message schedule of both is
// built in the two halves of 256-bit registers between the scalar steps,
// its groups 4 to 9 during the second block of the pair before, 10 to 15
// during the pair's own first block, so the vector work fills the gaps the
// scalar dependency chain leaves in both blocks. The steps are assembler
// macros and the whole loop over the pairs one assembly statement: given a
// statement per step, the compiler bunches the vector work up between the
// steps and gives the working variables copies and spills, and a call per
// pair costs more again.
#include "digest/sha256_compress.h"

#if MM_SHA256_X86

#include <cstddef>

#include "digest/sha256_constants.h"

#define MM_AVX2 __attribute__((target("avx2,bmi,bmi2")))

namespace mm {
namespace {

// Each group of four round constants twice, once per block of a pair, then
// the byte shuffles that take lanes 0 and 2 of each half to lanes 0 and 1
// (`low`) or 2 and 3 (`high`), clearing the others, and that turn each
// word's bytes around.
struct PairedConstants {
    std::uint32_t words[128];
    std::uint8_t low[32], high[32], byteSwap[32];
};

constexpr PairedConstants pairedConstants = [] {
    PairedConstants table{};
    for (std::size_t t = 0; t < 64; ++t) {
        table.words[8 * (t / 4) + t % 4] = sha256RoundConstants[t];
        table.words[8 * (t / 4) + 4 + t % 4] = sha256RoundConstants[t];
    }
    for (std::size_t i = 0; i < 32; ++i) {
        const std::size_t lane = i % 8 < 4 ? i % 4 : 8 + i % 4;  // bytes of lanes 0 and 2
        table.low[i] = i % 16 < 8 ? static_cast<std::uint8_t>(lane) : 0x80;
        table.high[i] = i % 16 < 8 ? 0x80 : static_cast<std::uint8_t>(lane);
        table.byteSwap[i] = static_cast<std::uint8_t>((i & 12) + 3 - i % 4);  // within each word
    }
    return table;
}();

// The assembler macros of the steps. A step is three parts of eight
// instructions so that the schedule's vector work can go between them;
// only a, d (the new e) and h (the new a, but for its Sigma0) change. Ch(e,
// f, g) is (e & f) + (~e & g), the two having no bit in common; Maj(a, b, c)
// is ((a ^ b) & (b ^ c)) ^ b, where b ^ c is the a ^ b of the step before,
// carried in `ab` (the step leaves its own in `tt`, and the two swap names
// each step). Sigma0 of the new a is added to it only at the start of the
// next step, which needs a late, so the step ends one addition sooner: until
// then it waits in `s0`. `ff` holds a copy of f that the step may destroy,
// and leaves with one of the next step's; `rr` is scratch.
#define MM_STEP_ARGUMENTS "va, vb, vd, ve, vg, vh, ab, tt, s0, ff, rr"
#define MM_STEP_MACROS \
    ".macro mmStep1 " MM_STEP_ARGUMENTS ", wk\n"                                                       \
    "addl   \\wk, \\vh\n"                                                                              \
    "andl   \\ve, \\ff\n" /* e & f */                                                                  \
    "rorxl  $25, \\ve, \\rr\n"                                                                         \
    "rorxl  $11, \\ve, \\tt\n"                                                                         \
    "addl   \\s0, \\va\n" /* a complete */                                                             \
    "addl   \\ff, \\vh\n"                                                                              \
    "andnl  \\vg, \\ve, \\ff\n" /* ~e & g */                                                           \
    "xorl   \\tt, \\rr\n"                                                                              \
    ".endm\n"                                                                                          \
    ".macro mmStep2 " MM_STEP_ARGUMENTS "\n"                                                           \
    "rorxl  $6, \\ve, \\s0\n"                                                                          \
    "addl   \\ff, \\vh\n"                                                                              \
    "xorl   \\s0, \\rr\n" /* Sigma1(e) */                                                              \
    "movl   \\va, \\tt\n"                                                                              \
    "rorxl  $22, \\va, \\ff\n"                                                                         \
    "addl   \\rr, \\vh\n" /* T1 */                                                                     \
    "xorl   \\vb, \\tt\n" /* a ^ b */                                                                  \
    "rorxl  $13, \\va, \\s0\n"                                                                         \
    ".endm\n"                                                                                          \
    ".macro mmStep3 " MM_STEP_ARGUMENTS "\n"                                                           \
    "rorxl  $2, \\va, \\rr\n"                                                                          \
    "addl   \\vh, \\vd\n"                                                                              \
    "andl   \\tt, \\ab\n"                                                                              \
    "xorl   \\ff, \\s0\n"                                                                              \
    "xorl   \\vb, \\ab\n" /* Maj(a, b, c) */                                                           \
    "xorl   \\rr, \\s0\n" /* Sigma0(a) */                                                              \
    "addl   \\ab, \\vh\n"                                                                              \
    "movl   \\ve, \\ff\n"                                                                              \
    ".endm\n"                                                                                          \
    /* Four steps over the schedule at p + off; the variables rotate one */                                  \
    /* place a step instead of moving. */                                                                    \
    ".macro mmSteps4 a, b, c, d, e, f, g, h, ab, tt, s0, ff, rr, p, off\n"                            \
    "mmStep1 \\a, \\b, \\d, \\e, \\g, \\h, \\ab, \\tt, \\s0, \\ff, \\rr, \\off(\\p)\n"                  \
    "mmStep2 \\a, \\b, \\d, \\e, \\g, \\h, \\ab, \\tt, \\s0, \\ff, \\rr\n"                              \
    "mmStep3 \\a, \\b, \\d, \\e, \\g, \\h, \\ab, \\tt, \\s0, \\ff, \\rr\n"                              \
    "mmStep1 \\h, \\a, \\c, \\d, \\f, \\g, \\tt, \\ab, \\s0, \\ff, \\rr, \\off+4(\\p)\n"                \
    "mmStep2 \\h, \\a, \\c, \\d, \\f, \\g, \\tt, \\ab, \\s0, \\ff, \\rr\n"                              \
    "mmStep3 \\h, \\a, \\c, \\d, \\f, \\g, \\tt, \\ab, \\s0, \\ff, \\rr\n"                              \
    "mmStep1 \\g, \\h, \\b, \\c, \\e, \\f, \\ab, \\tt, \\s0, \\ff, \\rr, \\off+8(\\p)\n"                \
    "mmStep2 \\g, \\h, \\b, \\c, \\e, \\f, \\ab, \\tt, \\s0, \\ff, \\rr\n"                              \
    "mmStep3 \\g, \\h, \\b, \\c, \\e, \\f, \\ab, \\tt, \\s0, \\ff, \\rr\n"                              \
    "mmStep1 \\f, \\g, \\a, \\b, \\d, \\e, \\tt, \\ab, \\s0, \\ff, \\rr, \\off+12(\\p)\n"               \
    "mmStep2 \\f, \\g, \\a, \\b, \\d, \\e, \\tt, \\ab, \\s0, \\ff, \\rr\n"                              \
    "mmStep3 \\f, \\g, \\a, \\b, \\d, \\e, \\tt, \\ab, \\s0, \\ff, \\rr\n"                              \
    ".endm\n"                                                                                          \
    /* The twelfth parts of building a group of the schedule from the */                                     \
    /* sixteen words before it, w0 (the oldest) to w3, into w0, and of */                                    \
    /* storing it at p + at with its constants added. sigma0 has its */                                      \
    /* rotations made of shifts, as AVX2 has none; sigma1 works on the */                                    \
    /* words of lanes 0 and 2 of each half, each 64-bit lane holding its */                                  \
    /* word twice, so that a 64-bit shift of such a lane is a 32-bit */                                      \
    /* rotation. W[t] and W[t+1] need W[t-2] and W[t-1]; W[t+2] and */                                       \
    /* W[t+3] need the first two. ymm4 to ymm7 are scratch. A part that */                                   \
    /* names none of its parameters puts its shift counts in parentheses, */                                 \
    /* else an assembler may take a $ and a digit for a positional one. */                                   \
    ".macro mmPart1 w0, w1, w2, w3, at\n"                                                                    \
    "vpalignr $4, \\w0, \\w1, %%ymm4\n" /* W[t-15..t-12] */                                                  \
    "vpalignr $4, \\w2, \\w3, %%ymm7\n" /* W[t-7..t-4] */                                                    \
    "vpsrld $7, %%ymm4, %%ymm6\n"                                                                            \
    ".endm\n"                                                                                                \
    ".macro mmPart2 w0, w1, w2, w3, at\n"                                                                    \
    "vpaddd %%ymm7, \\w0, \\w0\n"                                                                            \
    "vpsrld $3, %%ymm4, %%ymm7\n"                                                                            \
    "vpslld $14, %%ymm4, %%ymm5\n"                                                                           \
    ".endm\n"                                                                                                \
    ".macro mmPart3 w0, w1, w2, w3, at\n"                                                                    \
    "vpxor %%ymm6, %%ymm7, %%ymm4\n"                                                                         \
    "vpshufd $0xfa, \\w3, %%ymm7\n" /* W[t-2], W[t-1], each twice */                                         \
    "vpsrld $11, %%ymm6, %%ymm6\n"                                                                           \
    ".endm\n"                                                                                                \
    ".macro mmPart4 w0, w1, w2, w3, at\n"                                                                    \
    "vpxor %%ymm5, %%ymm4, %%ymm4\n"                                                                         \
    "vpslld $(11), %%ymm5, %%ymm5\n"                                                                         \
    "vpxor %%ymm6, %%ymm4, %%ymm4\n"                                                                         \
    ".endm\n"                                                                                                \
    ".macro mmPart5 w0, w1, w2, w3, at\n"                                                                    \
    "vpsrld $(10), %%ymm7, %%ymm6\n"                                                                         \
    "vpxor %%ymm5, %%ymm4, %%ymm4\n" /* sigma0(W[t-15..t-12]) */                                             \
    "vpsrlq $(17), %%ymm7, %%ymm7\n"                                                                         \
    ".endm\n"                                                                                                \
    ".macro mmPart6 w0, w1, w2, w3, at\n"                                                                    \
    "vpaddd %%ymm4, \\w0, \\w0\n"                                                                            \
    "vpxor %%ymm7, %%ymm6, %%ymm6\n"                                                                         \
    "vpsrlq $2, %%ymm7, %%ymm7\n"                                                                            \
    ".endm\n"                                                                                                \
    ".macro mmPart7 w0, w1, w2, w3, at\n"                                                                    \
    "vpxor %%ymm7, %%ymm6, %%ymm6\n"                                                                         \
    "vpshufb %%ymm8, %%ymm6, %%ymm6\n"                                                                       \
    "vpaddd %%ymm6, \\w0, \\w0\n" /* W[t], W[t+1] */                                                         \
    ".endm\n"                                                                                                \
    ".macro mmPart8 w0, w1, w2, w3, at\n"                                                                    \
    "vpshufd $0x50, \\w0, %%ymm7\n"                                                                          \
    "vpsrld $10, %%ymm7, %%ymm6\n"                                                                           \
    "vpsrlq $17, %%ymm7, %%ymm7\n"                                                                           \
    ".endm\n"                                                                                                \
    ".macro mmPart9 w0, w1, w2, w3, at\n"                                                                    \
    "vpxor %%ymm7, %%ymm6, %%ymm6\n"                                                                         \
    "vpsrlq $(2), %%ymm7, %%ymm7\n"                                                                          \
    ".endm\n"                                                                                                \
    ".macro mmPart10 w0, w1, w2, w3, at\n"                                                                   \
    "vpxor %%ymm7, %%ymm6, %%ymm6\n"                                                                         \
    "vpshufb %%ymm9, %%ymm6, %%ymm6\n"                                                                       \
    ".endm\n"                                                                                                \
    ".macro mmPart11 w0, w1, w2, w3, at\n"                                                                   \
    "vpaddd %%ymm6, \\w0, \\w0\n" /* W[t..t+3] */                                                            \
    "vpaddd \\at+%[k], \\w0, %%ymm6\n"                                                                       \
    ".endm\n"                                                                                                \
    ".macro mmPart12 w0, w1, w2, w3, at\n"                                                                   \
    "vmovdqu %%ymm6, \\at(%[p])\n"                                                                           \
    ".endm\n"                                                                                                \
    ".macro mmBuild w0, w1, w2, w3, at\n"                                                                    \
    "mmPart1 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmPart2 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmPart3 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmPart4 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmPart5 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmPart6 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmPart7 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmPart8 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmPart9 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmPart10 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                \
    "mmPart11 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                \
    "mmPart12 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                \
    ".endm\n"                                                                                                \
    /* Four steps while a group is built, the vector work between the */                                     \
    /* parts of the steps. */                                                                                \
    ".macro mmBuild4 a, b, c, d, e, f, g, h, ab, tt, s0, ff, rr, p, off, w0, w1, w2, w3, at\n"               \
    "mmStep1 \\a, \\b, \\d, \\e, \\g, \\h, \\ab, \\tt, \\s0, \\ff, \\rr, \\off(\\p)\n"                       \
    "mmPart1 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmStep2 \\a, \\b, \\d, \\e, \\g, \\h, \\ab, \\tt, \\s0, \\ff, \\rr\n"                                   \
    "mmPart2 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmStep3 \\a, \\b, \\d, \\e, \\g, \\h, \\ab, \\tt, \\s0, \\ff, \\rr\n"                                   \
    "mmPart3 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmStep1 \\h, \\a, \\c, \\d, \\f, \\g, \\tt, \\ab, \\s0, \\ff, \\rr, \\off+4(\\p)\n"                     \
    "mmPart4 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmStep2 \\h, \\a, \\c, \\d, \\f, \\g, \\tt, \\ab, \\s0, \\ff, \\rr\n"                                   \
    "mmPart5 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmStep3 \\h, \\a, \\c, \\d, \\f, \\g, \\tt, \\ab, \\s0, \\ff, \\rr\n"                                   \
    "mmPart6 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmStep1 \\g, \\h, \\b, \\c, \\e, \\f, \\ab, \\tt, \\s0, \\ff, \\rr, \\off+8(\\p)\n"                     \
    "mmPart7 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmStep2 \\g, \\h, \\b, \\c, \\e, \\f, \\ab, \\tt, \\s0, \\ff, \\rr\n"                                   \
    "mmPart8 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmStep3 \\g, \\h, \\b, \\c, \\e, \\f, \\ab, \\tt, \\s0, \\ff, \\rr\n"                                   \
    "mmPart9 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                 \
    "mmStep1 \\f, \\g, \\a, \\b, \\d, \\e, \\tt, \\ab, \\s0, \\ff, \\rr, \\off+12(\\p)\n"                    \
    "mmPart10 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                \
    "mmStep2 \\f, \\g, \\a, \\b, \\d, \\e, \\tt, \\ab, \\s0, \\ff, \\rr\n"                                   \
    "mmPart11 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                \
    "mmStep3 \\f, \\g, \\a, \\b, \\d, \\e, \\tt, \\ab, \\s0, \\ff, \\rr\n"                                   \
    "mmPart12 \\w0, \\w1, \\w2, \\w3, \\at\n"                                                                \
    ".endm\n"

#define MM_PURGE_STEP_MACROS                                                                  \
    ".purgem mmStep1\n.purgem mmStep2\n.purgem mmStep3\n.purgem mmSteps4\n.purgem mmBuild4\n" \
    ".purgem mmBuild\n.purgem mmPart1\n.purgem mmPart2\n.purgem mmPart3\n.purgem mmPart4\n"   \
    ".purgem mmPart5\n.purgem mmPart6\n.purgem mmPart7\n.purgem mmPart8\n.purgem mmPart9\n"   \
    ".purgem mmPart10\n.purgem mmPart11\n.purgem mmPart12\n"

// The working variables from the state, which t points at; the carried
// values of step 0; and the state plus the working variables back into the
// state and the working variables, which so hold the state between blocks.
#define MM_LOAD_STATE                                                                           \
    "movl 0(%q[t]), %[v0]\nmovl 4(%q[t]), %[v1]\nmovl 8(%q[t]), %[v2]\nmovl 12(%q[t]), %[v3]\n" \
    "movl 16(%q[t]), %[v4]\nmovl 20(%q[t]), %[v5]\nmovl 24(%q[t]), %[v6]\nmovl 28(%q[t]), %[v7]\n"
#define MM_START_BLOCK "movl %[v1], %[ab]\nxorl %[v2], %[ab]\nxorl %[s0], %[s0]\nmovl %[v5], %[f]\n"
#define MM_ADD_STATE                                                                               \
    "movq 528(%[p]), %q[t]\naddl %[s0], %[v0]\n"                                                   \
    "addl 0(%q[t]), %[v0]\naddl 4(%q[t]), %[v1]\naddl 8(%q[t]), %[v2]\naddl 12(%q[t]), %[v3]\n"    \
    "addl 16(%q[t]), %[v4]\naddl 20(%q[t]), %[v5]\naddl 24(%q[t]), %[v6]\naddl 28(%q[t]), %[v7]\n" \
    "movl %[v0], 0(%q[t])\nmovl %[v1], 4(%q[t])\nmovl %[v2], 8(%q[t])\nmovl %[v3], 12(%q[t])\n"    \
    "movl %[v4], 16(%q[t])\nmovl %[v5], 20(%q[t])\nmovl %[v6], 24(%q[t])\nmovl %[v7], 28(%q[t])\n"

// The working variables in the order of step 0 (a to h), then of step 4.
#define MM_EVEN "%[v0], %[v1], %[v2], %[v3], %[v4], %[v5], %[v6], %[v7], "
#define MM_ODD "%[v4], %[v5], %[v6], %[v7], %[v0], %[v1], %[v2], %[v3], "
#define MM_CARRIED "%[ab], %[t], %[s0], %[f], %[r], %[p], "
// Four steps over the schedule's group at byte `offset`, the variables in
// `order`; building the group at byte `at` from the four in ymm registers
// `w` (the oldest first).
#define MM_STEPS(order, offset) "mmSteps4 " order MM_CARRIED offset "\n"
#define MM_BUILD(order, offset, w, at) "mmBuild4 " order MM_CARRIED offset ", " w ", " at "\n"
#define MM_W0 "%%ymm0, %%ymm1, %%ymm2, %%ymm3"
#define MM_W1 "%%ymm1, %%ymm2, %%ymm3, %%ymm0"
#define MM_W2 "%%ymm2, %%ymm3, %%ymm0, %%ymm1"
#define MM_W3 "%%ymm3, %%ymm0, %%ymm1, %%ymm2"

// clang-format off
// The first block: groups 10 to 15 of its pair are built during its first
// 24 steps (groups 0 to 9 were built before it).
#define MM_FIRST_BLOCK                                                                                  \
    MM_BUILD(MM_EVEN, "0", MM_W2, "320")  MM_BUILD(MM_ODD, "32", MM_W3, "352")                          \
    MM_BUILD(MM_EVEN, "64", MM_W0, "384") MM_BUILD(MM_ODD, "96", MM_W1, "416")                          \
    MM_BUILD(MM_EVEN, "128", MM_W2, "448") MM_BUILD(MM_ODD, "160", MM_W3, "480")                        \
    MM_STEPS(MM_EVEN, "192") MM_STEPS(MM_ODD, "224")                                                    \
    MM_STEPS(MM_EVEN, "256") MM_STEPS(MM_ODD, "288") MM_STEPS(MM_EVEN, "320") MM_STEPS(MM_ODD, "352")   \
    MM_STEPS(MM_EVEN, "384") MM_STEPS(MM_ODD, "416") MM_STEPS(MM_EVEN, "448") MM_STEPS(MM_ODD, "480")
// The second block, over the other half of each group; once its steps are
// past group 3, the next pair's groups 0 to 3 are loaded and stored in their
// places, and groups 4 to 9 built each as the steps pass it.
#define MM_SECOND_BLOCK                                                                                 \
    MM_STEPS(MM_EVEN, "16")  MM_STEPS(MM_ODD, "48")  MM_STEPS(MM_EVEN, "80")  MM_STEPS(MM_ODD, "112")   \
    MM_NEXT_WORDS                                                                                       \
    MM_BUILD(MM_EVEN, "144", MM_W0, "128") MM_BUILD(MM_ODD, "176", MM_W1, "160")                        \
    MM_BUILD(MM_EVEN, "208", MM_W2, "192") MM_BUILD(MM_ODD, "240", MM_W3, "224")                        \
    MM_BUILD(MM_EVEN, "272", MM_W0, "256") MM_BUILD(MM_ODD, "304", MM_W1, "288")                        \
    MM_STEPS(MM_EVEN, "336") MM_STEPS(MM_ODD, "368")                                                    \
    MM_STEPS(MM_EVEN, "400") MM_STEPS(MM_ODD, "432") MM_STEPS(MM_EVEN, "464") MM_STEPS(MM_ODD, "496")
// The words of groups 0 to 3 of a pair in ymm0 to ymm3, the first block's
// from r, the second's from t, and their W[t] + K[t] stored.
#define MM_LOAD_WORDS                                                                                   \
    "vmovdqu 0(%q[r]), %%xmm0\n"                                                                        \
    "vmovdqu 16(%q[r]), %%xmm1\n"                                                                       \
    "vmovdqu 32(%q[r]), %%xmm2\n"                                                                       \
    "vmovdqu 48(%q[r]), %%xmm3\n"                                                                       \
    "vinserti128 $1, 0(%q[t]), %%ymm0, %%ymm0\n"                                                        \
    "vinserti128 $1, 16(%q[t]), %%ymm1, %%ymm1\n"                                                       \
    "vinserti128 $1, 32(%q[t]), %%ymm2, %%ymm2\n"                                                       \
    "vinserti128 $1, 48(%q[t]), %%ymm3, %%ymm3\n"                                                       \
    "vpshufb %%ymm10, %%ymm0, %%ymm0\n"                                                                 \
    "vpshufb %%ymm10, %%ymm1, %%ymm1\n"                                                                 \
    "vpshufb %%ymm10, %%ymm2, %%ymm2\n"                                                                 \
    "vpshufb %%ymm10, %%ymm3, %%ymm3\n"                                                                 \
    "vpaddd  0+%[k], %%ymm0, %%ymm4\n"                                                                  \
    "vpaddd  32+%[k], %%ymm1, %%ymm5\n"                                                                 \
    "vpaddd  64+%[k], %%ymm2, %%ymm6\n"                                                                 \
    "vpaddd  96+%[k], %%ymm3, %%ymm7\n"                                                                 \
    "vmovdqu %%ymm4, 0(%[p])\n"                                                                         \
    "vmovdqu %%ymm5, 32(%[p])\n"                                                                        \
    "vmovdqu %%ymm6, 64(%[p])\n"                                                                        \
    "vmovdqu %%ymm7, 96(%[p])\n"
// Those of the next pair, at most a lone block (then in both halves), or
// (when there is none, so that nothing is read beyond the blocks) this pair
// again; r and t are free between the groups of steps.
#define MM_NEXT_WORDS                                                                                   \
    "movq    512(%[p]), %q[r]\n"                                                                        \
    "movq    %q[r], %q[t]\n"                                                                            \
    "cmpq    $2, 520(%[p])\n"                                                                           \
    "je      3f\n"                                                                                      \
    "addq    $128, %q[r]\n"                                                                             \
    "leaq    64(%q[r]), %q[t]\n"                                                                        \
    "cmpq    $3, 520(%[p])\n"                                                                           \
    "cmoveq  %q[r], %q[t]\n"                                                                            \
    "3:\n"                                                                                              \
    MM_LOAD_WORDS
// clang-format on

}  // namespace

// The blocks go in pairs, a lone last block in both halves of the schedule
// with its second block's steps left out. The schedule is W[t] + K[t] for
// the 64 steps of both blocks, stored one group of four steps at a time as
// four steps of the first block, then the same four of the second.
MM_AVX2 void sha256CompressAvx2(std::uint32_t state[8], const std::uint8_t* blocks,
                                std::size_t count) noexcept {
    if (count == 0) return;
    // All the statement needs from memory but the constants, so that a
    // single register (p) reaches it: the working variables and the carried
    // values take all the others there are when the frame needs one.
    struct Frame {
        std::uint32_t schedule[128];
        const std::uint8_t* blocks;
        std::size_t count;
        std::uint32_t* state;
    };
    alignas(32) Frame frame;  // the schedule is written before it is read
    frame.blocks = blocks;
    frame.count = count;
    frame.state = state;
    static_assert(offsetof(Frame, blocks) == 512 && offsetof(Frame, count) == 520 &&
                  offsetof(Frame, state) == 528);
    std::uint32_t v0, v1, v2, v3, v4, v5, v6, v7, ab, s0, f, r, t;
    // clang-format off
    __asm__ volatile(
        MM_STEP_MACROS
        "vmovdqu 512+%[k], %%ymm8\n"
        "vmovdqu 544+%[k], %%ymm9\n"
        "vmovdqu 576+%[k], %%ymm10\n"
        "movq    528(%[p]), %q[t]\n"
        MM_LOAD_STATE
        // The first pair's groups 0 to 9, a lone block in both halves.
        "movq    512(%[p]), %q[r]\n"
        "leaq    64(%q[r]), %q[t]\n"
        "cmpq    $1, 520(%[p])\n"
        "cmoveq  %q[r], %q[t]\n"
        MM_LOAD_WORDS
        "mmBuild %%ymm0, %%ymm1, %%ymm2, %%ymm3, 128\n"
        "mmBuild %%ymm1, %%ymm2, %%ymm3, %%ymm0, 160\n"
        "mmBuild %%ymm2, %%ymm3, %%ymm0, %%ymm1, 192\n"
        "mmBuild %%ymm3, %%ymm0, %%ymm1, %%ymm2, 224\n"
        "mmBuild %%ymm0, %%ymm1, %%ymm2, %%ymm3, 256\n"
        "mmBuild %%ymm1, %%ymm2, %%ymm3, %%ymm0, 288\n"
        ".p2align 4\n"
        "1:\n"
        MM_START_BLOCK
        MM_FIRST_BLOCK
        MM_ADD_STATE
        "cmpq    $1, 520(%[p])\n"
        "je      2f\n"
        MM_START_BLOCK
        MM_SECOND_BLOCK
        MM_ADD_STATE
        "addq    $128, 512(%[p])\n"
        "subq    $2, 520(%[p])\n"
        "jnz     1b\n"
        "2:\n"
        MM_PURGE_STEP_MACROS
        : [v0] "=&r"(v0), [v1] "=&r"(v1), [v2] "=&r"(v2), [v3] "=&r"(v3), [v4] "=&r"(v4), [v5] "=&r"(v5),
          [v6] "=&r"(v6), [v7] "=&r"(v7), [ab] "=&r"(ab), [s0] "=&r"(s0), [f] "=&r"(f), [r] "=&r"(r),
          [t] "=&r"(t)
        : [p] "r"(&frame), [k] "m"(pairedConstants)
        : "cc", "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
          "xmm10");
    // clang-format on
}

}  // namespace mm

#endif
