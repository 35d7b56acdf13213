/* One small interface to the system clipboard: UTF-8 text in and out, and raw data under a MIME
   type. Selection 0 is the clipboard proper; selection 1 (the primary selection) is accepted and
   does nothing. Any thread may call; the library's own calls are serialised by one lock.
   Not a drag-and-drop or clipboard-history service. */
#pragma once

#include <cstddef>

#include "k_log.h"

#define K_CLIPBOARD_SELECTION_CLIPBOARD 0
#define K_CLIPBOARD_SELECTION_PRIMARY 1
#define K_CLIPBOARD_SELECTIONS 2          /* selections from this number on are refused */
#define K_CLIPBOARD_DATA_MAX 67108864     /* largest raw data put or fetched, 64 MiB */
#define K_CLIPBOARD_BMP_FILE_HEADER 14    /* "BM", file size, reserved, pixel offset */
#define K_CLIPBOARD_DIB_HEADER_MIN 40     /* the smallest bitmap info header */
#define K_CLIPBOARD_ATTEMPTS 10           /* reads of another program's text before giving up */
#define K_CLIPBOARD_ATTEMPT_USEC 5000     /* pause between two of them */

/* Where the clipboard is: the Allegro clipboard of the calling thread's current display (the X11
   CLIPBOARD selection, shared with other programs) when there is one, else a store local to this
   process that keeps text and data the same way. Raw data always lives in the local store.
   Memory returned by the getters is malloc'd and the caller's, released with free(). */
int k_clipboard_init(void);   /* starts the backend once (logs the ready line at LOG_INFO); returns 1 */
void k_clipboard_quit(void);  /* marks the backend stopped; the next call starts it again */
int k_clipboard_set(unsigned int selection, const char *text); /* 0 or -1; NULL or "" empties the clipboard;
                                                                  invalid UTF-8 is stored with U+FFFD */
char *k_clipboard_get(unsigned int selection);                 /* copy of the text, or NULL (none, selection 1) */
int k_clipboard_set_data(unsigned int selection, const char *mime_type, const void *data,
                         size_t size);                         /* 0 or -1; NULL data or size 0 empties */
void *k_clipboard_get_data(unsigned int selection, const char *const *types, int count, size_t *out_size,
                           int *out_index);                    /* first type found, a NUL after it (not
                                                                  for bitmaps); out_size required */

/* A device-independent bitmap (info header, palette, pixels) made into a complete BMP file: a new
   buffer (free()) of size + 14 bytes with *out_size set, or NULL when the header is unusable. */
unsigned char *k_clipboard_dib_to_bmp(const unsigned char *dib, size_t size, size_t *out_size);
