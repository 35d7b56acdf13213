#include "k_network_msg.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<uint64_t> g_msg_created{0};
std::atomic<uint64_t> g_msg_deleted{0};

static_assert(NETW_MSG_ADOPT_MIN > LIST_SMALL_BLOCK_SIZE, "an adopted buffer is never a pool block");

/* The lists of a message have no practical item limit. */
constexpr size_t MSG_LIST_NO_LIMIT = (size_t)-1;

inline void put_u32(unsigned char *&p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
    p += 4;
}

inline uint32_t get_u32(const unsigned char *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

/* A double travels as its IEEE-754 bits, most significant byte first, whatever the host. */
inline void put_double(unsigned char *&p, double d) {
    uint64_t bits;
    memcpy(&bits, &d, sizeof(bits));
    for (int i = 0; i < 8; i++) p[i] = (unsigned char)(bits >> (56 - 8 * i));
    p += 8;
}

inline double get_double(const unsigned char *p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++) bits = (bits << 8) | p[i];
    double d;
    memcpy(&d, &bits, sizeof(d));
    return d;
}

/* The length a receiver will accept for this string: its own buffer size when that is valid,
   else written + 1. A string whose length equals its written (LZ4 output is one) would otherwise
   give a byte form that every receiver refuses; receivers never keep the declared length. */
inline size_t wire_length(const K_STR *s) {
    if (s->length > s->written && s->length <= NETW_MSG_MAX_STRING_LENGTH) return s->length;
    return s->written + 1;
}

/* A string record and its buffer, both handed back to the small-block pool when they fit it. */
void recycle_kstr(K_STR *s) {
    list_small_block_recycle(s->data);
    list_small_block_recycle(s);
}

/* A buffer of size bytes: a block of the small-block pool when it fits one (a message's strings
   are mostly short), else from malloc; either way free() takes it, for the caller who takes the
   string out. Nothing is zeroed: the maker writes every byte. */
char *new_string_buffer(size_t size) {
    if (size <= LIST_SMALL_BLOCK_SIZE) {
        char *small = nullptr;
        K_SMALL_ALLOC(small, char);
        return small;
    }
    if (char *data = static_cast<char *>(malloc(size))) return data;
    char *data = nullptr;
    K_ALLOC(data, char, size); /* logs the failure */
    return data;
}

/* The destructor of the strings a message makes itself (new_msg_string): their record is a
   pool block, and so is their buffer when its length fits one; both go back to the pool without
   asking the allocator their size. */
void msg_string_free(void *ptr) {
    K_STR *s = static_cast<K_STR *>(ptr);
    if (!s) return;
    if (s->length <= LIST_SMALL_BLOCK_SIZE)
        list_small_block_free(s->data);
    else
        free(s->data);
    list_small_block_free(s);
}

/* Frees the record of a string taken out of the message (its buffer now the caller's). */
void free_taken_record(LIST_NODE *node) {
    if (node->destroy_func == msg_string_free)
        list_small_block_free(node->ptr);
    else
        list_small_block_recycle(node->ptr);
}

/* Empties the string list; the strings the message made go back to the pool, and so do those a
   caller handed over when their blocks fit it. */
void empty_strings(LIST *strings) {
    while (LIST_NODE *node = list_node_shift(strings)) {
        if (node->destroy_func == free_kstr_ptr && node->ptr)
            recycle_kstr(static_cast<K_STR *>(node->ptr));
        else if (node->destroy_func)
            node->destroy_func(node->ptr);
        list_small_block_free(node);
    }
}

void destroy_lists(NETW_MSG *m) {
    if (m->tabstr) {
        empty_strings(m->tabstr);
        list_destroy(&m->tabstr);
    }
    if (m->tabint) list_destroy(&m->tabint);
    if (m->tabflt) list_destroy(&m->tabflt);
}

/* A new K_STR holding a copy of len bytes, zero-terminated: length len + 1, written len. Its
   destructor is msg_string_free. */
K_STR *new_msg_string(const void *bytes, size_t len) {
    if (len >= SIZE_MAX) return NULL;
    K_STR *s = NULL;
    K_SMALL_ALLOC(s, K_STR);
    if (!s) return NULL;
    s->data = new_string_buffer(len + 1);
    if (!s->data) {
        list_small_block_free(s);
        return NULL;
    }
    if (len) memcpy(s->data, bytes, len);
    s->data[len] = '\0';
    s->length = len + 1;
    s->written = len;
    return s;
}

