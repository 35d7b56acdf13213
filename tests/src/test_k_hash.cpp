/*
 * Tests a C hash table library through GoogleTest: its hash functions, its seeds, bucket tables,
 * trie tables, numeric keys, resizing and duplication. Directed tests pin one rule at a time,
 * often down to the exact log text, while the randomised ones apply the same operations to the
 * table and to a standard container and compare both after each step. Tables are mostly held by a
 * smart pointer whose deleter calls the library. Callbacks carry no user data, so they report
 * through global counters and scripts, which a test resets before it reads them. The process seed
 * is drawn once per process, so the tests that replace its source run in a child process.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "k_hash.h"
#include "k_test_support.h"

namespace {

// Lets unique_ptr own a table made by the C functions. destroy_ht takes the address of the pointer
// and clears it; here that is only the parameter copy, which is enough because unique_ptr drops
// its own pointer itself.
struct TableDeleter {
    void operator()(HASH_TABLE *table) const {
        // A pointer to a null table makes destroy_ht log an error and return FALSE, so null is
        // filtered out before the call.
        if (table) destroy_ht(&table);
    }
};
using Table = std::unique_ptr<HASH_TABLE, TableDeleter>;

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns one. A failed creation therefore comes back as a null Table, and a test must stop
// by itself before it dereferences it.
Table make_table(size_t size) {
    Table table(new_ht(size));
    EXPECT_NE(table, nullptr);
    return table;
}

// One step of the splitmix64 generator: add the constant, then mix with shifts and multiplications
// modulo 2^64. The seed tests use it to compute the expected table seeds independently of the
// library.
uint64_t splitmix64(uint64_t x) {
    uint64_t z = x + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

/* ---------------------------------------------------------------------------------------- */
/* MurmurHash3                                                                               */
/* ---------------------------------------------------------------------------------------- */

void put_le32(uint8_t *out, uint32_t v) {
    // Shifting rather than copying memory fixes the byte order whatever the host: 0x11223344 is
    // written as 44 33 22 11.
    for (int i = 0; i < 4; i++) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_le64(uint8_t *out, uint64_t v) {
    for (int i = 0; i < 8; i++) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

/* Each routine as bytes in the reference's output order (little-endian words). */
using HashBytes = std::function<void(const uint8_t *, size_t, uint32_t, uint8_t *)>;

// Adapts the routine to the HashBytes shape. It fills native 32-bit words, and turning them into
// little-endian bytes makes the verification value the same on hosts of either byte order.
void x86_32_bytes(const uint8_t *key, size_t len, uint32_t seed, uint8_t *out) {
    uint32_t h[1];
    murmur_hash3_x86_32(key, len, seed, h);
    put_le32(out, h[0]);
}
// The four words land at offsets 0, 4, 8 and 12, so out needs room for 16 bytes.
void x86_128_bytes(const uint8_t *key, size_t len, uint32_t seed, uint8_t *out) {
    uint32_t h[4];
    murmur_hash3_x86_128(key, len, seed, h);
    for (int i = 0; i < 4; i++) put_le32(out + 4 * i, h[i]);
}
// The routine takes a 64-bit seed, and the 32-bit one is widened with zero upper bits, which suits
// the verification seeds 1 to 256. The two words land at offsets 0 and 8.
void x64_128_bytes(const uint8_t *key, size_t len, uint32_t seed, uint8_t *out) {
    uint64_t h[2];
    murmur_hash3_x64_128(key, len, seed, h);
    for (int i = 0; i < 2; i++) put_le64(out + 8 * i, h[i]);
}

/* SMHasher's verification: key i is the bytes 0..i-1 hashed with seed 256 - i; the 256 hashes
   concatenated are hashed with seed 0; the first 4 bytes of that, little-endian. */
uint32_t smhasher_verification(const HashBytes &hash, size_t hash_bytes) {
    // Byte i is written just before key i is hashed, but the length passed is i, so that byte
    // first counts in the next round. Round 0 hashes an empty input with seed 256, and round 255
    // hashes 255 bytes with seed 1.
    uint8_t key[256];
    // One slot per key: a 16-byte hash needs 16 * 256 = 4096 bytes, and key i writes at offset 16
    // * i.
    std::vector<uint8_t> hashes(hash_bytes * 256);
    for (int i = 0; i < 256; i++) {
        key[i] = static_cast<uint8_t>(i);
        hash(key, static_cast<size_t>(i), static_cast<uint32_t>(256 - i), &hashes[static_cast<size_t>(i) * hash_bytes]);
    }
    // The routine writes its full width, so the buffer must hold the whole hash although only the
    // first four bytes are used below.
    std::vector<uint8_t> final_hash(hash_bytes);
    hash(hashes.data(), hashes.size(), 0, final_hash.data());
    // Each byte is widened to uint32_t before the shift. Left as uint8_t it would be promoted to
    // int, and a byte of 128 or more shifted by 24 would not fit.
    return static_cast<uint32_t>(final_hash[0]) | static_cast<uint32_t>(final_hash[1]) << 8 |
           static_cast<uint32_t>(final_hash[2]) << 16 | static_cast<uint32_t>(final_hash[3]) << 24;
}

// A single 32-bit value per routine covers input lengths 0 to 255, thus every possible tail after
// the last full block, plus one long input of 1024 or 4096 bytes. A mismatch says that the routine
// differs somewhere, not at which length.
TEST(MurmurHash3, MatchesSmhasherVerificationValues) {
    struct Case {
        const char *name;
        HashBytes hash;
        size_t bytes;
        uint32_t want;
    };
    const Case cases[] = {
        {"x86_32", x86_32_bytes, 4, 0xB0F57EE3U},
        {"x86_128", x86_128_bytes, 16, 0xB3ECE62AU},
        {"x64_128", x64_128_bytes, 16, 0x6384BA69U},
    };
    for (const Case &c : cases) EXPECT_EQ(smhasher_verification(c.hash, c.bytes), c.want) << c.name;
}

// The low and high seeds differ only in bit 40. A routine that cut the seed to 32 bits would give
// the same hash for both, and the first check would fail. The widened seed equals the low one in
// value, so both words must match.
TEST(MurmurHash3, X64UsesTheWholeSixtyFourBitSeed) {
    const char key[] = "a key of some length";
    uint64_t low[2], high[2], widened[2];
    murmur_hash3_x64_128(key, strlen(key), 0x12345678ULL, low);
    murmur_hash3_x64_128(key, strlen(key), 0x12345678ULL | (1ULL << 40), high);
    murmur_hash3_x64_128(key, strlen(key), static_cast<uint64_t>(static_cast<uint32_t>(0x12345678U)), widened);
    EXPECT_NE(low[0], high[0]);
    EXPECT_EQ(low[0], widened[0]);
    EXPECT_EQ(low[1], widened[1]);
}

/* ---------------------------------------------------------------------------------------- */
/* Seeds and their random source                                                            */
/* ---------------------------------------------------------------------------------------- */

/* A scripted stand-in for getrandom(2): each step gives n bytes, or fails with an errno. */
struct RandomStep {
    ssize_t result; /* bytes to give (capped by the request), or -1 */
    // Read only when result is negative; steps that give bytes leave it 0.
    int err;
};
// The script, the position in it and the next byte value are globals because the getrandom
// signature has no room for a context pointer. They must be reset before each script is run.
std::vector<RandomStep> g_script;
size_t g_script_at = 0;
uint8_t g_next_byte = 0;
size_t g_calls = 0;

// Plays one scripted step per call. Past the end of the script it fails with EIO, so a caller that
// asks too often gets a failure instead of reading beyond the vector.
ssize_t scripted_getrandom(void *buffer, size_t size, unsigned int) {
    g_calls++;
    if (g_script_at >= g_script.size()) {
        errno = EIO;
        return -1;
    }
    const RandomStep step = g_script[g_script_at++];
    if (step.result < 0) {
        errno = step.err;
        return -1;
    }
    // Like the real call, it never gives more than was asked for: a step of 16 against a request
    // for 10 yields 10 bytes.
    const size_t n = std::min(static_cast<size_t>(step.result), size);
    // The byte counter runs on across calls. A caller that resumes at the right offset after a
    // short read therefore ends up with byte i holding the value i.
    for (size_t i = 0; i < n; i++) static_cast<uint8_t *>(buffer)[i] = g_next_byte++;
    return static_cast<ssize_t>(n);
}

// The successful scripts add up to exactly 16 bytes, for example 3 + 5 + 1 + 7 or 10 + 6 with
// EINTR in between. A call that gives 0 bytes counts as a failure, because repeating it might
// never end, and an errno other than EINTR ends the loop even after 4 good bytes.
TEST(HtRandomBytes, LoopsOverShortReadsAndEintrAndStopsOnErrors) {
    struct Case {
        const char *name;
        std::vector<RandomStep> script;
        int want;
    };
    const Case cases[] = {
        {"one read", {{16, 0}}, TRUE},
        {"short reads", {{3, 0}, {5, 0}, {1, 0}, {7, 0}}, TRUE},
        {"interrupted", {{-1, EINTR}, {10, 0}, {-1, EINTR}, {-1, EINTR}, {6, 0}}, TRUE},
        {"not supported", {{4, 0}, {-1, ENOSYS}}, FALSE},
        {"gives nothing", {{4, 0}, {0, 0}}, FALSE},
    };
    for (const Case &c : cases) {
        g_script = c.script;
        g_script_at = 0;
        // Byte values start again at 0 for each script, which the comparison of buffer[i] with i
        // depends on.
        g_next_byte = 0;
        uint8_t buffer[16] = {};
        ASSERT_EQ(ht_random_bytes(buffer, sizeof buffer, scripted_getrandom), c.want) << c.name;
        // After a failure only the return value is checked; the buffer may be partly filled and
        // its content is not part of the contract tested here.
        if (c.want == TRUE) {
            for (int i = 0; i < 16; i++) ASSERT_EQ(buffer[i], i) << c.name << " byte " << i;
            // The position equals the script length only if every step was asked for, so a loop
            // that gave up early or skipped a step shows here.
            EXPECT_EQ(g_script_at, c.script.size()) << c.name;
        }
    }
}

// A null function pointer selects the library's own source. Two independent draws of 32 bytes are
// equal with probability 2^-256, so equal buffers mean that nothing was filled in.
TEST(HtRandomBytes, SystemSourceFillsTheBuffer) {
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_EQ(ht_random_bytes(a, sizeof a, nullptr), TRUE);
    ASSERT_EQ(ht_random_bytes(b, sizeof b, nullptr), TRUE);
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

/* The process seed is drawn once per process, so these run in a fresh copy of the test
   program, where no table has been made yet. */
constexpr uint64_t FIXED_SEED = 0x0123456789ABCDEFULL;
// Counts calls to either replacement source. The child process starts from a fresh program image,
// so it begins at 0 there.
size_t g_source_calls = 0;

// Accepts only a request for exactly 8 bytes. If the library asked for another size, this would
// fail, the fallback seed would be used, and the seed comparison in the caller would catch it.
int fixed_source(void *buffer, size_t size) {
    g_source_calls++;
    if (size != sizeof FIXED_SEED) return FALSE;
    memcpy(buffer, &FIXED_SEED, size);
    return TRUE;
}
// Fails without touching the buffer, while the count shows whether the library tries again.
int failing_source(void *, size_t) {
    g_source_calls++;
    return FALSE;
}

// Runs in a child process and reports through its return value, which becomes the exit code: 0 for
// success, and a different number for each check that fails. The source must be set before the
// first new_ht, since that call draws the process seed.
int fixed_source_gives_the_seeds() {
    ht_set_random_source(fixed_source);
    constexpr int THREADS = 8;
    std::vector<HASH_TABLE *> tables(THREADS, nullptr);
    std::vector<std::thread> threads;
    // i is captured by value because the loop changes it, and tables by reference. Each thread
    // writes its own element and the vector is not resized, so the writes need no lock.
    for (int i = 0; i < THREADS; i++) threads.emplace_back([&tables, i] { tables[i] = new_ht(4); });
    // Joining first makes all the results visible to this thread before any of them is read.
    for (std::thread &t : threads) t.join();
    // Eight threads race to make the first table, yet the source may be asked only once. This is
    // the check on the one-time initialisation.
    if (g_source_calls != 1) return 2;
    if (hash_seed_init() != FIXED_SEED) return 3;
    /* The counter hands out 0..THREADS-1 in some order. */
    std::set<uint64_t> want, got;
    // Expected rule: the table with counter c gets splitmix64(process seed ^ splitmix64(c + 1)).
    // Which thread receives which c depends on scheduling, so sets are compared rather than
    // positions.
    for (int c = 0; c < THREADS; c++) want.insert(splitmix64(FIXED_SEED ^ splitmix64(static_cast<uint64_t>(c) + 1)));
    for (HASH_TABLE *t : tables) {
        if (!t) return 4;
        // Two tables with the same seed would collapse into one entry, leaving got smaller than
        // want and failing the comparison.
        got.insert(t->seed);
    }
    if (got != want) return 5;
    HASH_TABLE *next = new_ht(4);
    // Eight tables took counters 0 to 7, so this one has counter 8 and its seed is derived from 8
    // + 1 = 9.
    if (!next || next->seed != splitmix64(FIXED_SEED ^ splitmix64(THREADS + 1))) return 6;
    destroy_ht(&next);
    // The loop variable is a copy, so destroy_ht clears only the copy. The vector keeps the old
    // addresses and must not be used after this.
    for (HASH_TABLE *t : tables) destroy_ht(&t);
    return 0;
}

// Companion for a source that fails, with the same convention for exit codes. The fallback seed
// cannot be predicted, so the checks cover only its properties and the way the table seeds follow
// from it.
int failing_source_falls_back() {
    ht_set_random_source(failing_source);
    HASH_TABLE *a = new_ht(4);
    HASH_TABLE *b = new_ht(4);
    if (!a || !b) return 2;
    // Two tables were made with one call to the source, so the fallback is kept as the process
    // seed and the source is not tried again.
    if (g_source_calls != 1) return 3;
    const uint64_t seed = hash_seed_init();
    // The seed must be non-zero and the same on a second call; a seed recomputed at each call
    // would break the derivation checked next.
    if (seed == 0 || hash_seed_init() != seed) return 4;
    // With a single thread the counters are known: the first table has 0 and the second 1, hence
    // splitmix64(1) and splitmix64(2).
    if (a->seed != splitmix64(seed ^ splitmix64(1)) || b->seed != splitmix64(seed ^ splitmix64(2))) return 5;
    destroy_ht(&a);
    destroy_ht(&b);
    return 0;
}

// The threadsafe style runs the test program again for the child instead of only forking. _Exit
// ends the child with the function's result as its exit code, without running destructors or exit
// handlers, and the empty pattern accepts any output on stderr.
TEST(HashSeed, ProcessSeedComesFromTheSourceOnceAndTablesDeriveTheirs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(fixed_source_gives_the_seeds()), ::testing::ExitedWithCode(0), "");
}

TEST(HashSeed, FailingSourceFallsBackToTheTimeMix) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(failing_source_falls_back()), ::testing::ExitedWithCode(0), "");
}

