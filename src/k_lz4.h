/* LZ4 payload compression: a K_STR becomes a 4-byte big-endian size prefix followed by one raw
   LZ4 block, and back. Faster than k_zlib for a larger result. Not the LZ4 frame format: the
   block carries no checksum, so damage is caught only where it breaks the block's structure. */
#pragma once

#include "k_str.h"
#include "k_zlib.h" /* the prefix size and its limit, shared by both payload forms */

/* Results are new strings owned by the caller (free_kstr); the source is never changed. Unlike
   the zlib form, the prefix carries the source's `written`: decompressing gives length ==
   written, with the terminator one byte beyond (the buffer is length + 1 bytes). */
K_STR *zip4_kstr(const K_STR *src);   /* written up to LZ4_MAX_INPUT_SIZE (under 2 GiB); NULL on failure */
K_STR *unzip4_kstr(const K_STR *src); /* length = written = the prefix; a block of any other size fails */
