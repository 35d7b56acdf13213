/* Takes single members out of a ZIP archive file without loading the archive: the end record and
   the central directory are read, one member is found by its exact name or by the end of its name,
   and its data (stored or deflated) stream into a file or a memory buffer with their size and
   CRC-32 checked against the central directory. One disk, 32-bit sizes and offsets only (no
   ZIP64), archives under 2 GiB. Not a writer, and no encryption: an encrypted member fails. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

/* The end record (22 bytes) plus the longest archive comment: how far from the end it can be. */
#define K_ZIP_END_RECORD_SIZE 22
#define K_ZIP_TAIL_WINDOW (K_ZIP_END_RECORD_SIZE + 65535)
/* Member data stream through two buffers of this size, one compressed, one inflated. */
#define K_ZIP_CHUNK 262144
/* Offsets and the archive size are signed 32-bit values in this format's reader: 2 GiB and more
   cannot be read. */
#define K_ZIP_MAX_OFFSET 2147483647LL

/* What the central directory says of one member; the 32-bit fields zero-extended. The caller owns
   the record (it lives on the caller's stack). */
struct K_ZIP_ENTRY {
    int method; /* 0 stored, 8 deflate: the two that unpack */
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    uint32_t crc;
    uint64_t local_header_offset;
};

/* Where unpacked bytes go: the file when it is not NULL, else the buffer, which never grows (a
   write past capacity is refused). */
struct ZIP_SINK {
    FILE *file;
    unsigned char *buffer;
    size_t used;
    size_t capacity;
};

/* All return 0 on success and -1 on failure; only the failures below are logged (LOG_ERR): a ZIP64
   or damaged end record, a method other than 0 and 8, a size or CRC-32 that differs from the
   directory, a member above k_zip_read's maximum. */
int k_zip_find(const char *archive, const char *name, K_ZIP_ENTRY *entry); /* exact name; entry may be NULL */
/* The first member in directory order whose name ends with suffix; its full name goes into
   name_buf (cut to name_size - 1 bytes, zero-terminated). A NULL buffer or size 0 gives -1. */
int k_zip_find_suffix(const char *archive, const char *suffix, char *name_buf, size_t name_size);
/* The member of exactly this name into a new malloc'ed buffer of its size + 1 (a zero byte
   behind the data), *size without that byte; the caller frees *data. Both set to NULL and 0
   first, and left so on failure. A member larger than max_size is refused. */
int k_zip_read(const char *archive, const char *name, size_t max_size, unsigned char **data, size_t *size);
/* The member of exactly this name into out_path, replaced whole (k_file_replace_with; a file
   there keeps its mode); on any failure nothing of the member is left and a file that was at
   out_path stays as it was. */
int k_zip_extract_to_file(const char *archive, const char *name, const char *out_path);

/* The steps behind the functions above, for callers that hold an entry already. */
/* Directory search: suffix_mode 0 for an exact name; entry and name_buf are optional. A ZIP64
   member size gives -1 after entry and name_buf were filled. */
int zip_scan(const char *archive, const char *name, int suffix_mode, K_ZIP_ENTRY *entry, char *name_buf,
             size_t name_size);
/* Streams the member that entry describes into sink; name only names it in messages. Unpacking
   stops, -1, as soon as the member produces more than its declared uncompressed size, so a file
   sink never holds more than that. */
int zip_unpack(const char *archive, const char *name, const K_ZIP_ENTRY *entry, ZIP_SINK *sink);
int zip_sink_write(ZIP_SINK *sink, const unsigned char *bytes, size_t count); /* 0, or -1 when refused */
