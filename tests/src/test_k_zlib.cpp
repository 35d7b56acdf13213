/*
 * Checks the length-prefixed zlib form that zip_kstr writes and unzip_kstr reads, then the raw
 * CompressData and UncompressData calls. A zipped string is four big-endian bytes holding the
 * source's length, followed by a plain zlib stream, so the tests cut at offset 4 to swap the
 * prefix or to hand the stream to Python. A K_STR has two sizes: the prefix records length, while
 * written is found again from what the stream inflates to. Refusals show as nullptr or 0 together
 * with a log message, so a LogCapture has to be alive before the call whose message is checked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "k_test_data.h"
#include "k_test_support.h"
#include "k_zlib.h"

namespace {

using ktest::be32;
using ktest::content;
using ktest::Kind;
using ktest::kind_name;
using ktest::KstrPtr;
using ktest::make_data;
using ktest::make_kstr;
using ktest::prefix_of;

/* Sizes around deflate's 16 KiB blocks and its 32 KiB window, and one large payload. */
const size_t kSizes[] = {1, 2, 15, 100, 4096, 16383, 16384, 16385, 32769, 65537, 1 << 20};
// The kinds cover both ends of the output size: 1 MiB of zeros shrinks below 4096 bytes, while
// incompressible input makes the stream longer than its source.
const Kind kKinds[] = {Kind::Text, Kind::Random, Kind::Zeros};

/* The reserve rule: stored-block worst case of the source's length, header, trailer and prefix. */
size_t zlib_reserve(size_t length) { return length + ((length + 16383) >> 14) * 5 + 10; }

