/* Line breaking: see k_line_break.h. */
#include "k_line_break.h"

#include <algorithm>

size_t k_line_break(const K_LINE_BREAK_ITEM *items, size_t count, double max_width, K_LINE_BREAK_LINE_FN fn,
                    void *user_data) {
    if (!items || count == 0) return 1;
    size_t a = 0;            /* first item of the current line */
    size_t b = 0;            /* item under examination */
    size_t line = 0;
    double d = 0;            /* width of [a, b) */
    bool has_candidate = false;
    size_t c = 0;            /* last break opportunity that fitted */
    double e = 0;            /* line width before it */
    double f = 0;            /* line width including it */
    auto emit = [&](size_t start, size_t end, double width) {
        if (fn) fn(start, end, line, width, user_data);
        line++;
    };
    while (b < count) {
        const K_LINE_BREAK_ITEM &item = items[b];
        if (item.flags & K_LINE_BREAK_FORCED) {
            emit(a, b, d);
            a = b = b + 1;
            d = 0;
            has_candidate = false;
            continue;
        }
        const double g = d + item.width;
        /* The first item of a line always fits: a word wider than the line is never split. */
        if (g <= max_width || a >= b) {
            if (item.flags & K_LINE_BREAK_ALLOWED) {
                has_candidate = true;
                c = b;
                e = d;
                f = g;
            }
            d = g;
            b++;
        } else if (item.flags & K_LINE_BREAK_ALLOWED) {
            emit(a, b, d);
            a = b = b + 1;
            d = 0;
            has_candidate = false;
        } else if (has_candidate && c > a) {
            /* Break at the candidate; what followed it moves to the new line with its width. */
            emit(a, c, e);
            a = c + 1;
            d = d - f;
            has_candidate = false;
        } else {
            emit(a, b, d);
            a = b;
            d = 0;
            has_candidate = false;
        }
    }
    if (a < count) emit(a, count, d);
    return line + (a < count ? 0 : 1);
}

namespace {

struct HitState {
    const K_LINE_BREAK_ITEM *items;
    size_t target;
    double x;
    bool found;
    size_t answer;
};

void hit_line(size_t start, size_t end, size_t line, double, void *user_data) {
    HitState *st = static_cast<HitState *>(user_data);
    if (line != st->target) return;
    st->found = true;
    double s = 0;
    for (size_t k = start; k < end; k++) {
        if (s + st->items[k].width * 0.5 > st->x) {
            st->answer = k;
            return;
        }
        s += st->items[k].width;
    }
    st->answer = end;
}

struct SpanState {
    const K_LINE_BREAK_ITEM *items;
    size_t lo;
    size_t hi;
    K_LINE_BREAK_SPAN_FN fn;
    void *user_data;
    size_t spans;
};

void span_line(size_t start, size_t end, size_t line, double, void *user_data) {
    SpanState *st = static_cast<SpanState *>(user_data);
    const size_t lo = std::max(start, st->lo);
    const size_t hi = std::min(end, st->hi);
    if (lo >= hi) return;
    double x_start = 0;
    for (size_t k = start; k < lo; k++) x_start += st->items[k].width;
    double x_end = x_start;
    for (size_t k = lo; k < hi; k++) x_end += st->items[k].width;
    if (x_start >= x_end) return;
    if (st->fn) st->fn(line, x_start, x_end, st->user_data);
    st->spans++;
}

}  // namespace

size_t k_line_break_hit_test(const K_LINE_BREAK_ITEM *items, size_t count, double max_width, double line_height,
                             double x, double y) {
    if (!items || count == 0 || y < 0) return 0;
    const size_t lines = k_line_break(items, count, max_width, nullptr, nullptr);
    size_t target = 0;
    if (line_height > 0) {
        const double t = y / line_height;
        /* Written as "not above" so that a NaN y also lands here: it has no line to convert to. */
        if (!(t < static_cast<double>(lines))) return count;
        target = static_cast<size_t>(t);
    }
    HitState st{items, target, x, false, count};
    k_line_break(items, count, max_width, hit_line, &st);
    return st.found ? st.answer : count;
}

size_t k_line_break_spans(const K_LINE_BREAK_ITEM *items, size_t count, double max_width, size_t pos_a,
                          size_t pos_b, K_LINE_BREAK_SPAN_FN fn, void *user_data) {
    if (!items || count == 0) return 0;
    const size_t lo = std::min(pos_a, pos_b);
    const size_t hi = std::min(std::max(pos_a, pos_b), count);
    if (lo >= hi) return 0;
    SpanState st{items, lo, hi, fn, user_data, 0};
    k_line_break(items, count, max_width, span_line, &st);
    return st.spans;
}
