/* Bytes from the operating system's cryptographically secure generator, and random hexadecimal
   tokens made from them. Safe from any thread. Not a seeded or repeatable generator. */
#pragma once

#include <cstddef>

#include "k_log.h"
#include "k_str.h"

int k_random_bytes(void *buffer, size_t n); /* fills n bytes: 0, or -1 (logged); n 0 touches nothing */
K_STR *k_random_hex_token(size_t n);        /* new K_STR of 2 * n lower-case digits from n fresh bytes;
                                               NULL on failure */
