/* Vigenere cypher: see k_crypto.h. */
#include "k_crypto.h"

#include <algorithm>
#include <memory>

#include "k_base64.h"
#include "k_time.h"

namespace {

// Lets the file functions return early at any step without freeing by hand what they have loaded.
struct KstrDeleter {
    void operator()(K_STR *s) const { free_kstr_ptr(s); }
};
using KstrHolder = std::unique_ptr<K_STR, KstrDeleter>;

/* Shifts one letter by one key letter, in the letter's own case. */
inline char shift_letter(unsigned char c, unsigned char k, bool encipher, int base) {
    // The key letter is brought to the case of the text letter, so kv is 0 to 25 whatever case the
    // key is written in.
    const int kv = (base == 'A' ? k_ascii_toupper(k) : k_ascii_tolower(k)) - base;
    const int cv = c - base;
    // Enciphering 'X' (23) with 'd' (3) gives 26 % 26 = 0, 'A'. Deciphering 'A' with 'd' gives -3,
    // and % keeps that sign in C++, so 26 is added to reach 23, 'X'.
    const int v = encipher ? (cv + kv) % 26 : ((cv - kv) % 26 + 26) % 26;
    return static_cast<char>(v + base);
}

// Writes letters only, so dest must already hold the input's other bytes: it is the input itself
// or a full copy. Slices do not overlap and each byte depends on its own index alone, so workers
// need no lock and the cutting does not change the result: with a 4-letter key, a slice starting
// at 10 begins with k[2]. An empty key returns early, as i % 0 is undefined.
void cypher_range(const K_STR *input, K_STR *dest, const K_STR *key, bool encipher, size_t start, size_t end) {
    const size_t l = key->written;
    if (l == 0) return;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(input->data);
    const unsigned char *k = reinterpret_cast<const unsigned char *>(key->data);
    for (size_t i = start; i < end; i++) {
        const unsigned char c = in[i];
        if (k_ascii_isupper(c))
            dest->data[i] = shift_letter(c, k[i % l], encipher, 'A');
        else if (k_ascii_islower(c))
            dest->data[i] = shift_letter(c, k[i % l], encipher, 'a');
    }
}

/* The arguments of a cypher call; logs the reason and returns false when they are refused. The
   key itself is never logged. */
bool check_cypher_args(const K_STR *input, const K_STR *key) {
    __k_assert(input, return false);
    __k_assert(input->data, return false);
    __k_assert(key, return false);
    __k_assert(key->data, return false);
    if (input->written == 0) {
        k_log(LOG_ERR, "empty input, written=%zu", input->written);
        return false;
    }
    if (key->written % 2 != 0) {
        k_log(LOG_ERR, "root key has an odd number of elements (%zu): it must be even", key->written);
        return false;
    }
    // shift_letter counts on this: any other character would give a shift outside 0 to 25.
    for (size_t i = 0; i < key->written; i++) {
        if (!k_ascii_isalpha(static_cast<unsigned char>(key->data[i]))) {
            k_log(LOG_ERR, "key contains a character that is not a letter");
            return false;
        }
    }
    return true;
}

// Runs before any file is read. That the key holds letters only is checked later, by
// check_cypher_args, still before the output is written.
bool check_file_args(const K_STR *in, const K_STR *out, const K_STR *key) {
    __k_assert(in, return false);
    __k_assert(out, return false);
    __k_assert(key, return false);
    __k_assert(in->data, return false);
    __k_assert(out->data, return false);
    if (key->written % 2 != 0) {
        k_log(LOG_ERR, "key has an odd number of elements (%zu): it must be even", key->written);
        return false;
    }
    return true;
}

}  // namespace

// Owns the record from its first use, so it is freed on every return, refused arguments included.
// The caller must not touch it after handing it over.
void *k_vigenere_cypher_thread(void *ptr) {
    __k_assert(ptr, return NULL);
    std::unique_ptr<CYPHER_PARAM, decltype(&free)> params(static_cast<CYPHER_PARAM *>(ptr), &free);
    __k_assert(params->input, return NULL);
    __k_assert(params->input->data, return NULL);
    __k_assert(params->key, return NULL);
    __k_assert(params->key->data, return NULL);
    cypher_range(params->input, params->dest, params->key, params->encipher, params->start, params->end);
    return NULL;
}

