/* HPACK decoding against libnghttp2's inflater on the same blocks, in the same run: 200 request
   header blocks as a browser session sends them (Huffman strings, indexed fields and dynamic
   table references, made by libnghttp2's deflater), and the same lists as our encoder writes
   them (raw literals). Each iteration decodes the whole sequence with a fresh table. Without
   libnghttp2 the blocks are our encoder's only and the reference is skipped. */
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "k_hpack.h"

#ifdef KESTOVA_HAVE_NGHTTP2
#include <nghttp2/nghttp2.h>
#endif

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Each of the 200 lists has eleven fields. Most repeat from request to request, which gives a
// dynamic table something to reuse, while the path and the request id change each time. Nothing is
// random, so separate calls return equal lists.
std::vector<Fields> session() {
    std::vector<Fields> lists;
    for (int i = 0; i < 200; i++) {
        // i % 7 is zero for 0, 7, 14 and so on up to 196, so 29 of the 200 requests are POST.
        Fields f = {{":method", i % 7 ? "GET" : "POST"},
                    {":scheme", "https"},
                    {":authority", "www.kestova.example"},
                    {":path", "/assets/sprites/" + std::to_string(i % 40) + "/sheet.png?v=" + std::to_string(1000 + i)},
                    {"user-agent", "Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0"},
                    {"accept", "image/avif,image/webp,*/*"},
                    {"accept-language", "en-US,en;q=0.5"},
                    {"accept-encoding", "gzip, deflate, br"},
                    {"referer", "https://www.kestova.example/world/" + std::to_string(i % 5)},
                    {"cookie", "session=9f8e7d6c5b4a39281706f5e4d3c2b1a0; theme=dark; lang=en"},
                    {"x-request-id", std::to_string(0x5eed0000 + i * 7919)}};
        lists.push_back(f);
    }
    return lists;
}

std::vector<std::string> raw_blocks(const std::vector<Fields> &lists) {
    std::vector<std::string> out;
    for (const Fields &l : lists) {
        std::vector<K_HTTP2_HEADER> h;
        // The headers only borrow the strings in lists, which outlive h; the casts are there
        // because the struct takes non-const pointers.
        for (const auto &f : l) h.push_back({const_cast<char *>(f.first.c_str()), const_cast<char *>(f.second.c_str())});
        std::string buf(4096, '\0');
        // The encoder writes into the full 4096 bytes first, and the string is then cut to the
        // length it returned.
        buf.resize(hpack_encode(h.data(), h.size(), reinterpret_cast<unsigned char *>(&buf[0]), buf.size()));
        out.push_back(buf);
    }
    return out;
}

#ifdef KESTOVA_HAVE_NGHTTP2
// One deflater handles all the lists, so later blocks may refer to table entries made by earlier
// ones. The result must therefore be decoded in order, with a single table.
std::vector<std::string> nghttp2_blocks(const std::vector<Fields> &lists) {
    std::vector<std::string> out;
    nghttp2_hd_deflater *def = nullptr;
    nghttp2_hd_deflate_new(&def, 4096);
    for (const Fields &l : lists) {
        std::vector<nghttp2_nv> nv;
        for (const auto &f : l)
            nv.push_back({(uint8_t *)f.first.data(), (uint8_t *)f.second.data(), f.first.size(), f.second.size(),
                          NGHTTP2_NV_FLAG_NONE});
        // The bound is the library's upper limit for this list, so the output always has room.
        std::string buf(nghttp2_hd_deflate_bound(def, nv.data(), nv.size()), '\0');
        const ssize_t n = nghttp2_hd_deflate_hd(def, reinterpret_cast<uint8_t *>(&buf[0]), buf.size(), nv.data(), nv.size());
        // A negative return is an error and leaves an empty block.
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        out.push_back(buf);
    }
    nghttp2_hd_deflate_del(def);
    return out;
}

// Encoded once, on first use. The call is evaluated as an argument before the decoder's loop
// starts, so encoding is not timed.
const std::vector<std::string> &huffman_blocks() {
    static const std::vector<std::string> b = nghttp2_blocks(session());
    return b;
}
#endif

const std::vector<std::string> &our_blocks() {
    static const std::vector<std::string> b = raw_blocks(session());
    return b;
}

// Encoded bytes for one pass over the sequence, used for the throughput figures.
size_t total(const std::vector<std::string> &blocks) {
    size_t n = 0;
    for (const std::string &b : blocks) n += b.size();
    return n;
}

