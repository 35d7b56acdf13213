/* Filter expressions: see k_filter.h. */
#include "k_filter.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Folds only A to Z, whatever the locale; bytes above 127 come back unchanged, so accented letters
// in UTF-8 match only when their bytes are equal.
inline unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
/* White space as the C locale has it. */
inline bool is_c_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool equal_nocase(const char *a, const char *b) {
    for (;; a++, b++) {
        if (ascii_lower(static_cast<unsigned char>(*a)) != ascii_lower(static_cast<unsigned char>(*b))) return false;
        if (!*a) return true;
    }
}

enum TokenType { TOK_END, TOK_LPAREN, TOK_RPAREN, TOK_OP, TOK_WORD, TOK_AND, TOK_OR, TOK_NOT, TOK_NOMEM };

// One token of lookahead. text is heap memory owned by the lexer until the parser adopts it and
// sets it to NULL; without that reset the next read would free a string that a node still uses.
struct Lexer {
    const char *p;
    TokenType type;
    int op;     /* TOK_OP: the operator code */
    char *text; /* TOK_WORD and keywords: the token's text */
};

char *copy_text(const char *s, size_t n) {
    char *t = static_cast<char *>(malloc(n + 1));
    if (!t) return NULL;
    memcpy(t, s, n);
    t[n] = '\0';
    return t;
}

/* Reads the next token; the previous token's text is freed. */
void k_filter_next_token(Lexer *lx) {
    free(lx->text);
    lx->text = NULL;
    while (*lx->p == ' ' || *lx->p == '\t' || *lx->p == '\r' || *lx->p == '\n') lx->p++;
    const char *p = lx->p;
    const auto word = [&](const char *start, size_t n, const char *next) {
        lx->text = copy_text(start, n);
        lx->type = lx->text ? TOK_WORD : TOK_NOMEM;
        lx->p = next;
    };
    const auto op = [&](int code, size_t n) {
        lx->type = TOK_OP;
        lx->op = code;
        lx->p = p + n;
    };
    switch (*p) {
        case '\0': lx->type = TOK_END; return;
        case '(': lx->type = TOK_LPAREN; lx->p++; return;
        case ')': lx->type = TOK_RPAREN; lx->p++; return;
        case '!':
            if (p[1] == '=') return op(K_FILTER_OP_NE, 2);
            if (p[1] == '~') return op(K_FILTER_OP_NCONTAINS, 2);
            // The position stays on the '!', so the next read gives the same empty word. The
            // parser wants an operator after a field and a keyword, ')' or the end after a value,
            // so it stops there instead of looping.
            return word(p, 0, p); /* a lone '!': an empty word, which the parser refuses */
        case '=': return p[1] == '~' ? op(K_FILTER_OP_REGEX, 2) : op(K_FILTER_OP_EQ, 1);
        case '>': return p[1] == '=' ? op(K_FILTER_OP_GE, 2) : op(K_FILTER_OP_GT, 1);
        case '<': return p[1] == '=' ? op(K_FILTER_OP_LE, 2) : op(K_FILTER_OP_LT, 1);
        case '~': return op(K_FILTER_OP_CONTAINS, 1);
        // A quoted word has no escapes, and without a closing quote it runs to the end of the
        // input. It returns before the keyword test, so a quoted "and" is an ordinary word and can
        // serve as a field name.
        case '"': {
            const char *end = strchr(p + 1, '"');
            if (!end) end = p + 1 + strlen(p + 1);
            return word(p + 1, static_cast<size_t>(end - p - 1), *end ? end + 1 : end);
        }
        default: break;
    }
    // A bare word ends at white space or at an operator, quote or parenthesis, so size>=10 reads
    // as size, >= and 10 without spaces.
    const char *end = p;
    while (*end && !is_c_space(static_cast<unsigned char>(*end)) && !strchr("!\"()<=>~", *end)) end++;
    word(p, static_cast<size_t>(end - p), end);
    if (lx->type != TOK_WORD) return;
    // Keywords keep their text, since after an operator they are taken as plain values: name = not
    // compares with the string not.
    if (equal_nocase(lx->text, "and"))
        lx->type = TOK_AND;
    else if (equal_nocase(lx->text, "or"))
        lx->type = TOK_OR;
    else if (equal_nocase(lx->text, "not"))
        lx->type = TOK_NOT;
}

