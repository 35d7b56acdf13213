/* Reading JSON through cJSON with NULL-safe calls that fall back to the caller's default instead
   of failing: parsing a file or a text into a tree, and typed reads of members, elements and
   items. Every function accepts NULL for the tree, the item or the key; none logs. Objects are
   looked up by key case-sensitively; returned strings are borrowed from the tree. Not a writer:
   build and print trees with cJSON itself. */
#pragma once

#include <cstddef>

#include <cjson/cJSON.h>

#include "k_log.h"

cJSON *k_json_parse_file(const char *path);               /* the file's whole text; NULL when unreadable or not JSON */
cJSON *k_json_parse(const char *text);                    /* NULL for NULL or not JSON */
cJSON *k_json_parse_len(const char *text, size_t length); /* the first length bytes */
/* The same, and on failure the 1-based line and column (in bytes) where the text stopped being
   JSON, for a message that lets a person mend the file; both outputs optional, left alone on success. */
cJSON *k_json_parse_at(const char *text, size_t length, int *error_line, int *error_column);
cJSON **k_json_free(cJSON **json);                        /* deletes *json, NULLs it; returns json */

/* Members of an object */
cJSON *k_json_get(const cJSON *object, const char *key);
const char *k_json_get_string(const cJSON *object, const char *key, const char *def); /* a string member, else def */
char *k_json_dup_string(const cJSON *object, const char *key);  /* strdup of a string member (free it), or NULL */
/* A number member truncated toward zero and clamped to the int range (NaN gives def), else def. */
int k_json_get_int(const cJSON *object, const char *key, int def);
double k_json_get_double(const cJSON *object, const char *key, double def);
int k_json_get_bool(const cJSON *object, const char *key, int def); /* 1 or 0 for true or false only, else def */

/* Items */
const char *k_json_string_value(const cJSON *item, const char *def);
int k_json_number_value(const cJSON *item, double *out); /* TRUE for a number (stored in *out when given) */
int k_json_bool_value(const cJSON *item, int def);
int k_json_is_array(const cJSON *item);
int k_json_is_object(const cJSON *item);
int k_json_is_number(const cJSON *item);
int k_json_is_string(const cJSON *item);
int k_json_array_size(const cJSON *item);              /* 0 unless an array */
cJSON *k_json_array_get(const cJSON *item, int index); /* NULL out of range or unless an array */
cJSON *k_json_first_child(const cJSON *item);          /* first element or member of an array or object */
cJSON *k_json_next(const cJSON *item);                 /* the next sibling */
const char *k_json_item_name(const cJSON *item);       /* the item's key in its object, or NULL */
