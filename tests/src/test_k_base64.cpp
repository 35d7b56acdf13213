/*
 * Checks Base64 encoding and decoding on K_STR values, and the ASCII letter helpers, against fixed
 * vectors, computed sizes and independent tools. Small wrappers turn a std::string into a K_STR,
 * call the library and bring the result back, while the tests on sizes, refusals and log text work
 * on the K_STR itself. Decoding is held to one rule: the leading run of alphabet characters is
 * decoded, and a run that takes in the byte at written is refused. Random inputs come from fixed
 * seeds, so a failure repeats from run to run.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cctype>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_base64.h"
#include "k_hex.h"
#include "k_test_data.h"
#include "k_test_support.h"

namespace {

using ktest::KstrPtr;

std::string encode(const std::string &in) {
    KstrPtr s = ktest::make_kstr(in);
    KstrPtr out(k_base64_encode(s.get()));
    return out ? ktest::content(out.get()) : "<NULL>";
}

std::string decode(const std::string &in) {
    KstrPtr s = ktest::make_kstr(in);
    KstrPtr out(k_base64_decode(s.get()));
    return out ? ktest::content(out.get()) : "<NULL>";
}

std::string random_bytes(std::mt19937 &rng, size_t n) {
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// A failed encoding and an empty input both give an empty string. This form keeps binary data
// readable in failure messages and free of line breaks on its way to python3.
std::string hex(const std::string &s) {
    KstrPtr h(k_hex_encode(reinterpret_cast<const unsigned char *>(s.data()), s.size()));
    return h && h->data ? std::string(h->data, h->written) : "";
}

TEST(Base64Rfc4648, EncodesAndDecodesTheStandardVectors) {
    struct Case { const char *plain, *coded; };
    const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const Case &c : cases) {
        EXPECT_EQ(encode(c.plain), c.coded);
        EXPECT_EQ(decode(c.coded), c.plain);
    }
}

TEST(Base64Encode, ResultSizesFollowTheInputLength) {
    for (size_t n : {0, 1, 2, 3, 4, 5, 6, 100}) {
        KstrPtr in = ktest::make_kstr(std::string(n, 'x'));
        // Every started group of 3 bytes becomes 4 characters: n = 4 gives 4 * (6 / 3) = 8. The
        // length function then reports 9, while the string has written 8 and length 10, so the two
        // sizes must not be taken for one another.
        const size_t text = 4 * ((n + 2) / 3);
        EXPECT_EQ(k_base64_encode_len(in.get()), text + 1) << n;
        KstrPtr out(k_base64_encode(in.get()));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->written, text);
        EXPECT_EQ(out->length, text + 2);
        EXPECT_EQ(out->data[text], '\0');
    }
}

TEST(Base64Decode, EmptyTextGivesAnEmptyStringOfLengthOne) {
    ktest::LogCapture log;
    KstrPtr in = ktest::make_kstr("");
    EXPECT_EQ(k_base64_decode_len(in.get()), 0u);
    KstrPtr out(k_base64_decode(in.get()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->written, 0u);
    EXPECT_EQ(out->length, 1u);
    EXPECT_EQ(log.text(), "");
}

TEST(Base64Decode, StopsAtTheFirstByteOutsideTheAlphabet) {
    // len_bound is 3 bytes for each started group of four run characters, so it can exceed the
    // bytes decoded: Zm9vYg has a run of 6, hence 2 groups and a bound of 6, but carries only 4
    // bytes.
    struct Case { const char *coded; const char *plain; size_t len_bound; };
    const Case cases[] = {
        {"Zg==", "f", 3},        /* padding ends the run; the bound counts it as a group */
        {"Zm9v\nYmFy", "foo", 3}, /* a wrapped text decodes up to its first line break */
        {"Zm9v YmFy", "foo", 3},
        {"Zm9vY", "foo", 6},      /* a lone fifth character carries no byte */
        {"Zm9vYg", "foob", 6},
        {"Zm9vYmE", "fooba", 6},
        {"*Zm9v", "", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(decode(c.coded), c.plain) << c.coded;
        KstrPtr in = ktest::make_kstr(c.coded);
        EXPECT_EQ(k_base64_decode_len(in.get()), c.len_bound) << c.coded;
        /* The result is sized for the run, not for the whole text. */
        KstrPtr out(k_base64_decode(in.get()));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->length, c.len_bound + 1) << c.coded;
    }
}

