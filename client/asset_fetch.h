/* The download cache of fetched assets: lazy fetching of files the package lacks, their state
   file, and clearing the whole cache. Main thread only. */
#pragma once

#define ASSET_CACHE_DIR "cache"

int asset_fetch_cache_clear(void); /* removes the download cache and forgets its state; TRUE or FALSE */