K_STR *k_vigenere_cypher_ex(K_STR *input, K_STR *key, bool encipher, bool in_place, size_t nb_workers,
                            K_VIGENERE_SUBMIT submit) {
    if (!check_cypher_args(input, key)) return NULL;
    K_STR *dest = in_place ? input : kstrdup(input);
    if (!dest) return NULL;
    if (nb_workers == 0) nb_workers = static_cast<size_t>(std::max(2, get_nb_logical_cpus()));
    if (!submit) submit = add_threaded_process;

    THREAD_POOL *pool = new_thread_pool(nb_workers, 0);
    if (!pool) {
        k_log(LOG_ERR, "Could not create thread pool for vigenere cypher");
        if (!in_place) free_kstr(dest);
        return NULL;
    }
    const size_t written = input->written;
    // Never 0, which would make the loop endless: 3 bytes for 8 workers make one slice of 3. The
    // division rounds down, so there can be more slices than workers: 11 bytes for 4 workers make
    // five slices of 2 and one of 1.
    const size_t slice = written < nb_workers ? written : written / nb_workers;
    for (size_t start = 0; start < written; start += slice) {
        const size_t end = std::min(start + slice, written);
        CYPHER_PARAM *params = NULL;
        K_ALLOC(params, CYPHER_PARAM, 1);
        if (!params) {
            /* No record to hand over: the slice is done here rather than left out. */
            cypher_range(input, dest, key, encipher, start, end);
            continue;
        }
        *params = {input, dest, key, encipher, start, end};
        if (submit(pool, k_vigenere_cypher_thread, params, DIRECT_PROC) == FALSE) {
            /* No idle worker at this moment: the calling thread does the slice (and frees the
               record), so every slice is cyphered once before the call returns. */
            k_log(LOG_ERR, "Error adding k_vigenere_cypher_thread to thread pool");
            k_vigenere_cypher_thread(params);
        }
        refresh_thread_pool(pool);
        sleep_usec(1);
    }
    // Workers hold plain pointers to input, dest and key, which the caller may free after the
    // return, so all of them must have finished here.
    wait_for_threaded_pool(pool);
    destroy_threaded_pool(&pool, K_VIGENERE_POOL_DESTROY_DELAY);
    return dest;
}

K_STR *k_vigenere_cypher(K_STR *input, K_STR *key, bool encipher, bool in_place) {
    return k_vigenere_cypher_ex(input, key, encipher, in_place, 0, NULL);
}

K_STR *k_vigenere_encode(K_STR *input, K_STR *key) { return k_vigenere_cypher(input, key, true, false); }
K_STR *k_vigenere_decode(K_STR *input, K_STR *key) { return k_vigenere_cypher(input, key, false, false); }
K_STR *k_vigenere_encode_in_place(K_STR *input, K_STR *key) { return k_vigenere_cypher(input, key, true, true); }
K_STR *k_vigenere_decode_in_place(K_STR *input, K_STR *key) { return k_vigenere_cypher(input, key, false, true); }

// Base64 comes first so that arbitrary bytes become text with letters to shift: "Hi!" becomes
// "SGkh", which the key "bc" (shifts 1 and 2) turns into "TIlj". The output is written last, so an
// earlier failure leaves it untouched.
int k_vigenere_encode_file(K_STR *in, K_STR *out, K_STR *key) {
    if (!check_file_args(in, out, key)) return FALSE;
    KstrHolder contents(file_to_kstr(in->data));
    if (!contents) {
        k_log(LOG_ERR, "error loading %s", in->data);
        return FALSE;
    }
    KstrHolder text(k_base64_encode(contents.get()));
    contents.reset();
    if (!text) {
        k_log(LOG_ERR, "Could not base64 encode data from file %s", in->data);
        return FALSE;
    }
    // The result is text itself, so it is only tested; the holder still owns it.
    if (!k_vigenere_encode_in_place(text.get(), key)) {
        k_log(LOG_ERR, "Could not encode data from file %s", in->data);
        return FALSE;
    }
    return kstr_to_file(text.get(), out->data);
}

// Undoes the encoding in reverse order: "TIlj" with the key "bc" gives "SGkh", then "Hi!". Digits
// and signs of the Base64 text stay unchanged but still use up a key letter, as they did when
// enciphering.
int k_vigenere_decode_file(K_STR *in, K_STR *out, K_STR *key) {
    if (!check_file_args(in, out, key)) return FALSE;
    KstrHolder text(file_to_kstr(in->data));
    if (!text) {
        k_log(LOG_ERR, "error loading %s", in->data);
        return FALSE;
    }
    if (!k_vigenere_decode_in_place(text.get(), key)) {
        k_log(LOG_ERR, "Could not decode data from file %s", in->data);
        return FALSE;
    }
    KstrHolder plain(k_base64_decode(text.get()));
    text.reset();
    if (!plain) {
        k_log(LOG_ERR, "Could not base64 decode data from file %s", in->data);
        return FALSE;
    }
    return kstr_to_file(plain.get(), out->data);
}
