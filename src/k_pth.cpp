/*
 * Loads the tensors of a zip checkpoint as float32 arrays by running its pickle on a small stack
 * machine that builds plain objects and calls nothing the pickle names. k_pth_load finds the
 * pickle, pk_run returns its root object, tensor_read walks the nested dictionaries and joins
 * their keys with dots, and tensor_fill reads each tensor's storage member from the same zip and
 * converts it. The unpickled objects belong to the machine's arena and point at one another, so
 * the root may be used only until pk_free; the resulting K_PTH holds its own copies. A failure on
 * the way gives up the whole load.
 */
#include "k_pth.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "k_log.h"
#include "k_zip.h"

namespace {

/* What the pickle machine builds. */
enum PK_KIND {
    PK_NONE = 0,
    PK_BOOL = 1,
    PK_INT = 2,
    PK_FLOAT = 3,
    PK_STR = 4,
    PK_BYTES = 5,
    PK_TUPLE = 6,
    PK_LIST = 7,
    PK_DICT = 8,
    PK_GLOBAL = 9,
    PK_STORAGE = 10,
    PK_TENSOR = 11,
    // The result of a call the machine does not model. It accepts items and state but keeps none
    // of them.
    PK_OBJECT = 12,
    // A position on the stack and not a value: top_value and pop_value refuse it, so it does not
    // get into the memo.
    PK_MARK = 13,
};

/* Growth limits of the machine on hostile input: objects, stack and child lists, memo numbers. */
constexpr size_t kMaxObjects = 4000000;
constexpr size_t kMaxGrowth = 4000000;
constexpr uint64_t kMaxMemoIndex = 3999999;
constexpr uint64_t kMaxNumelProduct = 1ull << 62;
constexpr size_t kMaxMemberName = 511;

/* One unpickled object, owned by the machine's arena. Dictionaries hold key, value, key, value. */
struct PK_OBJ {
    int kind;
    int64_t ival;     /* int, bool, string length, storage element count, tensor storage offset */
    uint64_t fbits;   /* a float's bit pattern */
    char *bytes;      /* string or bytes (zero-terminated copy), a global's "module name", a storage key */
    int elem_size;    /* storages */
    // Not owned: points into kStorageTypes or, for an unknown type, at the text of a global in the
    // same arena.
    const char *dtype; /* storages */
    // Only this array belongs to the object. The children belong to the arena and may be shared by
    // several parents.
    PK_OBJ **child;
    size_t nchild, cap;
};

struct PK_MACHINE {
    PK_OBJ **arena = nullptr;
    size_t narena = 0, cap_arena = 0;
    PK_OBJ **stack = nullptr;
    size_t nstack = 0, cap_stack = 0;
    PK_OBJ **memo = nullptr;
    size_t nmemo = 0;   /* slots */
    // MEMOIZE carries no index and stores here: after puts at 0 and 1 it uses 2.
    size_t memo_next = 0; /* the slot after the last occupied one */
};

// global is the module and the name joined by one blank, the form in which GLOBAL and STACK_GLOBAL
// build their text.
struct StorageType {
    const char *global, *dtype;
    int elem_size;
};
const StorageType kStorageTypes[] = {
    {"torch FloatStorage", "float32", 4},
    {"torch HalfStorage", "float16", 2},
    {"torch BFloat16Storage", "bfloat16", 2},
    {"torch DoubleStorage", "float64", 8},
};

/* Doubles an array of pointers from its first capacity; false past the growth limit. */
bool grow(PK_OBJ ***items, size_t *cap, size_t first) {
    const size_t next = *cap ? *cap * 2 : first;
    // Tested after doubling, so the real ceiling is the last doubling below the limit: from 64 or
    // from 4 that is 2097152 entries.
    if (next > kMaxGrowth) return false;
    PK_OBJ **grown = static_cast<PK_OBJ **>(realloc(*items, next * sizeof(PK_OBJ *)));
    if (!grown) return false;
    *items = grown;
    *cap = next;
    return true;
}

// The arena slot is secured before the object is allocated, so no object exists that pk_free would
// miss. All other fields start as zero.
PK_OBJ *pk_new(PK_MACHINE *m, int kind) {
    if (m->narena >= kMaxObjects) return nullptr;
    if (m->narena == m->cap_arena) {
        const size_t next = m->cap_arena ? m->cap_arena * 2 : 256;
        PK_OBJ **grown = static_cast<PK_OBJ **>(realloc(m->arena, next * sizeof(PK_OBJ *)));
        if (!grown) return nullptr;
        m->arena = grown;
        m->cap_arena = next;
    }
    PK_OBJ *o = static_cast<PK_OBJ *>(calloc(1, sizeof(PK_OBJ)));
    if (!o) return nullptr;
    o->kind = kind;
    m->arena[m->narena++] = o;
    return o;
}

PK_OBJ *pk_new_bytes(PK_MACHINE *m, int kind, const unsigned char *bytes, size_t len) {
    PK_OBJ *o = pk_new(m, kind);
    if (!o) return nullptr;
    // The terminator lets names go through strcmp, while ival keeps the true length. If this
    // fails, the object is already in the arena and is released with it.
    o->bytes = static_cast<char *>(malloc(len + 1));
    if (!o->bytes) return nullptr;
    if (len) memcpy(o->bytes, bytes, len);
    o->bytes[len] = '\0';
    o->ival = static_cast<int64_t>(len);
    return o;
}

bool pk_push(PK_MACHINE *m, PK_OBJ *o) {
    // Accepting NULL lets callers nest pk_new or pk_pop_mark in the call: an allocation failure
    // simply comes out as false.
    if (!o) return false;
    if (m->nstack == m->cap_stack && !grow(&m->stack, &m->cap_stack, 64)) return false;
    m->stack[m->nstack++] = o;
    return true;
}

bool pk_append_child(PK_OBJ *parent, PK_OBJ *child) {
    if (parent->nchild == parent->cap && !grow(&parent->child, &parent->cap, 4)) return false;
    parent->child[parent->nchild++] = child;
    return true;
}

bool pk_memo_put(PK_MACHINE *m, uint64_t index, PK_OBJ *o) {
    if (index > kMaxMemoIndex) return false;
    if (index >= m->nmemo) {
        // Doubles, or goes straight to the index when that is further: with 4 slots, index 4 gives
        // 8 and index 9 gives 10.
        size_t next = m->nmemo * 2;
        if (next < index + 1) next = static_cast<size_t>(index + 1);
        PK_OBJ **grown = static_cast<PK_OBJ **>(realloc(m->memo, next * sizeof(PK_OBJ *)));
        if (!grown) return false;
        // An empty slot has to read as NULL, since that is how a fetch recognises an index that
        // was not stored.
        memset(grown + m->nmemo, 0, (next - m->nmemo) * sizeof(PK_OBJ *));
        m->memo = grown;
        m->nmemo = next;
    }
    m->memo[index] = o;
    if (index + 1 > m->memo_next) m->memo_next = static_cast<size_t>(index + 1);
    return true;
}

/* The position of the topmost mark, or -1. */
long find_mark(const PK_MACHINE *m) {
    for (size_t i = m->nstack; i-- > 0;)
        if (m->stack[i]->kind == PK_MARK) return static_cast<long>(i);
    return -1;
}

/* Moves the entries above the topmost mark into a new object of the kind, removes the mark. */
PK_OBJ *pk_pop_mark(PK_MACHINE *m, int kind) {
    // The children keep the order in which they were pushed, and nothing above the mark makes an
    // empty object. The stack is cut only after all were taken over.
    const long mark = find_mark(m);
    if (mark < 0) return nullptr;
    PK_OBJ *o = pk_new(m, kind);
    if (!o) return nullptr;
    for (size_t i = static_cast<size_t>(mark) + 1; i < m->nstack; i++)
        if (!pk_append_child(o, m->stack[i])) return nullptr;
    m->nstack = static_cast<size_t>(mark);
    return o;
}

void pk_free(PK_MACHINE *m) {
    // Goes through the arena and not through the children, so a shared object is freed once and an
    // object that contains itself does no harm.
    for (size_t i = 0; i < m->narena; i++) {
        free(m->arena[i]->bytes);
        free(m->arena[i]->child);
        free(m->arena[i]);
    }
    free(m->arena);
    free(m->stack);
    free(m->memo);
    *m = PK_MACHINE();
}

// Little-endian, for n up to 8: the bytes 34 12 give 0x1234, and n = 0 gives 0.
uint64_t le_bytes(const unsigned char *p, size_t n) {
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

bool is_global(const PK_OBJ *o, const char *text) { return o->kind == PK_GLOBAL && strcmp(o->bytes, text) == 0; }

/* REDUCE and NEWOBJ: only the callables of checkpoints are understood. */
PK_OBJ *pk_call(PK_MACHINE *m, PK_OBJ *callable, PK_OBJ *args) {
    // The arguments are ignored: the dictionary starts empty and is filled by the item opcodes
    // that follow.
    if (is_global(callable, "collections OrderedDict")) return pk_new(m, PK_DICT);
    if (is_global(callable, "torch._utils _rebuild_tensor_v2") || is_global(callable, "torch._utils _rebuild_tensor")) {
        // Expected arguments: storage, offset, sizes, strides; further ones are ignored. The
        // tensor keeps the offset in ival and the rest as children 0, 1 and 2, the layout
        // tensor_fill relies on.
        PK_OBJ **a = args->child;
        if (args->nchild >= 4 && a[0]->kind == PK_STORAGE && a[1]->kind == PK_INT && a[2]->kind == PK_TUPLE &&
            a[3]->kind == PK_TUPLE) {
            PK_OBJ *t = pk_new(m, PK_TENSOR);
            if (!t) return nullptr;
            t->ival = a[1]->ival;
            if (!pk_append_child(t, a[0]) || !pk_append_child(t, a[2]) || !pk_append_child(t, a[3])) return nullptr;
            return t;
        }
        // Unexpected arguments do not stop the pickle. The tensor turns into an object that
        // tensor_read passes over.
        return pk_new(m, PK_OBJECT);
    }
    if (is_global(callable, "torch._utils _rebuild_parameter")) {
        // A parameter is only a wrapper, so the tensor itself takes its place.
        if (args->nchild >= 1 && args->child[0]->kind == PK_TENSOR) return args->child[0];
        return pk_new(m, PK_OBJECT);
    }
    return pk_new(m, PK_OBJECT);
}

/* Runs the pickle; the unpickled object, or NULL (the caller logs the failure). */
PK_OBJ *pk_run(PK_MACHINE *m, const unsigned char *d, size_t n) {
    size_t p = 0;
    // Subtracting from n avoids the overflow that p + k could have; p does not exceed n.
    auto left = [&](size_t k) { return n - p >= k; };
    auto top_value = [&](size_t depth) -> PK_OBJ * { /* depth 0: the top; NULL for a mark or nothing */
        if (m->nstack <= depth) return nullptr;
        PK_OBJ *o = m->stack[m->nstack - 1 - depth];
        return o->kind == PK_MARK ? nullptr : o;
    };
    // A mark is left where it is and reported as NULL, so a malformed pickle cannot pop through a
    // group's start.
    auto pop_value = [&]() -> PK_OBJ * {
        PK_OBJ *o = top_value(0);
        if (o) m->nstack--;
        return o;
    };
    // Reads a length of len_bytes bytes, then the content: 03 00 00 00 with len_bytes 4 takes the
    // next three bytes. The length is compared in 64 bits before it is narrowed, so a huge one
    // fails here.
    auto push_string = [&](int kind, size_t len_bytes) {
        if (!left(len_bytes)) return false;
        const uint64_t len = le_bytes(d + p, len_bytes);
        p += len_bytes;
        if (n - p < len) return false;
        const bool ok = pk_push(m, pk_new_bytes(m, kind, d + p, static_cast<size_t>(len)));
        p += static_cast<size_t>(len);
        return ok;
    };
    auto memo_index = [&](size_t len_bytes, uint64_t *index) {
        if (!left(len_bytes)) return false;
        *index = le_bytes(d + p, len_bytes);
        p += len_bytes;
        return true;
    };

    while (p < n) {
        const size_t at = p;
        const unsigned op = d[p++];
        bool ok = true;
        switch (op) {
        // The protocol byte is skipped unchecked: an opcode that is not handled ends the run by
        // itself. Frame lengths are skipped as well, since the whole pickle is in memory.
        case 0x80: /* PROTO */
            ok = left(1);
            p += ok ? 1 : 0;
            break;
        case 0x95: /* FRAME */
            ok = left(8);
            p += ok ? 8 : 0;
            break;
        case '(': ok = pk_push(m, pk_new(m, PK_MARK)); break;
        case 'N': ok = pk_push(m, pk_new(m, PK_NONE)); break;
        case 0x88:
        case 0x89: {
            PK_OBJ *o = pk_new(m, PK_BOOL);
            if (o) o->ival = op == 0x88;
            ok = pk_push(m, o);
            break;
        }
        case 'J':
        case 'K':
        case 'M': {
            const size_t k = op == 'J' ? 4 : op == 'K' ? 1 : 2;
            if (!(ok = left(k))) break;
            PK_OBJ *o = pk_new(m, PK_INT);
            if (o) {
                const uint64_t v = le_bytes(d + p, k);
                // Only the four-byte form is signed: J with FF FF FF FF is -1, while M with FF FF
                // is 65535.
                o->ival = op == 'J' ? static_cast<int32_t>(static_cast<uint32_t>(v)) : static_cast<int64_t>(v);
            }
            p += k;
            ok = pk_push(m, o);
            break;
        }
        case 0x8a: { /* LONG1 */
            if (!(ok = left(1))) break;
            const size_t k = d[p++];
            // Integers of more than eight bytes do not fit ival and are refused. A length of 0
            // stands for the number 0.
            if (k > 8 || !left(k)) {
                ok = false;
                break;
            }
            uint64_t v = le_bytes(d + p, k);
            // Extends the sign: the single byte FF becomes -1, while FF 00 stays 255. At k = 8
            // there is nothing to extend, and a shift by 64 would be undefined.
            if (k > 0 && k < 8 && (d[p + k - 1] & 0x80)) v |= ~0ull << (8 * k);
            p += k;
            PK_OBJ *o = pk_new(m, PK_INT);
            if (o) o->ival = static_cast<int64_t>(v);
            ok = pk_push(m, o);
            break;
        }
        case 'G': { /* BINFLOAT: big-endian */
            if (!(ok = left(8))) break;
            uint64_t bits = 0;
            for (int i = 0; i < 8; i++) bits = (bits << 8) | d[p + i];
            p += 8;
            PK_OBJ *o = pk_new(m, PK_FLOAT);
            if (o) o->fbits = bits;
            ok = pk_push(m, o);
            break;
        }
        case 'U':
        case 0x8c: ok = push_string(PK_STR, 1); break;
        case 'T':
        case 'X': ok = push_string(PK_STR, 4); break;
        case 0x8d: ok = push_string(PK_STR, 8); break;
        case 'C': ok = push_string(PK_BYTES, 1); break;
        case 'B': ok = push_string(PK_BYTES, 4); break;
        case 0x8e: ok = push_string(PK_BYTES, 8); break;
        case ')': ok = pk_push(m, pk_new(m, PK_TUPLE)); break;
        case ']': ok = pk_push(m, pk_new(m, PK_LIST)); break;
        case '}': ok = pk_push(m, pk_new(m, PK_DICT)); break;
        case 't': ok = pk_push(m, pk_pop_mark(m, PK_TUPLE)); break;
        case 'l': ok = pk_push(m, pk_pop_mark(m, PK_LIST)); break;
        case 0x85:
        case 0x86:
        case 0x87: {
            // The opcodes 0x85, 0x86 and 0x87 take one, two and three values without a mark.
            const size_t k = op - 0x84;
            if (m->nstack < k) {
                ok = false;
                break;
            }
            PK_OBJ *t = pk_new(m, PK_TUPLE);
            // Goes from the lowest entry up to keep the order. A mark among them means that the
            // values belong to different groups.
            for (size_t i = m->nstack - k; ok && i < m->nstack; i++)
                ok = t && m->stack[i]->kind != PK_MARK && pk_append_child(t, m->stack[i]);
            if (!ok || !t) {
                ok = false;
                break;
            }
            m->nstack -= k;
            ok = pk_push(m, t);
            break;
        }
        case 'd': {
            const long mark = find_mark(m);
            // Keys and values come in pairs, so an odd count above the mark is malformed.
            if (mark < 0 || (m->nstack - static_cast<size_t>(mark) - 1) % 2 != 0) {
                ok = false;
                break;
            }
            ok = pk_push(m, pk_pop_mark(m, PK_DICT));
            break;
        }
        case 'a': {
            PK_OBJ *v = pop_value();
            // Read and not popped: the list stays on the stack for the next item.
            PK_OBJ *list = top_value(0);
            ok = v && list && list->kind == PK_LIST && pk_append_child(list, v);
            break;
        }
        case 'e':
        case 'u': {
            const long mark = find_mark(m);
            // The target lies directly below the mark, so a mark at position 0 has none.
            if (mark < 1) {
                ok = false;
                break;
            }
            PK_OBJ *target = m->stack[mark - 1];
            const size_t first = static_cast<size_t>(mark) + 1, count = m->nstack - first;
            if (op == 'e') {
                ok = target->kind == PK_LIST;
            } else {
                ok = count % 2 == 0 && (target->kind == PK_DICT || target->kind == PK_OBJECT);
            }
            // For a PK_OBJECT the items are dropped without being stored, and the pickle goes on.
            for (size_t i = first; ok && i < m->nstack; i++)
                ok = target->kind == PK_OBJECT || pk_append_child(target, m->stack[i]);
            // Removes the items and the mark; the target becomes the top.
            m->nstack = static_cast<size_t>(mark);
            break;
        }
        case 's': {
            // The value was pushed last and so comes off first. Repeated keys are not merged: both
            // pairs stay in the dictionary.
            PK_OBJ *v = pop_value();
            PK_OBJ *k = pop_value();
            PK_OBJ *dict = top_value(0);
            ok = v && k && dict && dict->kind == PK_DICT && pk_append_child(dict, k) && pk_append_child(dict, v);
            break;
        }
        case '0':
            ok = m->nstack > 0;
            if (ok) m->nstack--;
            break;
        case '1': {
            const long mark = find_mark(m);
            ok = mark >= 0;
            if (ok) m->nstack = static_cast<size_t>(mark);
            break;
        }
        case 'b':
            // BUILD applies a state to the object below it. Here the state is dropped and the
            // object stays as it was.
            ok = top_value(0) && top_value(1);
            if (ok) m->nstack--;
            break;
        case 'c': {
            // Two lines, module and name: collections and OrderedDict become "collections
            // OrderedDict".
            std::string text;
            for (int line = 0; ok && line < 2; line++) {
                const void *nl = memchr(d + p, '\n', n - p);
                if (!nl) {
                    ok = false;
                    break;
                }
                const size_t len = static_cast<size_t>(static_cast<const unsigned char *>(nl) - (d + p));
                if (line) text += ' ';
                text.append(reinterpret_cast<const char *>(d + p), len);
                p += len + 1;
            }
            if (ok)
                ok = pk_push(m, pk_new_bytes(m, PK_GLOBAL, reinterpret_cast<const unsigned char *>(text.data()),
                                             text.size()));
            break;
        }
        case 0x93: { /* STACK_GLOBAL */
            PK_OBJ *name = pop_value();
            PK_OBJ *module = pop_value();
            if (!name || !module || name->kind != PK_STR || module->kind != PK_STR) {
                ok = false;
                break;
            }
            const std::string text = std::string(module->bytes) + " " + name->bytes;
            ok = pk_push(m, pk_new_bytes(m, PK_GLOBAL, reinterpret_cast<const unsigned char *>(text.data()),
                                         text.size()));
            break;
        }
        case 'q':
        case 'r': {
            uint64_t index;
            PK_OBJ *o = top_value(0);
            // The value stays on the stack; the memo only refers to it. index is read only after
            // memo_index has set it.
            ok = memo_index(op == 'q' ? 1 : 4, &index) && o && pk_memo_put(m, index, o);
            break;
        }
        case 0x94: { /* MEMOIZE */
            PK_OBJ *o = top_value(0);
            ok = o && pk_memo_put(m, m->memo_next, o);
            break;
        }
        case 'h':
        case 'j': {
            uint64_t index;
            // The index must lie within the slots and its slot must be filled, or the fetch fails.
            ok = memo_index(op == 'h' ? 1 : 4, &index) && index < m->nmemo && m->memo[index] &&
                 pk_push(m, m->memo[index]);
            break;
        }
        case 'Q': { /* BINPERSID: ('storage', type, key, location, count) */
            PK_OBJ *pid = pop_value();
            // Only the elements used further on are checked. The count must not be negative
            // because it is later treated as unsigned.
            if (!pid || pid->kind != PK_TUPLE || pid->nchild < 5 || pid->child[1]->kind != PK_GLOBAL ||
                pid->child[2]->kind != PK_STR || pid->child[4]->kind != PK_INT || pid->child[4]->ival < 0) {
                ok = false;
                break;
            }
            // ival first receives the key's length and is replaced by the element count below.
            PK_OBJ *s = pk_new_bytes(m, PK_STORAGE, reinterpret_cast<const unsigned char *>(pid->child[2]->bytes),
                                     static_cast<size_t>(pid->child[2]->ival));
            if (!s) {
                ok = false;
                break;
            }
            s->ival = pid->child[4]->ival;
            // An unknown type keeps its global's text and an elem_size of 0. That is no error yet:
            // tensor_fill reports it, by this text, only if a tensor uses the storage.
            s->dtype = pid->child[1]->bytes;
            for (const StorageType &t : kStorageTypes)
                if (strcmp(pid->child[1]->bytes, t.global) == 0) {
                    s->dtype = t.dtype;
                    s->elem_size = t.elem_size;
                }
            ok = pk_push(m, s);
            break;
        }
        case 'R':
        case 0x81: {
            PK_OBJ *args = pop_value();
            PK_OBJ *callable = pop_value();
            ok = args && callable && args->kind == PK_TUPLE && pk_push(m, pk_call(m, callable, args));
            break;
        }
        case '.': {
            // STOP ends the run whatever follows. An empty stack or a mark on top gives NULL,
            // hence a failure.
            PK_OBJ *result = top_value(0);
            return result;
        }
        default:
            k_log(LOG_ERR, "pth: pickle opcode 0x%02x at %zu is not read", op, at);
            return nullptr;
        }
        if (!ok) return nullptr;
    }
    return nullptr; /* the bytes ended without a STOP */
}

// Widens a half without loss: 0x3c00 has exponent 15, which becomes 127, giving 0x3f800000, or
// 1.0.
float half_to_float(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h >> 15) << 31;
    const uint32_t exp = (h >> 10) & 0x1f;
    uint32_t mant = h & 0x3ff;
    uint32_t bits;
    if (exp == 0x1f) {
        // Infinity and NaN; the mantissa bits move along, so a NaN stays one.
        bits = sign | 0x7f800000u | (mant << 13);
    } else if (exp != 0) {
        bits = sign | ((exp - 15 + 127) << 23) | (mant << 13);
    } else if (mant == 0) {
        bits = sign;
    } else {
        /* A subnormal half is normal in single precision: shift its top bit into the implicit one. */
        int shifts = 0;
        while (!(mant & 0x400)) {
            mant <<= 1;
            shifts++;
        }
        // For 0x0001 ten shifts bring up the top bit and the exponent becomes 127 - 14 - 10 = 103,
        // that is 2 to the power -24.
        bits = sign | (static_cast<uint32_t>(127 - 14 - shifts) << 23) | ((mant & 0x3ff) << 13);
    }
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// bf16 matters for two-byte elements only, where the size alone cannot tell the two formats apart.
float element(const unsigned char *p, int elem_size, bool bf16) {
    float f;
    if (elem_size == 4) {
        const uint32_t bits = static_cast<uint32_t>(le_bytes(p, 4));
        memcpy(&f, &bits, sizeof f);
    } else if (elem_size == 8) {
        const uint64_t bits = le_bytes(p, 8);
        double dv;
        memcpy(&dv, &bits, sizeof dv);
        f = static_cast<float>(dv);
    } else if (bf16) {
        // A bfloat16 is the upper half of a float32: 0x3f80 becomes 0x3f800000, or 1.0.
        const uint32_t bits = static_cast<uint32_t>(le_bytes(p, 2)) << 16;
        memcpy(&f, &bits, sizeof f);
    } else {
        f = half_to_float(static_cast<uint16_t>(le_bytes(p, 2)));
    }
    return f;
}

struct Collect {
    const char *path;
    std::string prefix;
    K_PTH *pth;
    // Allocated entries of pth->tensors, needed only while loading and so kept out of K_PTH.
    size_t cap;
};

/* Reads one tensor's storage member into out (name already set). */
bool tensor_fill(Collect *c, const PK_OBJ *t, K_PTH_TENSOR *out) {
    const PK_OBJ *storage = t->child[0], *sizes = t->child[1], *strides = t->child[2];
    if (storage->elem_size == 0) {
        k_log(LOG_ERR, "pth: %s has storage of type %s, not read", out->name, storage->dtype);
        return false;
    }
    if (sizes->nchild > K_PTH_MAX_DIMS || sizes->nchild != strides->nchild || t->ival < 0) return false;
    out->ndim = static_cast<int>(sizes->nchild);
    uint64_t numel = 1, extent = 0;
    for (size_t i = 0; i < sizes->nchild; i++) {
        const PK_OBJ *size = sizes->child[i], *stride = strides->child[i];
        if (size->kind != PK_INT || stride->kind != PK_INT || size->ival < 0 || stride->ival < 0) return false;
        const uint64_t sz = static_cast<uint64_t>(size->ival), st = static_cast<uint64_t>(stride->ival);
        out->shape[i] = sz;
        // Divides before multiplying, so the product stays below 2 to the power 62 and cannot
        // wrap.
        if (sz != 0 && numel > (kMaxNumelProduct - 1) / sz) return false;
        numel *= sz;
        if (sz > 0) {
            if (st != 0 && sz - 1 > (UINT64_MAX - extent) / st) return false;
            // Adds up the distance from the first element to the furthest one: a 2 by 3 tensor
            // with strides 3 and 1 has 3 * 1 + 1 * 2 = 5.
            extent += st * (sz - 1);
        }
    }
    out->numel = numel;
    /* Zero strides keep the extent at 0 however large the shape: the element count itself is
       bounded so that a few bytes of pickle cannot ask for an unbounded allocation. */
    if (numel > K_PTH_MAX_NUMEL) return false;
    const uint64_t offset = static_cast<uint64_t>(t->ival), count = static_cast<uint64_t>(storage->ival);
    if (numel != 0) {
        // The furthest element must lie inside the storage: an extent of 5 at offset 0 needs at
        // least 6 elements. Together with the size test after the read, this keeps each access
        // within bytes.
        if (extent > UINT64_MAX - offset || offset + extent >= count) return false;
    }

    // The storages lie beside the pickle: prefix "archive/" and key "0" give "archive/data/0".
    const std::string member = c->prefix + "data/" + storage->bytes;
    if (member.size() > kMaxMemberName) return false;
    unsigned char *bytes = nullptr;
    size_t nbytes = 0;
    // Read anew for each tensor, also when several share a storage, so each ends up with data of
    // its own.
    if (k_zip_read(c->path, member.c_str(), K_PTH_MAX_STORAGE, &bytes, &nbytes) != 0) return false;
    const uint64_t esize = static_cast<uint64_t>(storage->elem_size);
    if (count > UINT64_MAX / esize || nbytes < count * esize) {
        free(bytes);
        return false;
    }
    // An empty tensor still gets a small block, so that data is not NULL after a success.
    out->data = static_cast<float *>(malloc(numel ? numel * sizeof(float) : 4));
    if (!out->data) {
        free(bytes);
        return false;
    }
    const int nd = out->ndim;
    const bool bf16 = strcmp(storage->dtype, "bfloat16") == 0;
    uint64_t stride[K_PTH_MAX_DIMS];
    for (int i = 0; i < nd; i++) stride[i] = static_cast<uint64_t>(strides->child[i]->ival);
    /* Row-major walk with a running coordinate per dimension, the last one fastest. */
    uint64_t coord[K_PTH_MAX_DIMS] = {};
    uint64_t index = offset;
    // True when the elements already lie in row-major order. A dimension of size 1 may have any
    // stride, since it is not stepped along. Shape 2 by 3 with strides 3 and 1 passes; strides 1
    // and 2, a transposed matrix, do not.
    const bool contiguous_f32 = [&] {
        if (esize != 4) return false;
        uint64_t want = 1;
        for (int i = nd; i-- > 0;) {
            if (out->shape[i] != 1 && stride[i] != want) return false;
            want *= out->shape[i];
        }
        return true;
    }();
    if (contiguous_f32 && numel) {
        memcpy(out->data, bytes + offset * 4, numel * 4);
    } else {
        // For shape 2 by 3 with strides 1 and 2 the index runs 0, 2, 4, 1, 3, 5, which writes the
        // transposed storage out row by row.
        for (uint64_t e = 0; e < numel; e++) {
            out->data[e] = element(bytes + index * esize, storage->elem_size, bf16);
            for (int i = nd; i-- > 0;) {
                if (++coord[i] < out->shape[i]) {
                    index += stride[i];
                    break;
                }
                // The coordinate has just run one past its last value, but the index took only
                // coord - 1 steps, so that many are undone before the next slower dimension
                // advances.
                index -= stride[i] * (coord[i] - 1);
                coord[i] = 0;
            }
        }
    }
    free(bytes);
    return true;
}

bool tensor_read(Collect *c, const PK_OBJ *o, const std::string &name, int depth) {
    // Also what stops a dictionary that contains itself, which the memo makes possible.
    if (depth > K_PTH_MAX_DEPTH) return false;
    if (o->kind == PK_DICT) {
        for (size_t i = 0; i + 1 < o->nchild; i += 2) {
            const PK_OBJ *key = o->child[i];
            // An entry whose key is not a string is skipped together with everything below it.
            if (key->kind != PK_STR) continue;
            std::string child = name;
            if (!child.empty()) child += '.';
            // The keys model, layer and weight, nested in that order, give "model.layer.weight".
            child.append(key->bytes, static_cast<size_t>(key->ival));
            if (child.size() > K_PTH_MAX_NAME) return false;
            if (!tensor_read(c, o->child[i + 1], child, depth + 1)) return false;
        }
        return true;
    }
    // Numbers, strings and lists are passed over without an error; tensors inside a list are not
    // collected.
    if (o->kind != PK_TENSOR) return true;
    K_PTH *pth = c->pth;
    if (pth->nb_tensors == c->cap) {
        const size_t next = c->cap ? c->cap * 2 : 16;
        K_PTH_TENSOR *grown = static_cast<K_PTH_TENSOR *>(realloc(pth->tensors, next * sizeof(K_PTH_TENSOR)));
        if (!grown) return false;
        pth->tensors = grown;
        c->cap = next;
    }
    K_PTH_TENSOR *t = &pth->tensors[pth->nb_tensors];
    // Leaves data NULL, so that the entry can be freed even if tensor_fill stops early.
    memset(t, 0, sizeof *t);
    t->name = strdup(name.c_str());
    if (!t->name) return false;
    // Counted once the name is set but before the data is read: _pth_free goes by this count and
    // must also release a half-filled entry.
    pth->nb_tensors++;
    return tensor_fill(c, o, t);
}

void _pth_free(K_PTH *pth) {
    if (!pth) return;
    for (size_t i = 0; i < pth->nb_tensors; i++) {
        free(pth->tensors[i].name);
        free(pth->tensors[i].data);
    }
    free(pth->tensors);
    free(pth);
}

}  // namespace

K_PTH *k_pth_load(const char *path) {
    if (!path) return NULL;
    char member[512];
    if (k_zip_find_suffix(path, "data.pkl", member, sizeof member) != 0) {
        k_log(LOG_ERR, "pth: %s is not a checkpoint this reads (no data.pkl)", path);
        return NULL;
    }
    const char *slash = strrchr(member, '/');
    // Keeps everything up to and including the last slash, "archive/" for "archive/data.pkl", or
    // nothing when the pickle lies at the top level.
    Collect c{path, slash ? std::string(member, static_cast<size_t>(slash - member) + 1) : std::string(), nullptr, 0};

    unsigned char *pickle = nullptr;
    size_t size = 0;
    if (k_zip_read(path, member, K_PTH_MAX_PICKLE, &pickle, &size) != 0) return NULL;
    PK_MACHINE m;
    PK_OBJ *root = size ? pk_run(&m, pickle, size) : nullptr;
    // Can go at once, because the machine copied the strings it keeps.
    free(pickle);
    if (!root) {
        k_log(LOG_ERR, "pth: the pickle in %s could not be read", path);
        pk_free(&m);
        return NULL;
    }
    c.pth = static_cast<K_PTH *>(calloc(1, sizeof(K_PTH)));
    // Has to run before pk_free, since root and all it refers to live in the arena.
    const bool ok = c.pth && tensor_read(&c, root, std::string(), 0);
    pk_free(&m);
    if (!ok) {
        // Also reached with c.pth NULL when the calloc failed, which _pth_free accepts.
        _pth_free(c.pth);
        return NULL;
    }
    return c.pth;
}

// A linear search for the exact dotted name. The first match wins if a name occurs twice. The
// entry remains the property of pth.
const K_PTH_TENSOR *k_pth_find(const K_PTH *pth, const char *name) {
    if (!pth || !name) return NULL;
    for (size_t i = 0; i < pth->nb_tensors; i++)
        if (strcmp(pth->tensors[i].name, name) == 0) return &pth->tensors[i];
    return NULL;
}

// Clears the caller's pointer, so a second call does nothing.
void k_pth_free(K_PTH **pth) {
    if (!pth || !*pth) return;
    _pth_free(*pth);
    *pth = NULL;
}