/* Appends a string made by new_msg_string; on FALSE it is freed. */
int push_msg_string(NETW_MSG *msg, K_STR *s) {
    if (list_push(msg->tabstr, s, msg_string_free)) return TRUE;
    msg_string_free(s);
    return FALSE;
}

/* A string record of len bytes whose buffer comes later (fill_msg_string or adopt_buffer); until
   then msg_string_free frees it without a buffer. */
K_STR *new_pending_string(size_t len) {
    K_STR *s = NULL;
    K_SMALL_ALLOC(s, K_STR);
    if (!s) return NULL;
    s->data = NULL;
    s->length = len + 1;
    s->written = len;
    return s;
}

/* Gives a pending record its own copy of its bytes. */
bool fill_msg_string(K_STR *s, const unsigned char *bytes) {
    s->data = new_string_buffer(s->length);
    if (!s->data) return false;
    memcpy(s->data, bytes, s->written);
    s->data[s->written] = '\0';
    return true;
}

/* Moves a pending record's bytes to the front of str's buffer and hands the buffer to the record,
   shrunk to fit where the allocator can. */
void adopt_buffer(K_STR *s, const unsigned char *bytes, K_STR *str) {
    memmove(str->data, bytes, s->written);
    str->data[s->written] = '\0';
    char *data = str->data;
    if (char *shrunk = static_cast<char *>(realloc(data, s->length))) data = shrunk;
    s->data = data;
    str->data = NULL;
    str->length = str->written = 0;
}

/* Takes the first number of a list of heap numbers; FALSE when there is none. */
template <typename T>
int take_number(LIST *numbers, T *value) {
    LIST_NODE *node = list_node_shift(numbers);
    if (!node) return FALSE;
    const bool has_value = node->ptr != nullptr;
    if (has_value) *value = *static_cast<const T *>(node->ptr);
    if (node->destroy_func && node->ptr) node->destroy_func(node->ptr);
    list_small_block_free(node);
    return has_value ? TRUE : FALSE;
}

