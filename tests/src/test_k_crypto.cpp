/*
 * Tests a Vigenère cipher on byte strings and files, including the way it splits a text into
 * slices for a thread pool. The expected results come from a small hand-worked example and from a
 * Python script that applies the same rule. The helper cypher runs a whole copy-and-transform
 * call, while recording_submit takes the place of the pool's hand-over function, notes each slice
 * and can refuse some. The file tests add a Base64 step: a file is encoded to text before
 * enciphering and decoded after deciphering.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "k_crypto.h"
#include "k_test_data.h"
#include "k_test_support.h"

namespace {

using ktest::KstrPtr;

// The key and a letter for the direction share one argument string, separated by a blank; this
// works because the keys passed in consist of letters only.
std::string reference(const std::string &text, const std::string &key, bool encipher) {
    return ktest::run_python_script("src/data/vigenere_ref.py", key + (encipher ? " e" : " d"), text);
}

// Both input strings are built afresh and the result is owned by out, so concurrent calls share no
// buffers. A null result becomes a marker text.
std::string cypher(const std::string &text, const std::string &key, bool encipher) {
    KstrPtr in = ktest::make_kstr(text), k = ktest::make_kstr(key);
    KstrPtr out(encipher ? k_vigenere_encode(in.get(), k.get()) : k_vigenere_decode(in.get(), k.get()));
    return out ? ktest::content(out.get()) : "<NULL>";
}

// Mixes letters with digits, punctuation, line breaks and bytes above 127, which the cipher must
// pass through. The seed fixes the sequence, so a given size and seed give the same text on every
// run.
std::string mixed_text(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;!?+/=\n\t\xC3\xA9\x80\xFF";
    std::string s(n, ' ');
    for (char &c : s) c = alphabet[rng() % alphabet.size()];
    return s;
}

/* Records the slices handed over and refuses those the test asks for. */
struct SubmitLog {
    std::mutex lock;
    std::vector<std::pair<size_t, size_t>> slices;
    int refuse_every = 0; /* 0: refuse none; n: refuse every n-th hand-over */
    int calls = 0;
};
// The submit function has no parameter for a test's own data, so the log is reached through this
// pointer. A test sets it before the call and clears it afterwards.
SubmitLog *g_submit_log = nullptr;

int recording_submit(THREAD_POOL *pool, void *(*func)(void *), void *param, int mode) {
    const CYPHER_PARAM *p = static_cast<const CYPHER_PARAM *>(param);
    bool refuse;
    {
        std::lock_guard<std::mutex> guard(g_submit_log->lock);
        // Start and end are copied before the hand-over, since afterwards the slice may already be
        // at work on another thread.
        g_submit_log->slices.emplace_back(p->start, p->end);
        g_submit_log->calls++;
        // With refuse_every at 2, calls 2 and 4 are refused; 0 skips the modulo, which would
        // divide by zero.
        refuse = g_submit_log->refuse_every > 0 && g_submit_log->calls % g_submit_log->refuse_every == 0;
    }
    // The slice is not queued, so the cipher has to do it itself. The lock is already released
    // here and is not held during the real hand-over either.
    if (refuse) return FALSE;
    return add_threaded_process(pool, func, param, mode);
}

// A shifts by 0 and B by 1, so only letters at odd positions move: e at 1 becomes f. The comma at
// 5 and the blank at 6 use up key positions, which puts W at 7 under B and makes it X. The key's
// case does not matter, and the text keeps its own.
TEST(VigenereRule, TwoLetterKeyShiftsOddPositionsOnlyAndBlanksTakeKeyPositions) {
    const std::string text = "Hello, World! abc xyz";
    const std::string enc = cypher(text, "AB", true);
    EXPECT_EQ(enc, "Hflmo, Xosle! acc xzz");
    EXPECT_EQ(cypher(enc, "AB", false), text);
    EXPECT_EQ(cypher(text, "ab", true), enc);
    EXPECT_EQ(cypher(text, "aB", true), enc);
}

