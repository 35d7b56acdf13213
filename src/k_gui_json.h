/* The GUI toolkit's JSON files: the context's colour theme and metrics style as one JSON object
   ("theme", "style"), and the file access that the theme and the layout files (k_gui_layout.h)
   share: a bounded read of the whole file, number reads that refuse values outside the target
   type's range, and a replacing write. A file is written as formatted JSON and a newline into a
   temporary file beside the target, synced and renamed over it, so a failed write or close leaves
   the old file byte for byte; a replaced file keeps its permissions, a new one gets 0644. Main
   thread only. */
#pragma once

#include <sys/types.h>

#include <cstddef>

#include <cjson/cJSON.h>

#include "k_gui.h"

#define K_GUI_THEME_FILE_MAX 1048576  /* bytes of the largest theme file read */
#define K_GUI_LAYOUT_FILE_MAX 4194304 /* bytes of the largest layout file read */

/* Theme file: 0 when written (or parsed, whatever it held), -1 otherwise. Loading replaces each
   key found (colours as [r, g, b, a] of at least four items, each reduced to its low byte; numbers
   outside the member's range are ignored) and copies the context theme into every window and
   widget when the file has a "theme" object. The title-bar button themes are not touched and the
   context is not marked dirty. */
int k_gui_save_theme_json(K_GUI_CTX *ctx, const char *filepath);
int k_gui_load_theme_json(K_GUI_CTX *ctx, const char *filepath);

/* The write of the replacing writer, a seam for tests: same contract as write(2). NULL restores
   write(2). */
typedef ssize_t (*K_GUI_JSON_WRITE_FN)(int fd, const void *data, size_t size);
void k_gui_json_set_write_fn(K_GUI_JSON_WRITE_FN fn);

/* Shared by the two file kinds ---------------------------------------------------------------- */

/* Prints root formatted and writes it and "\n" over path through the replacing write; root is
   kept. 0, or -1 when printing or any step of the write fails. */
int _gui_json_write_file(const cJSON *root, const char *path);
/* Parses a whole file of 1 to max bytes. NULL when it cannot be opened (*missing 1 when given),
   when its size is 0 or above max, when the read buffer cannot be allocated (logged at ERR) or
   when it is not JSON. */
cJSON *_gui_json_read_file(const char *path, size_t max, int *missing);
/* A number that fits the type after truncation toward zero (int) or conversion (float): 1 and
   *out; 0 for anything else, out untouched. */
int _gui_json_int(const cJSON *item, int *out);
int _gui_json_float(const cJSON *item, float *out);
