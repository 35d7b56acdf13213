/* A small line-based markdown dialect for help pages and guides: the text becomes a flat list of
   blocks (paragraphs, quotes, code, lists, headings, tables, rules), each holding styled spans, and
   such a list flattens back to plain text. Pure functions, no state, no logging: any byte string
   parses, bad markup is plain text, and what exceeds a limit or cannot be allocated is dropped.
   Not a CommonMark parser: blocks do not nest (a nested list is a later block with a higher depth)
   and no construct is guessed from the whole text. */
#pragma once

#include <cstddef>
#include <cstdint>

/* Parse flags: which optional constructs are recognised. Paragraphs, quotes, fenced code, bullet
   and ordered lists, code spans, links, emphasis and strong emphasis always are. */
#define K_MARKDOWN_HEADINGS 0x1
#define K_MARKDOWN_TABLES 0x2
#define K_MARKDOWN_AUTOLINKS 0x4       /* <http://...> and bare web addresses */
#define K_MARKDOWN_STRIKETHROUGH 0x8
#define K_MARKDOWN_ESCAPES 0x10        /* backslash before ASCII punctuation */
#define K_MARKDOWN_INDENTATION 0x20    /* leading blanks measured: nested lists, list start numbers,
                                          code indentation kept */
#define K_MARKDOWN_RULES 0x40          /* thematic breaks */
#define K_MARKDOWN_IMAGES 0x80
#define K_MARKDOWN_RELATIVE_LINKS 0x100 /* relative and mailto: targets are accepted */
#define K_MARKDOWN_VIEW_FLAGS 35        /* headings, tables, indentation: what a markdown view uses */

/* Span style bits; a span carries the bits of every construct it lies in. */
#define K_MARKDOWN_STRONG 0x1u
#define K_MARKDOWN_EMPHASIS 0x2u
#define K_MARKDOWN_CODE_SPAN 0x4u
#define K_MARKDOWN_LINK 0x8u
#define K_MARKDOWN_STRIKE 0x10u
#define K_MARKDOWN_IMAGE 0x20u

/* Limits. */
#define K_MARKDOWN_MAX_BLOCKS 1024   /* blocks kept in a document; later ones are parsed and dropped */
#define K_MARKDOWN_MAX_ITEMS 1024    /* list items, or table cells, in one block */
#define K_MARKDOWN_MAX_CELLS 32      /* cells read from one table row */
#define K_MARKDOWN_MAX_NESTING 16    /* list columns remembered for depth */
#define K_MARKDOWN_MAX_SPANS 2048    /* spans in one span list */
#define K_MARKDOWN_MAX_INLINE_DEPTH 16 /* emphasis and strikethrough nesting; deeper markers are plain */
#define K_MARKDOWN_PREFIX_SIZE 64    /* buffer for one list item's plain-text prefix */

/* One run of text with one style. The span owns both strings. */
struct K_MARKDOWN_SPAN {
    char *text;     /* never NULL in a stored span: the label of a link, the alternative text of an image */
    char *target;   /* link or image address, or NULL */
    uint32_t style; /* K_MARKDOWN_STRONG ... */
};

/* A growable list of spans, owned; all zeros is an empty list. Freed by k_markdown_spans_clear. */
struct K_MARKDOWN_SPANS {
    K_MARKDOWN_SPAN *items;
    size_t count;
    size_t capacity;
};

typedef uint32_t K_MARKDOWN_BLOCK_KIND;
#define K_MARKDOWN_PARAGRAPH 0u
#define K_MARKDOWN_QUOTE 1u
#define K_MARKDOWN_CODE_BLOCK 2u
#define K_MARKDOWN_BULLET_LIST 3u
#define K_MARKDOWN_ORDERED_LIST 4u
#define K_MARKDOWN_HEADING 5u
#define K_MARKDOWN_TABLE 6u
#define K_MARKDOWN_RULE 7u

#define K_MARKDOWN_ALIGN_DEFAULT 0
#define K_MARKDOWN_ALIGN_CENTER 1
#define K_MARKDOWN_ALIGN_RIGHT 2

/* One block; owned by its document. */
struct K_MARKDOWN_BLOCK {
    K_MARKDOWN_BLOCK_KIND kind;
    K_MARKDOWN_SPANS spans;  /* paragraph, quote, heading */
    char *code;              /* code block text, lines joined by LF; "" when empty */
    K_MARKDOWN_SPANS *items; /* list items, or table cells row-major with the header row first */
    size_t item_count;
    int32_t level;           /* heading 1 to 6 */
    size_t columns;          /* table columns, at least 1 */
    char *align;             /* `columns` K_MARKDOWN_ALIGN_* bytes; NULL when it could not be allocated */
    int32_t depth;           /* enclosing list levels */
    int32_t start;           /* first number of an ordered list; 0 reads as 1 */
    size_t item_capacity;
};

/* A parsed document: a flat list of at most K_MARKDOWN_MAX_BLOCKS blocks, owned. */
struct K_MARKDOWN_DOC {
    K_MARKDOWN_BLOCK *blocks;
    size_t count;
    size_t capacity;
};

/* Blocks */
void k_markdown_parse(const char *text, size_t length, int flags, K_MARKDOWN_DOC *doc); /* doc emptied
                                                     first (not freed); NULL text: empty document */
void k_markdown_parse_basic(const char *text, size_t length, K_MARKDOWN_DOC *doc); /* flags 0 */
void k_markdown_free(K_MARKDOWN_DOC *doc);  /* frees everything when blocks is not NULL; leaves it empty */
void k_markdown_clear(K_MARKDOWN_DOC *doc); /* the same, unconditionally */

/* Plain text: span texts without markup, blocks apart by k_markdown_separator_len line feeds. */
char *k_markdown_to_text(const K_MARKDOWN_DOC *doc, size_t *length); /* malloc'd, NUL-terminated; NULL
                                                                        doc: ""; NULL only out of memory */
char *k_markdown_plain_text(const char *text, size_t length, int flags, size_t *length_out); /* parse,
                                                                        flatten, free; caller frees */
char *k_markdown_to_plain_text(const char *text, size_t length, int flags, size_t *length_out); /* alias */
size_t k_markdown_separator_len(const K_MARKDOWN_DOC *doc, size_t index); /* LFs before block index: 0, 1, 2 */
size_t k_markdown_list_prefix(const K_MARKDOWN_BLOCK *block, size_t item, char *buffer,
                              size_t size); /* "  " per depth, then "- " or "N. "; its length */

int k_markdown_has_markup(const char *text, size_t length); /* 1 when flags 0 find anything but plain text */
int k_markdown_has_markup_flags(const char *text, size_t length, int flags); /* also escapes under ESCAPES */

/* Inline text */
void k_markdown_parse_inline(K_MARKDOWN_SPANS *spans, const char *text, size_t length, uint32_t style,
                             int depth, int flags); /* appends; every span gets `style` too */
int k_markdown_add_span(K_MARKDOWN_SPANS *spans, char *text, char *target,
                        uint32_t style); /* adopts both strings; 1 when stored, else both freed */
void k_markdown_spans_clear(K_MARKDOWN_SPANS *spans);
int k_markdown_is_web_url(const char *address, size_t length); /* http:// or https://, any case */
int k_markdown_is_safe_relative_url(const char *address, size_t length); /* no scheme, no "//" start,
                                         no control bytes or backslash; or mailto: with an address */