TEST(Base64Decode, AStopByteAnywhereInAGroupEndsTheRunThere) {
    /* Cutting a text at character p leaves the plain bytes its first p characters carry. */
    std::mt19937 rng(11);
    // 30 is a multiple of 3, so the 40 characters of text hold no padding and the stop byte
    // replaces an alphabet character at each position before the end. At p = 40 nothing is
    // replaced and the whole text must decode.
    const std::string plain = random_bytes(rng, 30);
    const std::string text = encode(plain);
    for (const char stop : {'=', '\n', ' ', '*', '\0', '\x80', '\xFF'}) {
        for (size_t p = 0; p <= text.size(); p++) {
            std::string cut = text;
            if (p < cut.size()) cut[p] = stop;
            // A full group carries 3 bytes; of a partial one, 2 characters carry 1 byte, 3 carry
            // 2, and a single one carries none. For p = 7 this is 3 * 1 + 2 = 5, and for p = 5 it
            // is 3 * 1 + 0 = 3.
            const size_t carried = 3 * (p / 4) + (p % 4 > 1 ? p % 4 - 1 : 0);
            EXPECT_EQ(hex(decode(cut)), hex(plain.substr(0, carried))) << "stop " << int(stop) << " at " << p;
        }
    }
}

TEST(Base64Decode, RefusesARunThatReachesTheEndOfTheBuffer) {
    /* written stops before the terminator: data[written] is still an alphabet character. */
    KstrPtr in = ktest::make_kstr("Zm9vYmFy");
    // The buffer still holds all eight characters, so data[4] is Y and the run passes the stated
    // end. The length function answers with 0 and the decoder with null, each with its own log
    // wording.
    in->written = 4;
    ktest::LogCapture log;
    EXPECT_EQ(k_base64_decode_len(in.get()), 0u);
    EXPECT_TRUE(log.contains("could not detect end of encoded string for K_STR")) << log.text();
    EXPECT_EQ(k_base64_decode(in.get()), nullptr);
    EXPECT_TRUE(log.contains("could not detect end of bufcoded string for K_STR")) << log.text();
    /* The byte at written is in the alphabet but the run ends before it. */
    KstrPtr spaced = ktest::make_kstr("Zm9v YmFy");
    spaced->written = 6;
    KstrPtr first(k_base64_decode(spaced.get()));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ktest::content(first.get()), "foo");
    EXPECT_EQ(first->length, 4u);
    EXPECT_EQ(k_base64_decode_len(spaced.get()), 3u);
    /* The byte at written is a padding character: the run ends in the bounds. */
    in->written = 7;
    in->data[7] = '=';
    KstrPtr out(k_base64_decode(in.get()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ktest::content(out.get()), "fooba");
}

TEST(Base64Arguments, NullStringsAndBuffersAreRefused) {
    ktest::LogCapture log;
    EXPECT_EQ(k_base64_encode_len(nullptr), 0u);
    EXPECT_EQ(k_base64_decode_len(nullptr), 0u);
    EXPECT_TRUE(log.contains("string")) << log.text();
    EXPECT_EQ(k_base64_encode(nullptr), nullptr);
    EXPECT_TRUE(log.contains("input")) << log.text();
    EXPECT_EQ(k_base64_decode(nullptr), nullptr);
    EXPECT_TRUE(log.contains("bufcoded")) << log.text();

    /* A string without a buffer is empty when nothing is written, refused otherwise. */
    K_STR none = {nullptr, 0, 0};
    KstrPtr e(k_base64_encode(&none));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->written, 0u);
    KstrPtr d(k_base64_decode(&none));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->written, 0u);
    K_STR bad = {nullptr, 0, 3};
    EXPECT_EQ(k_base64_encode(&bad), nullptr);
    EXPECT_EQ(k_base64_decode(&bad), nullptr);
    EXPECT_EQ(k_base64_encode_len(&bad), 0u);
    EXPECT_EQ(k_base64_decode_len(&bad), 0u);
}