// With independent seeds a key falls into the same bucket of both tables once in 64 times, so
// about 63 of the 64 keys should differ. Requiring more than 32 leaves a wide margin while still
// catching seeds that have no effect on the bucket.
TEST(HashSeed, TablesGetTheirOwnSeedsAndBuckets) {
    Table a = make_table(64), b = make_table(64);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->seed, b->seed);
    int moved = 0;
    for (int i = 0; i < 64; i++) {
        const std::string key = "key" + std::to_string(i);
        ASSERT_EQ(ht_put_int(a.get(), key.c_str(), i), TRUE);
        ASSERT_EQ(ht_put_int(b.get(), key.c_str(), i), TRUE);
        // 64 is the size of both tables, so the remainder is the bucket index.
        if (ht_get_node(a.get(), key.c_str())->hash_value % 64 != ht_get_node(b.get(), key.c_str())->hash_value % 64)
            moved++;
    }
    EXPECT_GT(moved, 32);
}

/* ---------------------------------------------------------------------------------------- */
/* Classic table behaviour                                                                  */
/* ---------------------------------------------------------------------------------------- */

TEST(NewHt, RefusesZeroBucketsAndSetsUpAClassicTable) {
    // Zero buckets must be refused because the bucket of a key is its hash modulo the size, which
    // is undefined for 0.
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(new_ht(0), nullptr);
    EXPECT_TRUE(log.contains("Invalid size 0 for new_ht()"));

    Table t = make_table(16);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size, 16u);
    EXPECT_EQ(t->nb_keys, 0u);
    EXPECT_EQ(t->mode, HASH_CLASSIC);
    EXPECT_EQ(t->root, nullptr);
    // Each bucket has a list from the start, even when empty. The walks over t->hash_table[i] in
    // later tests rely on it and do not check for null.
    for (size_t i = 0; i < t->size; i++) ASSERT_NE(t->hash_table[i], nullptr);
    // Operations go through function pointers stored in the table, and creation decides the mode
    // by filling them in. The trie test checks its own set in the same way.
    EXPECT_EQ(t->get_node, _ht_get_node);
    EXPECT_EQ(t->print, _ht_print);
}

/* A bucket array no allocator can serve: the record is released and the failure names the
   receiving expression and the type as they stand in the source. Under ASan calloc returns NULL
   only with allocator_may_return_null=1 (the test script sets it). */
TEST(NewHt, BucketArrayAllocationFailureIsLoggedAndLeavesNothing) {
    KTEST_SKIP_UNLESS_HUGE_ALLOCATIONS_FAIL();
    // With 8-byte pointers this is about 2^60 entries, or 2^63 bytes. The product still fits in
    // size_t, so the refusal comes from the allocator and not from an overflow check.
    const size_t huge = SIZE_MAX / 16;
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(new_ht(huge), nullptr);
    const std::string n = std::to_string(huge);
    // The text is matched to the letter, spaces included. Since the message repeats the source
    // expression, renaming that expression in the library changes what must be expected here.
    EXPECT_TRUE(log.contains("( table->hash_table *)calloc( " + n + " , sizeof( LIST* ) ) ")) << log.text();
    EXPECT_TRUE(log.contains("if( !(table->hash_table) ) assert")) << log.text();
    EXPECT_TRUE(log.contains("Can't allocate table -> hash_table with size " + n + " !")) << log.text();
}

// The key is hashed here with the table's own seed to predict its place. Only the first of the two
// 64-bit words is stored and used for the bucket; 13 is not a power of two, so masking the low
// bits instead of taking the remainder would show.
TEST(NewHt, BucketIsTheFirstHashWordModuloSize) {
    Table t = make_table(13);
    ASSERT_EQ(ht_put_int(t.get(), "alpha", 1), TRUE);
    uint64_t h[2];
    murmur_hash3_x64_128("alpha", 5, t->seed, h);
    HASH_NODE *node = ht_get_node(t.get(), "alpha");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->hash_value, h[0]);
    // The bucket's list node points straight at the hash node, so the pointer found by lookup and
    // the one in the list must be identical.
    ASSERT_EQ(t->hash_table[h[0] % 13]->nb_items, 1u);
    EXPECT_EQ(t->hash_table[h[0] % 13]->start->ptr, node);
}

/* One stored type against every other put and get: the table refuses and keeps the value. */
TEST(HtTypes, AnotherTypeUnderAKeyIsRefusedWithTheStoredTypeNamed) {
    // Static, so the lambdas below can use its address without a capture. The table stores only
    // the address.
    static int object = 7;
    // Bundles what the loop needs to know about one type: how to store it, how to read it back,
    // how its getter behaves on a foreign type, and how its two refusal messages begin. The
    // messages stop just before the name of the stored type, which the loop appends.
    struct Kind {
        const char *name;
        std::function<int(HASH_TABLE *)> put;
        std::function<int(HASH_TABLE *)> get_ok; /* TRUE when the get of this kind returns the stored value */
        std::function<bool(HASH_TABLE *)> get_untouched; /* the get of this kind fails and leaves *out */
        const char *put_message;
        const char *get_message;
    };
    // All entries use the same key, so each put meets whatever is stored already. The uneven
    // spacing before some commas belongs to the library's messages and must stay as it is for the
    // match to work.
    const Kind kinds[] = {
        {"HASH_INT", [](HASH_TABLE *t) { return ht_put_int(t, "k", 42); },
         [](HASH_TABLE *t) { int64_t v = 0; return ht_get_int(t, "k", &v) == TRUE && v == 42; },
         [](HASH_TABLE *t) { int64_t v = -5; return ht_get_int(t, "k", &v) == FALSE && v == -5; },
         "Can't add key[\"k\"] with type HASH_INT, key already exist with type ",
         "Can't get key[\"k\"] of type HASH_INT, key is type "},
        {"HASH_DOUBLE", [](HASH_TABLE *t) { return ht_put_double(t, "k", 2.5); },
         [](HASH_TABLE *t) { double v = 0; return ht_get_double(t, "k", &v) == TRUE && v == 2.5; },
         [](HASH_TABLE *t) { double v = -5; return ht_get_double(t, "k", &v) == FALSE && v == -5; },
         "Can't add key[\"k\"] with type HASH_DOUBLE, key already exist with type ",
         "Can't get key[\"k\"] of type HASH_DOUBLE, key is type "},
        {"HASH_STRING", [](HASH_TABLE *t) { return ht_put_string(t, "k", "text"); },
         [](HASH_TABLE *t) { char *v = nullptr; return ht_get_string(t, "k", &v) == TRUE && v && strcmp(v, "text") == 0; },
         [](HASH_TABLE *t) { char *v = (char *)"x"; return ht_get_string(t, "k", &v) == FALSE && strcmp(v, "x") == 0; },
         "Can't add key[\"k\"] with type HASH_STRING , key already exist with type ",
         "Can't get key[\"k\"] of type HASH_STRING, key is type "},
        {"HASH_PTR", [](HASH_TABLE *t) { return ht_put_ptr(t, "k", &object, nullptr, nullptr); },
         [](HASH_TABLE *t) { void *v = nullptr; return ht_get_ptr(t, "k", &v) == TRUE && v == &object; },
         [](HASH_TABLE *t) { void *v = t; return ht_get_ptr(t, "k", &v) == FALSE && v == t; },
         "Can't add key[\"k\"] with type HASH_PTR , key already exist with type ",
         "Can't get key[\"k\"] of type HASH_PTR, key is type "},
    };
    for (const Kind &stored : kinds) {
        Table t = make_table(8);
        ASSERT_EQ(stored.put(t.get()), TRUE) << stored.name;
        // A second put of the same type overwrites the value: it succeeds and the key count stays
        // at 1.
        ASSERT_EQ(stored.put(t.get()), TRUE) << stored.name << " again";
        EXPECT_EQ(t->nb_keys, 1u);
        EXPECT_STREQ(ht_node_type(ht_get_node(t.get(), "k")), stored.name);
        for (const Kind &other : kinds) {
            // Comparing addresses works because both references point into the same array. It
            // leaves three foreign types for each stored one, 12 pairs in all.
            if (&other == &stored) continue;
            ktest::LogCapture log(LOG_ERR);
            EXPECT_EQ(other.put(t.get()), FALSE) << other.name << " over " << stored.name;
            EXPECT_TRUE(log.contains(std::string(other.put_message) + stored.name)) << log.text();
            // Without clearing, text logged by the refused put would still be there when the
            // message of the get is checked.
            log.clear();
            EXPECT_TRUE(other.get_untouched(t.get())) << other.name << " get of " << stored.name;
            EXPECT_TRUE(log.contains(std::string(other.get_message) + stored.name)) << log.text();
        }
        // Read after all the refused puts, so a put that failed but had already changed the value
        // would be noticed.
        EXPECT_TRUE(stored.get_ok(t.get())) << stored.name;
        EXPECT_EQ(t->nb_keys, 1u);
        /* The string put of another message form is the taken-string put. */
        if (strcmp(stored.name, "HASH_STRING") != 0) {
            // A refused put leaves the string with the caller, so it is freed here. The case of a
            // stored string is left out because that put would succeed and the table would then
            // own the memory.
            char *taken = strdup("taken");
            EXPECT_EQ(ht_put_string_ptr(t.get(), "k", taken), FALSE);
            free(taken);
        }
    }
}

TEST(HtTypes, EmptyKeyIsNeverStoredAndIsSilentForGetsAndRemoval) {
    Table t = make_table(8);
    {
        ktest::LogCapture log(LOG_ERR);
        char *taken = strdup("v");
        static int object;
        // Elements of a braced list are evaluated from left to right, so the five puts run in this
        // order, each expected to log one line.
        const int results[] = {ht_put_int(t.get(), "", 1), ht_put_double(t.get(), "", 1.0),
                               ht_put_string(t.get(), "", "v"), ht_put_string_ptr(t.get(), "", taken),
                               ht_put_ptr(t.get(), "", &object, nullptr, nullptr)};
        free(taken); /* a refused taken string stays the caller's */
        for (int r : results) EXPECT_EQ(r, FALSE);
        EXPECT_EQ(log.lines().size(), 5u) << log.text();
        for (const std::string &line : log.lines()) EXPECT_NE(line.find("Could not get a new node in table 0x"), std::string::npos) << line;
        EXPECT_EQ(t->nb_keys, 0u);
    }
    // From here on the level is LOG_DEBUG, the most detailed one of syslog, so the final check
    // means that nothing was logged at any level. Puts with an empty key complain, while lookups
    // and removals treat it as merely absent.
    ktest::LogCapture log(LOG_DEBUG);
    int64_t i = 3;
    double d = 3;
    char *s = nullptr;
    void *p = nullptr;
    EXPECT_EQ(ht_get_int(t.get(), "", &i), FALSE);
    EXPECT_EQ(ht_get_double(t.get(), "", &d), FALSE);
    EXPECT_EQ(ht_get_string(t.get(), "", &s), FALSE);
    EXPECT_EQ(ht_get_ptr(t.get(), "", &p), FALSE);
    EXPECT_EQ(ht_get_node(t.get(), ""), nullptr);
    EXPECT_EQ(ht_remove(t.get(), ""), FALSE);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(log.text(), "");
}

TEST(HtTypes, MissingKeyIsSilentForGets) {
    Table t = make_table(8);
    ASSERT_EQ(ht_put_int(t.get(), "present", 1), TRUE);
    ktest::LogCapture log(LOG_DEBUG);
    // Starts with a recognisable address. A get that misses must leave it alone, which lets
    // callers set a default beforehand.
    void *p = t.get();
    EXPECT_EQ(ht_get_ptr(t.get(), "absent", &p), FALSE);
    EXPECT_EQ(p, t.get());
    EXPECT_EQ(ht_get_node(t.get(), "absent"), nullptr);
    EXPECT_EQ(log.text(), "");
}

TEST(HtTypes, NullArgumentsAreRefusedByTheArgumentCheck) {
    Table t = make_table(8);
    ktest::LogCapture log(LOG_DEBUG);
    int64_t v;
    EXPECT_EQ(ht_put_int(nullptr, "k", 1), FALSE);
    EXPECT_EQ(ht_put_int(t.get(), nullptr, 1), FALSE);
    EXPECT_EQ(ht_get_int(t.get(), nullptr, &v), FALSE);
    EXPECT_EQ(ht_get_int(t.get(), "k", nullptr), FALSE);
    EXPECT_EQ(ht_search(t.get(), nullptr), nullptr);
    // Here the address of the pointer itself is null. A valid address that holds a null table is a
    // separate case, tested with the destroy functions.
    EXPECT_EQ(destroy_ht(nullptr), FALSE);
    // A null node yields a printable name instead of a null pointer, though the argument check
    // still logs it.
    EXPECT_STREQ(ht_node_type(nullptr), "NULL_NODE");
    EXPECT_TRUE(log.contains("if( !(table) ) assert"));
    EXPECT_TRUE(log.contains("if( !(key) ) assert"));
    EXPECT_TRUE(log.contains("if( !(node) ) assert"));
}

