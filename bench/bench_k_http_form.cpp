/* Multipart form bodies: splitting a 10 MB body of ten 1 MB parts (random bytes, with CR LF "--"
   runs that are not the boundary) into its parts, against a memmem scan that only finds its
   delimiters, the floor of any splitter. */
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "k_http_form.h"

namespace {

// Holds the boundary without its two leading dashes: the body builder and the scan's delimiter
// each put "--" in front, while the parser is given it bare.
const char kBoundary[] = "------------------------kestova7d3f9a2b";

// Built on the first call and then shared by both benchmarks; the fixed seed repeats the same
// bytes in every run.
const std::string &body10m() {
    static const std::string body = [] {
        std::mt19937 rng(10);
        std::string b;
        for (int p = 0; p < 10; p++) {
            b += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"file" + std::to_string(p) +
                 "\"; filename=\"f" + std::to_string(p) + ".bin\"\r\nContent-Type: application/octet-stream\r\n\r\n";
            std::string data(1 << 20, '\0');
            for (char &c : data) c = static_cast<char>(rng());
            // Plants 16 decoys per part, at 4096, 69632 and so on. Each matches a delimiter for
            // four bytes, then fails because 'x' stands where the boundary has '-'. The bound
            // keeps the seven-byte copy inside the part.
            for (size_t at = 4096; at + 8 < data.size(); at += 65536) memcpy(&data[at], "\r\n--xyz", 7);
            b += data + "\r\n";
        }
        return b + "--" + kBoundary + "--\r\n";
    }();
    return body;
}

void BM_MultipartParse10MB(benchmark::State &state) {
    const std::string &b = body10m();
    for (auto _ : state) {
        K_HTTP_FORM_MULTIPART *mp = k_http_form_multipart_parse(b.data(), b.size(), kBoundary, 16);
        if (!mp || mp->nb_parts != 10) {
            state.SkipWithError("the body did not parse");
            return;
        }
        benchmark::DoNotOptimize(mp->parts[9].data_len);
        k_http_multipart_free(&mp);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_MultipartParse10MB)->Unit(benchmark::kMillisecond);

void BM_MultipartParse10MB_MemmemFloor(benchmark::State &state) {
    const std::string &b = body10m();
    // The first delimiter opens the body with no CR LF before it, so the scan finds ten: nine
    // between parts and the closing one.
    const std::string delim = std::string("\r\n--") + kBoundary;
    for (auto _ : state) {
        size_t found = 0;
        for (const char *p = b.data(), *end = b.data() + b.size();;) {
            const char *hit = static_cast<const char *>(memmem(p, static_cast<size_t>(end - p), delim.data(), delim.size()));
            if (!hit) break;
            found++;
            // Resumes past the hit, since searching from it again would never end.
            p = hit + delim.size();
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_MultipartParse10MB_MemmemFloor)->Unit(benchmark::kMillisecond);

}  // namespace
