/* K_STR grows exactly (one reallocation per append that needs room), std::string geometrically:
   small appends show the price, a presized string shows it gone. */
#include <benchmark/benchmark.h>

#include <string>

#include "k_str.h"

namespace {

// The text is 16 characters long, and sizeof also counts the terminating NUL, so PIECE_LEN
// subtracts one. The byte rates below rely on that: 64 pieces are 1,024 bytes, 4,096 pieces
// 65,536.
constexpr char PIECE[] = "piece-16-bytes!!";
constexpr size_t PIECE_LEN = sizeof PIECE - 1;

void BM_KstrAppendSmallPieces(benchmark::State &state) {
    const auto count = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        // Starting from NULL leaves the creation of the string to the first append, so it is timed
        // too. The appends take the address of s because growing may move the string; a pointer
        // into its data kept from before an append could dangle.
        K_STR *s = NULL;
        for (size_t i = 0; i < count; i++) kstrcat_bytes_ex(&s, PIECE, PIECE_LEN);
        benchmark::DoNotOptimize(s->data);
        free_kstr_nolog(&s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * PIECE_LEN));
}
BENCHMARK(BM_KstrAppendSmallPieces)->Arg(64)->Arg(4096);

void BM_KstrAppendSmallPiecesPresized(benchmark::State &state) {
    const auto count = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        // Allocated inside the timed loop, so the result still includes one allocation and one
        // release per iteration.
        K_STR *s = new_kstr(count * PIECE_LEN);
        for (size_t i = 0; i < count; i++) kstrcat_bytes_ex(&s, PIECE, PIECE_LEN);
        benchmark::DoNotOptimize(s->data);
        free_kstr_nolog(&s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * PIECE_LEN));
}
BENCHMARK(BM_KstrAppendSmallPiecesPresized)->Arg(64)->Arg(4096);

void BM_StdStringAppendSmallPieces(benchmark::State &state) {
    const auto count = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        // Declared inside the loop so that each iteration starts without capacity and pays for its
        // growth and release, as the K_STR versions do.
        std::string s;
        for (size_t i = 0; i < count; i++) s.append(PIECE, PIECE_LEN);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * PIECE_LEN));
}
BENCHMARK(BM_StdStringAppendSmallPieces)->Arg(64)->Arg(4096);

void BM_StdStringAppendSmallPiecesReserved(benchmark::State &state) {
    const auto count = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::string s;
        s.reserve(count * PIECE_LEN);
        for (size_t i = 0; i < count; i++) s.append(PIECE, PIECE_LEN);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * PIECE_LEN));
}
BENCHMARK(BM_StdStringAppendSmallPiecesReserved)->Arg(64)->Arg(4096);

/* The printf append: short texts are formatted once, on the stack, then copied in. */
void BM_KstrPrintfAppend(benchmark::State &state) {
    const auto count = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        // Sixteen bytes per item leave room to spare: the longest text, "4095:ab;", has 8
        // characters, the shortest, "0:ab;", has 5.
        K_STR *s = new_kstr(count * 16);
        for (size_t i = 0; i < count; i++) kstrprintf_cat_ex(&s, "%zu:%s;", i, "ab");
        benchmark::DoNotOptimize(s->data);
        free_kstr_nolog(&s);
    }
}
BENCHMARK(BM_KstrPrintfAppend)->Arg(4096);

}  // namespace
