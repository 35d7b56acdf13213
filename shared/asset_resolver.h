/* Turns an asset name relative to the package ("npcs", "musics/music_index.json") into a path
   that can be opened, through one pluggable hook (the client answers from its download cache),
   and loads a whole definition directory with a fallback to the installed package. Not a file
   cache and not a fetcher: the hook decides where a name lives, this module only routes to it.
   Every asset name passes through here, so this is where unsafe names are refused. */
#pragma once

#include <cstddef>

/* The installed package folder, relative to the working directory. */
#define ASSET_PACKAGE_DIR "assets"
/* Buffer that asset_load_dir resolves a directory into (the hook's and the package path). */
#define ASSET_DIR_PATH_MAX 1024

/* The hook: writes the path of name into out (size bytes) and returns it (as a rule out itself),
   or NULL when the asset is not available. It must not write beyond size bytes. */
typedef char *(*AssetResolverFn)(const char *name, char *out, size_t size);

/* A directory loader: loads every item of the directory and returns how many (0 or less: none). */
typedef int (*AssetDirLoaderFn)(const char *dir_path);

/* The hook is process-wide and read without a lock: install it once at start-up, on the main
   thread, before any loader runs. Nothing here frees it. */
void asset_path_set_resolver(AssetResolverFn fn); /* NULL removes the hook */
int asset_path_has_resolver(void);                /* 1 when a hook is installed, else 0 */

/* The path of name in out, or NULL. Without a hook the path is "assets/<name>". NULL when out is
   NULL, size is 0, name is NULL or unsafe (logged at WARNING), the hook answers NULL, or the path
   does not fit size bytes (logged at WARNING: a cut path is never returned). On NULL, out (when
   given with a size) holds the empty string. The result is always out. */
char *asset_path_resolve(const char *name, char *out, size_t size);

/* Runs loader on the resolved directory of name and, when that loads nothing from a path other
   than "assets/<name>", once more on "assets/<name>". Returns the last count, or 0 without calling
   anything for a NULL, empty or unsafe name or a NULL loader. A path that does not fit
   ASSET_DIR_PATH_MAX is skipped, never cut. */
int asset_load_dir(const char *name, AssetDirLoaderFn loader);

/* The folder view. A folder the client resolved lies in its download cache or in the package,
   and the cache holds only what the server changed or added: such a folder is read as one, each
   name from the cache where the cache holds it (a file or a folder; the cache keeps only copies
   that match the server's digest) and from the package otherwise, and its listing (def_list_dir_sorted) holds
   the names of both. The overlay is the cache's folder; with none set, or for a folder in neither
   root, a folder is read as it stands. Set on the main thread before the loaders run, as the hook. */
#define ASSET_OVERLAY_DIR_SIZE 256 /* the overlay's folder name, NUL included */
void asset_path_set_overlay(const char *dir); /* NULL, "" or "assets": none; a name that does not fit: none, logged */
/* "<folder>/<name>" as the view holds it: for a folder that is a root of the view or lies below
   one, the overlay's entry of that name when it is a file or a folder, else the package's (there
   or not); any other folder joined as given. NULL (out empty) when the path does not fit size
   bytes (never cut) or an argument is NULL. */
char *asset_path_in_folder(const char *folder, const char *name, char *out, size_t size);
/* The same folder in the view's other root ("cache/a" and "assets/a" for each other), or NULL
   (out empty) when no overlay is set, the folder lies in neither root or the path does not fit. */
char *asset_path_folder_twin(const char *folder, char *out, size_t size);

/* 1 when name may be joined under a folder: relative, no backslash, no drive prefix ("C:"), no
   "." or ".." component. Logs nothing; NULL gives 0. */
int asset_path_is_safe(const char *name);