TEST(VigenerePeers, MatchesAPython3RuleBothWaysInPlaceAndCopied) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 missing";
    struct Case { size_t n; const char *key; };
    const Case cases[] = {{1, "QZ"}, {10, "KeStOvA_"}, {257, "ZZ"}, {4099, "lemonsAREsour"}};
    for (const Case &c : cases) {
        std::string key = c.key;
        if (key.back() == '_') key.pop_back();
        // Keys of odd length are refused by the library. KeStOvA has seven letters once the
        // underscore is gone, so it becomes KeStOvAx; lemonsAREsour grows from 13 to 14.
        if (key.size() % 2) key += "x";
        const std::string text = mixed_text(c.n, static_cast<uint32_t>(c.n));
        const std::string want_enc = reference(text, key, true);
        // Deciphering is compared on the plain text too, so the two directions are checked
        // separately and not just as inverses of each other.
        const std::string want_dec = reference(text, key, false);
        EXPECT_EQ(cypher(text, key, true), want_enc) << c.n;
        EXPECT_EQ(cypher(text, key, false), want_dec) << c.n;

        KstrPtr in = ktest::make_kstr(text), k = ktest::make_kstr(key);
        const size_t length = in->length;
        EXPECT_EQ(k_vigenere_encode_in_place(in.get(), k.get()), in.get());
        EXPECT_EQ(ktest::content(in.get()), want_enc) << c.n;
        EXPECT_EQ(in->length, length);
        EXPECT_EQ(k_vigenere_decode_in_place(in.get(), k.get()), in.get());
        EXPECT_EQ(ktest::content(in.get()), text) << c.n;
    }
}

TEST(VigenereCopy, LeavesTheInputAndKeepsLengthAndWritten) {
    KstrPtr in = ktest::make_kstr("copy me \xFF\x80 123", 40), key = ktest::make_kstr("QWER");
    KstrPtr out(k_vigenere_encode(in.get(), key.get()));
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out.get(), in.get());
    EXPECT_EQ(ktest::content(in.get()), "copy me \xFF\x80 123");
    EXPECT_EQ(out->length, in->length);
    EXPECT_EQ(out->written, in->written);
    // The first eight bytes are "copy me " with its blank; what follows holds no letters and must
    // be unchanged.
    EXPECT_EQ(ktest::content(out.get()).substr(8), "\xFF\x80 123"); /* non-letters pass */
}

// An empty key is valid and gives back the same text, but a null key or one without data is
// refused, and so is an empty input. The bad keys are tried in place, so the unchanged text shows
// that the key is checked before the first byte is written.
TEST(VigenereKey, EmptyKeyChangesNothingAndBadKeysAreRefusedBeforeAnyWork) {
    KstrPtr in = ktest::make_kstr("Some Text");
    KstrPtr empty = ktest::make_kstr("");
    KstrPtr same(k_vigenere_encode(in.get(), empty.get()));
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(ktest::content(same.get()), "Some Text");

    struct Case { const char *key; const char *message; };
    const Case cases[] = {{"ABC", "odd number of elements"}, {"A1", "not a letter"}, {"A\xE9", "not a letter"}};
    for (const Case &c : cases) {
        ktest::LogCapture log;
        KstrPtr key = ktest::make_kstr(c.key);
        EXPECT_EQ(k_vigenere_encode_in_place(in.get(), key.get()), nullptr) << c.key;
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        EXPECT_FALSE(log.contains(c.key)) << "the key must not be logged";
        EXPECT_EQ(ktest::content(in.get()), "Some Text");
    }
    ktest::LogCapture log;
    KstrPtr nothing = ktest::make_kstr("");
    EXPECT_EQ(k_vigenere_encode(nothing.get(), empty.get()), nullptr);
    EXPECT_TRUE(log.contains("empty input, written=0"));
    EXPECT_EQ(k_vigenere_encode(nullptr, empty.get()), nullptr);
    EXPECT_EQ(k_vigenere_encode(in.get(), nullptr), nullptr);
    K_STR no_data = {nullptr, 0, 0};
    EXPECT_EQ(k_vigenere_encode(in.get(), &no_data), nullptr);
    EXPECT_TRUE(log.contains("key->data"));
}

