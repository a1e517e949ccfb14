/* Inlining: the two intents the hot paths (the fetch loop, the row
 * getters, the reader's step) state about a function's place in them.
 *
 * A hot path is one common case that calls nothing, with the rest of the
 * work in one general function beside it. DBX_HOT marks a step of the
 * common case: always inlined into its caller (whatever the optimiser
 * would weigh), so that the caller's frame stays call-free. DBX_COLD marks
 * the general rest: never inlined, so that its frame, its saved registers
 * and its calls stay out of the caller that reaches it only past the
 * common case. Neither changes what a function does. */
#pragma once

#define DBX_HOT [[gnu::always_inline]] inline
#define DBX_COLD [[gnu::noinline]]
