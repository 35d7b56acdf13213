/*
 * Builds payloads for the tests and reads results back. Strings go in through make_kstr, which
 * returns an owning handle, and come out through content, which goes by the written count, so
 * embedded zero bytes survive. make_data depends only on kind, size and seed, so the concurrent
 * check can call it from several threads.
 */
#include "k_test_data.h"

#include <cstring>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

namespace ktest {

KstrPtr make_kstr(const std::string &content, size_t length) {
    K_STR *str = new_kstr(length);
    if (!str) return nullptr;
    // length must be at least content.size(), because the copy is sized by content alone.
    memcpy(str->data, content.data(), content.size());
    str->written = content.size();
    return KstrPtr(str);
}

KstrPtr make_kstr(const std::string &content) { return make_kstr(content, content.size() + 1); }

std::string content(const K_STR *str) { return std::string(str->data, str->written); }

uint32_t prefix_of(const K_STR *str) {
    // Read as unsigned, since a char of 0x80 or more may be negative and would set the higher bits
    // too. Bytes 00 00 01 02 give 258.
    const auto *p = reinterpret_cast<const unsigned char *>(str->data);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

std::string be32(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::string make_data(Kind kind, size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string out;
    out.reserve(n + 16);
    switch (kind) {
    case Kind::Text: {
        static const char *const words[] = {"map ", "chunk ", "tile\n", "player ", "moves ", "to ", "north ",
                                            "42 ", "\0zero ", "sword "};
        while (out.size() < n) {
            const char *w = words[rng() % std::size(words)];
            // strlen sees the word that opens with a zero byte as empty, so its six bytes are
            // given by hand.
            out.append(w, w[0] ? strlen(w) : 6);
        }
        break;
    }
    case Kind::Random:
        while (out.size() < n) out.push_back(static_cast<char>(rng()));
        break;
    case Kind::Zeros:
        out.assign(n, '\0');
        break;
    }
    out.resize(n);
    return out;
}

const char *kind_name(Kind kind) { return kind == Kind::Text ? "text" : kind == Kind::Random ? "random" : "zeros"; }

int concurrent_round_trip_failures(K_STR *(*zip)(const K_STR *), K_STR *(*unzip)(const K_STR *)) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t, &failures, zip, unzip] {
            for (int i = 0; i < 50; i++) {
                const std::string data = make_data(Kind::Text, 1000 + 100 * t + i, t * 100 + i);
                KstrPtr zipped(zip(make_kstr(data).get()));
                KstrPtr back(zipped ? unzip(zipped.get()) : nullptr);
                // Each thread writes only its own element, so no lock is needed. A null from
                // either function counts as a failure.
                if (!back || content(back.get()) != data) failures[t]++;
            }
        });
    for (std::thread &thread : threads) thread.join();
    int total = 0;
    for (int f : failures) total += f;
    return total;
}

}  // namespace ktest