// Frees a subtree and what its nodes own. Nodes start zeroed, so one that is partly filled, say
// with a field and no value yet, can be freed too.
void free_node(K_FILTER_NODE *node) {
    /* Trees are at most K_FILTER_MAX_DEPTH deep: recursion is bounded. */
    if (!node) return;
    free_node(node->left);
    free_node(node->right);
    free(node->field);
    free(node->value);
    if (node->regex) kpcre_delete(&node->regex);
    free(node);
}

struct Parser {
    Lexer lx;
    const char **fields;
    size_t nfields;
    int nesting;                   /* open parentheses and nots being parsed */
    char err[K_FILTER_ERR_MAX];    /* the first error; empty for a failed allocation */
    bool failed;
};

void fail(Parser *ps, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The first error wins, as callers may fail again while they unwind. Code that runs out of memory
// sets failed itself beforehand, which keeps err empty.
void fail(Parser *ps, const char *format, ...) {
    if (ps->failed) return;
    ps->failed = true;
    va_list args;
    va_start(args, format);
    vsnprintf(ps->err, sizeof ps->err, format, args);
    va_end(args);
}

/* A parsed subtree with its depth (nodes on its longest path). */
struct Sub {
    // NULL means that the parse failed and the callee has freed what it built; the caller frees
    // just its own subtrees.
    K_FILTER_NODE *node;
    int depth;
};

K_FILTER_NODE *new_node(Parser *ps, int kind) {
    K_FILTER_NODE *node = static_cast<K_FILTER_NODE *>(calloc(1, sizeof(K_FILTER_NODE)));
    if (!node) ps->failed = true;
    else node->kind = kind;
    return node;
}

Sub parse_expression(Parser *ps);

bool field_allowed(const Parser *ps, const char *field) {
    if (!ps->fields || ps->nfields == 0) return true;
    for (size_t i = 0; i < ps->nfields; i++)
        if (ps->fields[i] && equal_nocase(ps->fields[i], field)) return true;
    return false;
}

// Reads field, operator and value, and leaves the lexer on the token after them. The node takes
// over both token strings, so a later failure needs just free_node.
Sub parse_comparison(Parser *ps) {
    if (ps->lx.type == TOK_NOMEM) {
        ps->failed = true;
        return {NULL, 0};
    }
    if (ps->lx.type != TOK_WORD) {
        fail(ps, "expected a field name");
        return {NULL, 0};
    }
    K_FILTER_NODE *node = new_node(ps, K_FILTER_CMP);
    if (!node) return {NULL, 0};
    node->field = ps->lx.text; /* adopted from the token */
    ps->lx.text = NULL;
    if (!field_allowed(ps, node->field)) {
        fail(ps, "unknown field '%s'", node->field);
        free_node(node);
        return {NULL, 0};
    }
    k_filter_next_token(&ps->lx);
    if (ps->lx.type != TOK_OP) {
        if (ps->lx.type == TOK_NOMEM) ps->failed = true;
        fail(ps, "expected an operator after field '%s'", node->field);
        free_node(node);
        return {NULL, 0};
    }
    node->op = ps->lx.op;
    k_filter_next_token(&ps->lx);
    if (ps->lx.type != TOK_WORD && ps->lx.type != TOK_AND && ps->lx.type != TOK_OR && ps->lx.type != TOK_NOT) {
        if (ps->lx.type == TOK_NOMEM) ps->failed = true;
        fail(ps, "expected a value");
        free_node(node);
        return {NULL, 0};
    }
    node->value = ps->lx.text;
    ps->lx.text = NULL;
    if (node->op == K_FILTER_OP_REGEX) {
        // Compiled once here, so a bad pattern is refused at compile time and an evaluation only
        // runs the match.
        node->regex = kpcre_new(node->value, 0);
        if (!node->regex) {
            fail(ps, "invalid regex '%s'", node->value);
            free_node(node);
            return {NULL, 0};
        }
    }
    k_filter_next_token(&ps->lx);
    return {node, 1};
}

/* Entering a parenthesis or a not: FALSE when that nests too deeply. */
bool nest(Parser *ps) {
    // Bounds the parser's own recursion, which the tree's depth cannot do: parentheses add no
    // node, so ((((a=1)))) reaches nesting 4 with a tree of depth 1.
    if (++ps->nesting > K_FILTER_MAX_DEPTH) {
        fail(ps, "expression nested too deeply");
        return false;
    }
    return true;
}

// Handles not, parentheses and single comparisons. A not takes just the next operand, so not a=1
// and b=2 means (not a=1) and b=2.
Sub parse_unary(Parser *ps) {
    if (ps->lx.type == TOK_NOT) {
        if (!nest(ps)) return {NULL, 0};
        k_filter_next_token(&ps->lx);
        Sub operand = parse_unary(ps);
        ps->nesting--;
        if (!operand.node) return operand;
        if (operand.depth + 1 > K_FILTER_MAX_DEPTH) {
            fail(ps, "expression nested too deeply");
            free_node(operand.node);
            return {NULL, 0};
        }
        K_FILTER_NODE *node = new_node(ps, K_FILTER_NOT);
        if (!node) {
            free_node(operand.node);
            return {NULL, 0};
        }
        node->left = operand.node;
        return {node, operand.depth + 1};
    }
    if (ps->lx.type == TOK_LPAREN) {
        if (!nest(ps)) return {NULL, 0};
        k_filter_next_token(&ps->lx);
        Sub inner = parse_expression(ps);
        ps->nesting--;
        if (!inner.node) return inner;
        if (ps->lx.type != TOK_RPAREN) {
            fail(ps, "expected ')'");
            free_node(inner.node);
            return {NULL, 0};
        }
        k_filter_next_token(&ps->lx);
        return inner;
    }
    return parse_comparison(ps);
}

/* One left-nested chain of a binary operator over operands read by next. */
Sub parse_chain(Parser *ps, TokenType op_token, int kind, Sub (*next)(Parser *)) {
    Sub left = next(ps);
    while (left.node && ps->lx.type == op_token) {
        k_filter_next_token(&ps->lx);
        Sub right = next(ps);
        if (!right.node) {
            free_node(left.node);
            return right;
        }
        // Each further operand puts the chain so far one level down: a=1 and b=2 and c=3 has depth
        // 2 after the second comparison and 3 after the third. A chain of plain comparisons is
        // therefore limited to K_FILTER_MAX_DEPTH of them, which bounds the recursion in free_node
        // and k_filter_eval_node.
        const int depth = 1 + (left.depth > right.depth ? left.depth : right.depth);
        K_FILTER_NODE *node = depth > K_FILTER_MAX_DEPTH ? NULL : new_node(ps, kind);
        if (!node) {
            if (depth > K_FILTER_MAX_DEPTH) fail(ps, "expression nested too deeply");
            free_node(left.node);
            free_node(right.node);
            return {NULL, 0};
        }
        node->left = left.node;
        node->right = right.node;
        left = {node, depth};
    }
    return left;
}

// An and binds tighter than an or, because each operand of or is a whole and chain: a=1 or b=2 and
// c=3 groups as a=1 or (b=2 and c=3).
Sub parse_and(Parser *ps) { return parse_chain(ps, TOK_AND, K_FILTER_AND, parse_unary); }
Sub parse_expression(Parser *ps) { return parse_chain(ps, TOK_OR, K_FILTER_OR, parse_and); }

// Reads a number from the start of both strings; what follows it is ignored, so 10MB counts as 10.
// False when either has none.
bool numbers(const char *a, const char *b, double *x, double *y) {
    char *end;
    *x = strtod(a, &end);
    if (end == a) return false;
    *y = strtod(b, &end);
    return end != b;
}

bool compare(const K_FILTER_NODE *node, const char *text) {
    double x, y;
    switch (node->op) {
        case K_FILTER_OP_EQ: return equal_nocase(text, node->value);
        case K_FILTER_OP_NE: return !equal_nocase(text, node->value);
        case K_FILTER_OP_CONTAINS: return k_filter_contains(text, node->value);
        case K_FILTER_OP_NCONTAINS: return !k_filter_contains(text, node->value);
        case K_FILTER_OP_REGEX: return node->regex && kpcre_match(text, node->regex);
        // An ordering test with a side that is no number is false in every direction: for the text
        // abc, size > 5 and size <= 5 both fail, while not size > 5 holds.
        case K_FILTER_OP_GT: return numbers(text, node->value, &x, &y) && x > y;
        case K_FILTER_OP_LT: return numbers(text, node->value, &x, &y) && x < y;
        case K_FILTER_OP_GE: return numbers(text, node->value, &x, &y) && x >= y;
        case K_FILTER_OP_LE: return numbers(text, node->value, &x, &y) && x <= y;
        default: return false;
    }
}

// Goes left to right and stops once a side decides the result, so getter may not be called for
// every field.
bool k_filter_eval_node(const K_FILTER_NODE *node, K_FILTER_GETTER getter, void *user_data) {
    switch (node->kind) {
        case K_FILTER_AND:
            return k_filter_eval_node(node->left, getter, user_data) && k_filter_eval_node(node->right, getter, user_data);
        case K_FILTER_OR:
            return k_filter_eval_node(node->left, getter, user_data) || k_filter_eval_node(node->right, getter, user_data);
        case K_FILTER_NOT: return !k_filter_eval_node(node->left, getter, user_data);
        default: {
            const char *text = getter ? getter(node->field, user_data) : NULL;
            // A missing value counts as empty text: owner != bob holds for it, while owner ~ bob
            // does not.
            return compare(node, text ? text : "");
        }
    }
}

}  // namespace