// The slice size is the length divided by the workers, rounded down, and the remainder forms an
// extra slice: 10 bytes on 4 workers give five slices of 2, and 9 on 2 give 4, 4 and 1. If the
// division yields 0, as for 3 on 4, one slice covers the whole text.
TEST(VigenereSlices, CoverTheTextWithAShortLastSlice) {
    struct Case { size_t n, workers; std::vector<std::pair<size_t, size_t>> want; };
    const Case cases[] = {
        {10, 4, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}}},
        {1, 16, {{0, 1}}},
        {3, 4, {{0, 3}}},
        {9, 2, {{0, 4}, {4, 8}, {8, 9}}},
    };
    for (const Case &c : cases) {
        SubmitLog log;
        g_submit_log = &log;
        const std::string text = mixed_text(c.n, 1);
        KstrPtr in = ktest::make_kstr(text), key = ktest::make_kstr("BCDE");
        KstrPtr out(k_vigenere_cypher_ex(in.get(), key.get(), true, false, c.workers, recording_submit));
        // Cleared ahead of the assertion, which leaves the test on failure and would otherwise let
        // the pointer outlive log.
        g_submit_log = nullptr;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(log.slices, c.want) << c.n << " bytes on " << c.workers;
        KstrPtr back(k_vigenere_cypher_ex(out.get(), key.get(), false, false, c.workers, nullptr));
        EXPECT_EQ(ktest::content(back.get()), text);
    }
}

TEST(VigenereSlices, ARefusedSliceIsCypheredOnTheCallingThread) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 missing";
    const std::string text = mixed_text(100003, 8);
    const std::string want = reference(text, "ROUNDTRIPX", true);
    // 100003 bytes on 4 workers make four slices of 25000 and one of 3. Refusing each, every
    // second or every third of these five must not change the result, only add log messages.
    for (int refuse_every : {1, 2, 3}) {
        SubmitLog slog;
        slog.refuse_every = refuse_every;
        g_submit_log = &slog;
        ktest::LogCapture log;
        KstrPtr in = ktest::make_kstr(text), key = ktest::make_kstr("ROUNDTRIPX");
        EXPECT_EQ(k_vigenere_cypher_ex(in.get(), key.get(), true, true, 4, recording_submit), in.get());
        g_submit_log = nullptr;
        EXPECT_EQ(ktest::content(in.get()), want) << "refusing every " << refuse_every;
        EXPECT_TRUE(log.contains("Error adding k_vigenere_cypher_thread to thread pool"));
        EXPECT_EQ(slog.slices.size(), 5u);
    }
}

