/* Fuzzes the text diff over two texts: the input up to its first zero byte is the old text, the
   rest (up to the next zero byte) the new one; the first byte also picks the edit bound, kept
   small so that blocks beyond it are reported whole. Checked: the unchanged and deleted lines,
   in order, are the old text's lines and the unchanged and inserted lines the new one's; the
   counters and indices agree with the list; the rendered whole text has one line per entry; every
   hunk header's counts match the hunk's lines. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "k_diff.h"

namespace {

std::vector<std::string> split_lines(const std::string &t) {
    std::vector<std::string> lines;
    if (t.empty()) return lines;
    size_t start = 0;
    for (;;) {
        const size_t nl = t.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(t.substr(start));
            break;
        }
        lines.push_back(t.substr(start, nl - start));
        start = nl + 1;
        if (start == t.size()) break;
    }
    return lines;
}

void check_hunks(const std::string &hunks, size_t nb_lines) {
    size_t i = 0, rendered = 0;
    while (i < hunks.size()) {
        size_t os, oc, ns, nc;
        if (sscanf(hunks.c_str() + i, "@@ -%zu,%zu +%zu,%zu @@\n", &os, &oc, &ns, &nc) != 4) __builtin_trap();
        i = hunks.find('\n', i) + 1;
        size_t old_seen = 0, new_seen = 0;
        while (i < hunks.size() && hunks[i] != '@') {
            const char mark = hunks[i];
            if (mark == ' ') {
                old_seen++;
                new_seen++;
            } else if (mark == '-') {
                old_seen++;
            } else if (mark == '+') {
                new_seen++;
            } else {
                __builtin_trap();
            }
            i = hunks.find('\n', i) + 1;
            rendered++;
        }
        if (old_seen != oc || new_seen != nc) __builtin_trap();
    }
    if (rendered > nb_lines) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t max_d = 1 + data[0] % 64;
    const char *p = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;
    const std::string a(p, strnlen(p, n));
    const std::string b = a.size() < n ? std::string(p + a.size() + 1, strnlen(p + a.size() + 1, n - a.size() - 1)) : "";

    K_DIFF_RESULT *r = k_diff_lines(a.c_str(), b.c_str(), max_d);
    if (!r) __builtin_trap();
    std::vector<std::string> old_seen, new_seen;
    size_t eq = 0, del = 0, ins = 0;
    list_foreach(node, r->lines) {
        const K_DIFF_LINE *l = static_cast<const K_DIFF_LINE *>(node->ptr);
        if (l->type != K_DIFF_INSERT) {
            if (l->a_line != old_seen.size()) __builtin_trap();
            old_seen.push_back(l->text);
        } else if (l->a_line != K_DIFF_NO_LINE) __builtin_trap();
        if (l->type != K_DIFF_DELETE) {
            if (l->b_line != new_seen.size()) __builtin_trap();
            new_seen.push_back(l->text);
        } else if (l->b_line != K_DIFF_NO_LINE) __builtin_trap();
        eq += l->type == K_DIFF_EQUAL;
        del += l->type == K_DIFF_DELETE;
        ins += l->type == K_DIFF_INSERT;
    }
    /* Lines end at the first line feed; the texts were cut at their first zero byte. */
    if (old_seen != split_lines(a) || new_seen != split_lines(b)) __builtin_trap();
    if (eq != r->nb_equal || del != r->nb_deleted || ins != r->nb_inserted) __builtin_trap();

    K_STR *whole = k_diff_to_unified(r, K_DIFF_WHOLE_TEXT);
    if (!whole) __builtin_trap();
    size_t newlines = 0;
    for (size_t i = 0; i < whole->written; i++) newlines += whole->data[i] == '\n';
    if (newlines != r->lines->nb_items) __builtin_trap();
    free_kstr(whole);
    for (size_t context : {static_cast<size_t>(0), static_cast<size_t>(1), static_cast<size_t>(3), SIZE_MAX - 1}) {
        K_STR *hunks = k_diff_to_unified(r, context);
        if (!hunks) __builtin_trap();
        check_hunks(std::string(hunks->data, hunks->written), r->lines->nb_items);
        free_kstr(hunks);
    }
    k_diff_free(&r);
    return 0;
}