TEST(ZipKstr, PrefixCarriesLengthNotWritten) {
    // Length 100 and written 5 differ widely here, so a prefix taken from the wrong field would
    // show.
    KstrPtr src = make_kstr("hello", 100);
    ASSERT_TRUE(src);
    KstrPtr zipped(zip_kstr(src.get()));
    ASSERT_TRUE(zipped);
    // The explicit count of 4 is needed because the expected bytes begin with zeros, where a plain
    // C string would end. 100 is 0x64 in the last, least significant place.
    EXPECT_EQ(std::string(zipped->data, 4), std::string("\x00\x00\x00\x64", 4));
    // The buffer is sized from length, not from the five bytes of content: 100 + 1 block * 5 + 10
    // = 115.
    EXPECT_EQ(zipped->length, zlib_reserve(100));

    KstrPtr back(unzip_kstr(zipped.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->length, 100u);
    EXPECT_EQ(back->written, 5u);
    EXPECT_EQ(content(back.get()), "hello");
    // The terminator follows the content at index written, not at index length.
    EXPECT_EQ(back->data[5], '\0');
}

/* Both shapes of source: the usual one (length = written + 1) and written == length, which is
   what a payload inflated from the LZ4 form looks like when it is zipped again. Incompressible
   data in the second shape fills the reserve exactly. */
TEST(ZipKstr, RoundTripRestoresContentLengthAndWritten) {
    for (Kind kind : kKinds) {
        for (size_t n : kSizes) {
            const std::string data = make_data(kind, n, n);
            // The two shapes can need different block counts. For n = 16384, length 16385 takes
            // two blocks and reserves 16385 + 10 + 10 = 16405 bytes, while length 16384 takes one
            // and reserves 16399.
            for (size_t length : {n + 1, n}) {
                SCOPED_TRACE(std::string(kind_name(kind)) + " size " + std::to_string(n) + " length " +
                             std::to_string(length));
                KstrPtr src = make_kstr(data, length);
                ASSERT_TRUE(src);
                KstrPtr zipped(zip_kstr(src.get()));
                ASSERT_TRUE(zipped);
                EXPECT_EQ(prefix_of(zipped.get()), length);
                EXPECT_EQ(zipped->length, zlib_reserve(length));
                EXPECT_LE(zipped->written, zipped->length);
                // When the stream fills the reserve, written equals length and this reads
                // data[length]. The buffer therefore has to own one byte more than length says.
                EXPECT_EQ(zipped->data[zipped->written], '\0');
                EXPECT_EQ(content(src.get()), data) << "the source was changed";
                EXPECT_EQ(src->length, length);

                KstrPtr back(unzip_kstr(zipped.get()));
                ASSERT_TRUE(back);
                EXPECT_EQ(back->length, length);
                // Fatal, unlike the checks around it, because the content comparison and the
                // terminator index below mean little once written is wrong.
                ASSERT_EQ(back->written, n);
                // Compared inside EXPECT_TRUE so that a failure doesn't print two payloads of up
                // to 1 MiB, as EXPECT_EQ would.
                EXPECT_TRUE(content(back.get()) == data);
                EXPECT_EQ(back->data[back->written], '\0');
            }
        }
    }
}

TEST(ZipKstr, CompressesRedundantData) {
    KstrPtr src = make_kstr(make_data(Kind::Zeros, 1 << 20, 0));
    KstrPtr zipped(zip_kstr(src.get()));
    ASSERT_TRUE(zipped);
    // Deflate shrinks data by at most about 1032 to 1, so 1 MiB needs roughly 1 KiB. The limit of
    // 4096 leaves room for other zlib builds and settings.
    EXPECT_LT(zipped->written, 4096u);
}

/* Python's zlib module is the independent decoder: it must read each stream (prefix stripped) as
   one complete zlib stream with nothing after it. */
TEST(ZipKstr, StreamsAreDecodedByPythonZlib) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 not found";
    ktest::TempDir dir;
    std::vector<std::string> originals;
    for (Kind kind : kKinds)
        for (size_t n : {size_t{1}, size_t{100}, size_t{16385}, size_t{1} << 20}) {
            const std::string data = make_data(kind, n, n + 7);
            KstrPtr src = make_kstr(data);
            KstrPtr zipped(zip_kstr(src.get()));
            ASSERT_TRUE(zipped);
            // The name uses the index this payload is about to get in originals, so it has to be
            // built before the push_back. The reading loop relies on c_N.bin belonging to
            // originals[N].
            const std::string name = "c_" + std::to_string(originals.size()) + ".bin";
            // Starts at offset 4 and drops 4 from the count, because written includes the prefix,
            // which a zlib decoder would take for a bad header.
            ktest::write_file(dir.file(name), std::string(zipped->data + 4, zipped->written - 4));
            originals.push_back(data);
        }
    // eof turns true only once the Adler-32 trailer has been read and matched, and unused_data
    // holds whatever follows it. Damaged data raises an exception, so each kind of failure ends in
    // a nonzero exit status. The output name swaps the leading c_ for d_ and keeps the index.
    ktest::write_file(dir.file("decode.py"), R"PY(
import pathlib, sys, zlib
d = pathlib.Path(sys.argv[1])
for c in d.glob('c_*.bin'):
    o = zlib.decompressobj()
    out = o.decompress(c.read_bytes())
    if not o.eof or o.unused_data:
        sys.exit('%s: incomplete stream or trailing bytes' % c.name)
    (d / ('d_' + c.name[2:])).write_bytes(out)
)PY");
    std::string out;
    // Standard error is merged into the captured output so that a Python traceback appears in the
    // failure message.
    ASSERT_EQ(ktest::run_command("python3 " + dir.file("decode.py") + " " + dir.path() + " 2>&1", &out), 0) << out;
    for (size_t i = 0; i < originals.size(); i++) {
        SCOPED_TRACE("stream " + std::to_string(i));
        EXPECT_TRUE(ktest::read_file(dir.file("d_" + std::to_string(i) + ".bin")) == originals[i]);
    }
}

/* Python's zlib as the independent encoder, with settings that give stored, fixed, dynamic, RLE
   and Huffman-only blocks, small windows and a stream cut by sync flushes. */
