/* Every text shown to the player, looked up by key in flat JSON translation files
   ("assets/locale/<code>.json", one per language) with English as the fallback, and the plural
   form of a count chosen by the locale's own rule. Not a message formatter: callers format the
   texts they get. One process-wide state, used from the main thread only; no lock. */
#pragma once

#include <cstddef>

#include "k_hash.h"

#define LOC_CODE_MAX 16             /* locale code buffer and code cell of loc_list_locales */
#define LOC_RULE_MAX 128            /* plural rule buffer */
#define LOC_FONT_MAX 256            /* font path buffer */
#define LOC_LANG_NAME_MAX 64        /* display name cell of loc_list_locales */
#define LOC_TABLE_BUCKETS 16384     /* buckets of every string table */
#define LOC_FILE_MAX 33554432L      /* largest locale file read (32 MiB); an empty file is refused too */
#define LOC_PATH_MAX 256            /* "assets/locale/<name>.json" */
#define LOC_PLURAL_KEY_MAX 288      /* "<key>.<index>" */
#define LOC_PLURAL_NEST_MAX 100     /* deepest nesting plural_eval follows; deeper operands read 0 */
#define LOC_DEFAULT_RULE "n != 1"
#define LOC_DEFAULT_NPLURALS 2
#define LOC_DIR "assets/locale/"

/* Selecting a locale. Both rebuild everything (the extra table included) and return 0 when at
   least one of the locale's and the English table loaded, else -1. A NULL or empty code means
   "en"; a code made of anything but letters, digits, '_' and '-' is refused with a warning and
   English is served; a code is kept to 15 characters. An unavailable locale logs a warning,
   English serves alone and loc_get_locale still returns the requested code. */
int loc_init(const char *code);
int loc_set_locale(const char *code);
int loc_load_extra(const char *name); /* replaces the extra table; 0 when loaded; NULL or "" only removes it */
void loc_shutdown(void);              /* frees every table and returns to the state before the first loc_init */

/* Lookups: hash reads only, nothing allocated. The texts belong to the tables and stay valid until
   the next loc_init, loc_set_locale, loc_shutdown (or loc_load_extra for the extra table's). */
const char *loc_get(const char *key);                        /* the text, else key itself; "" for NULL */
const char *loc_get_or(const char *key, const char *english); /* the text once initialised, else english, else key, else "" */
int loc_get_into(char *dest, size_t size, const char *key);  /* copies the text when found (TRUE), cut to size - 1 bytes
                                                                at a character boundary; dest untouched otherwise */
const char *loc_get_plural(const char *key, int count);      /* text of "<key>.<index>", else of key, else key; "" for NULL */
int loc_plural_index(int count);                             /* the rule's form for count, within 0 .. nplurals - 1 */
const char *loc_lookup(const char *key);                     /* locale, English, extra table in that order; NULL when none */

const char *loc_get_locale(void); /* the selected code ("en" before any loc_init) */
const char *loc_get_font(void);   /* font path under "assets/", "" when the locale names none */

/* Locales found in "assets/locale/": codes in byte order of their file names, each with the
   file's "_meta"."lang_name" (the code when it has none). Editor files ("editor...") and names
   that are no valid code are passed over. Returns the number written, at most max; 0 when the
   folder cannot be read. */
int loc_list_locales(char (*codes)[LOC_CODE_MAX], char (*names)[LOC_LANG_NAME_MAX], int max);

/* A new string table (owned by the caller, freed with destroy_ht) of "assets/locale/<name>.json";
   with take_meta set its "_meta" sets the font, plural rule and form count. NULL when the name is
   no valid code (warning), the file is missing, empty, over 32 MiB (ERR "loc: cannot read %s") or
   not a JSON object (ERR "loc: cannot parse %s"). */
HASH_TABLE *loc_load_table(const char *name, int take_meta);

/* The value of a plural rule for the count n, in 32-bit ints: ?: || && == != < <= > >= % ! ( ) n
   and decimals. Lenient by design: parsing stops at the first character that continues no rule
   and the value so far stands; x % 0 is 0, a missing ')' is allowed, long numbers saturate. */
int plural_eval(const char *rule, int n);
