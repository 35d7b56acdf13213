/* Least form until the download cache exists: clearing it always fails. */
#include "asset_fetch.h"

#include "k_log.h"

int asset_fetch_cache_clear(void) {
    k_log(LOG_ERR, "asset cache: failed to clear %s", ASSET_CACHE_DIR);
    return FALSE;
}