TEST(UnzipKstr, AcceptsPythonZlibStreams) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 not found";
    ktest::TempDir dir;
    std::vector<std::string> originals;
    for (Kind kind : {Kind::Text, Kind::Random})
        for (size_t n : {size_t{1}, size_t{1000}, size_t{70000}}) {
            const std::string name = "o_" + std::to_string(originals.size()) + ".bin";
            originals.push_back(make_data(kind, n, n + 3));
            ktest::write_file(dir.file(name), originals.back());
        }
    // Must equal the number of entries in the script's settings list: eight tuples and the None.
    // With a smaller value the last settings would go untested, with a larger one the check that
    // the file exists would fail.
    const int kSettings = 9;
    // Each tuple is level, window bits, memory level and strategy. None stands for the stream cut
    // by sync flushes: 70000 bytes go in as 234 pieces of at most 300 bytes, each flushed. Files
    // are named c_<input>_<setting>.bin, so the order in which glob returns the inputs doesn't
    // matter.
    ktest::write_file(dir.file("encode.py"), R"PY(
import pathlib, sys, zlib
d = pathlib.Path(sys.argv[1])
settings = [(0, 15, 8, zlib.Z_DEFAULT_STRATEGY), (1, 15, 8, zlib.Z_DEFAULT_STRATEGY),
            (6, 15, 8, zlib.Z_DEFAULT_STRATEGY), (9, 15, 9, zlib.Z_DEFAULT_STRATEGY),
            (9, 9, 1, zlib.Z_DEFAULT_STRATEGY), (6, 15, 8, zlib.Z_HUFFMAN_ONLY),
            (6, 15, 8, zlib.Z_FIXED), (6, 15, 8, zlib.Z_RLE), None]
for o in d.glob('o_*.bin'):
    data = o.read_bytes()
    for j, s in enumerate(settings):
        if s is None:
            c = zlib.compressobj()
            out = b''
            for k in range(0, len(data), 300):
                out += c.compress(data[k:k + 300]) + c.flush(zlib.Z_SYNC_FLUSH)
            out += c.flush()
        else:
            c = zlib.compressobj(s[0], zlib.DEFLATED, s[1], s[2], s[3])
            out = c.compress(data) + c.flush()
        (d / ('c_%s_%d.bin' % (o.name[2:-4], j))).write_bytes(out)
)PY");
    std::string out;
    ASSERT_EQ(ktest::run_command("python3 " + dir.file("encode.py") + " " + dir.path() + " 2>&1", &out), 0) << out;
    for (size_t i = 0; i < originals.size(); i++) {
        for (int j = 0; j < kSettings; j++) {
            const std::string name = "c_" + std::to_string(i) + "_" + std::to_string(j) + ".bin";
            SCOPED_TRACE(name);
            ASSERT_TRUE(std::filesystem::exists(dir.file(name)));
            const std::string stream = ktest::read_file(dir.file(name));
            /* A prefix with room to spare, as zip_kstr writes it, and the exact content size. */
            for (size_t declared : {originals[i].size() + 1, originals[i].size()}) {
                // For 1000 bytes of content the prefix is 1001, then 1000. The second leaves
                // inflate no spare byte, yet it must still finish, and the terminator lands just
                // past the declared length.
                KstrPtr zipped = make_kstr(be32(static_cast<uint32_t>(declared)) + stream);
                KstrPtr back(unzip_kstr(zipped.get()));
                ASSERT_TRUE(back);
                EXPECT_EQ(back->length, declared);
                EXPECT_TRUE(content(back.get()) == originals[i]);
                EXPECT_EQ(back->data[back->written], '\0');
            }
        }
    }
}