// Tries each start position in turn, ignoring ASCII case. An empty literal is found in any text,
// even a NULL one, so that test comes first.
int k_filter_contains(const char *text, const char *literal) {
    if (!literal || !*literal) return TRUE;
    if (!text) return FALSE;
    for (const char *start = text; *start; start++) {
        size_t i = 0;
        while (literal[i] && ascii_lower(static_cast<unsigned char>(start[i])) ==
                                 ascii_lower(static_cast<unsigned char>(literal[i])))
            i++;
        if (!literal[i]) return TRUE;
        if (!start[i]) return FALSE; /* the rest of the text is shorter than the literal */
    }
    return FALSE;
}

// Empty, blank or NULL input gives a filter without a root, which accepts everything. On failure
// the result is NULL and err, when there is room, gets a message; on success err is left alone.
K_FILTER *k_filter_compile_fields(const char *expr, const char **fields, size_t nfields, char *err, size_t err_size) {
    Parser ps{};
    ps.lx.p = expr ? expr : "";
    ps.fields = fields;
    ps.nfields = nfields;
    K_FILTER *filter = static_cast<K_FILTER *>(calloc(1, sizeof(K_FILTER)));
    if (!filter) {
        ps.failed = true;
    } else {
        k_filter_next_token(&ps.lx);
        if (ps.lx.type == TOK_NOMEM) {
            ps.failed = true;
        } else if (ps.lx.type != TOK_END) {
            Sub tree = parse_expression(&ps);
            // The grammar stops at the first token it cannot use, so a=1 b=2 parses a=1 and leaves
            // b; without this test the rest would be dropped silently.
            if (tree.node && ps.lx.type != TOK_END) {
                fail(&ps, "unexpected trailing input");
                free_node(tree.node);
                tree.node = NULL;
            }
            if (!tree.node) ps.failed = true;
            filter->root = tree.node;
        }
    }
    free(ps.lx.text);
    if (!ps.failed) return filter;
    free(filter);
    if (err && err_size > 0) snprintf(err, err_size, "%s", ps.err[0] ? ps.err : "parse error");
    return NULL;
}

K_FILTER *k_filter_compile(const char *expr, char *err, size_t err_size) {
    return k_filter_compile_fields(expr, NULL, 0, err, err_size);
}

int k_filter_eval(const K_FILTER *filter, K_FILTER_GETTER getter, void *user_data) {
    if (!filter || !filter->root) return TRUE;
    return k_filter_eval_node(filter->root, getter, user_data) ? TRUE : FALSE;
}

// Takes the pointer's address to set it to NULL, so that a second call does nothing.
void k_filter_free(K_FILTER **filter) {
    if (!filter || !*filter) return;
    free_node((*filter)->root);
    free(*filter);
    *filter = NULL;
}