TEST(HtTypes, NodeTypeNames) {
    // A zeroed node on the stack is enough, as only its type is set. Numbers that match none of
    // the four type constants, such as 0 and 3, give HASH_UNKNOWN.
    HASH_NODE node{};
    const struct {
        int type;
        const char *want;
    } cases[] = {{HASH_INT, "HASH_INT"}, {HASH_DOUBLE, "HASH_DOUBLE"}, {HASH_STRING, "HASH_STRING"},
                 {HASH_PTR, "HASH_PTR"}, {0, "HASH_UNKNOWN"}, {3, "HASH_UNKNOWN"}};
    for (const auto &c : cases) {
        node.type = c.type;
        EXPECT_STREQ(ht_node_type(&node), c.want);
    }
}

TEST(HtStrings, CopiedAndTakenStringsAreOwnedByTheTable) {
    Table t = make_table(8);
    char source[] = "copied";
    ASSERT_EQ(ht_put_string(t.get(), "copy", source), TRUE);
    // Changing the caller's buffer after the put shows whether the table made a copy or kept the
    // pointer.
    source[0] = 'X';
    char *out = nullptr;
    ASSERT_EQ(ht_get_string(t.get(), "copy", &out), TRUE);
    EXPECT_STREQ(out, "copied");
    EXPECT_NE(out, source);

    /* Re-putting the stored string itself must copy before it frees. */
    ASSERT_EQ(ht_put_string(t.get(), "copy", out), TRUE);
    // The put may have released the buffer that out pointed to, so the pointer must be fetched
    // again before it is read.
    ASSERT_EQ(ht_get_string(t.get(), "copy", &out), TRUE);
    EXPECT_STREQ(out, "copied");

    // A null string is a legal value: the get returns TRUE and writes null. Callers must therefore
    // tell a missing key by the return value and not by the pointer.
    ASSERT_EQ(ht_put_string(t.get(), "null", nullptr), TRUE);
    // Points out somewhere else first, so the null seen afterwards must have been written by the
    // get.
    out = source;
    ASSERT_EQ(ht_get_string(t.get(), "null", &out), TRUE);
    EXPECT_EQ(out, nullptr);

    char *taken = strdup("taken");
    // From here on the table owns this buffer and the test must not free it. The address that
    // comes back is the same one, as no copy is made.
    ASSERT_EQ(ht_put_string_ptr(t.get(), "take", taken), TRUE);
    ASSERT_EQ(ht_get_string(t.get(), "take", &out), TRUE);
    EXPECT_EQ(out, taken);
    /* Handing the same pointer back keeps it alive; under ASan a free here would be caught. */
    ASSERT_EQ(ht_put_string_ptr(t.get(), "take", taken), TRUE);
    ASSERT_EQ(ht_get_string(t.get(), "take", &out), TRUE);
    EXPECT_STREQ(out, "taken");
    // Storing a different pointer hands the old buffer to the table for release, so taken must not
    // be used after this line.
    ASSERT_EQ(ht_put_string_ptr(t.get(), "take", strdup("second")), TRUE);
    ASSERT_EQ(ht_get_string(t.get(), "take", &out), TRUE);
    EXPECT_STREQ(out, "second");
    EXPECT_EQ(ht_remove(t.get(), "take"), TRUE);
}

// The destroy callback receives only the value, so the count and the addresses are kept in
// globals. Tests that check them reset them first. The recorded addresses are only compared and
// never followed, as the memory is already freed.
int g_destroyed = 0;
std::vector<void *> g_destroyed_values;
void counting_destroy(void *value) {
    g_destroyed++;
    g_destroyed_values.push_back(value);
    free(value);
}

TEST(HtPointers, DestructorRunsOnceOnOverwriteRemovalAndDestruction) {
    g_destroyed = 0;
    g_destroyed_values.clear();
    Table t = make_table(8);
    // These come from malloc because counting_destroy passes them to free.
    void *first = malloc(8), *second = malloc(8), *third = malloc(8);
    static int kept;

    ASSERT_EQ(ht_put_ptr(t.get(), "p", first, counting_destroy, nullptr), TRUE);
    // Overwriting with another pointer releases the old value once, with the destroy function
    // stored beside it.
    ASSERT_EQ(ht_put_ptr(t.get(), "p", second, counting_destroy, nullptr), TRUE);
    EXPECT_EQ(g_destroyed_values, std::vector<void *>{first});

    /* The very pointer the key holds, stored again: nothing is released. */
    ASSERT_EQ(ht_put_ptr(t.get(), "p", second, counting_destroy, nullptr), TRUE);
    EXPECT_EQ(g_destroyed, 1);
    void *out = nullptr;
    ASSERT_EQ(ht_get_ptr(t.get(), "p", &out), TRUE);
    EXPECT_EQ(out, second);
    // Writes through the pointer for its full 8 bytes. Had the repeated put released it, an
    // address checker would report this line.
    memset(out, 0xAB, 8);

    ASSERT_EQ(ht_remove(t.get(), "p"), TRUE);
    EXPECT_EQ(g_destroyed_values, (std::vector<void *>{first, second}));

    /* No destructor: the table never releases the value, even when it is overwritten. */
    ASSERT_EQ(ht_put_ptr(t.get(), "borrowed", &kept, nullptr, nullptr), TRUE);
    // kept is static memory stored without a destroy function. The destroy function arriving with
    // the new value must not be applied to the old one, so the count stays at 2.
    ASSERT_EQ(ht_put_ptr(t.get(), "borrowed", third, counting_destroy, nullptr), TRUE);
    EXPECT_EQ(g_destroyed, 2);
    // A null value with a destroy function: the final list has no null entry, so the function is
    // not called for it.
    ASSERT_EQ(ht_put_ptr(t.get(), "null", nullptr, counting_destroy, nullptr), TRUE);

    // Destroys the table now instead of at the end of the scope, so the result can be checked.
    // Only third is still held with a destroy function.
    t.reset();
    EXPECT_EQ(g_destroyed_values, (std::vector<void *>{first, second, third}));
}

TEST(HtRemove, MessagesTellAnEmptyBucketFromAMissingKey) {
    // With a single bucket every key shares it. The message "table is empty" depends on the key's
    // bucket and not on the whole table: the numeric key test gets it for key 7 while another
    // bucket holds key 6.
    Table t = make_table(1);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(ht_remove(t.get(), "a"), FALSE);
    EXPECT_TRUE(log.contains("Can't remove key[\"a\"], table is empty")) << log.text();
    ASSERT_EQ(ht_put_int(t.get(), "b", 1), TRUE);
    log.clear();
    EXPECT_EQ(ht_remove(t.get(), "a"), FALSE);
    EXPECT_TRUE(log.contains("Can't delete key[\"a\"]: inexisting key")) << log.text();
    EXPECT_EQ(ht_remove(t.get(), "b"), TRUE);
    EXPECT_EQ(t->nb_keys, 0u);
    EXPECT_EQ(t->hash_table[0]->nb_items, 0u);
}

TEST(HtRemove, KeepsTheOtherKeysOfTheBucketInOrder) {
    Table t = make_table(1);
    for (const char *k : {"a", "b", "c", "d"}) ASSERT_EQ(ht_put_int(t.get(), k, k[0]), TRUE);
    // b is taken from the middle of the list and d from its end, two different cases of unlinking.
    // The survivors must stay linked in insertion order.
    ASSERT_EQ(ht_remove(t.get(), "b"), TRUE);
    ASSERT_EQ(ht_remove(t.get(), "d"), TRUE);
    std::vector<std::string> order;
    list_foreach(lnode, t->hash_table[0]) order.push_back(static_cast<HASH_NODE *>(lnode->ptr)->key);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(t->nb_keys, 2u);
}

/* A node stored by number (key NULL) in the same bucket as string keys, as the size_t-key
   operations leave it. String operations must step over it. */
TEST(HtNumericNodes, StringOperationsStepOverNodesWithoutAKey) {
    g_destroyed = 0;
    g_destroyed_values.clear();
    Table t = make_table(1);
    ASSERT_EQ(ht_put_int(t.get(), "before", 1), TRUE);
    // calloc leaves the key null, which is what marks a node as numeric, and clears the fields not
    // set below.
    HASH_NODE *numeric = static_cast<HASH_NODE *>(calloc(1, sizeof(HASH_NODE)));
    ASSERT_NE(numeric, nullptr);
    /* Its number equals the hash of a string key looked up below, so nothing but the missing
       key tells them apart. */
    uint64_t h[2];
    // Uses the table's real seed, so the numeric node has exactly the hash that the key "after"
    // will have. A lookup comparing hashes alone would return it, and one comparing strings
    // without checking for null would read through a null key.
    murmur_hash3_x64_128("after", 5, t->seed, h);
    numeric->hash_value = h[0];
    numeric->type = HASH_PTR;
    numeric->data.ptr = malloc(4);
    numeric->destroy_func = counting_destroy;
    // The node is handed over together with its destroy function, so destroying the table also
    // releases the node and its value, which the final count confirms.
    ASSERT_EQ(list_push(t->hash_table[0], numeric, _ht_node_destroy), TRUE);
    // Pushing straight into the bucket bypasses the table's bookkeeping, so the key count is
    // corrected by hand.
    t->nb_keys++;

    EXPECT_EQ(ht_get_node(t.get(), "after"), nullptr);
    ASSERT_EQ(ht_put_string(t.get(), "after", "x"), TRUE);
    char *s = nullptr;
    ASSERT_EQ(ht_get_string(t.get(), "after", &s), TRUE);
    EXPECT_STREQ(s, "x");
    EXPECT_EQ(ht_remove(t.get(), "missing"), FALSE);
    EXPECT_EQ(ht_remove(t.get(), "after"), TRUE);

    // The predicate accepts every node, but results are lists of key strings and a node without a
    // key has nothing to list. "after" has been removed, which leaves "before" alone.
    LIST *all = ht_search(t.get(), [](HASH_NODE *) { return TRUE; });
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->nb_items, 1u);
    EXPECT_STREQ(static_cast<char *>(all->start->ptr), "before");
    // The result list belongs to the caller, who must destroy it.
    list_destroy(&all);

    testing::internal::CaptureStdout();
    ht_print(t.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "key:before node:before\nkey:NULL node:NULL\n");

    t.reset();
    EXPECT_EQ(g_destroyed, 1);
}

// The type is tested first because ival means something only in an integer node.
int is_even_int(HASH_NODE *node) { return node->type == HASH_INT && node->data.ival % 2 == 0; }
// True for C, but not equal to TRUE. It separates a search that compares with TRUE from one that
// accepts any non-zero result.
int always_two(HASH_NODE *) { return 2; }

TEST(HtSearch, ReturnsCopiesOfMatchingKeysOrNull) {
    Table t = make_table(4);
    for (int i = 0; i < 10; i++) ASSERT_EQ(ht_put_int(t.get(), ("n" + std::to_string(i)).c_str(), i), TRUE);
    ASSERT_EQ(ht_put_string(t.get(), "s", "x"), TRUE);

    LIST *even = ht_search(t.get(), is_even_int);
    ASSERT_NE(even, nullptr);
    std::set<std::string> got;
    list_foreach(lnode, even) {
        // The listed string must be a copy, at another address than the key inside the node, so
        // that the list does not depend on the table's memory.
        EXPECT_NE(lnode->ptr, ht_get_node(t.get(), static_cast<char *>(lnode->ptr))->key);
        got.insert(static_cast<char *>(lnode->ptr));
    }
    EXPECT_EQ(got, (std::set<std::string>{"n0", "n2", "n4", "n6", "n8"}));
    list_destroy(&even);

    /* Only exactly TRUE selects a node; a search that matches nothing gives NULL, not an empty list. */
    EXPECT_EQ(ht_search(t.get(), always_two), nullptr);
    Table empty = make_table(4);
    EXPECT_EQ(ht_search(empty.get(), [](HASH_NODE *) { return TRUE; }), nullptr);
}

TEST(HtEmpty, KeepsBucketsAndSeedAndAcceptsAnyTypeAgain) {
    g_destroyed = 0;
    Table t = make_table(8);
    ASSERT_EQ(ht_put_int(t.get(), "k", 1), TRUE);
    ASSERT_EQ(ht_put_string(t.get(), "s", "x"), TRUE);
    ASSERT_EQ(ht_put_ptr(t.get(), "p", malloc(4), counting_destroy, nullptr), TRUE);
    const uint64_t seed = t->seed;
    // Remembering the address of the bucket array shows that emptying reuses it instead of
    // building a new one.
    LIST **buckets = t->hash_table;
    EXPECT_EQ(empty_ht(t.get()), TRUE);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(t->nb_keys, 0u);
    EXPECT_EQ(t->seed, seed);
    EXPECT_EQ(t->hash_table, buckets);
    EXPECT_EQ(t->size, 8u);
    for (size_t i = 0; i < 8; i++) EXPECT_EQ(t->hash_table[i]->nb_items, 0u);
    // k held an integer and s a string. The rule against changing a key's type applies to stored
    // nodes, so it is gone once the nodes are released.
    EXPECT_EQ(ht_put_string(t.get(), "k", "now a string"), TRUE);
    EXPECT_EQ(ht_put_double(t.get(), "s", 1.5), TRUE);
    EXPECT_EQ(t->nb_keys, 2u);
}

TEST(HtDestroy, ClearsTheOwnersPointerAndRefusesASecondTime) {
    HASH_TABLE *t = new_ht(4);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(ht_put_string(t, "a", "b"), TRUE);
    EXPECT_EQ(destroy_ht(&t), TRUE);
    EXPECT_EQ(t, nullptr);
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(destroy_ht(&t), FALSE);
    EXPECT_TRUE(log.contains("if( !((*table)) ) assert")) << log.text();
    // Called directly, the inner function makes its own null check and logs a different message
    // from that of destroy_ht.
    EXPECT_EQ(_destroy_ht(&t), FALSE);
    EXPECT_TRUE(log.contains("Can't destroy table: already NULL"));
}