/* Appends a number in a heap block of its own, which the node's destructor frees. */
template <typename T>
int add_number(LIST *numbers, T value) {
    T *new_val = NULL;
    K_SMALL_ALLOC(new_val, T);
    if (!new_val) return FALSE;
    *new_val = value;
    if (!list_push(numbers, new_val, list_small_block_free)) {
        list_small_block_free(new_val);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int create_msg(NETW_MSG **msg) {
    __k_assert(msg, return FALSE);
    if (*msg) {
        k_log(LOG_ERR, "create_msg destination is valid and should be NULL !");
        return FALSE;
    }
    K_SMALL_ALLOC((*msg), NETW_MSG);
    __k_assert((*msg), return FALSE);
    (*msg)->tabstr = new_generic_list(MSG_LIST_NO_LIMIT);
    __k_assert((*msg)->tabstr, destroy_lists(*msg); list_small_block_free(*msg); *msg = NULL; return FALSE);
    (*msg)->tabint = new_generic_list(MSG_LIST_NO_LIMIT);
    __k_assert((*msg)->tabint, destroy_lists(*msg); list_small_block_free(*msg); *msg = NULL; return FALSE);
    (*msg)->tabflt = new_generic_list(MSG_LIST_NO_LIMIT);
    __k_assert((*msg)->tabflt, destroy_lists(*msg); list_small_block_free(*msg); *msg = NULL; return FALSE);
    g_msg_created.fetch_add(1, std::memory_order_relaxed);
    return TRUE;
}

int delete_msg(NETW_MSG **msg) {
    __k_assert(msg, return FALSE);
    if (!*msg) {
        k_log(LOG_ERR, "(*msg) already NULL");
        return FALSE;
    }
    destroy_lists(*msg);
    list_small_block_free(*msg);
    *msg = NULL;
    g_msg_deleted.fetch_add(1, std::memory_order_relaxed);
    return TRUE;
}

int empty_msg(NETW_MSG **msg) {
    __k_assert(msg && (*msg), return FALSE);
    empty_strings((*msg)->tabstr);
    list_empty((*msg)->tabint);
    list_empty((*msg)->tabflt);
    return TRUE;
}

int add_int_to_msg(NETW_MSG *msg, int value) {
    __k_assert(msg, return FALSE);
    return add_number(msg->tabint, value);
}

int add_nb_to_msg(NETW_MSG *msg, double value) {
    __k_assert(msg, return FALSE);
    return add_number(msg->tabflt, value);
}

int add_kstrptr_to_msg(NETW_MSG *msg, K_STR *str) {
    __k_assert(msg, return FALSE);
    __k_assert(str, return FALSE);
    __k_assert(str->data, return FALSE);
    return list_push(msg->tabstr, str, free_kstr_ptr) ? TRUE : FALSE;
}

int add_kstrdup_to_msg(NETW_MSG *msg, K_STR *str) {
    __k_assert(msg, return FALSE);
    __k_assert(str, return FALSE);
    __k_assert(str->data, return FALSE);
    K_STR *dup = kstrdup(str);
    __k_assert(dup, return FALSE);
    if (!list_push(msg->tabstr, dup, free_kstr_ptr)) {
        free_kstr_ptr(dup);
        return FALSE;
    }
    return TRUE;
}

int add_strdup_to_msg(NETW_MSG *msg, const char *str) {
    __k_assert(msg, return FALSE);
    __k_assert(str, return FALSE);
    K_STR *dup = new_msg_string(str, strlen(str));
    __k_assert(dup, return FALSE);
    return push_msg_string(msg, dup);
}

int add_bytes_to_msg(NETW_MSG *msg, const void *bytes, size_t len) {
    __k_assert(msg, return FALSE);
    __k_assert(bytes, return FALSE);
    K_STR *blob = new_msg_string(bytes, len);
    __k_assert(blob, return FALSE);
    return push_msg_string(msg, blob);
}

int get_int_from_msg(NETW_MSG *msg, int *value) {
    __k_assert(msg, return FALSE);
    __k_assert(value, return FALSE);
    return take_number(msg->tabint, value);
}

int get_nb_from_msg(NETW_MSG *msg, double *value) {
    __k_assert(msg, return FALSE);
    __k_assert(value, return FALSE);
    return take_number(msg->tabflt, value);
}

int get_kstr_from_msg(NETW_MSG *msg, K_STR **value) {
    __k_assert(msg, return FALSE);
    __k_assert(value, return FALSE);
    K_STR *s = list_shift(msg->tabstr, K_STR);
    if (!s) return FALSE;
    if (*value) k_log(LOG_ERR, "Previous pointer value %p overriden by pointer %p", (void *)*value, (void *)s);
    *value = s;
    return TRUE;
}

int get_str_from_msg(NETW_MSG *msg, char **value) {
    __k_assert(msg, return FALSE);
    __k_assert(value, return FALSE);
    LIST_NODE *node = list_node_shift(msg->tabstr);
    if (!node) return FALSE;
    K_STR *s = static_cast<K_STR *>(node->ptr);
    if (*value) k_log(LOG_ERR, "Previous pointer value %p overriden by pointer %p", (void *)*value, (void *)s->data);
    *value = s->data;
    free_taken_record(node);
    list_small_block_free(node);
    return TRUE;
}

int get_bytes_from_msg(NETW_MSG *msg, char **out_bytes, size_t *out_len) {
    __k_assert(msg, return FALSE);
    __k_assert(out_bytes, return FALSE);
    __k_assert(out_len, return FALSE);
    LIST_NODE *node = list_node_shift(msg->tabstr);
    if (!node) return FALSE;
    K_STR *s = static_cast<K_STR *>(node->ptr);
    if (!s->data || s->written == 0) {
        if (node->destroy_func == msg_string_free)
            msg_string_free(s);
        else
            recycle_kstr(s);
        list_small_block_free(node);
        *out_bytes = NULL;
        *out_len = 0;
        return FALSE;
    }
    *out_bytes = s->data;
    *out_len = s->written;
    free_taken_record(node);
    list_small_block_free(node);
    return TRUE;
}

K_STR *make_str_from_msg(NETW_MSG *msg) {
    __k_assert(msg, return NULL);
    const size_t nb_int = msg->tabint->nb_items;
    const size_t nb_flt = msg->tabflt->nb_items;
    const size_t nb_str = msg->tabstr->nb_items;

    /* Every refusal is decided before anything is allocated. */
    if (nb_int >= NETW_MSG_MAX_COUNT) {
        k_log(LOG_ERR, "too much items (>=UINT32_MAX) in int list of message %p", (void *)msg);
        return NULL;
    }
    if (nb_flt >= NETW_MSG_MAX_COUNT) {
        k_log(LOG_ERR, "too much items (>=UINT32_MAX) in float list of message %p", (void *)msg);
        return NULL;
    }
    if (nb_str >= NETW_MSG_MAX_COUNT) {
        k_log(LOG_ERR, "too much items (>=UINT32_MAX) in string list of message %p", (void *)msg);
        return NULL;
    }
    size_t total = NETW_MSG_HEADER_SIZE + 4 * nb_int + 8 * nb_flt;
    list_foreach(node, msg->tabstr) {
        const K_STR *s = static_cast<const K_STR *>(node->ptr);
        if (s->length >= NETW_MSG_MAX_COUNT || s->written >= NETW_MSG_MAX_COUNT) {
            k_log(LOG_ERR, "string too long (>=UINT32_MAX) in string list of message %p", (void *)msg);
            return NULL;
        }
        /* A receiver needs written + 1 <= NETW_MSG_MAX_STRING_LENGTH: refuse what it would refuse. */
        if (s->written >= NETW_MSG_MAX_STRING_LENGTH) {
            k_log(LOG_ERR, "string of %zu bytes in string list of message %p exceeds NETW_MSG_MAX_STRING_LENGTH (%zu)",
                  s->written, (void *)msg, (size_t)NETW_MSG_MAX_STRING_LENGTH);
            return NULL;
        }
        total += 8 + s->written;
    }

    K_STR *generated_str = NULL;
    K_SMALL_ALLOC(generated_str, K_STR);
    __k_assert(generated_str, return NULL);
    /* Every byte is written below, the terminator included: nothing needs zeroing first. */
    generated_str->data = new_string_buffer(total + 1);
    if (!generated_str->data) {
        list_small_block_free(generated_str);
        return NULL;
    }
    generated_str->length = total + 1;
    generated_str->written = total;
    generated_str->data[total] = '\0';

    unsigned char *p = reinterpret_cast<unsigned char *>(generated_str->data);
    put_u32(p, (uint32_t)nb_int);
    put_u32(p, (uint32_t)nb_flt);
    put_u32(p, (uint32_t)nb_str);
    list_foreach(node, msg->tabint) put_u32(p, (uint32_t) * static_cast<const int *>(node->ptr));
    list_foreach(node, msg->tabflt) put_double(p, *static_cast<const double *>(node->ptr));
    list_foreach(node, msg->tabstr) {
        const K_STR *s = static_cast<const K_STR *>(node->ptr);
        put_u32(p, (uint32_t)wire_length(s));
        put_u32(p, (uint32_t)s->written);
        if (s->written) memcpy(p, s->data, s->written);
        p += s->written;
    }
    return generated_str;
}

namespace {

/* The parse of make_msg_from_str and make_msg_adopting_str. With adopt, the longest string of at
   least NETW_MSG_ADOPT_MIN bytes is not copied: its record stays empty in its place in the list
   until every other value is out of str, then its bytes move to the front of str's buffer and the
   record takes the buffer over (str->data is NULL afterwards). A longer one met later hands the
   role over, the earlier one getting its copy then, while its bytes are still where they were. */
NETW_MSG *parse_msg(K_STR *str, bool adopt) {
    const size_t n = str->written;
    if (n < NETW_MSG_HEADER_SIZE) {
        k_log(LOG_ERR, "message too short: %zu bytes, need at least %zu", n, (size_t)NETW_MSG_HEADER_SIZE);
        return NULL;
    }
    __k_assert(str->data, return NULL);
    NETW_MSG *generated_msg = NULL;
    create_msg(&generated_msg);
    __k_assert(generated_msg, return NULL);

    const unsigned char *p = reinterpret_cast<const unsigned char *>(str->data);
    const uint32_t nb_int = get_u32(p);
    const uint32_t nb_flt = get_u32(p + 4);
    const uint32_t nb_str = get_u32(p + 8);
    p += NETW_MSG_HEADER_SIZE;
    size_t remaining = n - NETW_MSG_HEADER_SIZE;

#define PARSE_FAIL(...)                   \
    do {                                  \
        k_log(LOG_ERR, __VA_ARGS__);      \
        delete_msg(&generated_msg);       \
        return NULL;                      \
    } while (0)

    if (remaining / 4 < nb_int) PARSE_FAIL("message claims %u ints but only %zu bytes remain", nb_int, remaining);
    remaining -= 4 * (size_t)nb_int;
    if (remaining / 8 < nb_flt) PARSE_FAIL("message claims %u floats but only %zu bytes remain", nb_flt, remaining);

    for (uint32_t i = 0; i < nb_int; i++, p += 4) {
        if (!add_number(generated_msg->tabint, (int)get_u32(p))) PARSE_FAIL("failed to add int %u/%u to message", i, nb_int);
    }
    for (uint32_t i = 0; i < nb_flt; i++, p += 8) {
        if (!add_number(generated_msg->tabflt, get_double(p)))
            PARSE_FAIL("failed to add float %u/%u to message", i, nb_flt);
    }
    if (nb_str == 0) return generated_msg; /* bytes after the doubles are ignored */

    remaining -= 8 * (size_t)nb_flt;
    if (remaining / 8 < nb_str)
        PARSE_FAIL("message claims %u strings but only %zu bytes remain (need at least %zu for headers)", nb_str,
                   remaining, 8 * (size_t)nb_str);

    K_STR *kept = NULL;                    /* the record waiting for the adopted buffer */
    const unsigned char *kept_bytes = NULL; /* its bytes in str */
    for (uint32_t k = 0; k < nb_str; k++) {
        const size_t length = get_u32(p);
        const size_t written = get_u32(p + 4);
        p += 8;
        if (length == 0 || written >= length)
            PARSE_FAIL("string %u/%u: written (%zu) >= length (%zu), violates K_STR invariant", k, nb_str, written, length);
        remaining -= 8;
        if (remaining < written)
            PARSE_FAIL("string %u/%u: written size %zu exceeds remaining %zu bytes", k, nb_str, written, remaining);
        if (length > NETW_MSG_MAX_STRING_LENGTH)
            PARSE_FAIL("string %u/%u: length %zu exceeds NETW_MSG_MAX_STRING_LENGTH (%zu)", k, nb_str, length,
                       (size_t)NETW_MSG_MAX_STRING_LENGTH);
        K_STR *s = NULL;
        if (adopt && written >= NETW_MSG_ADOPT_MIN && (!kept || written > kept->written)) {
            if (kept && !fill_msg_string(kept, kept_bytes))
                PARSE_FAIL("failed to add string %u/%u to message", k, nb_str);
            s = new_pending_string(written);
            kept = s;
            kept_bytes = p;
        } else {
            s = new_msg_string(p, written);
        }
        if (!s || !push_msg_string(generated_msg, s)) PARSE_FAIL("failed to add string %u/%u to message", k, nb_str);
        if (k + 1 == nb_str) break; /* trailing bytes are ignored */
        p += written;
        remaining -= written;
        if (remaining <= 7)
            PARSE_FAIL("string %u/%u: not enough data for string headers (%zu remaining)", k, nb_str, remaining);
    }
#undef PARSE_FAIL
    if (kept) adopt_buffer(kept, kept_bytes, str);
    return generated_msg;
}

}  // namespace

NETW_MSG *make_msg_from_str(K_STR *str) {
    __k_assert(str, return NULL);
    return parse_msg(str, false);
}

NETW_MSG *make_msg_adopting_str(K_STR **str) {
    __k_assert(str, return NULL);
    __k_assert(*str, return NULL);
    NETW_MSG *msg = parse_msg(*str, true);
    free_kstr_nolog(str);
    return msg;
}


int netw_msg_get_type(K_STR *msg) {
    __k_assert(msg, return -1);
    __k_assert(msg->data, return -1);
    if (msg->written < NETW_MSG_HEADER_SIZE + 4) return -1;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(msg->data);
    const uint32_t nb_int = get_u32(p);
    if (nb_int == 0) {
        k_log(LOG_ERR, "netw_msg_get_type: message has no int fields (nb_int=%u), cannot read type", nb_int);
        return -1;
    }
    return (int)get_u32(p + NETW_MSG_HEADER_SIZE);
}

void netw_msg_get_counters(uint64_t *created, uint64_t *deleted) {
    if (created) *created = g_msg_created.load(std::memory_order_relaxed);
    if (deleted) *deleted = g_msg_deleted.load(std::memory_order_relaxed);
}

double netw_double_swap(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    bits = __builtin_bswap64(bits);
    double out;
    memcpy(&out, &bits, sizeof(out));
    return out;
}

double netw_htond(double value) { return netw_double_swap(value); }

double netw_ntohd(double value) { return netw_double_swap(value); }
