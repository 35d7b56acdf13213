/*
 * Recognises the container by its first bytes, walks its chunks or directory up to the profile,
 * checks the bytes found and hands back a malloc'ed copy. The searches answer 1, 0 or -1, and some
 * also kMoreData when the bytes end before an answer is certain. k_icc_from_file meets kMoreData
 * by enlarging its buffer and searching again from the start, while k_icc_from_buffer turns it
 * into 0. TIFF files take their own path through _tiff_file, which seeks instead of buffering. No
 * state is kept between calls.
 */
#include "k_icc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "k_log.h"
#include "k_tiff.h"

namespace {

/* Inside the searches: the data ended before the search could decide. The file reader reads
   more; the buffer search answers 0. */
constexpr int kMoreData = 2;
// Eight doublings of 65536 give exactly K_ICC_MAX_PROFILE (16777216), so the growing buffer in
// png_inflate ends on the limit and never passes it.
constexpr size_t kPngFirstOutput = 65536;

// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow a
// signed int.
uint32_t be32(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint32_t le32(const unsigned char *p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The length test comes first, since it keeps the reads at 0 to 3 and 36 to 39 inside the buffer.
// The declared size may be smaller than len, so trailing bytes are accepted; a declared size
// beyond len is not.
bool _is_profile(const unsigned char *bytes, size_t len) {
    if (len < K_ICC_MIN_PROFILE) return false;
    const uint32_t declared = be32(bytes);
    return declared >= K_ICC_MIN_PROFILE && declared <= len && memcmp(bytes + 36, "acsp", 4) == 0;
}

// Shared by the WebP search and the TIFF buffer search. The copy has the container's length, not
// the size declared in the profile, and the outputs are written only once it exists.
int _give(const unsigned char *bytes, size_t len, unsigned char **icc, size_t *icc_len) {
    if (len > K_ICC_MAX_PROFILE || !_is_profile(bytes, len)) {
        k_log(LOG_ERR, "icc: an embedded profile of %zu bytes is not a valid profile", len);
        return -1;
    }
    unsigned char *copy = static_cast<unsigned char *>(malloc(len));
    if (!copy) return -1;
    memcpy(copy, bytes, len);
    *icc = copy;
    *icc_len = len;
    return 1;
}

// Walks the marker segments, noting where each profile chunk lies, and joins the chunks by
// sequence number at the end, so they may arrive in any order. The caller has already matched FF
// D8 FF. ran_out separates data that stopped too early from a walk that came to a real end.
int _from_jpeg(const unsigned char *d, size_t n, unsigned char **icc, size_t *icc_len) {
    if (n < 6) return kMoreData;
    const unsigned char *payload[K_ICC_MAX_JPEG_CHUNKS + 1] = {};
    size_t payload_len[K_ICC_MAX_JPEG_CHUNKS + 1] = {};
    int total = 0, chunks = 0;
    size_t sum = 0;
    bool ran_out = false;
    size_t pos = 2;
    if (d[pos] == 0xFF) {
        for (;;) {
            while (pos < n && d[pos] == 0xFF) pos++;
            if (pos >= n) {
                ran_out = true;
                break;
            }
            const unsigned marker = d[pos++];
            // The end of the image or the start of its scan data closes the search: ran_out stays
            // false, so the chunks gathered so far are final.
            if (marker == 0xD9 || marker == 0xDA) break;
            // The restart markers and TEM have no length field; reading one would take the next
            // marker's bytes for a size.
            const bool bare = (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01;
            if (!bare) {
                if (n - pos < 2) {
                    ran_out = true;
                    break;
                }
                // The length counts its own two bytes, so a value under 2 is malformed and would
                // not carry the walk past the field.
                const size_t len = (static_cast<size_t>(d[pos]) << 8) | d[pos + 1];
                if (len < 2) break;
                if (len > n - pos) {
                    ran_out = true;
                    break;
                }
                const unsigned char *seg = d + pos + 2;
                // A chunk needs at least 16 bytes: 2 of length, 12 of identifier with its NUL, the
                // sequence number and the chunk count. Hence len - 16 below cannot wrap; a length
                // of 3160 leaves 3144 profile bytes.
                if (marker == 0xE2 && len > 15 && memcmp(seg, "ICC_PROFILE", 12) == 0) {
                    const int seq = seg[12], of = seg[13];
                    // Numbers run from 1 to the count, each chunk must repeat the first one's
                    // count, and a slot already filled means a duplicate. As these hold, chunks ==
                    // total later proves that no slot from 1 to total is empty.
                    if (seq == 0 || of == 0 || seq > of || (total && of != total) || payload[seq]) {
                        k_log(LOG_ERR, "icc: JPEG profile chunks do not agree");
                        return -1;
                    }
                    total = of;
                    payload[seq] = seg + 14;
                    payload_len[seq] = len - 16;
                    chunks++;
                    sum += len - 16;
                }
                pos += len;
            }
            // The next marker and its length take 4 bytes; with fewer left the walk cannot go on.
            if (n - pos < 4) {
                ran_out = true;
                break;
            }
            if (d[pos] != 0xFF) break;
        }
    }
    if (chunks == 0) return ran_out ? kMoreData : 0;
    // Data that ran out does not matter once every chunk is in, so a file need not be read
    // further.
    if (ran_out && chunks != total) return kMoreData;
    if (sum > K_ICC_MAX_PROFILE || chunks != total) {
        k_log(LOG_ERR, "icc: JPEG profile has %d of %d chunks", chunks, total);
        return -1;
    }
    // malloc(0) may return NULL, which would pass for a lack of memory; an empty join is refused
    // by _is_profile instead.
    unsigned char *joined = static_cast<unsigned char *>(malloc(sum ? sum : 1));
    if (!joined) return -1;
    size_t at = 0;
    for (int seq = 1; seq <= total; seq++) {
        memcpy(joined + at, payload[seq], payload_len[seq]);
        at += payload_len[seq];
    }
    if (!_is_profile(joined, sum)) {
        k_log(LOG_ERR, "icc: the JPEG's profile chunks do not make a profile");
        free(joined);
        return -1;
    }
    *icc = joined;
    *icc_len = sum;
    return 1;
}

/* The zlib stream behind an iCCP chunk's name and method, inflated into a buffer that doubles up
   to the profile limit. */
int png_inflate(const unsigned char *z, size_t len, unsigned char **icc, size_t *icc_len) {
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK) return -1;
    size_t cap = kPngFirstOutput;
    unsigned char *out = static_cast<unsigned char *>(malloc(cap));
    if (!out) {
        inflateEnd(&zs);
        return -1;
    }
    zs.next_in = const_cast<unsigned char *>(z);
    // The compressed input is given whole, so inflate never waits for more of it, only for room in
    // the output.
    zs.avail_in = static_cast<uInt>(len);
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(cap);
    bool ended = false;
    for (;;) {
        const int r = inflate(&zs, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            ended = true;
            break;
        }
        // Z_OK with output room left means the input ended before the stream did. That, an error,
        // or a full buffer at the limit leaves ended false, and the result is -1.
        if (r != Z_OK || zs.avail_out != 0 || cap >= K_ICC_MAX_PROFILE) break;
        /* The output filled the buffer: double it and go on. */
        unsigned char *grown = static_cast<unsigned char *>(realloc(out, cap * 2));
        // A failed realloc leaves out valid, and the failure path below frees it.
        if (!grown) break;
        out = grown;
        // realloc may have moved the block, so the write position is set anew: the old cap bytes
        // are full and the new half holds cap more.
        zs.next_out = out + cap;
        zs.avail_out = static_cast<uInt>(cap);
        cap *= 2;
    }
    const size_t produced = zs.total_out;
    inflateEnd(&zs);
    if (!ended || !_is_profile(out, produced)) {
        k_log(LOG_ERR, "icc: a PNG iCCP chunk that does not inflate to a profile");
        free(out);
        return -1;
    }
    *icc = out;
    *icc_len = produced;
    return 1;
}

// Steps from chunk to chunk after the 8-byte signature until iCCP, or until IDAT or IEND, which
// the profile must precede. The minimum of 20 bytes is the signature and one empty chunk.
int _from_png(const unsigned char *d, size_t n, unsigned char **icc, size_t *icc_len) {
    if (n < 20) return kMoreData;
    size_t pos = 8;
    while (n - pos >= 12) {
        // A chunk is 12 bytes (length, type, checksum) plus its data. The 64-bit length keeps len
        // + 12 from wrapping, even for 0xFFFFFFFF.
        const uint64_t len = be32(d + pos);
        if (len + 12 > n - pos) return kMoreData;
        const unsigned char *type = d + pos + 4;
        if (memcmp(type, "IDAT", 4) == 0 || memcmp(type, "IEND", 4) == 0) return 0;
        if (memcmp(type, "iCCP", 4) == 0) {
            const unsigned char *body = d + pos + 8;
            // Looks for the name's closing zero within 80 bytes and never beyond the chunk.
            const size_t scan = len < K_ICC_MAX_PNG_NAME + 1 ? static_cast<size_t>(len) : K_ICC_MAX_PNG_NAME + 1;
            const unsigned char *zero = static_cast<const unsigned char *>(memchr(body, 0, scan));
            const size_t name_len = zero ? static_cast<size_t>(zero - body) : 0;
            // name_len + 2 > len is tested before the method byte is read, so that byte lies in
            // the chunk. Method 0 is the zlib one. With a 4-byte name in a 300-byte chunk, the
            // stream starts at body + 6 and has 294 bytes.
            if (!zero || name_len < 1 || name_len + 2 > len || body[name_len + 1] != 0) {
                k_log(LOG_ERR, "icc: a PNG iCCP chunk with a broken header");
                return -1;
            }
            return png_inflate(body + name_len + 2, static_cast<size_t>(len) - name_len - 2, icc, icc_len);
        }
        pos += static_cast<size_t>(len) + 12;
    }
    return kMoreData;
}

// Starts behind the 12 bytes of "RIFF", size and "WEBP". Image or animation data seen before ICCP
// means there is no profile; other chunks, such as VP8X, are stepped over.
int webp_search(const unsigned char *d, size_t n, unsigned char **icc, size_t *icc_len) {
    if (n < 20) return kMoreData;
    uint64_t pos = 12;
    while (pos + 8 <= n) {
        const unsigned char *id = d + pos;
        const uint64_t size = le32(d + pos + 4);
        if (size + 8 > n - pos) return kMoreData;
        if (memcmp(id, "VP8 ", 4) == 0 || memcmp(id, "VP8L", 4) == 0 || memcmp(id, "ANIM", 4) == 0) return 0;
        if (memcmp(id, "ICCP", 4) == 0) return _give(d + pos + 8, static_cast<size_t>(size), icc, icc_len);
        // Payloads are padded to an even length: a size of 5 moves pos by 5 + 1 + 8 = 14. The
        // padding may put pos one past n, which the loop condition catches before n - pos is
        // computed.
        pos += size + (size & 1) + 8;
    }
    return kMoreData;
}

/* A profile tag of another type than UNDEFINED or BYTE is no profile here: 0 (the file search
   answers -1 for the same tag). */
int tiff_buffer_search(const unsigned char *d, size_t n, unsigned char **icc, size_t *icc_len) {
    K_TIFF *tiff = k_tiff_parse(d, n);
    if (!tiff) return 0;
    const K_TIFF_ENTRY *e = k_tiff_find(tiff, K_ICC_TIFF_TAG);
    int result = 0;
    if (e && (e->type == K_TIFF_UNDEFINED || e->type == K_TIFF_BYTE))
        result = _give(d + e->offset, e->count, icc, icc_len);
    // Nothing in result refers to the parsed directory, since _give has made its own copy of the
    // profile.
    k_tiff_free(&tiff);
    return result;
}

// Clears both outputs, then chooses a search by signature. JPEG is tested before the 8-byte
// minimum, so a very short JPEG start can still ask for more data; other inputs under 8 bytes give
// 0.
int _from_memory(const unsigned char *d, size_t n, unsigned char **icc, size_t *icc_len) {
    *icc = nullptr;
    *icc_len = 0;
    if (n < 4) return 0;
    if (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return _from_jpeg(d, n, icc, icc_len);
    if (n < 8) return 0;
    if (memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return _from_png(d, n, icc, icc_len);
    if (n >= 12 && memcmp(d, "RIFF", 4) == 0 && memcmp(d + 8, "WEBP", 4) == 0) return webp_search(d, n, icc, icc_len);
    if ((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M')) return tiff_buffer_search(d, n, icc, icc_len);
    return 0;
}

// A short read counts as failure. On success the file stands just behind the bytes read, and
// _tiff_file relies on this to read the entries in sequence.
bool read_at(FILE *f, uint64_t offset, unsigned char *buf, size_t n) {
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(buf, 1, n, f) == n;
}

/* The TIFF file search: header, first directory, one entry at a time up to the profile tag, then
   the profile itself; nothing else of the file is read. */
int _tiff_file(FILE *f, unsigned char **icc, size_t *icc_len) {
    unsigned char head[8];
    if (!read_at(f, 0, head, sizeof head)) return 0;
    const int be = head[0] == 'M';
    unsigned char count_bytes[2];
    if (!read_at(f, tiff_u32(head + 4, be), count_bytes, 2)) return 0;
    const unsigned count = tiff_u16(count_bytes, be);
    if (count < 1 || count > K_TIFF_MAX_ENTRIES) return 0;
    unsigned char entry[12];
    bool found = false;
    // The loop ends with the matching entry still in the array, where the code below reads its
    // type, count and offset.
    for (unsigned i = 0; i < count && !found; i++) {
        if (fread(entry, 1, sizeof entry, f) != sizeof entry) return 0;
        found = tiff_u16(entry, be) == K_ICC_TIFF_TAG;
    }
    if (!found) return 0;
    const unsigned type = tiff_u16(entry + 2, be);
    const uint32_t len = tiff_u32(entry + 4, be);
    if ((type != K_TIFF_UNDEFINED && type != K_TIFF_BYTE) || len < K_ICC_MIN_PROFILE || len > K_ICC_MAX_PROFILE)
        return -1;
    unsigned char *profile = static_cast<unsigned char *>(malloc(len));
    if (!profile) return -1;
    // Both accepted types have one byte per value, so the count is the length. At 132 bytes or
    // more the data cannot fit the entry's 4-byte value field, so that field is an offset.
    if (!read_at(f, tiff_u32(entry + 8, be), profile, len) || !_is_profile(profile, len)) {
        k_log(LOG_ERR, "icc: the TIFF's profile tag does not hold a profile");
        free(profile);
        return -1;
    }
    *icc = profile;
    *icc_len = len;
    return 1;
}

}  // namespace

int k_icc_from_buffer(const unsigned char *data, size_t size, unsigned char **icc, size_t *icc_len) {
    __k_assert(data, return -1);
    __k_assert(icc, return -1);
    __k_assert(icc_len, return -1);
    const int r = _from_memory(data, size, icc, icc_len);
    // The buffer is all there is, so an undecided search means no profile.
    return r == kMoreData ? 0 : r;
}

// Buffer sizes go 262144, 1048576, 4194304, 16777216 and then the limit, 17825792. Most profiles
// lie near the start, so the first read usually decides.
int k_icc_from_file(const char *path, unsigned char **icc, size_t *icc_len) {
    __k_assert(path, return -1);
    __k_assert(icc, return -1);
    __k_assert(icc_len, return -1);
    *icc = nullptr;
    *icc_len = 0;
    FILE *f = fopen(path, "rb");
    if (!f) return -1;
    size_t cap = K_ICC_FILE_FIRST_READ, used = 0;
    unsigned char *buf = static_cast<unsigned char *>(malloc(cap));
    int result = -1;
    while (buf) {
        used += fread(buf + used, 1, cap - used, f);
        // Tested before _from_memory, because a TIFF directory may lie anywhere in the file;
        // _tiff_file seeks for itself, so the position left by fread does not matter.
        if (used >= 8 && ((buf[0] == 'I' && buf[1] == 'I') || (buf[0] == 'M' && buf[1] == 'M'))) {
            result = _tiff_file(f, icc, icc_len);
            break;
        }
        result = _from_memory(buf, used, icc, icc_len);
        if (result != kMoreData) break;
        if (used < cap || cap >= K_ICC_FILE_MAX_READ) {
            result = 0; /* the file ended, or the limit was reached, before the search decided */
            break;
        }
        const size_t grown_cap = cap * 4 < K_ICC_FILE_MAX_READ ? cap * 4 : K_ICC_FILE_MAX_READ;
        unsigned char *grown = static_cast<unsigned char *>(realloc(buf, grown_cap));
        if (!grown) {
            // Replaces the kMoreData still in result, which must not reach the caller; the old
            // buffer is freed below.
            result = -1;
            break;
        }
        buf = grown;
        cap = grown_cap;
    }
    free(buf);
    fclose(f);
    return result;
}