TEST(HtPrint, WritesOneLinePerKeyInBucketOrder) {
    Table t = make_table(1);
    // Inserted out of alphabetical order into a single bucket, so the expected output shows
    // insertion order. The values do not appear; the key is printed twice.
    for (const char *k : {"b", "a", "c"}) ASSERT_EQ(ht_put_int(t.get(), k, 0), TRUE);
    testing::internal::CaptureStdout();
    ht_print(t.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "key:b node:b\nkey:a node:a\nkey:c node:c\n");
}

TEST(HtModes, SearchAndPrintRefuseATableOfAnotherMode) {
    Table t = make_table(4);
    ASSERT_EQ(ht_put_int(t.get(), "a", 0), TRUE);
    // Only the mode field is changed, while the buckets stay as they were. The walk must refuse by
    // looking at the mode, and the log shows the value 256 for it. Search and print each log one
    // line.
    t->mode = HASH_TRIE;
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(_ht_search(t.get(), [](HASH_NODE *) { return TRUE; }), nullptr);
    testing::internal::CaptureStdout();
    _ht_print(t.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.contains("Error in ht_foreach( node , table ) unsupportted mode 256"));
    // Put back before the deleter runs, so the table is destroyed in the mode it was built for.
    t->mode = HASH_CLASSIC;
}

/* ---------------------------------------------------------------------------------------- */
/* Randomised comparison with std::unordered_map                                            */
/* ---------------------------------------------------------------------------------------- */

int g_live_objects = 0;
// Counterpart of new_object. The global counter is the number of objects not yet released: a leak
// leaves it too high, and a double release too low.
void free_object(void *p) {
    g_live_objects--;
    free(p);
}
// Each object is a 4-byte block that holds its id, so the duplication test can check that the
// content was copied.
void *new_object(uint32_t id) {
    g_live_objects++;
    uint32_t *p = static_cast<uint32_t *>(malloc(sizeof(uint32_t)));
    *p = id;
    return p;
}

// What the model believes a key holds. The type says which of the other fields counts; null_string
// keeps a stored null apart from an empty string.
struct ModelValue {
    int type;
    int64_t i;
    double d;
    bool null_string;
    std::string s;
    void *p;
};

TEST(HtRandomised, AgreesWithUnorderedMap) {
    for (unsigned run_seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 rng(run_seed);
        // Odd run seeds use 7 buckets, where 60 keys form long chains; even ones use 64, where
        // most chains are short.
        const size_t buckets = run_seed % 2 ? 7 : 64;
        Table t = make_table(buckets);
        std::unordered_map<std::string, ModelValue> model;
        // The empty key is among the choices, so refused puts and silent misses are mixed in with
        // everything else.
        std::vector<std::string> keys = {""};
        // The suffix of 0 to 18 letters gives keys of 5 to 24 characters, on both sides of the
        // 16-byte block that the x64 hash works in.
        for (int i = 0; i < 60; i++) keys.push_back("key-" + std::to_string(i) + std::string(i % 19, 'x'));
        // Uniform over 0 to n - 1, so n must be at least 1. A fixed run seed makes a failing
        // sequence repeatable with the same standard library.
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
        g_live_objects = 0;

        for (int step = 0; step < 20000; step++) {
            const std::string &key = keys[pick(keys.size())];
            // Looked up before the operation. Adding to the model may rehash it and invalidate
            // this iterator, so the cases use it only before they change the model.
            auto found = model.find(key);
            const int op = static_cast<int>(pick(12));
            /* A put is accepted when the key is not empty and holds nothing or the same type. */
            auto may_put = [&](int type) { return !key.empty() && (found == model.end() || found->second.type == type); };
            SCOPED_TRACE("run " + std::to_string(run_seed) + " step " + std::to_string(step) + " op " + std::to_string(op) +
                         " key '" + key + "'");
            switch (op) {
                case 0: {
                    const int64_t v = static_cast<int64_t>(rng()) << 20 ^ rng();
                    // The bool becomes 1 or 0 and is compared directly with the return value,
                    // which relies on TRUE being 1 and FALSE being 0.
                    const int want = may_put(HASH_INT);
                    ASSERT_EQ(ht_put_int(t.get(), key.c_str(), v), want);
                    if (want) model[key] = ModelValue{HASH_INT, v, 0, false, "", nullptr};
                    break;
                }
                case 1: {
                    const double v = std::uniform_real_distribution<double>(-1e9, 1e9)(rng);
                    const int want = may_put(HASH_DOUBLE);
                    ASSERT_EQ(ht_put_double(t.get(), key.c_str(), v), want);
                    if (want) model[key] = ModelValue{HASH_DOUBLE, 0, v, false, "", nullptr};
                    break;
                }
                case 2: {
                    // One put in eight stores a null string. The model still records the text, but
                    // the comparison ignores it when null_string is set.
                    const bool null_value = pick(8) == 0;
                    const std::string v = "value " + std::to_string(rng());
                    const int want = may_put(HASH_STRING);
                    ASSERT_EQ(ht_put_string(t.get(), key.c_str(), null_value ? nullptr : v.c_str()), want);
                    if (want) model[key] = ModelValue{HASH_STRING, 0, 0, null_value, v, nullptr};
                    break;
                }
                case 3: {
                    const std::string v = "taken " + std::to_string(rng());
                    char *taken = strdup(v.c_str());
                    const int want = may_put(HASH_STRING);
                    // On success the table owns the buffer; on refusal it is still the test's and
                    // is freed below, so nothing leaks in either case.
                    ASSERT_EQ(ht_put_string_ptr(t.get(), key.c_str(), taken), want);
                    if (want)
                        model[key] = ModelValue{HASH_STRING, 0, 0, false, v, nullptr};
                    else
                        free(taken);
                    break;
                }
                case 4: {
                    /* Now and then the pointer the key already holds is stored again. */
                    const bool same = found != model.end() && found->second.type == HASH_PTR && pick(3) == 0;
                    void *v = same ? found->second.p : new_object(rng());
                    const int want = may_put(HASH_PTR);
                    ASSERT_EQ(ht_put_ptr(t.get(), key.c_str(), v, free_object, nullptr), want);
                    if (want)
                        model[key] = ModelValue{HASH_PTR, 0, 0, false, "", v};
                    else if (!same)
                        free_object(v);
                    break;
                }
                case 5: {
                    // A value the failed get must leave in place. The following check covers both
                    // outcomes: the stored value on success, -1 otherwise.
                    int64_t out = -1;
                    const bool want = found != model.end() && found->second.type == HASH_INT;
                    ASSERT_EQ(ht_get_int(t.get(), key.c_str(), &out), want ? TRUE : FALSE);
                    ASSERT_EQ(out, want ? found->second.i : -1);
                    break;
                }
                case 6: {
                    double out = -1;
                    const bool want = found != model.end() && found->second.type == HASH_DOUBLE;
                    ASSERT_EQ(ht_get_double(t.get(), key.c_str(), &out), want ? TRUE : FALSE);
                    ASSERT_EQ(out, want ? found->second.d : -1);
                    break;
                }
                case 7: {
                    char sentinel[] = "sentinel";
                    char *out = sentinel;
                    const bool want = found != model.end() && found->second.type == HASH_STRING;
                    ASSERT_EQ(ht_get_string(t.get(), key.c_str(), &out), want ? TRUE : FALSE);
                    if (!want)
                        ASSERT_EQ(out, sentinel);
                    else if (found->second.null_string)
                        ASSERT_EQ(out, nullptr);
                    else
                        ASSERT_STREQ(out, found->second.s.c_str());
                    break;
                }
                case 8: {
                    // The address of the model is a pointer the table cannot hold, so it serves as
                    // the untouched marker.
                    void *out = &model;
                    const bool want = found != model.end() && found->second.type == HASH_PTR;
                    ASSERT_EQ(ht_get_ptr(t.get(), key.c_str(), &out), want ? TRUE : FALSE);
                    ASSERT_EQ(out, want ? found->second.p : static_cast<void *>(&model));
                    break;
                }
                case 9:
                case 10: {
                    const bool want = found != model.end();
                    ASSERT_EQ(ht_remove(t.get(), key.c_str()), want ? TRUE : FALSE);
                    if (want) model.erase(found);
                    break;
                }
                default: {
                    HASH_NODE *node = ht_get_node(t.get(), key.c_str());
                    ASSERT_EQ(node != nullptr, found != model.end());
                    if (node) {
                        ASSERT_STREQ(node->key, key.c_str());
                        ASSERT_EQ(node->type, found->second.type);
                    }
                    // Emptying is possible only at steps 4999, 9999, 14999 and 19999, and only
                    // when the random choice lands on this case.
                    if (step % 5000 == 4999) {
                        ASSERT_EQ(empty_ht(t.get()), TRUE);
                        model.clear();
                    }
                    break;
                }
            }
            // Compared after every step, so a lost key, a leak or a double release is reported at
            // the operation that caused it and not at the end of the run.
            ASSERT_EQ(t->nb_keys, model.size());
            int live = 0;
            for (const auto &entry : model) live += entry.second.type == HASH_PTR;
            ASSERT_EQ(g_live_objects, live);
        }

        std::set<std::string> want_keys, got_keys;
        for (const auto &entry : model) want_keys.insert(entry.first);
        LIST *all = ht_search(t.get(), [](HASH_NODE *) { return TRUE; });
        // A search without matches returns null and not an empty list. Then got_keys stays empty,
        // which is right if the model is empty too.
        if (all) {
            list_foreach(lnode, all) got_keys.insert(static_cast<char *>(lnode->ptr));
            EXPECT_EQ(all->nb_items, model.size());
            list_destroy(&all);
        }
        EXPECT_EQ(got_keys, want_keys);
        size_t counted = 0;
        for (size_t i = 0; i < t->size; i++) {
            list_foreach(lnode, t->hash_table[i]) {
                const HASH_NODE *node = static_cast<const HASH_NODE *>(lnode->ptr);
                // Walks the raw buckets to check the structure itself: each node must sit where
                // its hash says. The count then shows that no node exists beyond those the model
                // knows.
                EXPECT_EQ(node->hash_value % t->size, i);
                counted++;
            }
        }
        EXPECT_EQ(counted, model.size());
        t.reset();
        EXPECT_EQ(g_live_objects, 0);
    }
}

/* ---------------------------------------------------------------------------------------- */
/* Trie mode                                                                                 */
/* ---------------------------------------------------------------------------------------- */

Table make_trie(size_t length = 26, size_t offset = 'a') {
    // Slot numbers are the character minus the offset, so the default covers 'a' to 'z' as slots 0
    // to 25.
    Table table(new_ht_trie(length, offset));
    EXPECT_NE(table, nullptr);
    return table;
}

// Copies the strings out, so the result outlives the list. Null counts as no results, because
// searches and completions return null when nothing matches.
std::vector<std::string> list_strings(LIST *list) {
    std::vector<std::string> out;
    if (!list) return out;
    list_foreach(lnode, list) out.push_back(static_cast<char *>(lnode->ptr));
    return out;
}

/* The list's strings; the list is destroyed. */
std::vector<std::string> take_strings(LIST *list) {
    // The copy must be finished before the list and its strings are destroyed.
    std::vector<std::string> out = list_strings(list);
    if (list) list_destroy(&list);
    return out;
}

// True when no branch leaves the root. After the last key is removed or the table is emptied, it
// shows that no nodes were left behind. The root must exist.
bool root_is_bare(const HASH_TABLE *t) {
    for (size_t i = 0; i < t->alphabet_length; i++)
        if (t->root->children[i]) return false;
    return true;
}

TEST(HtTrie, NewTrieFillsItsSlotsAndRefusesAnEmptyAlphabet) {
    Table t = make_trie(26, 'a');
    EXPECT_EQ(t->mode, HASH_TRIE);
    EXPECT_EQ(t->size, 0u);
    // A trie has no bucket array, so its size is 0 and only the root leads to the keys.
    EXPECT_EQ(t->hash_table, nullptr);
    ASSERT_NE(t->root, nullptr);
    EXPECT_EQ(t->root->alphabet_length, 26u);
    EXPECT_EQ(t->put_ptr, &_ht_put_ptr_trie);
    EXPECT_EQ(t->destroy, &_destroy_ht_trie);

    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(new_ht_trie(0, 'a'), nullptr);
    EXPECT_TRUE(log.contains("Invalid alphabet_length 0 for new_ht_trie()")) << log.text();
}

/* A character outside the alphabet walks slot 0. The key kept at the end of the path tells the
   keys that share it apart: 'aac' is not 'aBc', and cannot take its place. */
TEST(HtTrie, OutsideCharacterIsLoggedAndTheStoredKeyOwnsItsPlace) {
    Table t = make_trie(26, 'a');
    {
        ktest::LogCapture log(LOG_DEBUG);
        ASSERT_EQ(ht_put_int(t.get(), "abc", 1), TRUE);
        EXPECT_EQ(log.text(), "");
    }
    {
        ktest::LogCapture log(LOG_ERR);
        ASSERT_EQ(ht_put_int(t.get(), "aBc", 2), TRUE);
        // One line for the single character outside the alphabet; 'a' and 'c' add nothing.
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        /* 'B' (66) minus 97, as an unsigned 64-bit number. */
        EXPECT_TRUE(log.contains("Invalid value 18446744073709551585 for charater at position 1 of aBc, set to 0"))
            << log.text();
    }
    // 'a' is slot 0 and 'B' is set to slot 0, so the path of "aBc" is 0, 0, 2, which is also the
    // path of "aac".
    EXPECT_NE(t->root->children[0]->children[0], nullptr);
    int64_t v = 0;
    EXPECT_EQ(ht_get_int(t.get(), "aBc", &v), TRUE);
    EXPECT_EQ(v, 2);

    ktest::LogCapture log(LOG_ERR);
    v = -1;
    EXPECT_EQ(ht_get_int(t.get(), "aac", &v), FALSE);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(ht_get_node(t.get(), "aac"), nullptr);
    EXPECT_EQ(ht_put_int(t.get(), "aac", 3), FALSE);
    EXPECT_TRUE(log.contains("Can't add key[\"aac\"]: its place in the trie holds key[\"aBc\"]")) << log.text();
    EXPECT_EQ(ht_remove(t.get(), "aac"), FALSE);
    EXPECT_EQ(ht_get_int(t.get(), "aBc", &v), TRUE);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(t->nb_keys, 2u);
    /* A byte at or above 128 is negative as a signed byte: outside too. */
    EXPECT_EQ(ht_put_int(t.get(), "\xC3\xA9", 4), TRUE);
    // As a signed byte 0xC3 is -61, and minus 97 gives -158, printed as 2^64 - 158. Both bytes go
    // to slot 0, so the path is 0, 0: "aBc" passes through that node, but no key ends there, and
    // the put is accepted.
    EXPECT_TRUE(log.contains("Invalid value 18446744073709551458 for charater at position 0 of")) << log.text();
    /* The pointer put spells the word in full. */
    EXPECT_EQ(ht_put_ptr(t.get(), "Q", nullptr, nullptr, nullptr), TRUE);
    // 'Q' is 81, and 81 - 97 = -16, printed as 2^64 - 16.
    EXPECT_TRUE(log.contains("Invalid value 18446744073709551600 for character at position 0 of Q")) << log.text();
}

