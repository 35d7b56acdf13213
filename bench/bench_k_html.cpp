/* HTML text functions on generated pages (paragraphs, links, entities, tables, a script and some
   non-ASCII text), against a byte-copy loop over the same bytes in the same run: the plain-text
   rendering of a 5 MB page, and escaping of 1, 5 and 8 MB, whose time per byte stays flat. */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "k_html.h"

namespace {

std::string page(size_t size) {
    static const std::string unit =
        "<div class=\"post\"><h2>Tavern &amp; Inn</h2><p>The <b>innkeeper</b> says: &ldquo;Welcome, traveller!&rdquo; "
        "Rooms cost 3&nbsp;gold &mdash; caf\xc3\xa9 included.</p><ul><li><a href=\"/quests/12\">Quest 12</a></li>"
        "<li>Level &ge; 5 &#233;&#x1F600;</li></ul><table><tr><td>HP</td><td>120</td></tr></table>"
        "<script>var x = \"<p>not text</p>\"; fetch('/api/v1/' + id);</script><!-- comment --></div>\n";
    std::string p;
    p.reserve(size + unit.size());
    while (p.size() < size) p += unit;
    p.resize(size);
    return p;
}

const std::string &page_of(size_t mb) {
    static std::vector<std::string> pages(9);
    if (pages[mb].empty()) pages[mb] = page(mb << 20);
    return pages[mb];
}

void BM_HtmlToText5MB(benchmark::State &state) {
    const std::string &p = page_of(5);
    for (auto _ : state) {
        K_STR *t = k_html_to_text(p.data(), p.size());
        benchmark::DoNotOptimize(t->written);
        free_kstr(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
}
BENCHMARK(BM_HtmlToText5MB)->Unit(benchmark::kMillisecond);

void BM_HtmlEscape(benchmark::State &state) {
    const std::string &p = page_of(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        K_STR *out = nullptr;
        k_html_escape(&out, p.data(), p.size());
        benchmark::DoNotOptimize(out->written);
        free_kstr(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
}
BENCHMARK(BM_HtmlEscape)->Arg(1)->Arg(5)->Arg(8)->Unit(benchmark::kMillisecond);

/* The reference: every byte copied one at a time into a fresh buffer. */
void BM_HtmlByteCopyReference5MB(benchmark::State &state) {
    const std::string &p = page_of(5);
    for (auto _ : state) {
        std::string out(p.size(), '\0');
        volatile char *dst = &out[0];
        for (size_t i = 0; i < p.size(); i++) dst[i] = p[i];
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.size()));
}
BENCHMARK(BM_HtmlByteCopyReference5MB)->Unit(benchmark::kMillisecond);

}  // namespace
