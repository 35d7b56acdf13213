/* Formatting with a localised pattern. Locale tables arrive with the assets (from the package or
   downloaded from the server), so a translated pattern is only used when its conversions are
   exactly those of the built-in English one; any other pattern falls back to the English one and
   can never read arguments that were not passed. Main thread only, like the tables. */
#pragma once

#include <cstddef>

/* snprintf into out with the text of key when it has the same conversions as english, else with
   english. A text argument (%s) is read no further than out can hold (size - 1 bytes), so a huge
   one costs no more than a short one. Returns what snprintf returns of that; out is "" when size
   is 0 or english is NULL. */
int loc_format(char *out, size_t size, const char *key, const char *english, ...) __attribute__((format(printf, 4, 5)));
/* 1 when both patterns hold the same conversions in the same order (flags, width and precision
   may differ); 0 when either holds a '*', a '$' or %n, or they differ. */
int loc_format_compatible(const char *pattern, const char *english);