TEST(HtTrie, EmptyKeyIsRefusedAndNeverFound) {
    Table t = make_trie();
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(ht_put_int(t.get(), "", 1), FALSE);
    EXPECT_EQ(ht_put_string(t.get(), "", "x"), FALSE);
    EXPECT_TRUE(log.contains("Can't add the empty key to trie table")) << log.text();
    int64_t v = 0;
    EXPECT_EQ(ht_get_int(t.get(), "", &v), FALSE);
    EXPECT_EQ(ht_get_node(t.get(), ""), nullptr);
    EXPECT_EQ(ht_remove(t.get(), ""), FALSE);
    // The path of the empty key ends at the root itself, so accepting it would turn the root into
    // a key node. The last check makes sure that did not happen.
    EXPECT_EQ(_ht_is_leaf_node_trie(t.get(), ""), 0);
    EXPECT_EQ(t->nb_keys, 0u);
    EXPECT_FALSE(t->root->is_leaf);
}

TEST(HtTrie, RemovalPrunesOnlyTheBranchOfItsKey) {
    Table t = make_trie();
    ASSERT_EQ(ht_put_int(t.get(), "ab", 1), TRUE);
    ASSERT_EQ(ht_put_int(t.get(), "abc", 2), TRUE);
    // "ab" lies on the way to "abc", so its node loses its key but must stay in place. Deleting it
    // would cut off the longer key.
    ASSERT_EQ(ht_remove(t.get(), "ab"), TRUE);
    int64_t v = 0;
    EXPECT_EQ(ht_get_int(t.get(), "abc", &v), TRUE);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(_ht_is_leaf_node_trie(t.get(), "ab"), 0);
    EXPECT_EQ(ht_remove(t.get(), "ab"), FALSE);
    // Now nothing hangs below the path, so every node up to the root can go.
    ASSERT_EQ(ht_remove(t.get(), "abc"), TRUE);
    EXPECT_TRUE(root_is_bare(t.get()));
    EXPECT_EQ(t->nb_keys, 0u);

    ASSERT_EQ(ht_put_int(t.get(), "a", 1), TRUE);
    ASSERT_EQ(ht_put_int(t.get(), "b", 2), TRUE);
    EXPECT_EQ(t->nb_keys, 2u);
    ASSERT_EQ(ht_remove(t.get(), "a"), TRUE);
    EXPECT_EQ(t->nb_keys, 1u);
    EXPECT_EQ(ht_get_int(t.get(), "b", &v), TRUE);
    EXPECT_EQ(v, 2);

    /* A branch point below another stored key keeps that key's node and its sibling branch. */
    ASSERT_EQ(ht_put_int(t.get(), "bcd", 3), TRUE);
    ASSERT_EQ(ht_put_int(t.get(), "bce", 4), TRUE);
    // "bcd" and "bce" part at the last letter. Only the node for 'd' may go: its parent still
    // leads to 'e', and further up the node of 'b' holds a key of its own.
    ASSERT_EQ(ht_remove(t.get(), "bcd"), TRUE);
    EXPECT_EQ(ht_get_int(t.get(), "bce", &v), TRUE);
    EXPECT_EQ(ht_get_int(t.get(), "b", &v), TRUE);
    // The letters b, c, d are slots 1, 2, 3. The first two levels must still exist for this line
    // to be read at all.
    EXPECT_EQ(t->root->children[1]->children[2]->children[3], nullptr);
}

TEST(HtTrie, APutOverAnotherTypeReleasesTheOldValueAndChangesTheType) {
    g_destroyed = 0;
    Table t = make_trie();
    ASSERT_EQ(ht_put_string(t.get(), "k", "copied"), TRUE);
    // A trie accepts a put of another type, where a classic table refuses it. The old value must
    // be released according to its old type: the string is freed here, and the pointer further
    // down goes to its destroy function once.
    ASSERT_EQ(ht_put_int(t.get(), "k", 7), TRUE);
    int64_t v = 0;
    EXPECT_EQ(ht_get_int(t.get(), "k", &v), TRUE);
    EXPECT_EQ(v, 7);
    ASSERT_EQ(ht_put_ptr(t.get(), "k", malloc(4), counting_destroy, nullptr), TRUE);
    ASSERT_EQ(ht_put_double(t.get(), "k", 2.5), TRUE);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(t->nb_keys, 1u);

    ktest::LogCapture log(LOG_ERR);
    char *s = nullptr;
    void *p = nullptr;
    EXPECT_EQ(ht_get_string(t.get(), "k", &s), FALSE);
    EXPECT_EQ(ht_get_ptr(t.get(), "k", &p), FALSE);
    EXPECT_TRUE(log.contains("Can't get key[\"k\"] of type HASH_STRING, key is type HASH_DOUBLE")) << log.text();
    // The trie writes a space before the comma in its pointer message, unlike the classic table,
    // and the match is exact.
    EXPECT_TRUE(log.contains("Can't get key[\"k\"] of type HASH_PTR , key is type HASH_DOUBLE")) << log.text();
}

/* Putting again what a key holds must not release it (the table would keep freed memory). */
TEST(HtTrie, PuttingAgainTheHeldPointerOrStringKeepsIt) {
    g_destroyed = 0;
    g_destroyed_values.clear();
    Table t = make_trie();
    void *object = malloc(8);
    ASSERT_EQ(ht_put_ptr(t.get(), "p", object, counting_destroy, nullptr), TRUE);
    // The same pointer comes in again, so releasing the old value would free the new one as well.
    // No release may happen until the table is destroyed.
    ASSERT_EQ(ht_put_ptr(t.get(), "p", object, counting_destroy, nullptr), TRUE);
    EXPECT_EQ(g_destroyed, 0);
    void *out = nullptr;
    ASSERT_EQ(ht_get_ptr(t.get(), "p", &out), TRUE);
    EXPECT_EQ(out, object);

    char *taken = strdup("taken");
    ASSERT_EQ(ht_put_string_ptr(t.get(), "s", taken), TRUE);
    ASSERT_EQ(ht_put_string_ptr(t.get(), "s", taken), TRUE);
    char *held = nullptr;
    ASSERT_EQ(ht_get_string(t.get(), "s", &held), TRUE);
    ASSERT_EQ(held, taken);
    /* The copied put copies before it frees: the held string as the new value. */
    ASSERT_EQ(ht_put_string(t.get(), "s", held), TRUE);
    ASSERT_EQ(ht_get_string(t.get(), "s", &held), TRUE);
    EXPECT_STREQ(held, "taken");
    // The new copy was made while the old buffer still existed, so the two addresses must differ.
    EXPECT_NE(held, taken);
    ASSERT_EQ(ht_put_string(t.get(), "n", nullptr), TRUE);
    ASSERT_EQ(ht_get_string(t.get(), "n", &held), TRUE);
    EXPECT_EQ(held, nullptr);

    t.reset();
    EXPECT_EQ(g_destroyed_values, std::vector<void *>{object});
}

TEST(HtTrie, CompletionListsThePrefixThenItsKeysInPostOrder) {
    Table t = make_trie();
    for (const char *k : {"ab", "abc", "abd"}) ASSERT_EQ(ht_put_int(t.get(), k, 0), TRUE);
    // The prefix always comes first, followed by the keys below it in post-order, where a key
    // comes after the longer keys that extend it. As "ab" is itself a key, it appears twice.
    EXPECT_EQ(take_strings(ht_get_completion_list(t.get(), "ab", 0)),
              (std::vector<std::string>{"ab", "abc", "abd", "ab"}));
    // The limit counts the leading prefix too, so a limit of 2 leaves room for one key.
    EXPECT_EQ(take_strings(ht_get_completion_list(t.get(), "ab", 2)), (std::vector<std::string>{"ab", "abc"}));
    /* A prefix that is no key is listed first all the same. */
    EXPECT_EQ(take_strings(ht_get_completion_list(t.get(), "a", 0)),
              (std::vector<std::string>{"a", "abc", "abd", "ab"}));

    Table animals = make_trie();
    ASSERT_EQ(ht_put_int(animals.get(), "dog", 0), TRUE);
    ASSERT_EQ(ht_put_int(animals.get(), "cat", 0), TRUE);
    // No stored key passes through "x", so the answer falls back to the first letters in use, in
    // alphabet order and not in insertion order. The empty prefix gets the same answer.
    EXPECT_EQ(take_strings(ht_get_completion_list(animals.get(), "x", 0)), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(take_strings(ht_get_completion_list(animals.get(), "", 0)), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(take_strings(ht_get_completion_list(animals.get(), "", 1)), (std::vector<std::string>{"c"}));
    Table empty = make_trie();
    EXPECT_EQ(ht_get_completion_list(empty.get(), "a", 0), nullptr);
}

TEST(HtCompletion, ClassicTablesMatchThePrefixWithoutCase) {
    Table t = make_table(8);
    for (const char *k : {"abc", "ABD", "xab", "a"}) ASSERT_EQ(ht_put_int(t.get(), k, 0), TRUE);
    std::vector<std::string> got = take_strings(ht_get_completion_list(t.get(), "AB", 0));
    // The bucket order depends on the table's random seed, so the results are sorted first.
    // Capitals sort before small letters, which puts "ABD" ahead of "abc".
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"ABD", "abc"}));
    // Every key starts with the empty prefix, so all four are returned.
    EXPECT_EQ(take_strings(ht_get_completion_list(t.get(), "", 0)).size(), 4u);
    EXPECT_EQ(ht_get_completion_list(t.get(), "zz", 0), nullptr);

    ktest::LogCapture log(LOG_ERR);
    // Three keys match, but the list may hold only one. The others are dropped with a log message,
    // and the shortened list is still returned.
    EXPECT_EQ(take_strings(ht_get_completion_list(t.get(), "a", 1)).size(), 1u);
    EXPECT_TRUE(log.contains("not enough space in list or memory error, key")) << log.text();
    t->mode = 512;
    EXPECT_EQ(ht_get_completion_list(t.get(), "a", 0), nullptr);
    EXPECT_TRUE(log.contains("unsupported mode 512"));
    // 512 is neither of the two modes, so the field is put back before the table is destroyed.
    t->mode = HASH_CLASSIC;
}

TEST(HtTrie, PrintWritesKeysInAlphabetOrderWithTheirValues) {
    Table t = make_trie();
    ASSERT_EQ(ht_put_int(t.get(), "b", -5), TRUE);
    ASSERT_EQ(ht_put_double(t.get(), "a", 1.5), TRUE);
    ASSERT_EQ(ht_put_string(t.get(), "ab", "text"), TRUE);
    ASSERT_EQ(ht_put_ptr(t.get(), "c", nullptr, nullptr, nullptr), TRUE);
    testing::internal::CaptureStdout();
    ht_print(t.get());
    char null_ptr[32];
    // The C standard leaves the output of %p to the implementation, so the expected text for null
    // is produced by the same formatting.
    snprintf(null_ptr, sizeof null_ptr, "%p", static_cast<void *>(nullptr));
    // Keys come in pre-order: "a" before "ab", then "b" and "c". Numbers and pointers carry a type
    // label, while a string is printed bare.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "key: a, val: double: 1.500000\nkey: ab, val: text\nkey: b, val: int: -5\nkey: c, val: ptr: " +
                  std::string(null_ptr) + "\n");
}

TEST(HtTrie, EmptyKeepsAFreshRootAndDestroyReleasesEveryValue) {
    g_destroyed = 0;
    Table t = make_trie();
    ASSERT_EQ(ht_put_ptr(t.get(), "abc", malloc(1), counting_destroy, nullptr), TRUE);
    ASSERT_EQ(ht_put_ptr(t.get(), "ab", malloc(1), counting_destroy, nullptr), TRUE);
    ASSERT_EQ(ht_put_string(t.get(), "x", "y"), TRUE);
    EXPECT_EQ(empty_ht(t.get()), TRUE);
    EXPECT_EQ(g_destroyed, 2);
    EXPECT_EQ(t->nb_keys, 0u);
    // Reads through the root, so it also shows that an emptied trie still has one. The put that
    // follows depends on it.
    EXPECT_TRUE(root_is_bare(t.get()));
    ASSERT_EQ(ht_put_ptr(t.get(), "q", malloc(1), counting_destroy, nullptr), TRUE);
    // Ownership is taken away from the smart pointer, since the table is destroyed by hand below
    // and must not be destroyed a second time.
    HASH_TABLE *raw = t.release();
    EXPECT_EQ(destroy_ht(&raw), TRUE);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(g_destroyed, 3);
}

/* A path as deep as a long key: release, search, print, completion and removal walk it without
   recursion (a recursive walk overflows the stack long before this depth). */
