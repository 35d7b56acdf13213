/*
 * Finds a member by working back from the end record to the central directory, then unpacks it in
 * a second pass over the file. zip_scan turns a directory header into a K_ZIP_ENTRY, and
 * zip_unpack opens the archive again by path and follows that entry to the data. The entry is all
 * that links the two passes, so the archive must not change between them. k_zip_read and
 * k_zip_extract_to_file run both passes and differ in the ZIP_SINK they supply, memory or stream.
 * Files and buffers belong to scoped owners, which is why the early returns need no cleanup of
 * their own.
 */
#include "k_zip.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <zlib.h>

#include "k_file_ptr.h"
#include "k_files.h"
#include "k_log.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
// A 32-bit size or offset field holding this value says that the real number is in a ZIP64 record,
// so it must not be used as a number.
constexpr uint32_t kZip64Marker = 0xFFFFFFFFu;

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The bytes are widened before the shift, so a top byte of 0x80 or more never reaches the sign bit
// of an int. The file bytes 50 4b 03 04 give 0x04034b50, whatever the host's byte order.
uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// These buffers come from malloc, and k_zip_read hands one to a caller who releases it with free,
// so the deleter has to be free as well.
struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
using Bytes = std::unique_ptr<unsigned char[], FreeDeleter>;

// A short read counts as failure, so on success all n bytes of buf are filled. With n = 0 only the
// seek can fail.
bool read_at(FILE *f, long long offset, unsigned char *buf, size_t n) {
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(buf, 1, n, f) == n;
}

bool name_matches(const unsigned char *member, size_t member_len, const char *name, size_t name_len,
                  int suffix_mode) {
    if (!suffix_mode) return member_len == name_len && memcmp(member, name, name_len) == 0;
    // The length test comes first because the subtraction would otherwise point before the name. A
    // 12-byte member and a 4-byte suffix are compared from byte 8. An empty suffix matches any
    // member.
    return member_len >= name_len && memcmp(member + member_len - name_len, name, name_len) == 0;
}

}  // namespace

int zip_scan(const char *archive, const char *name, int suffix_mode, K_ZIP_ENTRY *entry, char *name_buf,
             size_t name_size) {
    if (!archive || !name) return -1;
    K_FILE_PTR f(fopen(archive, "rb"));
    if (!f || fseeko(f.get(), 0, SEEK_END) != 0) return -1;
    const long long file_size = ftello(f.get());
    /* The reader keeps sizes and offsets in signed 32 bits: 2 GiB and more is refused here rather
       than misread later. */
    if (file_size < K_ZIP_END_RECORD_SIZE || file_size > K_ZIP_MAX_OFFSET) return -1;

    // A 1000-byte archive is read whole; a large one gives its last 65557 bytes (22 + 65535), the
    // farthest back an end record can start.
    const size_t window = static_cast<size_t>(file_size < K_ZIP_TAIL_WINDOW ? file_size : K_ZIP_TAIL_WINDOW);
    Bytes tail(static_cast<unsigned char *>(malloc(window)));
    if (!tail) return -1;
    if (fseeko(f.get(), static_cast<off_t>(file_size - static_cast<long long>(window)), SEEK_SET) != 0) return -1;
    const size_t got = fread(tail.get(), 1, window, f.get());
    if (got < K_ZIP_END_RECORD_SIZE) return -1;

    /* The record nearest the end wins: a comment may hold the signature too. */
    const unsigned char *end = nullptr;
    // Counts down without an unsigned wrap: pos is tested before it is decremented, so offset 0 is
    // still tried. With got = 22 the body runs once, at pos 0. Starting 22 bytes before the end
    // keeps the field reads below inside the buffer.
    for (size_t pos = got - K_ZIP_END_RECORD_SIZE + 1; pos-- > 0;) {
        if (le32(tail.get() + pos) == kEndSignature) {
            end = tail.get() + pos;
            break;
        }
    }
    if (!end) return -1;
    const unsigned total_entries = le16(end + 10);
    const uint32_t cd_size = le32(end + 12);
    const uint32_t cd_offset = le32(end + 16);
    // The sum is taken in 64 bits, since two 32-bit values could wrap and appear to fit in the
    // file.
    if (cd_offset == kZip64Marker || cd_size == kZip64Marker ||
        static_cast<long long>(cd_offset) + cd_size > file_size) {
        k_log(LOG_ERR, "zip: %s is ZIP64 or damaged, not read", archive);
        return -1;
    }
    // end points into this buffer, so the count, size and offset had to be copied out before it is
    // freed.
    tail.reset();

    // malloc(0) may return NULL, which would look like a lack of memory; an empty directory
    // therefore asks for one byte.
    Bytes dir(static_cast<unsigned char *>(malloc(cd_size ? cd_size : 1)));
    if (!dir || !read_at(f.get(), cd_offset, dir.get(), cd_size)) return -1;
    f.reset();

    const size_t name_len = strlen(name);
    size_t pos = 0;
    for (unsigned i = 0; i < total_entries; i++) {
        // pos never passes cd_size (checked after each step), so this subtraction cannot wrap. An
        // entry count larger than the directory holds ends here with -1.
        if (cd_size - pos < kCentralHeaderSize) return -1;
        const unsigned char *h = dir.get() + pos;
        if (le32(h) != kCentralSignature) return -1;
        const size_t member_len = le16(h + 28);
        if (cd_size - pos - kCentralHeaderSize < member_len) return -1;
        const unsigned char *member = h + kCentralHeaderSize;
        if (!name_matches(member, member_len, name, name_len, suffix_mode)) {
            // The variable parts follow the fixed header in the order name, extra field, comment.
            // A name of 5 and an extra field of 9 bytes move pos by 46 + 5 + 9 = 60.
            pos += kCentralHeaderSize + member_len + le16(h + 30) + le16(h + 32);
            if (pos > cd_size) return -1;
            continue;
        }
        if (name_buf && name_size) {
            const size_t n = member_len < name_size - 1 ? member_len : name_size - 1;
            memcpy(name_buf, member, n);
            name_buf[n] = '\0';
        }
        const uint32_t csize = le32(h + 20), usize = le32(h + 24);
        if (entry) {
            entry->method = le16(h + 10);
            entry->crc = le32(h + 16);
            entry->compressed_size = csize;
            entry->uncompressed_size = usize;
            entry->local_header_offset = le32(h + 42);
        }
        return csize == kZip64Marker || usize == kZip64Marker ? -1 : 0;
    }
    return -1;
}

