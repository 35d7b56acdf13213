/* Finds the colour profile embedded in a JPEG (APP2 "ICC_PROFILE" chunks), PNG (iCCP), WebP
   (RIFF "ICCP") or TIFF (tag 34675) image and returns a copy of its bytes. Works on a buffer or
   on a file, reading a file only as far as the search needs (a TIFF file by seeks, its image data
   never). Tests a profile only for validity (its size field and "acsp"); a bare profile file is
   not a container and gives 0. */
#pragma once

#include <cstddef>

#define K_ICC_MAX_PROFILE 16777216u  /* in every container */
#define K_ICC_MAX_JPEG_CHUNKS 255    /* sequence numbers are single bytes */
#define K_ICC_MAX_PNG_NAME 79        /* an iCCP profile name has 1 to 79 bytes */
#define K_ICC_FILE_FIRST_READ 262144u
#define K_ICC_FILE_MAX_READ 17825792u /* the file reader buffers at most 17 MiB */
#define K_ICC_MIN_PROFILE 132         /* a 128-byte header and a tag count */
#define K_ICC_TIFF_TAG 34675

/* Results: 1 a profile was found, *icc (malloc'ed, the caller frees it) and *icc_len set; 0 no
   profile, not one of the four containers, or the data end first; -1 a broken container, bytes
   that are no valid profile, a missing argument (the assertion is logged), no memory. Both outputs
   are NULL and 0 unless the result is 1. */
int k_icc_from_buffer(const unsigned char *data, size_t size, unsigned char **icc, size_t *icc_len);
int k_icc_from_file(const char *path, unsigned char **icc, size_t *icc_len); /* a file that cannot be opened: -1 */