TEST(HtTrie, AVeryLongKeyIsStoredWalkedAndReleasedWithoutRecursion) {
    // One trie level per character gives a path 300000 nodes deep. The alphabet of one letter
    // keeps each node down to a single child slot.
    const std::string key(300000, 'a');
    Table t = make_trie(1, 'a');
    ASSERT_EQ(ht_put_int(t.get(), key.c_str(), 1), TRUE);
    ASSERT_EQ(ht_put_int(t.get(), key.substr(0, 1000).c_str(), 2), TRUE);
    int64_t v = 0;
    EXPECT_EQ(ht_get_int(t.get(), key.c_str(), &v), TRUE);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(take_strings(ht_search(t.get(), [](HASH_NODE *) { return TRUE; })).size(), 2u);
    std::vector<std::string> completion = take_strings(ht_get_completion_list(t.get(), "aaa", 0));
    // Three entries: the prefix, then the long key, then the one of 1000 letters. Post-order puts
    // the longer key first, hence the check on index 1.
    ASSERT_EQ(completion.size(), 3u);
    EXPECT_EQ(completion[1], key);
    testing::internal::CaptureStdout();
    ht_print(t.get());
    // Two lines of fixed text plus the lengths of both keys. The values 1 and 2 are one digit
    // each, so one sample line serves for both.
    EXPECT_EQ(testing::internal::GetCapturedStdout().size(), 2 * strlen("key: , val: int: 1\n") + key.size() + 1000);
    // The node at depth 1000 lies on the way to the long key, so only its key goes. Removing the
    // long key later must then prune from the bottom up to depth 2000, where another key now ends.
    ASSERT_EQ(ht_remove(t.get(), key.substr(0, 1000).c_str()), TRUE);
    ASSERT_EQ(ht_put_int(t.get(), key.substr(0, 2000).c_str(), 3), TRUE);
    ASSERT_EQ(ht_remove(t.get(), key.c_str()), TRUE);
    EXPECT_EQ(t->nb_keys, 1u);
    ASSERT_EQ(ht_put_int(t.get(), key.c_str(), 1), TRUE);
    EXPECT_EQ(empty_ht(t.get()), TRUE);
    // Left in the table on purpose, so that the deleter releases a path of full depth when the
    // test ends.
    ASSERT_EQ(ht_put_int(t.get(), key.c_str(), 1), TRUE);
}

/* The trie against a std::map over keys of four letters and characters outside the alphabet,
   which map to slot 0 and so can share a path with another key. */
struct TrieModelValue {
    int type;
    int64_t i;
    std::string s;
    void *p;
};

/* A key's path as one slot number a byte: short paths stay inside the string itself, so the model
   allocates nothing per step, and strings compare as the slot sequences do. */
std::string trie_path(const std::string &key) {
    std::string path;
    for (char c : key) {
        // The cast makes bytes from 128 upwards negative whether or not plain char is signed on
        // the platform, as the trie treats them.
        const int v = static_cast<int8_t>(c) - 'a';
        // Slots 0 to 3 stand for a to d, and anything else becomes 0: 'Z' gives -7 and '~' gives
        // 29. So "aZ~b" has the path 0, 0, 0, 1. The limit 4 must match the alphabet length of the
        // trie under test.
        path.push_back(static_cast<char>(v >= 0 && v < 4 ? v : 0));
    }
    return path;
}

