/* A subset of Apache Avro 1.x: schema trees parsed from Avro's JSON schema language, the binary
   encoding of one value between JSON (cJSON trees) and bytes, and the object container file.
   Named-type references, aliases, defaults, documentation, field order and logical types are not
   supported: a type name the parser does not know becomes the null type. Containers are written
   with one data block and the "null" codec; the schema is always the caller's, never the one
   stored in a file. No shared state: a finished schema tree may be read by several threads. */
#pragma once

#include <cstddef>
#include <cstdint>

#include <cjson/cJSON.h>

#include "k_log.h"
#include "k_str.h"

/* Type codes */
#define AVRO_NULL 0
#define AVRO_BOOLEAN 1
#define AVRO_INT 2
#define AVRO_LONG 3
#define AVRO_FLOAT 4
#define AVRO_DOUBLE 5
#define AVRO_BYTES 6
#define AVRO_STRING 7
#define AVRO_RECORD 8
#define AVRO_ENUM 9
#define AVRO_ARRAY 10
#define AVRO_MAP 11
#define AVRO_UNION 12
#define AVRO_FIXED 13

/* Items that encode in zero bytes (nulls, empty fixeds, records of such fields) one decoding, or
   one container across all its blocks, may produce: a few bytes cannot announce more. */
#define AVRO_MAX_ZERO_SIZE_ITEMS ((int64_t)1 << 20)
#define AVRO_SYNC_SIZE 16
#define AVRO_CONTAINER_MIN_SIZE 20 /* magic and sync marker at least */

struct AVRO_SCHEMA;

/* One record field; owned by its record. */
struct AVRO_FIELD {
    char *name;        /* NULL when missing */
    AVRO_SCHEMA *type; /* NULL when the field's type could not be parsed */
};

/* One node of a schema tree, zero-initialised; the tree owns every node and string and is freed
   whole with avro_schema_free. Which fields are used depends on type. */
struct AVRO_SCHEMA {
    int type;                      /* AVRO_NULL .. AVRO_FIXED */
    char *name;                    /* record, enum, fixed, or a node whose "type" was a nested schema */
    char *namespace_;              /* record, enum; "namespace" in JSON */
    AVRO_FIELD *fields;            /* record */
    size_t nb_fields;
    AVRO_SCHEMA *items;            /* array: the item schema */
    AVRO_SCHEMA *values;           /* map: the value schema */
    AVRO_SCHEMA **union_branches;  /* union; an entry is NULL where a branch failed to parse */
    size_t nb_union_branches;
    char **symbols;                /* enum; an entry is NULL where the JSON item was not a string */
    size_t nb_symbols;
    size_t size;                   /* fixed: byte count */
};

/* A cursor over encoded bytes, owned by the caller; the bytes are not owned. */
struct AVRO_READER {
    const uint8_t *data;
    size_t size; /* bytes that may be read */
    size_t pos;  /* next byte; every successful read advances it */
};

/* Schema tree */
int avro_type_from_name(const char *name);             /* "null" .. "string" give 0-7; anything else 0 */
AVRO_SCHEMA *avro_schema_from_cjson(const cJSON *json); /* new tree, or NULL. A fixed "size" that is
                                                           negative, NaN or not a 64-bit count is refused */
AVRO_SCHEMA *avro_schema_parse(const char *json_str);
AVRO_SCHEMA *avro_schema_parse_kstr(const K_STR *schema_kstr);
char *avro_schema_to_json(const AVRO_SCHEMA *schema);  /* compact JSON (free()), or NULL */
void avro_schema_free(AVRO_SCHEMA **schema);           /* frees the tree, sets *schema NULL */

/* Binary encoding: bytes are appended to *dest, created when NULL. */
int avro_encode_long(K_STR **dest, int64_t value);     /* zig-zag varint; FALSE when the append fails */
int avro_decode_long(AVRO_READER *reader, int64_t *value);
int avro_decode_bytes_raw(AVRO_READER *reader, char **out, size_t *out_len); /* new buffer of
                                                           out_len + 1 bytes (free()), zero-terminated */
int avro_encode_datum(K_STR **dest, const AVRO_SCHEMA *schema, const cJSON *value); /* on FALSE the
                                                           bytes already appended stay */
cJSON *avro_decode_datum(AVRO_READER *reader, const AVRO_SCHEMA *schema); /* new tree, or NULL */

/* Object container and conversions. The sync marker comes from rand_r on a seed of the current
   time in seconds, so containers of the same records written within one second are identical. */
K_STR *avro_encode_container(const AVRO_SCHEMA *schema, const cJSON *records); /* records: a JSON array */
cJSON *avro_decode_container(const AVRO_SCHEMA *schema, const K_STR *avro_data); /* a JSON array; a
                                                           codec other than "null" is refused */
int avro_json_to_file(const char *avro_filename, const char *schema_filename, const char *json_filename);
int avro_file_to_json(const char *avro_filename, const char *schema_filename, const char *json_filename);
K_STR *avro_kstr_json_to_avro(const K_STR *schema_kstr, const K_STR *json_kstr); /* one object is one record */
K_STR *avro_kstr_avro_to_json(const K_STR *schema_kstr, const K_STR *avro_kstr);  /* formatted JSON array */
