/* Fuzzes the markdown parser and its plain-text rendering. The first two bytes are the parse
   flags, the rest is the text. Checked: the document keeps its limits (blocks, items, cells of a
   row), every code block has its text, every stored span its text, and the plain text is as long
   as reported and agrees with the one-call conversion. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "k_markdown.h"

namespace {

void check_spans(const K_MARKDOWN_SPANS &spans) {
    if (spans.count > K_MARKDOWN_MAX_SPANS) abort();
    for (size_t i = 0; i < spans.count; i++)
        if (!spans.items[i].text) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int flags = (data[0] | (data[1] << 8)) & 0x1FF;
    const char *text = reinterpret_cast<const char *>(data + 2);
    const size_t length = size - 2;
    K_MARKDOWN_DOC doc{};
    k_markdown_parse(text, length, flags, &doc);
    if (doc.count > K_MARKDOWN_MAX_BLOCKS) abort();
    for (size_t i = 0; i < doc.count; i++) {
        const K_MARKDOWN_BLOCK &b = doc.blocks[i];
        if (b.item_count > K_MARKDOWN_MAX_ITEMS) abort();
        if (b.kind == K_MARKDOWN_CODE_BLOCK && !b.code) abort();
        if (b.kind == K_MARKDOWN_TABLE && (b.columns < 1 || b.columns > K_MARKDOWN_MAX_CELLS)) abort();
        if (b.depth < 0 || b.depth > K_MARKDOWN_MAX_NESTING) abort();
        check_spans(b.spans);
        for (size_t k = 0; k < b.item_count; k++) check_spans(b.items[k]);
    }
    size_t len = 0, len2 = 0;
    char *plain = k_markdown_to_text(&doc, &len);
    if (!plain || strlen(plain) > len) abort();
    char *again = k_markdown_plain_text(text, length, flags, &len2);
    if (!again || len2 != len || memcmp(plain, again, len) != 0) abort();
    free(plain);
    free(again);
    k_markdown_free(&doc);
    return 0;
}