TEST(VigenereThreads, ConcurrentCallsShareNothing) {
    const std::string text = mixed_text(50000, 21);
    const std::string want = cypher(text, "PARALLEL", true);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            // Mismatches are counted atomically and checked once after the join.
            for (int i = 0; i < 3; i++)
                if (cypher(text, "PARALLEL", true) != want) wrong++;
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(VigenereFiles, RoundTripThroughBase64MatchesTheToolAndAnotherKeyGivesOtherBytes) {
    if (!ktest::have_program("python3") || !ktest::have_program("base64")) GTEST_SKIP() << "python3 or base64 missing";
    ktest::TempDir dir;
    // 3001 is one more than a multiple of three, so the Base64 text ends in padding, which the
    // cipher leaves alone.
    std::string bytes(3001, '\0');
    std::mt19937 rng(4);
    for (char &c : bytes) c = static_cast<char>(rng());
    ktest::write_file(dir.file("plain"), bytes);
    KstrPtr in = ktest::make_kstr(dir.file("plain")), enc = ktest::make_kstr(dir.file("enc")),
            back = ktest::make_kstr(dir.file("back")), other = ktest::make_kstr(dir.file("other"));
    KstrPtr key = ktest::make_kstr("SeCrEt"), wrong = ktest::make_kstr("OTHERS");

    ASSERT_EQ(k_vigenere_encode_file(in.get(), enc.get(), key.get()), TRUE);
    std::string b64;
    // The -w0 option stops the tool from breaking lines, so its output is the one unbroken text
    // that was enciphered.
    ASSERT_EQ(ktest::run_command("base64 -w0 " + dir.file("plain"), &b64), 0);
    EXPECT_EQ(ktest::read_file(dir.file("enc")), reference(b64, "SeCrEt", true));

    ASSERT_EQ(k_vigenere_decode_file(enc.get(), back.get(), key.get()), TRUE);
    EXPECT_EQ(ktest::read_file(dir.file("back")), bytes);

    /* A trailing line break in the enciphered file does no harm. */
    ktest::write_file(dir.file("enc"), ktest::read_file(dir.file("enc")) + "\n");
    ASSERT_EQ(k_vigenere_decode_file(enc.get(), back.get(), key.get()), TRUE);
    EXPECT_EQ(ktest::read_file(dir.file("back")), bytes);

    // A wrong key still returns TRUE: letters only turn into other letters, so the result remains
    // valid Base64. Success therefore says nothing about the key being right.
    ASSERT_EQ(k_vigenere_decode_file(enc.get(), other.get(), wrong.get()), TRUE);
    EXPECT_NE(ktest::read_file(dir.file("other")), bytes);
}

TEST(VigenereFiles, FailuresAreReportedWithTheFileName) {
    ktest::TempDir dir;
    ktest::write_file(dir.file("empty"), "");
    KstrPtr missing = ktest::make_kstr(dir.file("missing")), out = ktest::make_kstr(dir.file("out")),
            empty = ktest::make_kstr(dir.file("empty"));
    KstrPtr key = ktest::make_kstr("AB"), odd = ktest::make_kstr("ABC");
    ktest::LogCapture log;
    EXPECT_EQ(k_vigenere_encode_file(missing.get(), out.get(), key.get()), FALSE);
    EXPECT_TRUE(log.contains("error loading " + dir.file("missing")));
    EXPECT_EQ(k_vigenere_decode_file(missing.get(), out.get(), key.get()), FALSE);
    EXPECT_EQ(k_vigenere_encode_file(empty.get(), out.get(), key.get()), FALSE);
    EXPECT_TRUE(log.contains(dir.file("empty"))) << log.text();
    EXPECT_EQ(k_vigenere_decode_file(empty.get(), out.get(), key.get()), FALSE);
    EXPECT_TRUE(log.contains("Could not decode data from file " + dir.file("empty"))) << log.text();
    // The input is empty as well, yet the message about the key must still appear.
    EXPECT_EQ(k_vigenere_encode_file(empty.get(), out.get(), odd.get()), FALSE);
    EXPECT_TRUE(log.contains("odd number of elements"));
    EXPECT_EQ(k_vigenere_encode_file(nullptr, out.get(), key.get()), FALSE);
    K_STR no_name = {nullptr, 0, 0};
    EXPECT_EQ(k_vigenere_encode_file(&no_name, out.get(), key.get()), FALSE);
    EXPECT_EQ(k_vigenere_decode_file(empty.get(), &no_name, key.get()), FALSE);
    /* An output that cannot be written. */
    ktest::write_file(dir.file("plain"), "data");
    // The parent directories do not exist, so the output cannot be created.
    KstrPtr plain = ktest::make_kstr(dir.file("plain")), bad = ktest::make_kstr(dir.file("no/such/dir"));
    EXPECT_EQ(k_vigenere_encode_file(plain.get(), bad.get(), key.get()), FALSE);
}

}  // namespace
