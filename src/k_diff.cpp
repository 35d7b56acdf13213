/* Text diff: see k_diff.h. */
#include "k_diff.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "k_str_utils.h"

namespace {

/* A text's lines: a copy with every line feed turned into a zero, and the line starts. */
struct TEXT_LINES {
    char *buf;
    char **line;
    // 0 for a NULL or empty text; buf and line are then NULL as well.
    size_t count;
};

// Resets the fields as well, so a second call on the same struct does nothing.
void _text_free(TEXT_LINES *t) {
    free(t->buf);
    free(t->line);
    t->buf = NULL;
    t->line = NULL;
    t->count = 0;
}

/* FALSE only when memory runs out. */
bool _text_load(TEXT_LINES *t, const char *text) {
    t->buf = NULL;
    t->line = NULL;
    t->count = 0;
    if (!text || !*text) return true;
    const size_t len = strlen(text);
    size_t count = 1;
    for (size_t i = 0; i < len; i++)
        if (text[i] == '\n') count++;
    // A final line feed ends the last line and starts no new one: "a\nb" and "a\nb\n" both count 2
    // lines, and "\n" alone is one empty line.
    if (text[len - 1] == '\n') count--;
    K_ALLOC(t->buf, char, len + 1);
    if (!t->buf) return false;
    K_ALLOC(t->line, char *, count);
    if (!t->line) {
        _text_free(t);
        return false;
    }
    memcpy(t->buf, text, len + 1);
    size_t n = 0;
    t->line[n++] = t->buf;
    for (size_t i = 0; i < len; i++) {
        if (t->buf[i] == '\n') {
            t->buf[i] = '\0';
            // A line feed that ends the text has no line after it, so its start is not stored and
            // n stays within the entries allocated.
            if (n < count) t->line[n++] = t->buf + i + 1;
        }
    }
    t->count = count;
    return true;
}

/* Puts one line at the front of the result. */
bool _emit(K_DIFF_RESULT *result, const char *text, size_t a_line, size_t b_line, int type) {
    K_DIFF_LINE *line = NULL;
    K_ALLOC(line, K_DIFF_LINE, 1);
    if (!line) return false;
    line->text = strdup(text);
    // The list takes the line over only on success, so a failure frees the struct and its text
    // here. free accepts the NULL that a failed strdup leaves.
    if (!line->text || !list_unshift(result->lines, line, k_diff_line_free)) {
        free(line->text);
        free(line);
        return false;
    }
    line->a_line = a_line;
    line->b_line = b_line;
    line->type = type;
    if (type == K_DIFF_EQUAL)
        result->nb_equal++;
    else if (type == K_DIFF_DELETE)
        result->nb_deleted++;
    else
        result->nb_inserted++;
    return true;
}

/* The changed block, emitted as its new lines inserted and its old lines deleted (last first,
   so the deletions come first in the list). */
bool emit_block_whole(K_DIFF_RESULT *result, const TEXT_LINES &a, const TEXT_LINES &b, size_t p, size_t n,
                      size_t m) {
    result->truncated = 1;
    for (size_t i = m; i-- > 0;)
        if (!_emit(result, b.line[p + i], K_DIFF_NO_LINE, p + i, K_DIFF_INSERT)) return false;
    for (size_t i = n; i-- > 0;)
        if (!_emit(result, a.line[p + i], p + i, K_DIFF_NO_LINE, K_DIFF_DELETE)) return false;
    return true;
}

// MYERS_TOO_FAR comes before anything is emitted, so the caller can still report the block whole.
// MYERS_FAILED may come in the middle of the backtrack, with lines already in the result, which
// must then be thrown away.
enum MyersOutcome { MYERS_DONE, MYERS_TOO_FAR, MYERS_FAILED };

/* Myers' greedy forward search over old lines p .. p+n-1 and new lines p .. p+m-1, then the
   backtrack that emits the block's lines (last first). */
MyersOutcome _myers(K_DIFF_RESULT *result, const TEXT_LINES &a, const TEXT_LINES &b, size_t p, int n, int m,
                    int d_max) {
    char **A = a.line + p, **B = b.line + p;
    // Diagonal k = x - y is stored at index offset + k. With d_max 2 the diagonals -3 .. 3 need 7
    // entries and offset is 3.
    const int offset = d_max + 1;
    int *v = NULL;
    // Pass 0 reads diagonal 1 before any pass has written it and must find 0 there, so the search
    // depends on K_ALLOC giving zeroed memory.
    K_ALLOC(v, int, 2 * static_cast<size_t>(d_max) + 3);
    if (!v) return MYERS_FAILED;
    int **trace = NULL;
    K_ALLOC(trace, int *, static_cast<size_t>(d_max) + 1);
    if (!trace) {
        free(v);
        return MYERS_FAILED;
    }
    MyersOutcome outcome = MYERS_TOO_FAR;
    int found = -1;
    for (int d = 0; d <= d_max && found < 0; d++) {
        /* Diagonals -d-1 .. d+1 as they stand before pass d. */
        int *snap = NULL;
        // The backtrack needs the values each pass started from, while v is overwritten in place.
        // Passes 0 .. D store (D + 1)(D + 3) ints in all, about 16 million at the limit of 4000.
        K_ALLOC(snap, int, 2 * static_cast<size_t>(d) + 3);
        if (!snap) {
            outcome = MYERS_FAILED;
            break;
        }
        memcpy(snap, v + offset - d - 1, (2 * static_cast<size_t>(d) + 3) * sizeof(int));
        trace[d] = snap;
        // After d edits only diagonals with the parity of d can be reached, hence the step of 2; k
        // - 1 and k + 1 still hold the values of pass d - 1.
        for (int k = -d; k <= d; k += 2) {
            int x;
            // Comes from k + 1 by an insertion, which keeps x, or from k - 1 by a deletion, which
            // adds 1 to x, whichever got further; a tie goes to the deletion. For one old line
            // replaced by a different one, pass 1 leaves x 0 on diagonal -1 and x 1 on diagonal 1,
            // and pass 2 inserts from diagonal 1 to reach x 1, y 1.
            if (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                x = v[offset + k + 1];
            else
                x = v[offset + k - 1] + 1;
            int y = x - k;
            // A step can take x past n or y past m, so the bounds are tested before strcmp reads a
            // line.
            while (x < n && y < m && strcmp(A[x], B[y]) == 0) {
                x++;
                y++;
            }
            v[offset + k] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }

    if (found >= 0) {
        outcome = MYERS_DONE;
        int x = n, y = m;
        // Each turn undoes one edit, using the snapshot taken before pass d.
        for (int d = found; d > 0; d--) {
            const int *snap = trace[d]; /* snap[i] is diagonal i - d - 1 */
            const int k = x - y;
            if (k < -d || k > d) {
                k_log(LOG_ERR, "k_diff: inconsistent trace at d %d, giving up", d);
                outcome = MYERS_FAILED;
                break;
            }
            const auto at = [&](int diag) { return snap[diag + d + 1]; };
            // Must make the same choice as the forward pass, ties included, or the walk would
            // leave the path that was found.
            const int prev_k = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
            const int prev_x = at(prev_k);
            const int prev_y = prev_x - prev_k;
            const bool down = prev_k == k + 1;
            // The point just after the edit and before the equal lines that followed it. In the
            // replaced-line case, d 2 gives prev 1, 0 and mid 1, 1: no equal lines, one insertion.
            const int mid_x = down ? prev_x : prev_x + 1;
            const int mid_y = down ? prev_y + 1 : prev_y;
            // The loop below lowers x and y together until x meets mid_x, so both points must lie
            // on one diagonal, with mid not beyond x, y.
            if (prev_x < 0 || prev_y < 0 || prev_x > n || prev_y > m || mid_x > x || mid_y > y ||
                x - mid_x != y - mid_y) {
                k_log(LOG_ERR, "k_diff: inconsistent trace at d %d, giving up", d);
                outcome = MYERS_FAILED;
                break;
            }
            bool ok = true;
            while (ok && x > mid_x) {
                x--;
                y--;
                ok = _emit(result, A[x], p + x, p + y, K_DIFF_EQUAL);
            }
            if (ok) {
                if (down) {
                    y--;
                    ok = _emit(result, B[y], K_DIFF_NO_LINE, p + y, K_DIFF_INSERT);
                } else {
                    x--;
                    ok = _emit(result, A[x], p + x, K_DIFF_NO_LINE, K_DIFF_DELETE);
                }
            }
            if (!ok) {
                outcome = MYERS_FAILED;
                break;
            }
        }
        if (outcome == MYERS_DONE) {
            // Pass 0 knows only diagonal 0, so whatever is left must be equal lines with x and y
            // the same.
            if (x != y) {
                k_log(LOG_ERR, "k_diff: inconsistent trace at d %d, giving up", 0);
                outcome = MYERS_FAILED;
            }
            while (outcome == MYERS_DONE && x > 0) {
                x--;
                y--;
                if (!_emit(result, A[x], p + x, p + y, K_DIFF_EQUAL)) outcome = MYERS_FAILED;
            }
        }
    }
    for (int d = 0; d <= d_max; d++) {
        // The passes fill trace from 0 upwards without gaps, so the first NULL ends the used part.
        // This too needs zeroed memory from K_ALLOC.
        if (!trace[d]) break;
        free(trace[d]);
    }
    free(trace);
    free(v);
    return outcome;
}

// Tests by subtraction because a + b itself could wrap: with b 3, an a above SIZE_MAX - 3 gives
// SIZE_MAX.
inline size_t sat_add(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

}  // namespace

void k_diff_line_free(void *ptr) {
    K_DIFF_LINE *line = static_cast<K_DIFF_LINE *>(ptr);
    if (!line) return;
    free(line->text);
    free(line);
}

int k_diff_free(K_DIFF_RESULT **result) {
    if (!result || !*result) return FALSE;
    if ((*result)->lines) list_destroy(&(*result)->lines);
    free(*result);
    *result = NULL;
    return TRUE;
}

K_DIFF_RESULT *k_diff_lines(const char *a, const char *b, size_t max_d) {
    if (max_d == 0) max_d = K_DIFF_DEFAULT_MAX_D;
    if (max_d > K_DIFF_MAX_D_LIMIT) max_d = K_DIFF_MAX_D_LIMIT;

    TEXT_LINES ta, tb;
    if (!_text_load(&ta, a)) return NULL;
    if (!_text_load(&tb, b)) {
        _text_free(&ta);
        return NULL;
    }
    K_DIFF_RESULT *result = NULL;
    K_ALLOC(result, K_DIFF_RESULT, 1);
    if (result) {
        result->lines = new_generic_list(K_LIST_NO_LIMIT);
        // The test that follows relies on K_FREE setting result to NULL.
        if (!result->lines) K_FREE(result);
    }
    if (!result) {
        _text_free(&ta);
        _text_free(&tb);
        return NULL;
    }

    const size_t N = ta.count, M = tb.count;
    size_t p = 0;
    while (p < N && p < M && strcmp(ta.line[p], tb.line[p]) == 0) p++;
    // Both bounds leave out the p lines already matched, so no line is used twice. For old lines
    // x, x and the new line x, p is 1, s is 0 and one old line is left as deleted.
    size_t s = 0;
    while (s < N - p && s < M - p && strcmp(ta.line[N - 1 - s], tb.line[M - 1 - s]) == 0) s++;

    bool ok = true;
    // The list grows at its front, so the suffix goes in first, then the changed block, then the
    // prefix, each from its last line; another order would scramble the output.
    for (size_t i = 0; ok && i < s; i++) ok = _emit(result, ta.line[N - 1 - i], N - 1 - i, M - 1 - i, K_DIFF_EQUAL);

    const size_t n = N - s - p, m = M - s - p;
    if (ok && (n > 0 || m > 0)) {
        if (n >= K_DIFF_MAX_BLOCK_LINES || m >= K_DIFF_MAX_BLOCK_LINES) {
            ok = emit_block_whole(result, ta, tb, p, n, m);
        } else {
            // Deleting the n old lines and inserting the m new ones takes n + m edits, so a larger
            // bound would only cost memory. Both are below 2^30 here, so the sum fits an int.
            const size_t d_max = max_d < n + m ? max_d : n + m;
            switch (_myers(result, ta, tb, p, static_cast<int>(n), static_cast<int>(m), static_cast<int>(d_max))) {
                case MYERS_DONE: break;
                case MYERS_TOO_FAR: ok = emit_block_whole(result, ta, tb, p, n, m); break;
                case MYERS_FAILED: ok = false; break;
            }
        }
    }
    for (size_t i = p; ok && i-- > 0;) ok = _emit(result, ta.line[i], i, i, K_DIFF_EQUAL);

    _text_free(&ta);
    _text_free(&tb);
    // No partial diff is returned: k_diff_free sets result to NULL.
    if (!ok) k_diff_free(&result);
    return result;
}

int k_diff_render_line(char **buf, size_t *size, size_t *written, const K_DIFF_LINE *line) {
    const char mark = line->type == K_DIFF_DELETE ? '-' : line->type == K_DIFF_INSERT ? '+' : ' ';
    // A failed write can leave part of the line in buf; k_diff_to_unified then drops the whole
    // buffer.
    return write_and_fit_ex(buf, size, written, &mark, 1, K_DIFF_OUT_SLACK) &&
                   write_and_fit_ex(buf, size, written, line->text, strlen(line->text), K_DIFF_OUT_SLACK) &&
                   write_and_fit_ex(buf, size, written, "\n", 1, K_DIFF_OUT_SLACK)
               ? TRUE
               : FALSE;
}

K_STR *k_diff_to_unified(const K_DIFF_RESULT *result, size_t context) {
    __k_assert(result, return NULL);
    __k_assert(result->lines, return NULL);

    char *buf = NULL;
    size_t size = 0, written = 0;
    bool ok = true;
    if (context == K_DIFF_WHOLE_TEXT) {
        list_foreach(node, result->lines) {
            if (!(ok = k_diff_render_line(&buf, &size, &written, static_cast<K_DIFF_LINE *>(node->ptr)))) break;
        }
    } else if (result->lines->nb_items > 0) {
        const size_t L = result->lines->nb_items;
        K_DIFF_LINE **line = NULL;
        size_t *a_before = NULL, *b_before = NULL;
        K_ALLOC(line, K_DIFF_LINE *, L);
        if (line) K_ALLOC(a_before, size_t, L);
        if (a_before) K_ALLOC(b_before, size_t, L);
        // Each allocation is tried only if the one before it worked, so a NULL b_before covers all
        // three failures.
        if (!b_before) {
            free(line);
            free(a_before);
            return NULL;
        }
        size_t i = 0, na = 0, nb = 0;
        list_foreach(node, result->lines) {
            line[i] = static_cast<K_DIFF_LINE *>(node->ptr);
            // The number of old and new lines before item i, from which a hunk starting at i gets
            // its line numbers.
            a_before[i] = na;
            b_before[i] = nb;
            if (line[i]->type != K_DIFF_INSERT) na++;
            if (line[i]->type != K_DIFF_DELETE) nb++;
            i++;
        }
        /* Regions at most this many unchanged lines apart share a hunk; saturated, as a context
           near SIZE_MAX would wrap. */
        const size_t gap = sat_add(context, context);
        for (i = 0; ok && i < L;) {
            if (line[i]->type == K_DIFF_EQUAL) {
                i++;
                continue;
            }
            const size_t start = i <= context ? 0 : i - context;
            size_t c = i;
            // c is the last changed item of the hunk. With context 3, gap is 6: changes at 10 and
            // 17 have 6 equal lines between them and share a hunk. If the next change is at 18,
            // item 17 is 7 away from 10 and ends the search; the first hunk then stops at 13 and
            // the next starts at 15.
            for (size_t j = i + 1; j < L; j++) {
                if (line[j]->type != K_DIFF_EQUAL)
                    c = j;
                else if (j - c > gap)
                    break;
            }
            const size_t end = sat_add(c, context) < L - 1 ? sat_add(c, context) : L - 1;
            size_t old_count = 0, new_count = 0;
            for (size_t j = start; j <= end; j++) {
                if (line[j]->type != K_DIFF_INSERT) old_count++;
                if (line[j]->type != K_DIFF_DELETE) new_count++;
            }
            const size_t old_start = a_before[start] + (old_count ? 1 : 0);
            const size_t new_start = b_before[start] + (new_count ? 1 : 0);
            // With a 64-bit size_t, four numbers of up to 20 digits and 12 fixed characters make
            // 92, so the header is not cut and hlen is its real length.
            char header[128];
            const int hlen = snprintf(header, sizeof header, "@@ -%zu,%zu +%zu,%zu @@\n", old_start, old_count,
                                      new_start, new_count);
            ok = write_and_fit_ex(&buf, &size, &written, header, static_cast<size_t>(hlen), K_DIFF_OUT_SLACK);
            for (size_t j = start; ok && j <= end; j++) ok = k_diff_render_line(&buf, &size, &written, line[j]);
            i = end + 1;
        }
        free(line);
        free(a_before);
        free(b_before);
    }
    if (!ok) {
        free(buf);
        return NULL;
    }
    // Nothing was rendered, as for equal texts in hunk mode. An empty K_STR keeps NULL for
    // failures.
    if (!buf) return char_to_kstr("");
    K_STR *out = char_to_kstr_nocopy(buf);
    // The K_STR takes buf over without a copy; buf is freed here only when no K_STR was made.
    if (!out) free(buf);
    return out;
}
