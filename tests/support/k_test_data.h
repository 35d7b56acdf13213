/* Test data shared by the payload tests (k_zlib, k_lz4): owned K_STR handles, reproducible
   payloads of a few kinds, and the big-endian size prefix both payload forms open with. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "k_str.h"

namespace ktest {

struct KstrFree {
    void operator()(K_STR *str) const { free_kstr_ptr(str); }
};
using KstrPtr = std::unique_ptr<K_STR, KstrFree>; /* frees with free_kstr_ptr */

/* A string of the given allocated size holding content; length == content.size() gives the
   written == length shape that LZ4 decompression hands out. NULL when new_kstr fails. */
KstrPtr make_kstr(const std::string &content, size_t length);
KstrPtr make_kstr(const std::string &content); /* length content.size() + 1 */
std::string content(const K_STR *str);         /* the written bytes */

uint32_t prefix_of(const K_STR *str); /* the 4-byte big-endian prefix at the start of data */
std::string be32(uint32_t value);     /* value as 4 big-endian bytes */

/* Payload kinds: words like a message stream (with an embedded zero byte), random bytes, zeros. */
enum class Kind { Text, Random, Zeros };
std::string make_data(Kind kind, size_t n, uint64_t seed); /* n bytes, the same for the same seed */
const char *kind_name(Kind kind);                          /* "text", "random", "zeros" */

/* Round trips text payloads through a compressor and its decompressor on four threads at once;
   returns how many came back different (0 when the pair keeps no shared state). */
int concurrent_round_trip_failures(K_STR *(*zip)(const K_STR *), K_STR *(*unzip)(const K_STR *));

}  // namespace ktest
