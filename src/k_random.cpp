/* Random bytes: see k_random.h. */
#include "k_random.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "k_hash.h"
#include "k_hex.h"

namespace {

/* Stands in for the Windows system-preferred generator (BCryptGenRandom): getrandom(2), looped
   over short reads and EINTR, which also splits requests larger than one call can serve.
   Returns 0, or the errno of the failure. */
int k_random_from_system(void *buffer, size_t n) {
    errno = 0;
    if (ht_random_bytes(buffer, n, nullptr) == TRUE) return 0;
    return errno ? errno : EIO;
}

}  // namespace

int k_random_bytes(void *buffer, size_t n) {
    if (n == 0) return 0;
    if (!buffer) {
        k_log(LOG_ERR, "k_random_bytes: NULL buffer with n %zu", n);
        return -1;
    }
    const int status = k_random_from_system(buffer, n);
    if (status != 0) {
        k_log(LOG_ERR, "k_random_bytes: getrandom failed with status 0x%08lx", static_cast<unsigned long>(status));
        return -1;
    }
    return 0;
}

K_STR *k_random_hex_token(size_t n) {
    if (n == 0) return k_hex_encode(nullptr, 0);
    unsigned char *buf = nullptr;
    K_ALLOC(buf, unsigned char, n);
    __k_assert(buf, return NULL);
    K_STR *token = nullptr;
    if (k_random_bytes(buf, n) == 0) token = k_hex_encode(buf, n);
    /* The bytes are the token's secret: do not leave them in freed memory. */
    explicit_bzero(buf, n);
    free(buf);
    return token;
}