// Decodes the blocks in order through one table per iteration. Starting each pass with a new table
// matters because the first block was encoded against an empty one.
void decode_ours(benchmark::State &state, const std::vector<std::string> &blocks) {
    // Room for 64 fields, where a list here has eleven.
    K_HTTP2_HEADER out[64];
    size_t fields = 0;
    for (auto _ : state) {
        K_HPACK_TABLE *t = hpack_table_new(0);
        for (const std::string &b : blocks) {
            size_t n = 0;
            // A failure frees the table before returning, since the call at the end of the
            // iteration is not reached.
            if (hpack_decode(t, reinterpret_cast<const unsigned char *>(b.data()), b.size(), out, 64, &n) != 0) {
                state.SkipWithError("decode failed");
                hpack_table_free(&t);
                return;
            }
            fields += n;
            benchmark::DoNotOptimize(out[0].value);
            // The decoded fields are released before the next block reuses out, so freeing them is
            // part of the measured time.
            h2_free_headers(out, n);
        }
        hpack_table_free(&t);
    }
    // Throughput is measured in encoded input bytes, not in the size of the decoded fields.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total(blocks)));
    // kIsRate divides the count by the elapsed time; a full pass adds 200 * 11 = 2200 fields.
    state.counters["fields"] = benchmark::Counter(static_cast<double>(fields), benchmark::Counter::kIsRate);
}

#ifdef KESTOVA_HAVE_NGHTTP2
// The inflater works in steps: one call consumes some input and emits at most one field, so each
// block needs an inner loop. Fields are counted as in decode_ours, which makes the two rates
// comparable.
void decode_nghttp2(benchmark::State &state, const std::vector<std::string> &blocks) {
    size_t fields = 0;
    for (auto _ : state) {
        nghttp2_hd_inflater *inf = nullptr;
        nghttp2_hd_inflate_new(&inf);
        for (const std::string &b : blocks) {
            const uint8_t *in = reinterpret_cast<const uint8_t *>(b.data());
            size_t left = b.size();
            for (;;) {
                nghttp2_nv nv;
                int flags = 0;
                // The last argument says that the input holds the end of the block. The return
                // value is the number of bytes consumed, or negative on error.
                const ssize_t r = nghttp2_hd_inflate_hd2(inf, &nv, &flags, in, left, 1);
                if (r < 0) {
                    state.SkipWithError("nghttp2 decode failed");
                    nghttp2_hd_inflate_del(inf);
                    return;
                }
                in += r;
                left -= static_cast<size_t>(r);
                // Not every call yields a field, so nv is read only when this flag is set.
                if (flags & NGHTTP2_HD_INFLATE_EMIT) {
                    benchmark::DoNotOptimize(nv.value);
                    fields++;
                }
                // Ends the block but keeps the dynamic table, so the same inflater can take the
                // next block.
                if (flags & NGHTTP2_HD_INFLATE_FINAL) {
                    nghttp2_hd_inflate_end_headers(inf);
                    break;
                }
            }
        }
        nghttp2_hd_inflate_del(inf);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total(blocks)));
    state.counters["fields"] = benchmark::Counter(static_cast<double>(fields), benchmark::Counter::kIsRate);
}
#endif

void BM_HpackDecodeRaw(benchmark::State &state) { decode_ours(state, our_blocks()); }
BENCHMARK(BM_HpackDecodeRaw);

#ifdef KESTOVA_HAVE_NGHTTP2
// Reads the same cached blocks as the benchmark above, so only the decoder differs.
void BM_HpackDecodeRaw_Nghttp2Reference(benchmark::State &state) { decode_nghttp2(state, our_blocks()); }
BENCHMARK(BM_HpackDecodeRaw_Nghttp2Reference);
// These blocks come from libnghttp2's deflater, so this pair exists only when the library is
// present.
void BM_HpackDecodeHuffmanIndexed(benchmark::State &state) { decode_ours(state, huffman_blocks()); }
BENCHMARK(BM_HpackDecodeHuffmanIndexed);
void BM_HpackDecodeHuffmanIndexed_Nghttp2Reference(benchmark::State &state) { decode_nghttp2(state, huffman_blocks()); }
BENCHMARK(BM_HpackDecodeHuffmanIndexed_Nghttp2Reference);
#endif

}  // namespace