// A refused buffer write copies nothing and leaves used unchanged. The room is computed as
// capacity - used, which cannot overflow as used + count could, but it needs used to stay at or
// below capacity.
int zip_sink_write(ZIP_SINK *sink, const unsigned char *bytes, size_t count) {
    if (!sink) return -1;
    if (sink->file) return fwrite(bytes, 1, count, sink->file) == count ? 0 : -1;
    if (!sink->buffer || sink->capacity - sink->used < count) return -1;
    memcpy(sink->buffer + sink->used, bytes, count);
    sink->used += count;
    return 0;
}

int zip_unpack(const char *archive, const char *name, const K_ZIP_ENTRY *entry, ZIP_SINK *sink) {
    if (!archive || !entry || !sink) return -1;
    if (!name) name = "";
    uLong crc = crc32(0L, Z_NULL, 0);
    if (entry->method != 0 && entry->method != 8) {
        k_log(LOG_ERR, "zip: %s in %s is compressed by method %u, not read", name, archive,
              static_cast<unsigned>(entry->method));
        return -1;
    }
    K_FILE_PTR f(fopen(archive, "rb"));
    if (!f || entry->local_header_offset > static_cast<uint64_t>(K_ZIP_MAX_OFFSET)) return -1;
    unsigned char local[kLocalHeaderSize];
    if (!read_at(f.get(), static_cast<long long>(entry->local_header_offset), local, sizeof local) ||
        le32(local) != kLocalSignature)
        return -1;
    /* The local header's own name and extra lengths place the data; they may differ from the
       central header's (zip64 extras written only here, say). */
    const uint64_t data_offset = entry->local_header_offset + kLocalHeaderSize + le16(local + 26) + le16(local + 28);
    // A local header at 1000 with a name of 8 and an extra field of 20 bytes puts the data at 1000
    // + 30 + 8 + 20 = 1058.
    if (data_offset > static_cast<uint64_t>(K_ZIP_MAX_OFFSET) ||
        fseeko(f.get(), static_cast<off_t>(data_offset), SEEK_SET) != 0)
        return -1;

    Bytes in(static_cast<unsigned char *>(malloc(K_ZIP_CHUNK)));
    Bytes out(static_cast<unsigned char *>(malloc(K_ZIP_CHUNK)));
    if (!in || !out) return -1;
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    const bool deflated = entry->method == 8;
    // Negative window bits select raw deflate with a 32 KiB window: ZIP members carry no zlib
    // header or trailer.
    if (deflated && inflateInit2(&zs, -15) != Z_OK) return -1;
    // Ends the inflate state on every return below. It holds NULL for a stored member, for which
    // inflateInit2 never ran.
    struct InflateEnd {
        z_stream *zs;
        ~InflateEnd() {
            if (zs) inflateEnd(zs);
        }
    } inflate_end{deflated ? &zs : nullptr};

    uint64_t produced = 0;
    /* Every inflated or stored chunk passes here: the declared size caps what a sink ever receives, so a
       member that inflates without end cannot fill a disk before the size check. */
    auto emit = [&](const unsigned char *bytes, size_t n) {
        // produced never exceeds the declared size, so the subtraction cannot wrap. With 100 bytes
        // declared and 90 produced, a piece of 11 is refused before the sink sees it.
        if (n > entry->uncompressed_size - produced) return false;
        if (zip_sink_write(sink, bytes, n) != 0) return false;
        crc = crc32(crc, bytes, static_cast<uInt>(n));
        produced += n;
        return true;
    };

    uint64_t remaining = entry->compressed_size;
    while (remaining > 0) {
        const size_t chunk = remaining < K_ZIP_CHUNK ? static_cast<size_t>(remaining) : K_ZIP_CHUNK;
        if (fread(in.get(), 1, chunk, f.get()) != chunk) return -1;
        remaining -= chunk;
        if (!deflated) {
            if (!emit(in.get(), chunk)) return -1;
            continue;
        }
        zs.next_in = in.get();
        zs.avail_in = static_cast<uInt>(chunk);
        // One input chunk can inflate to many output buffers. A full output buffer means zlib may
        // still hold data, so the loop goes on even when avail_in is 0 and stops once output space
        // is left over.
        for (;;) {
            zs.next_out = out.get();
            zs.avail_out = K_ZIP_CHUNK;
            const int r = inflate(&zs, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return -1;
            const size_t have = K_ZIP_CHUNK - zs.avail_out;
            if (have && !emit(out.get(), have)) return -1;
            if (r == Z_STREAM_END || (zs.avail_in == 0 && zs.avail_out != 0)) break;
            if (r == Z_BUF_ERROR && have == 0) break; /* no progress possible */
        }
    }

    if (produced != entry->uncompressed_size || static_cast<uint32_t>(crc) != entry->crc) {
        k_log(LOG_ERR, "zip: %s in %s came out %llu bytes, crc %08lx; %llu, %08x expected", name, archive,
              static_cast<unsigned long long>(produced), static_cast<unsigned long>(crc),
              static_cast<unsigned long long>(entry->uncompressed_size), static_cast<unsigned>(entry->crc));
        return -1;
    }
    return 0;
}

int k_zip_find(const char *archive, const char *name, K_ZIP_ENTRY *entry) {
    return zip_scan(archive, name, 0, entry, nullptr, 0);
}

int k_zip_find_suffix(const char *archive, const char *suffix, char *name_buf, size_t name_size) {
    if (!name_buf || name_size == 0) return -1;
    return zip_scan(archive, suffix, 1, nullptr, name_buf, name_size);
}

int k_zip_read(const char *archive, const char *name, size_t max_size, unsigned char **data, size_t *size) {
    if (!data || !size) return -1;
    *data = nullptr;
    *size = 0;
    K_ZIP_ENTRY entry;
    if (zip_scan(archive, name, 0, &entry, nullptr, 0) != 0) return -1;
    // Checked before the allocation, so the size an archive declares cannot make this function
    // reserve more than the caller allowed.
    if (entry.uncompressed_size > max_size) {
        k_log(LOG_ERR, "zip: %s in %s is %llu bytes, more than the %zu allowed", name, archive,
              static_cast<unsigned long long>(entry.uncompressed_size), max_size);
        return -1;
    }
    const size_t n = static_cast<size_t>(entry.uncompressed_size);
    Bytes buf(static_cast<unsigned char *>(malloc(n + 1)));
    if (!buf) return -1;
    // The capacity is n, not n + 1, which keeps the last byte for the terminator. A member of size
    // 0 gives a one-byte buffer and *size 0.
    ZIP_SINK sink = {nullptr, buf.get(), 0, n};
    if (zip_unpack(archive, name, &entry, &sink) != 0 || sink.used != n) return -1;
    buf[n] = 0;
    *data = buf.release();
    *size = n;
    return 0;
}

namespace {

// Borrows its pointers: the entry lives on k_zip_extract_to_file's stack, so this is valid only
// during that call.
struct Extraction {
    const char *archive, *name;
    const K_ZIP_ENTRY *entry;
};

/* The member into the new file of the save, through a buffered stream. */
int write_member(int fd, void *user) {
    const Extraction *x = static_cast<const Extraction *>(user);
    FILE *out = k_file_write_stream(fd);
    if (!out) return FALSE;
    ZIP_SINK sink = {out, nullptr, 0, 0};
    const int unpacked = zip_unpack(x->archive, x->name, x->entry, &sink);
    // Closed even when unpacking failed, so the stream is not leaked. The result counts too,
    // because buffered bytes may meet a full disk only at this flush.
    const int closed = fclose(out);
    return unpacked == 0 && closed == 0 ? TRUE : FALSE;
}

}  // namespace

int k_zip_extract_to_file(const char *archive, const char *name, const char *out_path) {
    if (!out_path) return -1;
    K_ZIP_ENTRY entry;
    // Looked up before the replacement starts, so a missing member returns without out_path being
    // touched.
    if (zip_scan(archive, name, 0, &entry, nullptr, 0) != 0) return -1;
    /* Replaced whole: a member that fails to unpack leaves no part of itself, and the file that was
       at out_path stays as it was. */
    Extraction x = {archive, name, &entry};
    return k_file_replace_with(out_path, 0666 | K_FILE_KEEP_MODE, write_member, &x) == K_FILE_REPLACED ? 0 : -1;
}