TEST(ZipKstr, RefusesEmptyAndOversizedSources) {
    char bytes[16] = "abcde";
    K_STR empty_data{nullptr, 0, 0};
    K_STR no_length{bytes, 0, 5};
    K_STR nothing_written{bytes, 10, 0};
    // The array has 16 bytes, so the refusal has to come from the sizes alone, before any content
    // is read. The sum needs a 64-bit size_t; in 32 bits it would wrap to 0 and meet the check for
    // zero instead.
    K_STR long_length{bytes, size_t{UINT32_MAX} + 1, 5};
    // length sits exactly at the largest accepted value, so the check on length lets it pass and
    // only written is over the limit.
    K_STR long_written{bytes, size_t{UINT32_MAX}, size_t{UINT32_MAX} + 1};
    struct Case {
        const K_STR *src;
        const char *message;
    };
    const Case cases[] = {
        {nullptr, "if( !(src && src->data) ) assert"},
        {&empty_data, "if( !(src && src->data) ) assert"},
        {&no_length, "length of src == 0"},
        {&nothing_written, "written of src == 0"},
        {&long_length, "length of src > UINT_MAX"},
        {&long_written, "written of src > UINT_MAX"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(zip_kstr(c.src), nullptr);
        // A nullptr alone would not tell which check refused the source; the message does.
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
    EXPECT_STREQ(bytes, "abcde");
}

TEST(UnzipKstr, RefusesShortInputAndDeclaredSizesOutsideTheLimit) {
    // The temporary source lives until the end of this full expression, long enough for the call.
    // The result must not depend on it afterwards.
    KstrPtr zipped(zip_kstr(make_kstr("payload").get()));
    ASSERT_TRUE(zipped);
    // A valid stream is reused behind other prefixes, so a refusal can only come from the declared
    // size.
    const std::string stream(zipped->data + 4, zipped->written - 4);
    K_STR no_data{nullptr, 0, 0};
    struct Case {
        std::string bytes;
        const char *message;
    };
    // Three bytes can't hold the prefix. The limit is 268435456 (256 MiB), so 268435457 is the
    // first size refused. In the last case the prefix passes, and the zero bytes left behind it
    // are refused with the message that UncompressData gives for an empty source.
    const Case cases[] = {
        {std::string(3, '\0'), "compressed data too short"},
        {be32(0) + stream, "original_size == 0"},
        {be32(K_COMPRESS_MAX_ORIGINAL_SIZE + 1) + stream, "decompressed size too large: 268435457"},
        {be32(UINT32_MAX) + stream, "decompressed size too large: 4294967295"},
        {be32(100), "nLenSrc == 0"}, /* a prefix and no stream */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        KstrPtr src = make_kstr(c.bytes);
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(unzip_kstr(src.get()), nullptr);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
    {
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(unzip_kstr(nullptr), nullptr);
        EXPECT_EQ(unzip_kstr(&no_data), nullptr);
        // The two refusals together log two lines, so neither a silent return nor a doubled
        // message goes unnoticed.
        EXPECT_EQ(log.lines().size(), 2u) << log.text();
    }
    // length is 10 here, so the refusal has to look at written.
    KstrPtr nothing_written = make_kstr("", 10);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(unzip_kstr(nothing_written.get()), nullptr);
    EXPECT_TRUE(log.contains("written of src == 0"));
}

TEST(UnzipKstr, DeclaredSizeOfExactlyTheLimitIsAccepted) {
    KstrPtr zipped(zip_kstr(make_kstr("five!").get()));
    ASSERT_TRUE(zipped);
    // The limit itself is allowed: five bytes of content come back in a string whose length is the
    // full 268435456.
    KstrPtr src = make_kstr(be32(K_COMPRESS_MAX_ORIGINAL_SIZE) + std::string(zipped->data + 4, zipped->written - 4));
    KstrPtr back(unzip_kstr(src.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->length, size_t{K_COMPRESS_MAX_ORIGINAL_SIZE});
    EXPECT_EQ(content(back.get()), "five!");
}

/* The prefix is the room given to inflate: a stream longer than it cannot finish, a shorter one
   ends early and keeps its own size. */
TEST(UnzipKstr, DeclaredSizeBoundsTheOutput) {
    const std::string data = make_data(Kind::Text, 5000, 1);
    KstrPtr zipped(zip_kstr(make_kstr(data).get()));
    ASSERT_TRUE(zipped);
    const std::string stream(zipped->data + 4, zipped->written - 4);
    {
        // One byte less than the 5000 the stream holds. Two messages are expected: the buffer
        // error from the inflating call and unzip_kstr's own report that it gave up.
        KstrPtr src = make_kstr(be32(4999) + stream);
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(unzip_kstr(src.get()), nullptr);
        EXPECT_TRUE(log.contains("buffer error on string")) << log.text();
        EXPECT_TRUE(log.contains("unable to unzip string")) << log.text();
    }
    KstrPtr src = make_kstr(be32(9000) + stream);
    KstrPtr back(unzip_kstr(src.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->length, 9000u);
    EXPECT_EQ(back->written, 5000u);
    EXPECT_TRUE(content(back.get()) == data);
}

/* The zlib prefix carries `length`, so a big buffer with a small content compresses but cannot be
   inflated by any peer: the declared size is above the limit. */
TEST(ZipKstr, LengthAboveTheLimitZipsButDoesNotUnzip) {
    // zip_kstr checks only against UINT_MAX, so 268435457 passes there and is stored in the
    // prefix. unzip_kstr applies the lower limit and refuses it.
    KstrPtr src = make_kstr("small content", size_t{K_COMPRESS_MAX_ORIGINAL_SIZE} + 1);
    ASSERT_TRUE(src);
    KstrPtr zipped(zip_kstr(src.get()));
    ASSERT_TRUE(zipped);
    EXPECT_EQ(prefix_of(zipped.get()), K_COMPRESS_MAX_ORIGINAL_SIZE + 1);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(unzip_kstr(zipped.get()), nullptr);
    EXPECT_TRUE(log.contains("decompressed size too large: 268435457"));
}

/* Every cut of a stream loses the Adler-32 trailer at least, and must fail; flipped bytes must
   fail or inflate within the declared size, never write past it (the sanitizer build watches). */
TEST(UnzipKstr, TruncatedOrCorruptedStreamsFailCleanly) {
    const std::string data = make_data(Kind::Text, 3000, 9);
    KstrPtr zipped(zip_kstr(make_kstr(data).get()));
    ASSERT_TRUE(zipped);
    const std::string whole(zipped->data, zipped->written);
    // The loop stops before the whole string, which would be accepted. Cut 0 has nothing written,
    // cuts 1 to 3 are shorter than the prefix, cut 4 has a prefix with no stream, and longer ones
    // lack part of the stream or its trailer.
    for (size_t cut = 0; cut < whole.size(); cut++) {
        KstrPtr src = make_kstr(whole.substr(0, cut));
        EXPECT_EQ(unzip_kstr(src.get()), nullptr) << "cut at " << cut;
    }
    // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
    std::mt19937 rng(5);
    int accepted = 0;
    for (int round = 0; round < 3000; round++) {
        std::string bytes = whole;
        const int flips = 1 + static_cast<int>(rng() % 3);
        // Offsets start at 4, so the prefix and with it the declared size stay intact. The XOR
        // value is 1 to 255, so a single flip does change its byte, though two flips at one offset
        // can cancel out.
        for (int f = 0; f < flips; f++) bytes[4 + rng() % (bytes.size() - 4)] ^= static_cast<char>(1 + rng() % 255);
        KstrPtr src = make_kstr(bytes);
        KstrPtr back(unzip_kstr(src.get()));
        if (!back) continue;
        accepted++;
        EXPECT_LE(back->written, back->length);
        EXPECT_EQ(back->data[back->written], '\0');
    }
    // Zero would be too strict: flips can cancel, and the second header byte has other valid
    // values, such as 0xda for 0x9c, that leave the content as it was. The bound allows just under
    // 1 percent of the 3000 rounds.
    EXPECT_LT(accepted, 30) << "the trailer should catch nearly every change of content";
}

TEST(CompressData, RefusesMissingBuffersAndLengthsOutsideZlibsCounters) {
    unsigned char in[8] = {1, 2, 3};
    unsigned char out[64];
    struct Case {
        const void *src;
        size_t src_len;
        void *dst;
        size_t dst_len;
        const char *message;
    };
    const Case cases[] = {
        {nullptr, 3, out, sizeof out, "if( !(src && dst) ) assert"},
        {in, 3, nullptr, sizeof out, "if( !(src && dst) ) assert"},
        {in, 0, out, sizeof out, "nLenSrc == 0"},
        {in, 3, out, 0, "nLenDst == 0"},
        {in, size_t{UINT32_MAX} + 1, out, sizeof out, "nLenSrc is bigger than UINT_MAX"},
        {in, 3, out, size_t{UINT32_MAX} + 1, "nLenDst is bigger than UINT_MAX"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(CompressData(c.src, c.src_len, c.dst, c.dst_len), 0u);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        // Both functions log the same text, so without this the message from CompressData would
        // satisfy the check on UncompressData.
        log.clear();
        EXPECT_EQ(UncompressData(c.src, c.src_len, c.dst, c.dst_len), 0u);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
}

TEST(CompressData, RoundTripsAndReportsStreamsThatDoNotFinish) {
    const std::string data = make_data(Kind::Random, 1000, 2);
    // Random data may grow a little: 1000 bytes in one stored block take 1000 + 5 + 6 = 1011, so
    // 1100 is enough.
    std::vector<unsigned char> packed(1100), unpacked(1000);
    const size_t n = CompressData(data.data(), data.size(), packed.data(), packed.size());
    ASSERT_GT(n, 0u);
    EXPECT_EQ(UncompressData(packed.data(), n, unpacked.data(), unpacked.size()), 1000u);
    EXPECT_EQ(memcmp(unpacked.data(), data.data(), 1000), 0);

    struct Case {
        const char *what;
        // Both functions share this signature, which lets one table drive compression and
        // decompression alike.
        size_t (*run)(const void *, size_t, void *, size_t);
        const void *src;
        size_t src_len;
        size_t dst_len;
        const char *message;
    };
    // The first two bytes fail as a zlib header: 0x4b4c is 19276, which leaves 25 when divided by
    // 31, where a valid header leaves 0.
    const unsigned char raw_deflate[] = {0x4b, 0x4c, 0x4a, 0x06, 0x00}; /* "abc" without a zlib header */
    // A room of 999 is one byte short of the content. With n - 1 only the last trailer byte is
    // missing, so the content fits but the stream can't finish; both give a buffer error. A wrong
    // header is a data error instead.
    const Case cases[] = {
        {"deflate into too little room", CompressData, data.data(), data.size(), 100, "buffer error on string"},
        {"inflate into too little room", UncompressData, packed.data(), n, 999, "buffer error on string"},
        {"inflate a cut stream", UncompressData, packed.data(), n - 1, 1000, "buffer error on string"},
        {"inflate without a zlib header", UncompressData, raw_deflate, sizeof raw_deflate, 100, "data error on string"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Sized to exactly dst_len, so a write past the stated room leaves the allocation, where a
        // sanitizer can see it.
        std::vector<unsigned char> dst(c.dst_len);
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(c.run(c.src, c.src_len, dst.data(), dst.size()), 0u);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
}

TEST(ZipKstr, ConcurrentCallsDoNotShareState) {
    EXPECT_EQ(ktest::concurrent_round_trip_failures(zip_kstr, unzip_kstr), 0);
}

}  // namespace

/* python3 builds the stream the bound describes by hand (16 KiB stored blocks, at least one) and
   checks that zlib decompresses it; its length must be the bound, and zlib's own level-0 output
   never longer. */
TEST(ZlibStoredBound, EqualsAHandBuiltStoredStreamAndBoundsZlibLevelZero) {
    std::vector<std::string> lines;
    ASSERT_TRUE(ktest::command_lines(ktest::python3() + " '" + ktest::test_dir() +
                                         "/src/data/zip_fixtures.py' stored_bound 0 1 16383 16384 16385 1048576",
                                     &lines));
    // One line is expected for each of the six sizes passed to the script; without this a short
    // output would test less and still pass.
    ASSERT_EQ(lines.size(), 6u);
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        unsigned long long n = 0, hand = 0, level0 = 0;
        ASSERT_EQ(sscanf(line.c_str(), "%llu %llu %llu", &n, &hand, &level0), 3);
        // For 16384 bytes one block gives 16384 + 5 + 6 = 16395, and one byte more starts a second
        // block: 16385 + 10 + 6 = 16401. For nonzero sizes zlib_reserve is this bound plus the
        // 4-byte prefix.
        EXPECT_EQ(zlib_stored_bound(n), hand);
        EXPECT_LE(level0, zlib_stored_bound(n));
    }
    // Empty input still takes one block: 2 header bytes, 5 for the block and 4 for the trailer.
    // Rounding the block count up from the size alone would give 6.
    EXPECT_EQ(zlib_stored_bound(0), 11u);
}