TEST(Base64RoundTrip, KeepsEveryByteAndReportsTheDecodedSize) {
    std::mt19937 rng(7);
    for (size_t n = 0; n < 200; n++) {
        std::string plain = random_bytes(rng, n);
        if (n > 3) plain[n / 2] = '\0';
        EXPECT_EQ(decode(encode(plain)), plain) << n;
    }
}

TEST(Base64Peers, MatchesBase64ToolAndPython3OnRandomLengths) {
    if (!ktest::have_program("base64") || !ktest::have_program("python3")) GTEST_SKIP() << "base64 or python3 missing";
    ktest::TempDir dir;
    std::mt19937 rng(2024);
    std::vector<std::string> inputs;
    // 57 bytes fill exactly one 76-character line of the tool's wrapped output and 58 start a
    // second one; 999 needs no padding and 1000 does.
    for (size_t n : {0, 1, 2, 3, 57, 58, 999, 1000}) inputs.push_back(random_bytes(rng, n));
    for (int i = 0; i < 24; i++) inputs.push_back(random_bytes(rng, rng() % 1001));

    // Inputs travel as one hex line each and python3 answers in the same order. An empty input
    // stays an empty line on both sides, so the i-th answer still belongs to the i-th input.
    std::string hex_lines;
    for (const std::string &in : inputs) hex_lines += hex(in) + "\n";
    std::string py;
    ASSERT_EQ(ktest::run_command_with_input(
                  "python3 -c 'import sys,base64\nfor l in sys.stdin: print(base64.b64encode(bytes.fromhex(l.strip())).decode())'",
                  hex_lines, &py), 0);
    std::istringstream py_lines(py);

    for (size_t i = 0; i < inputs.size(); i++) {
        const std::string &in = inputs[i];
        const std::string ours = encode(in);
        std::string py_line;
        std::getline(py_lines, py_line);
        EXPECT_EQ(ours, py_line) << "python3, length " << in.size();

        const std::string path = dir.file("in" + std::to_string(i));
        ktest::write_file(path, in);
        std::string tool;
        ASSERT_EQ(ktest::run_command("base64 -w0 " + path, &tool), 0);
        EXPECT_EQ(ours, tool) << "base64 -w0, length " << in.size();
        EXPECT_EQ(decode(tool), in) << "decoding base64's text, length " << in.size();

        /* The tool's wrapped text (76 columns) decodes up to the first line break: 57 bytes. */
        ASSERT_EQ(ktest::run_command("base64 " + path, &tool), 0);
        EXPECT_EQ(decode(tool), in.substr(0, 57)) << "wrapped, length " << in.size();
    }
}

/* Decoding checked against python3's base64 module on random texts: whole and cut encodings,
   texts with a stop byte anywhere, runs of every length modulo 4, texts longer than the pairs of
   groups decoded at once, and buffers whose byte at written is still in the alphabet (refused).
   Python applies the rule with its own decoder: the leading alphabet run, a lone last character
   dropped, padded and decoded strictly. */
TEST(Base64Peers, DecodeMatchesPython3OnRandomTextsAndRefusals) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 missing";
    std::mt19937 rng(61);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string stops = std::string("=\n \t-_.*\x80\xff", 11) + std::string(1, '\0');
    struct Case {
        std::string buffer; /* data[0 .. written], the byte at written included */
        size_t written;
    };
    std::vector<Case> cases;
    for (int k = 0; k < 600; k++) {
        const size_t n = k % 50 == 0 ? 1000 + rng() % 4000 : rng() % 300;
        std::string text;
        if (k % 3 == 0) {
            for (size_t i = 0; i < n; i++) text += alphabet[rng() % 64];
        } else {
            text = encode(random_bytes(rng, n));
            if (k % 3 == 2 && !text.empty()) text[rng() % text.size()] = stops[rng() % stops.size()];
        }
        size_t written = text.size();
        std::string buffer = text + '\0';
        if (k % 7 == 0 && !text.empty()) written = rng() % text.size(); /* data[written] as it lies */
        // The buffer ends up with exactly written + 1 bytes. An uncut text keeps its terminator as
        // the last one; a text Zm9v cut to written = 2 leaves Zm9, where the byte at written is 9
        // and the run does not end in time.
        buffer.resize(written + 1);
        cases.push_back({buffer, written});
    }
    std::string lines;
    for (const Case &c : cases) lines += hex(c.buffer) + " " + std::to_string(c.written) + "\n";
    // The data has w + 1 bytes, so a run longer than w must include the byte at written. For n = 5
    // the last character is dropped, 4 are decoded to 3 bytes, and the printed bound is 3 * 2 = 6.
    // A dash stands for an empty result, so that the line keeps two fields.
    const char *script = R"(
