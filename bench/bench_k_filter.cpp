/* Evaluating one compiled filter against a record of five fields, against a hand-written C++
   predicate doing the same comparisons (the same case-insensitive equality and substring tests,
   strtod for the numbers) on the same getter. */
#include <benchmark/benchmark.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "k_filter.h"

namespace {

// A getter maps field names to the text stored in a record, and both the compiled filter and the
// hand-written predicate read through it. Each benchmark cycles over the same four records and
// adds up the matches.
struct Record {
    const char *name, *level, *cls, *zone, *guild;
};

const char *get(const char *field, void *user_data) {
    const Record *r = static_cast<const Record *>(user_data);
    if (strcmp(field, "name") == 0) return r->name;
    if (strcmp(field, "level") == 0) return r->level;
    if (strcmp(field, "class") == 0) return r->cls;
    if (strcmp(field, "zone") == 0) return r->zone;
    if (strcmp(field, "guild") == 0) return r->guild;
    return NULL;
}

const Record records[] = {
    {"Grim Orc", "12", "warrior", "northern wastes", "Iron"},
    {"Lia", "4", "mage", "southern isles", ""},
    {"Borin", "30", "priest", "deep halls", "Stone"},
    {"orc scout", "9", "rogue", "north pass", "Iron"},
};

// The last or stands apart from the and chain, so guild alone can match. Three of the four records
// pass: Grim Orc and Borin by the chain, orc scout (level 9) by its guild, while Lia fails both.
const char *const expr = "level >= 10 and (name ~ orc or class = priest) and not zone ~ south or guild = iron";

void BM_FilterEval(benchmark::State &state) {
    K_FILTER *f = k_filter_compile(expr, NULL, 0);
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        // The mask wraps the index over records 0 to 3 and works only while their number is a
        // power of two. The const_cast is harmless, as get only reads.
        hits += k_filter_eval(f, get, const_cast<Record *>(&records[i++ & 3]));
    }
    benchmark::DoNotOptimize(hits);
    k_filter_free(&f);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilterEval);

bool contains_nocase(const char *text, const char *lit) {
    const size_t n = strlen(lit);
    for (; *text; text++)
        if (strncasecmp(text, lit, n) == 0) return true;
    // Reached with empty text or no match; an empty literal counts as contained even in empty
    // text.
    return n == 0;
}

bool at_least(const char *text, double bound) {
    char *end;
    const double v = strtod(text, &end);
    // Text without a leading number leaves end at text and fails, while "12abc" would count as 12.
    return end != text && v >= bound;
}

bool predicate(void *rec) {
    const auto field = [rec](const char *name) {
        const char *t = get(name, rec);
        return t ? t : "";
    };
    return (at_least(field("level"), 10) && (contains_nocase(field("name"), "orc") || strcasecmp(field("class"), "priest") == 0) &&
            !contains_nocase(field("zone"), "south")) ||
           strcasecmp(field("guild"), "iron") == 0;
}

void BM_HandWrittenPredicate(benchmark::State &state) {
    size_t i = 0, hits = 0;
    for (auto _ : state) hits += predicate(const_cast<Record *>(&records[i++ & 3]));
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandWrittenPredicate);

}  // namespace
