/* Vigenere cypher on K_STR buffers: ASCII letters are shifted by the letters of a key, case
   kept, every other byte left as it is. Each call cuts the text into slices that a thread pool of
   its own cyphers in parallel. The file functions store a file as its Base64 text, enciphered
   (letters stay letters, so the text stays Base64). A toy cypher for obfuscation: it hides
   nothing from anyone who tries, so never use it to protect secrets. */
#pragma once

#include <cstddef>

#include "k_log.h"
#include "k_str.h"
#include "k_thread_pool.h"

/* One slice of work: allocated by the caller, freed by the worker that ran it. */
struct CYPHER_PARAM {
    K_STR *input;  /* the text read */
    K_STR *dest;   /* where the cyphered bytes go: the input itself, or its copy */
    K_STR *key;    /* letters only, case-insensitive: A or a shifts by 0, Z or z by 25 */
    bool encipher; /* true to encipher, false to decipher */
    size_t start;  /* first byte index of the slice */
    size_t end;    /* one past the last byte index */
};

/* The pool's hand-over, add_threaded_process by default; a test passes its own. */
typedef int (*K_VIGENERE_SUBMIT)(THREAD_POOL *pool, void *(*func)(void *), void *param, int mode);

/* Polling delay given to destroy_threaded_pool at the end of a call, in microseconds. */
#define K_VIGENERE_POOL_DESTROY_DELAY 100000

/* The key follows the absolute byte index, so every byte uses up a key letter. The key must have
   an even number of letters (0 included: the text stays as it is) and the input at least one
   byte. Returns the input itself when in place, else a new copy (kstrdup), or NULL. Every slice is
   cyphered before the call returns: one the pool refuses, or whose record cannot be allocated,
   is cyphered on the calling thread. */
K_STR *k_vigenere_cypher(K_STR *input, K_STR *key, bool encipher, bool in_place);
/* The same with nb_workers workers (0: max(2, logical processors)) and the hand-over submit
   (NULL: add_threaded_process). */
K_STR *k_vigenere_cypher_ex(K_STR *input, K_STR *key, bool encipher, bool in_place, size_t nb_workers,
                            K_VIGENERE_SUBMIT submit);
K_STR *k_vigenere_encode(K_STR *input, K_STR *key);          /* enciphered copy */
K_STR *k_vigenere_decode(K_STR *input, K_STR *key);          /* deciphered copy */
K_STR *k_vigenere_encode_in_place(K_STR *input, K_STR *key); /* returns input */
K_STR *k_vigenere_decode_in_place(K_STR *input, K_STR *key); /* returns input */
void *k_vigenere_cypher_thread(void *ptr);                   /* a CYPHER_PARAM: cyphers it, frees it */

/* Files: in and out hold the paths in their data (NULL data is refused). The output is written
   with mode 0600. TRUE when the output file was written completely. An empty input file cannot
   be enciphered (its Base64 text is empty) and gives FALSE. */
int k_vigenere_encode_file(K_STR *in, K_STR *out, K_STR *key);
int k_vigenere_decode_file(K_STR *in, K_STR *out, K_STR *key);
