/* Fuzzes filter compilation over any expression text (up to its first zero byte), with and
   without a field list, then evaluates what compiles against a fixed record. Checked: a failure
   always comes with an error text; an expression that compiles with the field list also compiles
   without it, and evaluates the same; evaluation calls the getter at most once per comparison. */
#include <cstdint>
#include <cstring>
#include <string>

#include "k_filter.h"

namespace {

struct Record {
    size_t calls;
};

const char *get(const char *field, void *user_data) {
    static_cast<Record *>(user_data)->calls++;
    if (strcmp(field, "name") == 0) return "Grim Orc";
    if (strcmp(field, "level") == 0) return "12.5";
    if (strcmp(field, "zone") == 0) return "northern wastes";
    return NULL;
}

size_t comparisons(const K_FILTER_NODE *node) {
    if (!node) return 0;
    if (node->kind == K_FILTER_CMP) return 1;
    return comparisons(node->left) + comparisons(node->right);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string expr(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    static const char *fields[] = {"name", NULL, "level", "zone"};
    char err[K_FILTER_ERR_MAX];

    err[0] = '\0';
    K_FILTER *open = k_filter_compile(expr.c_str(), err, sizeof err);
    if (!open && !err[0]) __builtin_trap();
    err[0] = '\0';
    K_FILTER *listed = k_filter_compile_fields(expr.c_str(), fields, 4, err, sizeof err);
    if (!listed && !err[0]) __builtin_trap();
    if (listed && !open) __builtin_trap();

    if (open) {
        Record rec{0};
        const int verdict = k_filter_eval(open, get, &rec);
        if (rec.calls > comparisons(open->root)) __builtin_trap();
        if (listed) {
            Record again{0};
            if (k_filter_eval(listed, get, &again) != verdict || again.calls != rec.calls) __builtin_trap();
        }
        k_filter_eval(open, NULL, NULL);
    }
    k_filter_free(&open);
    k_filter_free(&listed);
    if (open || listed) __builtin_trap();
    return 0;
}
