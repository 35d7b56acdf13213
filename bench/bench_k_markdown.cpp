/* Parsing markdown: generated guide pages of 50 KB and 1 MiB against cmark-gfm's parser (when its
   library is installed), and adversarial texts (10^5 "[", 10^5 "_a", long runs of "~~") against a
   plain text of the same size, which they should stay within a small factor of. */
#include <benchmark/benchmark.h>

#include <string>

#include "k_markdown.h"
#include "markdown_docs.h"
#ifdef KESTOVA_HAVE_CMARK_GFM
#include <cmark-gfm.h>
#endif

namespace {

constexpr int FLAGS = 0x1FF;

// Each iteration starts from a zeroed doc and frees it again, so the figure covers building and
// releasing the result. Throughput is reported in bytes, which lets texts of different sizes be
// compared.
void parse_text(benchmark::State &state, const std::string &text) {
    for (auto _ : state) {
        K_MARKDOWN_DOC doc{};
        k_markdown_parse(text.data(), text.size(), FLAGS, &doc);
        benchmark::DoNotOptimize(doc.count);
        k_markdown_free(&doc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The guide is generated once, as the argument, before parse_text starts its timed loop.
void BM_MarkdownParseGuide(benchmark::State &state) {
    parse_text(state, kbench::markdown_guide(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_MarkdownParseGuide)->Arg(50 * 1024)->Arg(1024 * 1024);

#ifdef KESTOVA_HAVE_CMARK_GFM
void BM_CmarkGfmParseGuide(benchmark::State &state) {
    const std::string text = kbench::markdown_guide(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        cmark_node *root = cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT);
        benchmark::DoNotOptimize(root);
        cmark_node_free(root);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CmarkGfmParseGuide)->Arg(50 * 1024)->Arg(1024 * 1024);
#endif

// Repeat count for the hostile texts. Each of them, like the plain prose, comes to twice this many
// bytes: 200,000.
constexpr size_t ADVERSARIAL = 100000;

void BM_MarkdownParsePlainProse(benchmark::State &state) { parse_text(state, kbench::plain_prose(2 * ADVERSARIAL)); }
BENCHMARK(BM_MarkdownParsePlainProse);

void BM_MarkdownParseOpenBrackets(benchmark::State &state) {
    std::string text(ADVERSARIAL, '[');
    // The spaces pad 100,000 brackets to the 200,000 bytes of the plain prose, so the two times
    // compare directly.
    text += std::string(ADVERSARIAL, ' ');
    parse_text(state, text);
}
BENCHMARK(BM_MarkdownParseOpenBrackets);

void BM_MarkdownParseUnderscoreWords(benchmark::State &state) {
    std::string text;
    for (size_t i = 0; i < ADVERSARIAL; i++) text += "_a";
    parse_text(state, text);
}
BENCHMARK(BM_MarkdownParseUnderscoreWords);

void BM_MarkdownParseTildeRuns(benchmark::State &state) {
    // The last tilde of one piece joins the two that open the next: "~~a ~~~a ~~~a ~" starts with
    // a run of two and goes on with runs of three.
    std::string text;
    while (text.size() < 2 * ADVERSARIAL) text += "~~a ~";
    // 40,000 pieces of 5 bytes give exactly 200,000, so this cuts nothing now; it keeps the size
    // equal if the piece or the constant changes.
    text.resize(2 * ADVERSARIAL);
    parse_text(state, text);
}
BENCHMARK(BM_MarkdownParseTildeRuns);

void BM_MarkdownParseStarRuns(benchmark::State &state) { parse_text(state, std::string(2 * ADVERSARIAL, '*')); }
BENCHMARK(BM_MarkdownParseStarRuns);

}  // namespace
