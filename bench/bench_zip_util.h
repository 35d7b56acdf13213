/* ZIP archives for the benchmarks that read them (k_zip, k_pth): members stored or raw-deflated,
   written once into a temporary folder that is removed at exit. */
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

namespace benchzip {

// Builds a ZIP archive in memory and writes it to a temporary folder in one go. The Archive
// constructor walks the members once, appending local header, name and packed bytes to one string
// and the matching central directory entry to another; it then joins the two and adds the end
// record. Offsets are therefore just the first string's length at that moment. raw_deflate packs
// the members that ask for it, and put16 and put32 write the header numbers.
struct Member {
    std::string name, data;
    bool deflate;
};

// Low byte first, as ZIP wants whatever the host's byte order; bits above the sixteenth are
// dropped. Through put32, 0x04034b50 becomes the bytes 50 4b 03 04.
inline void put16(std::string &s, unsigned v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

inline std::string raw_deflate(const std::string &in) {
    // The window bits of -15 ask zlib for a bare deflate stream without its own header and
    // checksum, which is what ZIP's method 8 holds.
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can
    // complete; the string is cut to the real length afterwards.
    std::string out(deflateBound(&zs, in.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

/* An archive file of the members; data_offsets[i] is where member i's (packed) bytes start and
   packed_sizes[i] how many there are. */
class Archive {
public:
    explicit Archive(const std::vector<Member> &members) {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/kestova_bench_zip.XXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "/tmp";
        path_ = dir_ + "/bench.zip";
        std::string out, central;
        for (const Member &m : members) {
            const std::string packed = m.deflate ? raw_deflate(m.data) : m.data;
            // Taken over the unpacked data, since a reader checks it after inflating.
            const uint32_t crc = static_cast<uint32_t>(
                crc32(0, reinterpret_cast<const Bytef *>(m.data.data()), static_cast<uInt>(m.data.size())));
            // Where the local header starts, which the central entry must point to; data_offsets
            // lies past the 30-byte header and the name. A first member with a 5-letter name has
            // offset 0 and data at 35.
            const uint32_t offset = static_cast<uint32_t>(out.size());
            const unsigned method = m.deflate ? 8 : 0;
            put32(out, 0x04034b50), put16(out, 20), put16(out, 0), put16(out, method), put32(out, 0);
            put32(out, crc), put32(out, static_cast<uint32_t>(packed.size()));
            put32(out, static_cast<uint32_t>(m.data.size()));
            put16(out, static_cast<unsigned>(m.name.size())), put16(out, 0);
            out += m.name;
            data_offsets.push_back(static_cast<long>(out.size()));
            packed_sizes.push_back(packed.size());
            out += packed;
            put32(central, 0x02014b50), put16(central, 20), put16(central, 20), put16(central, 0);
            put16(central, method), put32(central, 0), put32(central, crc);
            put32(central, static_cast<uint32_t>(packed.size())), put32(central, static_cast<uint32_t>(m.data.size()));
            put16(central, static_cast<unsigned>(m.name.size()));
            // Extra field length, comment length, disk number and internal attributes, all zero.
            for (int i = 0; i < 4; i++) put16(central, 0);
            put32(central, 0), put32(central, offset);
            central += m.name;
        }
        const uint32_t dir_offset = static_cast<uint32_t>(out.size());
        out += central;
        put32(out, 0x06054b50), put16(out, 0), put16(out, 0);
        // The count goes in twice: entries on this disk and entries in total, the same for a
        // one-part archive.
        put16(out, static_cast<unsigned>(members.size())), put16(out, static_cast<unsigned>(members.size()));
        put32(out, static_cast<uint32_t>(central.size())), put32(out, dir_offset), put16(out, 0);
        FILE *f = fopen(path_.c_str(), "wb");
        if (f) {
            fwrite(out.data(), 1, out.size(), f);
            fclose(f);
        }
    }
    ~Archive() {
        // The file goes first, because rmdir removes only an empty directory.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    // A copy would hold the same path, and the first of the two destroyed would delete the file
    // under the other.
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;
    const std::string &path() const { return path_; }

    std::vector<long> data_offsets;
    std::vector<size_t> packed_sizes;

private:
    std::string dir_, path_;
};

}  // namespace benchzip