// A path counts as starting with itself, so a key that ends exactly on the prefix's path is
// included.
bool path_starts_with(const std::string &path, const std::string &prefix) {
    return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

/* Post-order: along two paths, the first differing slot decides; when one path ends first, its
   key comes after every key below it. */
bool post_order_less(const std::string &a, const std::string &b) {
    const std::string pa = trie_path(a), pb = trie_path(b);
    for (size_t i = 0; i < std::min(pa.size(), pb.size()); i++)
        if (pa[i] != pb[i]) return pa[i] < pb[i];
    // "abc" sorts before "ab" because its path goes on. Equal paths must compare as not less in
    // either direction, or std::sort would have no valid order.
    return pa.size() > pb.size();
}

/* What the completion of prefix should list, worked out from the stored keys alone. */
std::vector<std::string> model_completion(const std::map<std::string, TrieModelValue> &model,
                                          const std::string &prefix, size_t max_results) {
    const std::string p = trie_path(prefix);
    // Starts out true for a non-empty prefix, is then cleared, and becomes true again only when
    // some stored key runs along the prefix's path.
    bool on_a_path = !prefix.empty(), taken_by_other = false;
    std::vector<std::string> below;
    if (on_a_path) {
        on_a_path = false;
        for (const auto &entry : model) {
            const std::string path = trie_path(entry.first);
            if (!path_starts_with(path, p)) continue;
            on_a_path = true;
            below.push_back(entry.first);
            // A different key ends exactly where the prefix ends, for example "aZ" stored and "aa"
            // asked for. The trie does not accept such a prefix as matching, so the answer falls
            // back to the first letters.
            if (path.size() == p.size() && entry.first != prefix) taken_by_other = true;
        }
    }
    std::vector<std::string> out;
    if (on_a_path && !taken_by_other) {
        std::sort(below.begin(), below.end(), post_order_less);
        // If the prefix is itself a key it is also in below, where it sorts last, so it appears at
        // both ends.
        out.push_back(prefix);
        out.insert(out.end(), below.begin(), below.end());
    } else {
        // The fallback lists the first slots in use as alphabet letters. A key starting with 'Z'
        // counts under 'a', and the set removes duplicates and sorts.
        std::set<char> firsts;
        for (const auto &entry : model) firsts.insert(trie_path(entry.first)[0]);
        for (char slot : firsts) out.push_back(std::string(1, static_cast<char>('a' + slot)));
    }
    // A limit of 0 means no limit, and otherwise the leading prefix counts towards it.
    if (max_results != 0 && out.size() > max_results) out.resize(max_results);
    return out;
}

TEST(HtTrie, AgreesWithAMapModelOverRandomKeys) {
    // The four letters are listed twice, so 8 of 11 choices fall inside the alphabet and the other
    // 3 land in slot 0, often enough for paths to collide.
    const char alphabet[] = {'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'Z', '~', '\xC3'};
    for (unsigned run_seed : {11u, 12u, 13u}) {
        std::mt19937 rng(run_seed);
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
        auto random_key = [&](size_t max_len) {
            std::string k;
            // Lengths run from 0 to max_len, so empty keys and prefixes occur too.
            const size_t len = pick(max_len + 1);
            for (size_t i = 0; i < len; i++) k.push_back(alphabet[pick(sizeof alphabet)]);
            return k;
        };
        Table t = make_trie(4, 'a');
        std::map<std::string, TrieModelValue> model;
        std::map<std::string, std::string> path_owner; /* the stored key ending on each path */
        g_live_objects = 0;
        /* The log is kept quiet: outside characters and refusals are logged on most steps. */
        for (int step = 0; step < 6000; step++) {
            const std::string key = random_key(5);
            auto found = model.find(key);
            /* A put succeeds unless the key is empty or another key ends on its path. */
            const auto owner = path_owner.find(trie_path(key));
            const bool place_taken = owner != path_owner.end() && owner->second != key;
            // There is no condition on the type, unlike the model for classic tables, because a
            // trie accepts a put that changes the type of a key.
            const bool may_put = !key.empty() && !place_taken;
            const int op = static_cast<int>(pick(9));
            SCOPED_TRACE("run " + std::to_string(run_seed) + " step " + std::to_string(step) + " op " +
                         std::to_string(op) + " key '" + key + "'");
            switch (op) {
                case 0: {
                    const int64_t v = static_cast<int64_t>(rng());
                    ASSERT_EQ(ht_put_int(t.get(), key.c_str(), v), may_put ? TRUE : FALSE);
                    if (may_put) model[key] = TrieModelValue{HASH_INT, v, "", nullptr};
                    break;
                }
                case 1: {
                    const std::string v = "v" + std::to_string(rng());
                    ASSERT_EQ(ht_put_string(t.get(), key.c_str(), v.c_str()), may_put ? TRUE : FALSE);
                    if (may_put) model[key] = TrieModelValue{HASH_STRING, 0, v, nullptr};
                    break;
                }
                case 2: {
                    void *v = new_object(rng());
                    // After a refusal the object still belongs to the test, which frees it so that
                    // the live count stays equal to the model's.
                    ASSERT_EQ(ht_put_ptr(t.get(), key.c_str(), v, free_object, nullptr), may_put ? TRUE : FALSE);
                    if (may_put)
                        model[key] = TrieModelValue{HASH_PTR, 0, "", v};
                    else
                        free_object(v);
                    break;
                }
                // Tries all three getters on the same key. At most one may succeed, and a key that
                // merely shares a path with a stored one must fail all of them.
                case 3: {
                    int64_t out = -1;
                    const bool want = found != model.end() && found->second.type == HASH_INT;
                    ASSERT_EQ(ht_get_int(t.get(), key.c_str(), &out), want ? TRUE : FALSE);
                    ASSERT_EQ(out, want ? found->second.i : -1);
                    char *s = nullptr;
                    const bool want_s = found != model.end() && found->second.type == HASH_STRING;
                    ASSERT_EQ(ht_get_string(t.get(), key.c_str(), &s), want_s ? TRUE : FALSE);
                    if (want_s) {
                        ASSERT_STREQ(s, found->second.s.c_str());
                    }
                    void *p = nullptr;
                    const bool want_p = found != model.end() && found->second.type == HASH_PTR;
                    ASSERT_EQ(ht_get_ptr(t.get(), key.c_str(), &p), want_p ? TRUE : FALSE);
                    if (want_p) {
                        ASSERT_EQ(p, found->second.p);
                    }
                    ASSERT_EQ(_ht_is_leaf_node_trie(t.get(), key.c_str()), found != model.end() ? 1 : 0);
                    break;
                }
                case 4:
                case 5: {
                    const bool want = found != model.end();
                    ASSERT_EQ(ht_remove(t.get(), key.c_str()), want ? TRUE : FALSE);
                    if (want) model.erase(found);
                    break;
                }
                case 6:
                case 7: {
                    const std::string prefix = random_key(3);
                    // A limit of 1 to 4 in one case out of three, otherwise none.
                    const size_t max_results = pick(3) == 0 ? 1 + pick(4) : 0;
                    SCOPED_TRACE("prefix '" + prefix + "' max " + std::to_string(max_results));
                    ASSERT_EQ(take_strings(ht_get_completion_list(t.get(), prefix.c_str(), max_results)),
                              model_completion(model, prefix, max_results));
                    break;
                }
                default: {
                    /* Search visits in pre-order: along paths, a key before the keys below it. */
                    std::vector<std::pair<std::string, std::string>> by_path; /* (path, key) */
                    for (const auto &entry : model) by_path.emplace_back(trie_path(entry.first), entry.first);
                    // Sorting by path puts a path ahead of its extensions, which is pre-order.
                    // Each path has at most one key, so the second half of the pair never decides.
                    std::sort(by_path.begin(), by_path.end());
                    std::vector<std::string> want;
                    for (const auto &entry : by_path) want.push_back(entry.second);
                    ASSERT_EQ(take_strings(ht_search(t.get(), [](HASH_NODE *) { return TRUE; })), want);
                    break;
                }
            }
            ASSERT_EQ(t->nb_keys, model.size());
            // Keeps path_owner in step with the model after each operation. A key that is now
            // stored owns its path; if it is not stored, the path is cleared, unless another key
            // holds it, whose entry must stay.
            if (model.count(key))
                path_owner[trie_path(key)] = key;
            else if (!place_taken)
                path_owner.erase(trie_path(key));
            int live = 0;
            for (const auto &entry : model) live += entry.second.type == HASH_PTR;
            ASSERT_EQ(g_live_objects, live);
        }
        t.reset();
        EXPECT_EQ(g_live_objects, 0);
    }
}

/* ---------------------------------------------------------------------------------------- */
/* Numeric keys                                                                              */
/* ---------------------------------------------------------------------------------------- */

TEST(HtNumericKeys, PutGetAndRemoveUnderSizeKeys) {
    g_destroyed = 0;
    g_destroyed_values.clear();
    Table t = make_table(4);
    void *first = malloc(1), *second = malloc(1);
    ASSERT_EQ(ht_put_ptr_ex(t.get(), 6, first, counting_destroy, nullptr), TRUE);
    ASSERT_EQ(ht_put_ptr_ex(t.get(), 6, second, counting_destroy, nullptr), TRUE);
    EXPECT_EQ(g_destroyed_values, std::vector<void *>{first});
    ASSERT_EQ(ht_put_ptr_ex(t.get(), 6, second, counting_destroy, nullptr), TRUE); /* the held pointer: kept */
    EXPECT_EQ(g_destroyed, 1);
    void *out = nullptr;
    ASSERT_EQ(ht_get_ptr_ex(t.get(), 6, &out), TRUE);
    EXPECT_EQ(out, second);
    // A numeric key lives in hash_value, with no string and no hashing: 6 goes to bucket 6 % 4 =
    // 2.
    HASH_NODE *node = ht_get_node_ex(t.get(), 6);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->key, nullptr);
    EXPECT_EQ(node->hash_value, 6u);
    EXPECT_EQ(t->hash_table[2]->nb_items, 1u); /* 6 % 4 */
    // 10 % 4 is 2 as well, so key 6 is met in the same bucket and must be told apart by its full
    // number.
    EXPECT_EQ(ht_get_ptr_ex(t.get(), 10, &out), FALSE);
    EXPECT_EQ(t->nb_keys, 1u);

    ktest::LogCapture log(LOG_ERR);
    // 7 % 4 = 3 is an empty bucket, which gives the "table is empty" message; key 10 falls into
    // the occupied bucket 2 and gives the other one.
    EXPECT_EQ(ht_remove_ex(t.get(), 7), FALSE);
    EXPECT_TRUE(log.contains("Can't remove key[\"7\"], table is empty"));
    EXPECT_EQ(ht_remove_ex(t.get(), 10), FALSE);
    EXPECT_TRUE(log.contains("Can't delete key[\"10\"]: inexisting key"));
    ASSERT_EQ(ht_remove_ex(t.get(), 6), TRUE);
    EXPECT_EQ(g_destroyed_values, (std::vector<void *>{first, second}));
    EXPECT_EQ(t->nb_keys, 0u);

    /* An old value without a destroy function stays its owner's, and that is said. */
    int borrowed = 0, other = 0;
    ASSERT_EQ(ht_put_ptr_ex(t.get(), 3, &borrowed, nullptr, nullptr), TRUE);
    ASSERT_EQ(ht_put_ptr_ex(t.get(), 3, &other, nullptr, nullptr), TRUE);
    EXPECT_TRUE(log.contains("key[\"3\"]: no destroy_func to free the old value")) << log.text();
    // The type is changed by hand to reach the mismatch messages, since the numeric put used here
    // stores only pointers. It is set back below, before the table is destroyed.
    ht_get_node_ex(t.get(), 3)->type = HASH_INT;
    EXPECT_EQ(ht_get_ptr_ex(t.get(), 3, &out), FALSE);
    EXPECT_TRUE(log.contains("Can't get key[\"3\"] of type HASH_PTR, key is type HASH_INT"));
    EXPECT_EQ(ht_put_ptr_ex(t.get(), 3, &other, nullptr, nullptr), FALSE);
    EXPECT_TRUE(log.contains("Can't add key[\"3\"] with type HASH_PTR , key already exist with type HASH_INT"));
    ht_get_node_ex(t.get(), 3)->type = HASH_PTR;
}

TEST(HtExtended, EveryFunctionRefusesATrieTable) {
    Table t = make_trie();
    ktest::LogCapture log(LOG_DEBUG);
    void *out = nullptr;
    // Resizing and optimising take the address of the table pointer. After a refusal it must still
    // be the table that t owns.
    HASH_TABLE *raw = t.get();
    EXPECT_EQ(ht_get_node_ex(raw, 1), nullptr);
    EXPECT_EQ(ht_get_ptr_ex(raw, 1, &out), FALSE);
    EXPECT_EQ(ht_put_ptr_ex(raw, 1, &out, nullptr, nullptr), FALSE);
    EXPECT_EQ(ht_remove_ex(raw, 1), FALSE);
    EXPECT_TRUE(log.contains("if( !(table->mode == HASH_CLASSIC) ) assert")) << log.text();
    // The refusal returns 0, which a table without collisions returns as well; only the log tells
    // the two apart.
    EXPECT_EQ(ht_get_table_collision_percentage(raw), 0);
    EXPECT_EQ(ht_get_optimal_size(raw), 0u);
    EXPECT_EQ(ht_resize(&raw, 10), FALSE);
    EXPECT_EQ(ht_optimize(&raw), FALSE);
    // Names the mode found, 256 for a trie, and the supported one, 128.
    EXPECT_TRUE(log.contains("unsupported table->mode (256 instead or 128)")) << log.text();
    EXPECT_EQ(ht_duplicate(raw), nullptr);
    EXPECT_TRUE(log.contains("unsupported mode 256 for table")) << log.text();
}

/* ---------------------------------------------------------------------------------------- */
/* Sizing and resizing                                                                       */
/* ---------------------------------------------------------------------------------------- */

TEST(HtSizing, CollisionPercentageAndOptimalSize) {
    Table t = make_table(4);
    int v = 0;
    // Modulo 4, the keys 0 and 4 share bucket 0, key 1 is alone, and 2, 6 and 10 share bucket 2.
    // Two of four buckets hold more than one key, hence 50.
    for (size_t k : {0u, 4u, 1u, 2u, 6u, 10u}) ASSERT_EQ(ht_put_ptr_ex(t.get(), k, &v, nullptr, nullptr), TRUE);
    EXPECT_EQ(ht_get_table_collision_percentage(t.get()), 50); /* buckets 0 and 2 of 4 */
    Table three = make_table(3);
    ASSERT_EQ(ht_put_ptr_ex(three.get(), 0, &v, nullptr, nullptr), TRUE);
    ASSERT_EQ(ht_put_ptr_ex(three.get(), 3, &v, nullptr, nullptr), TRUE);
    EXPECT_EQ(ht_get_table_collision_percentage(three.get()), 33); /* remainder dropped */

    struct Case {
        size_t keys, want;
    };
    // The pairs fit the smallest prime not below 1.3 times the key count with the fraction
    // dropped: 7 gives 9 and then 11, 10 gives 13, 100 gives 130 and then 131. Even an empty table
    // gets 2.
    for (const Case &c : {Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{3, 3}, Case{7, 11}, Case{10, 13}, Case{100, 131}}) {
        Table s = make_table(16);
        s->nb_keys = c.keys; /* only the count matters */
        EXPECT_EQ(ht_get_optimal_size(s.get()), c.want) << c.keys << " keys";
        // The forged count is undone before the table is destroyed, as no nodes stand behind it.
        s->nb_keys = 0;
    }
}

struct Placement {
    std::string key; /* empty for numeric nodes */
    uint64_t hash;
};

/* Each bucket's nodes, in order. */
std::vector<std::vector<Placement>> buckets_of(const HASH_TABLE *t) {
    // A snapshot by value: it stays valid while a resize moves nodes around and replaces the
    // bucket array.
    std::vector<std::vector<Placement>> out(t->size);
    for (size_t i = 0; i < t->size; i++) {
        list_foreach(lnode, t->hash_table[i]) {
            const HASH_NODE *n = static_cast<const HASH_NODE *>(lnode->ptr);
            out[i].push_back(Placement{n->key ? n->key : "", n->hash_value});
        }
    }
    return out;
}

/* After a resize every node sits in bucket hash % size, no node is marked, and the nodes any one
   old bucket gave to a new bucket are in their old order. */
void expect_resized(const HASH_TABLE *t, const std::vector<std::vector<Placement>> &before) {
    // Nodes are recognised by their hash alone, so this relies on all hashes in the table being
    // different.
    std::map<uint64_t, std::pair<size_t, size_t>> origin; /* hash -> (old bucket, position) */
    size_t total = 0;
    for (size_t b = 0; b < before.size(); b++)
        for (size_t i = 0; i < before[b].size(); i++) origin[before[b][i].hash] = {b, i}, total++;
    size_t seen = 0;
    for (size_t j = 0; j < t->size; j++) {
        std::map<size_t, size_t> last_position; /* old bucket -> last position seen in bucket j */
        list_foreach(lnode, t->hash_table[j]) {
            const HASH_NODE *n = static_cast<const HASH_NODE *>(lnode->ptr);
            ASSERT_EQ(n->hash_value % t->size, j);
            ASSERT_EQ(n->need_rehash, 0);
            // at() throws for a hash that was not there before, so a node that appears from
            // nowhere fails the test.
            const auto [b, pos] = origin.at(n->hash_value);
            auto last = last_position.find(b);
            if (last != last_position.end()) {
                // Only nodes from the same old bucket are compared. How nodes of different old
                // buckets interleave in the new one is left open.
                ASSERT_GT(pos, last->second) << "order from old bucket " << b;
            }
            last_position[b] = pos;
            seen++;
        }
    }
    // Together with the lookups above, this shows that no node was lost. A failed ASSERT here ends
    // only this helper, and the calling test goes on.
    ASSERT_EQ(seen, total);
    ASSERT_EQ(t->nb_keys, total);
}

TEST(HtResize, NodesMoveToTheirBucketsKeepingTheOrderOfEachOldBucket) {
    std::mt19937_64 rng(0xbeef);
    for (int run = 0; run < 40; run++) {
        const size_t size = 1 + rng() % 50;
        Table t = make_table(size);
        const size_t keys = rng() % 400;
        // Odd runs store numeric keys and even runs store strings, because the two kinds of node
        // are made by different functions.
        const bool numeric = run % 2 == 1;
        std::vector<std::string> names;
        std::set<size_t> numbers;
        for (size_t i = 0; i < keys; i++) {
            if (numeric) {
                // insert reports whether the number is new. Repeats are drawn again, so each put
                // adds a node and the hashes stay unique.
                size_t k = rng() % 100000;
                while (!numbers.insert(k).second) k = rng() % 100000;
                ASSERT_EQ(ht_put_ptr_ex(t.get(), k, nullptr, nullptr, nullptr), TRUE);
            } else {
                names.push_back("key" + std::to_string(rng()));
                ASSERT_EQ(ht_put_int(t.get(), names.back().c_str(), static_cast<int64_t>(i)), TRUE);
            }
        }
        HASH_TABLE *raw = t.get();
        // The braced list is built once, before the first resize. Each table passes through a
        // random size up to 200, its original size, a small one up to 10 and one up to 1000, so
        // both growing and shrinking occur.
        for (size_t new_size : {size_t{1} + rng() % 200, size, size_t{1} + rng() % 10, size_t{1} + rng() % 1000}) {
            SCOPED_TRACE("run " + std::to_string(run) + " from " + std::to_string(raw->size) + " to " +
                         std::to_string(new_size));
            const auto before = buckets_of(raw);
            ASSERT_EQ(ht_resize(&raw, new_size), TRUE);
            // The table record must stay at its address and only its bucket array may change,
            // since t still owns the record.
            ASSERT_EQ(raw, t.get());
            ASSERT_EQ(raw->size, new_size);
            expect_resized(raw, before);
            // Resizing to the present size must leave every bucket with the same nodes in the same
            // order.
            if (new_size == before.size()) {
                ASSERT_EQ(buckets_of(raw).size(), before.size());
                for (size_t b = 0; b < before.size(); b++)
                    for (size_t i = 0; i < before[b].size(); i++)
                        ASSERT_EQ(buckets_of(raw)[b][i].hash, before[b][i].hash);
            }
        }
        for (size_t i = 0; i < names.size(); i++) {
            int64_t v = -1;
            ASSERT_EQ(ht_get_int(raw, names[i].c_str(), &v), TRUE);
            ASSERT_EQ(v, static_cast<int64_t>(i));
        }
        for (size_t k : numbers) ASSERT_NE(ht_get_node_ex(raw, k), nullptr);
    }
}

TEST(HtResize, GrowingSixteenBucketsToOneHundredThirtyOneKeepsEveryPointer) {
    Table t = make_table(16);
    std::vector<std::string> keys;
    // Given its full size up front, so the addresses of the elements handed to the table do not
    // change.
    std::vector<int> values(100);
    for (int i = 0; i < 100; i++) {
        keys.push_back("k" + std::to_string(i));
        ASSERT_EQ(ht_put_ptr(t.get(), keys.back().c_str(), &values[i], nullptr, nullptr), TRUE);
    }
    HASH_TABLE *raw = t.get();
    // 131 is the optimal size expected for 100 keys in the sizing test.
    ASSERT_EQ(ht_resize(&raw, 131), TRUE);
    for (int i = 0; i < 100; i++) {
        void *out = nullptr;
        ASSERT_EQ(ht_get_ptr(raw, keys[i].c_str(), &out), TRUE);
        EXPECT_EQ(out, &values[i]);
        EXPECT_EQ(ht_get_node(raw, keys[i].c_str())->need_rehash, 0);
    }
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(ht_resize(&raw, 0), FALSE);
    EXPECT_TRUE(log.contains("invalid size 0 for hash table")) << log.text();
    // A refused size 0 leaves the previous size, and so the table, as it was.
    EXPECT_EQ(raw->size, 131u);
}

/* A growth the bucket array cannot take is refused before any node is marked or moved. */
TEST(HtResize, ARefusedGrowthLeavesEveryNodeWhereItWas) {
    Table t = make_table(8);
    for (int i = 0; i < 50; i++) ASSERT_EQ(ht_put_int(t.get(), ("k" + std::to_string(i)).c_str(), i), TRUE);
    const auto before = buckets_of(t.get());
    HASH_TABLE *raw = t.get();
    ktest::LogCapture log(LOG_ERR);
    // With 8-byte pointers this is 2^61 buckets, or 2^64 bytes, which wraps round to 0. A plain
    // multiplication would ask for no memory and appear to succeed.
    EXPECT_EQ(ht_resize(&raw, SIZE_MAX / sizeof(LIST *) + 1), FALSE); /* the byte count overflows */
    std::vector<size_t> sizes;
    // This size does not overflow: 2^42 * 8 = 2^45 bytes. It is tried only where the allocator
    // turns such a request down cleanly.
    if (ktest::huge_allocations_fail_cleanly()) sizes.push_back(size_t{1} << 42); /* 32 TiB of buckets */
    for (size_t size : sizes) EXPECT_EQ(ht_resize(&raw, size), FALSE);
    EXPECT_TRUE(log.contains("(*table)->hash_table")) << log.text();
    EXPECT_EQ(raw->size, 8u);
    const auto after = buckets_of(raw);
    ASSERT_EQ(after.size(), before.size());
    for (size_t b = 0; b < before.size(); b++) {
        ASSERT_EQ(after[b].size(), before[b].size());
        for (size_t i = 0; i < before[b].size(); i++) EXPECT_EQ(after[b][i].key, before[b][i].key);
        // A mark left behind by the refused resize could mislead a later one, so every node is
        // checked.
        list_foreach(lnode, raw->hash_table[b]) EXPECT_EQ(static_cast<HASH_NODE *>(lnode->ptr)->need_rehash, 0);
    }
}

TEST(HtResize, OptimizeResizesOnlyWhenABucketHoldsTwoKeys) {
    Table t = make_table(1);
    HASH_TABLE *raw = t.get();
    EXPECT_EQ(ht_optimize(&raw), FALSE); /* no key, no collision */
    ASSERT_EQ(ht_put_int(raw, "a", 1), TRUE);
    EXPECT_EQ(ht_optimize(&raw), FALSE);
    // Nine more keys make ten in the single bucket. The table now has a collision and is resized
    // to 13, the optimal size for ten keys.
    for (int i = 0; i < 9; i++) ASSERT_EQ(ht_put_int(raw, ("k" + std::to_string(i)).c_str(), i), TRUE);
    EXPECT_EQ(ht_optimize(&raw), TRUE);
    EXPECT_EQ(raw->size, 13u);
    int64_t v = 0;
    EXPECT_EQ(ht_get_int(raw, "a", &v), TRUE);
}

/* coreutils' factor prints "n: p1 p2 ...": n is prime when it is its only factor. */
/* Every key of the model readable with its value, nothing else stored, and every node in bucket
   hash % size. */
::testing::AssertionResult SameAsModel(HASH_TABLE *t, const std::unordered_map<std::string, int64_t> &model) {
    // Returns an AssertionResult, so a caller's ASSERT_TRUE can print which key or bucket was
    // wrong. The count is compared first, then the nodes against the model, then the model against
    // the table.
    if (t->nb_keys != model.size())
        return ::testing::AssertionFailure() << "nb_keys " << t->nb_keys << ", model " << model.size();
    size_t nodes = 0;
    for (size_t b = 0; b < t->size; b++) {
        list_foreach(lnode, t->hash_table[b]) {
            const HASH_NODE *n = static_cast<const HASH_NODE *>(lnode->ptr);
            if (n->hash_value % t->size != b) return ::testing::AssertionFailure() << "node in bucket " << b;
            // Builds a string from the key, so this helper is only for tables whose nodes all have
            // string keys.
            if (!model.count(n->key)) return ::testing::AssertionFailure() << "stray key " << n->key;
            nodes++;
        }
    }
    if (nodes != model.size()) return ::testing::AssertionFailure() << nodes << " nodes";
    for (const auto &[key, value] : model) {
        int64_t got = 0;
        if (ht_get_int(t, key.c_str(), &got) != TRUE || got != value)
            return ::testing::AssertionFailure() << "key " << key << " reads " << got << ", want " << value;
    }
    return ::testing::AssertionSuccess();
}

/* Puts, removals, resizes up and down, emptying and copying, in random order against a map. */
TEST(HtRandomised, ResizingEmptyingAndCopyingAgreeWithUnorderedMap) {
    for (unsigned seed : {21u, 22u, 23u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
        // A raw pointer, because the table is replaced by its own duplicate now and then and is
        // destroyed by hand.
        HASH_TABLE *t = new_ht(1 + pick(40));
        ASSERT_NE(t, nullptr);
        std::unordered_map<std::string, int64_t> model;
        for (int step = 0; step < 4000; step++) {
            SCOPED_TRACE("step " + std::to_string(step));
            // 300 numbers with 0 to 29 trailing letters give up to 9000 different keys.
            const std::string key = "k" + std::to_string(pick(300)) + std::string(pick(30), 'y');
            switch (pick(14)) {
                case 0: case 1: case 2: case 3: case 4: {
                    const int64_t v = static_cast<int64_t>(rng());
                    ASSERT_EQ(ht_put_int(t, key.c_str(), v), TRUE);
                    model[key] = v;
                    break;
                }
                case 5: case 6: case 7: {
                    ktest::LogCapture quiet(LOG_ERR);
                    // erase returns how many entries went, 1 or 0, so the same call updates the
                    // model and supplies the expected result.
                    ASSERT_EQ(ht_remove(t, key.c_str()), model.erase(key) ? TRUE : FALSE);
                    break;
                }
                case 8: case 9: {
                    int64_t got = -1;
                    auto found = model.find(key);
                    ASSERT_EQ(ht_get_int(t, key.c_str(), &got), found != model.end() ? TRUE : FALSE);
                    if (found != model.end()) {
                        ASSERT_EQ(got, found->second);
                    }
                    break;
                }
                case 10: case 11:
                    // Odd steps choose up to 600 buckets and even steps up to 30, so the table
                    // keeps swinging between sparse and crowded.
                    ASSERT_EQ(ht_resize(&t, 1 + pick(step % 2 ? 600 : 30)), TRUE);
                    ASSERT_TRUE(SameAsModel(t, model));
                    break;
                case 12:
                    if (pick(10) == 0) {
                        ASSERT_EQ(empty_ht(t), TRUE);
                        model.clear();
                    }
                    break;
                default: {
                    HASH_TABLE *copy = ht_duplicate(t);
                    ASSERT_NE(copy, nullptr);
                    ASSERT_TRUE(SameAsModel(copy, model));
                    // The original goes once its copy has been verified, and the copy takes its
                    // place. The remaining steps then show that a duplicate works like any other
                    // table.
                    destroy_ht(&t);
                    t = copy;
                    break;
                }
            }
        }
        ASSERT_TRUE(SameAsModel(t, model));
        destroy_ht(&t);
    }
}

/* The same for pointers under size_t keys, whose nodes are made apart from their list nodes. */
TEST(HtRandomised, SizeKeysThroughResizesAgreeWithUnorderedMap) {
    for (unsigned seed : {31u, 32u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
        HASH_TABLE *t = new_ht(1 + pick(20));
        ASSERT_NE(t, nullptr);
        std::vector<int> objects(500);
        std::unordered_map<size_t, void *> model;
        for (int step = 0; step < 4000; step++) {
            SCOPED_TRACE("step " + std::to_string(step));
            // 7919 is prime and larger than any size used here, so it shares no factor with the
            // size and the multiples spread over the buckets.
            const size_t key = pick(500) * 7919;
            switch (pick(8)) {
                case 0: case 1: case 2: {
                    void *v = &objects[pick(objects.size())];
                    // Overwriting a pointer that has no destroy function is logged as an error,
                    // although the put succeeds. The capture collects those expected messages.
                    ktest::LogCapture quiet(LOG_ERR);
                    ASSERT_EQ(ht_put_ptr_ex(t, key, v, nullptr, nullptr), TRUE);
                    model[key] = v;
                    break;
                }
                case 3: case 4: {
                    ktest::LogCapture quiet(LOG_ERR);
                    ASSERT_EQ(ht_remove_ex(t, key), model.erase(key) ? TRUE : FALSE);
                    break;
                }
                case 5: case 6: {
                    void *got = nullptr;
                    auto found = model.find(key);
                    ASSERT_EQ(ht_get_ptr_ex(t, key, &got), found != model.end() ? TRUE : FALSE);
                    if (found != model.end()) {
                        ASSERT_EQ(got, found->second);
                    }
                    break;
                }
                default:
                    ASSERT_EQ(ht_resize(&t, 1 + pick(300)), TRUE);
                    ASSERT_EQ(t->nb_keys, model.size());
                    for (size_t b = 0; b < t->size; b++)
                        list_foreach(lnode, t->hash_table[b])
                            ASSERT_EQ(static_cast<HASH_NODE *>(lnode->ptr)->hash_value % t->size, b);
                    break;
            }
        }
        destroy_ht(&t);
    }
}

TEST(HtPrimes, IsPrimeAndNextPrimeAgreeWithCoreutilsFactor) {
    if (!ktest::have_program("factor")) GTEST_SKIP() << "factor is not installed";
    std::mt19937_64 rng(0x9a1e);
    std::vector<uint64_t> values;
    for (int i = 0; i < 10000; i++) {
        // The four bounds, taken in turn, mix small numbers, where primes are dense, with numbers
        // up to 2^34, beyond the 32-bit range.
        const uint64_t bound = i % 4 == 0 ? 1000 : i % 4 == 1 ? 1000000 : i % 4 == 2 ? 1000000000ULL : 1ULL << 34;
        values.push_back(rng() % bound);
    }
    // Edge cases: 0 and 1 are not prime and 2 is the only even prime. The squares 25, 49, 121 and
    // 169 have only their root as a proper divisor above 1, so a trial division that stops too
    // early shows. The last two lie just under 2^32, so their next primes lie beyond it.
    for (uint64_t v : {0ULL, 1ULL, 2ULL, 3ULL, 4ULL, 25ULL, 49ULL, 121ULL, 169ULL, 4294967291ULL, 4294967295ULL})
        values.push_back(v);
    /* Every number between a value and its next prime goes to factor too, to show none is prime. */
    std::vector<uint64_t> asked;
    std::vector<size_t> next;
    for (uint64_t v : values) {
        next.push_back(next_prime(v));
        for (uint64_t m = v; m <= next.back(); m++) asked.push_back(m);
    }
    ktest::TempDir dir;
    std::string input;
    // All numbers go to factor in a single run through a file, since one process per number would
    // be slow.
    for (uint64_t m : asked) input += std::to_string(m) + "\n";
    ktest::write_file(dir.file("numbers"), input);
    std::string out;
    ASSERT_EQ(ktest::run_command("factor < '" + dir.file("numbers") + "'", &out), 0);
    std::map<uint64_t, bool> prime;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string head;
        fields >> head;
        // The first field is the number with a colon, such as "12:", and the last character is cut
        // off. The line "12: 2 2 3" has three factors and is not prime, "7: 7" is prime, and "1:"
        // has none and is not prime.
        const uint64_t n = std::stoull(head.substr(0, head.size() - 1));
        std::vector<uint64_t> factors;
        for (uint64_t f; fields >> f;) factors.push_back(f);
        prime[n] = factors.size() == 1 && factors[0] == n;
    }
    for (size_t i = 0; i < values.size(); i++) {
        const uint64_t v = values[i];
        // Must come first, because prime[v] would silently insert false for a number that factor
        // did not report.
        ASSERT_EQ(prime.count(v), 1u) << v;
        ASSERT_EQ(is_prime(v), prime[v] ? 1 : 0) << v;
        ASSERT_TRUE(prime[next[i]]) << v << " -> " << next[i];
        // The next prime is strictly greater than its argument even when that is prime: 2 gives 3.
        // For 0 and 1 the result must exceed 1.
        ASSERT_GT(next[i], std::max<uint64_t>(v, 1));
        for (uint64_t m = v + 1; m < next[i]; m++) ASSERT_FALSE(prime[m]) << m << " lies between " << v << " and " << next[i];
    }
    // No prime above SIZE_MAX fits in a size_t, and 0 reports that.
    EXPECT_EQ(next_prime(SIZE_MAX), 0u);
}

/* ---------------------------------------------------------------------------------------- */
/* Duplication                                                                               */
/* ---------------------------------------------------------------------------------------- */

void *duplicate_object(void *p) { return new_object(*static_cast<uint32_t *>(p)); }
// Plays a duplicate function that fails, which must cancel the whole duplication.
void *duplicate_nothing(void *) { return nullptr; }

TEST(HtDuplicate, CopiesEveryTypeUnderANewSeed) {
    g_live_objects = 0;
    Table t = make_table(8);
    ASSERT_EQ(ht_put_int(t.get(), "i", -3), TRUE);
    ASSERT_EQ(ht_put_double(t.get(), "d", 0.25), TRUE);
    ASSERT_EQ(ht_put_string(t.get(), "s", "text"), TRUE);
    ASSERT_EQ(ht_put_string(t.get(), "null", nullptr), TRUE);
    void *owned = new_object(42);
    // This pointer has both a destroy and a duplicate function, so the copy gets an object of its
    // own. The one stored next has no duplicate function, so both tables will hold the same
    // address.
    ASSERT_EQ(ht_put_ptr(t.get(), "owned", owned, free_object, duplicate_object), TRUE);
    void *shared = malloc(4);
    ASSERT_EQ(ht_put_ptr(t.get(), "shared", shared, counting_destroy, nullptr), TRUE);

    Table copy(ht_duplicate(t.get()));
    ASSERT_NE(copy, nullptr);
    // With a seed of its own the copy cannot reuse the stored hashes; each key is hashed anew.
    EXPECT_NE(copy->seed, t->seed);
    EXPECT_EQ(copy->size, 8u);
    EXPECT_EQ(copy->nb_keys, 6u);
    int64_t i = 0;
    double d = 0;
    char *s = nullptr, *original = nullptr;
    void *p = nullptr;
    EXPECT_EQ(ht_get_int(copy.get(), "i", &i), TRUE);
    EXPECT_EQ(i, -3);
    EXPECT_EQ(ht_get_double(copy.get(), "d", &d), TRUE);
    EXPECT_EQ(d, 0.25);
    ASSERT_EQ(ht_get_string(copy.get(), "s", &s), TRUE);
    ASSERT_EQ(ht_get_string(t.get(), "s", &original), TRUE);
    EXPECT_STREQ(s, "text");
    EXPECT_NE(s, original);
    ASSERT_EQ(ht_get_string(copy.get(), "null", &s), TRUE);
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(ht_get_ptr(copy.get(), "owned", &p), TRUE);
    EXPECT_NE(p, owned);
    EXPECT_EQ(*static_cast<uint32_t *>(p), 42u);
    EXPECT_EQ(g_live_objects, 2);
    ASSERT_EQ(ht_get_ptr(copy.get(), "shared", &p), TRUE);
    EXPECT_EQ(p, shared);
    // The copy keeps the shared address without its destroy function. Otherwise both tables would
    // free the same block.
    EXPECT_EQ(ht_get_node(copy.get(), "shared")->destroy_func, nullptr);

    g_destroyed = 0;
    // The copy goes first. It releases its own duplicate object, bringing the live count from 2 to
    // 1, and leaves the shared block to the original.
    copy.reset();
    EXPECT_EQ(g_destroyed, 0); /* the shared pointer is not the copy's to free */
    EXPECT_EQ(g_live_objects, 1);
    t.reset();
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(g_live_objects, 0);
}

TEST(HtDuplicate, IsCancelledByAFailedCopyOrANumericKey) {
    g_live_objects = 0;
    ktest::LogCapture log(LOG_ERR);
    // A single bucket fixes the order: "a" is duplicated before "b" fails, so there is already
    // something to undo.
    Table t = make_table(1);
    ASSERT_EQ(ht_put_ptr(t.get(), "a", new_object(1), free_object, duplicate_object), TRUE);
    ASSERT_EQ(ht_put_ptr(t.get(), "b", new_object(2), free_object, duplicate_nothing), TRUE);
    EXPECT_EQ(ht_duplicate(t.get()), nullptr);
    EXPECT_TRUE(log.contains("duplicate_func returned NULL for key [b]")) << log.text();
    EXPECT_TRUE(log.contains("duplication cancelled")) << log.text();
    // Two objects remain, those of the original. A third would mean that the cancelled table
    // leaked its copy of "a".
    EXPECT_EQ(g_live_objects, 2); /* the copy of "a" went with the cancelled table */

    Table numeric = make_table(4);
    // A numeric node has no key string, and duplication is cancelled when it meets one.
    ASSERT_EQ(ht_put_ptr_ex(numeric.get(), 5, nullptr, nullptr, nullptr), TRUE);
    log.clear();
    EXPECT_EQ(ht_duplicate(numeric.get()), nullptr);
    EXPECT_TRUE(log.contains("duplication cancelled")) << log.text();
}

}  // namespace