import base64, re, sys
for line in sys.stdin:
    h, w = line.split()
    data, w = bytes.fromhex(h), int(w)
    run = re.match(rb'[A-Za-z0-9+/]*', data).group(0)
    if len(run) > w:
        print('refused')
        continue
    n = len(run)
    body = run[:n - 1] if n % 4 == 1 else run
    plain = base64.b64decode(body + b'=' * (-len(body) % 4), validate=True)
    print(plain.hex() or '-', 3 * -(-n // 4))
)";
    std::string py;
    ktest::TempDir dir;
    ktest::write_file(dir.file("ref.py"), script);
    ASSERT_EQ(ktest::run_command_with_input("python3 '" + dir.file("ref.py") + "'", lines, &py), 0);
    std::istringstream py_lines(py);
    ktest::LogCapture log;
    for (const Case &c : cases) {
        std::string want;
        ASSERT_TRUE(static_cast<bool>(std::getline(py_lines, want)));
        KstrPtr in = ktest::make_kstr(c.buffer.substr(0, c.written));
        in->data[c.written] = c.buffer[c.written];
        KstrPtr out(k_base64_decode(in.get()));
        const size_t bound = k_base64_decode_len(in.get());
        // A bound of 0 alone would not tell a refusal from an empty run, which also has bound 0
        // but gives a non-null result; hence the separate check of out.
        if (want == "refused") {
            EXPECT_EQ(out, nullptr) << hex(c.buffer);
            EXPECT_EQ(bound, 0u);
            continue;
        }
        ASSERT_NE(out, nullptr) << hex(c.buffer);
        const std::string got = hex(ktest::content(out.get()));
        EXPECT_EQ((got.empty() ? "-" : got) + " " + std::to_string(bound), want) << "written " << c.written;
        EXPECT_EQ(out->length, bound + 1);
        EXPECT_EQ(out->data[out->written], '\0');
    }
}

TEST(AsciiLetters, MatchTheCLocaleAndNeverTakeHighBytes) {
    // The standard functions follow the current LC_CTYPE, and in the C locale no byte above 127 is
    // a letter. They may return any non-zero value for true, so the comparisons reduce it to 1.
    setlocale(LC_CTYPE, "C");
    for (int c = 0; c < 256; c++) {
        EXPECT_EQ(k_ascii_isupper(c), isupper(c) ? 1 : 0) << c;
        EXPECT_EQ(k_ascii_islower(c), islower(c) ? 1 : 0) << c;
        EXPECT_EQ(k_ascii_isalpha(c), isalpha(c) ? 1 : 0) << c;
        EXPECT_EQ(k_ascii_toupper(c), toupper(c)) << c;
        EXPECT_EQ(k_ascii_tolower(c), tolower(c)) << c;
    }
    /* Only the low 8 bits count. */
    EXPECT_EQ(k_ascii_isupper(0x100 + 'A'), 1);
    // 0x100 + 'a' is 0x161; its low 8 bits are 0x61, which becomes 0x41. For -1 they are 0xFF,
    // which comes back unchanged as a positive number.
    EXPECT_EQ(k_ascii_toupper(0x100 + 'a'), 'A');
    EXPECT_EQ(k_ascii_tolower(-1), 0xFF);
}

}  // namespace
