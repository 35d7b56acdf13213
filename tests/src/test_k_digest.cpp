/*
 * Runs the digest, HMAC, key derivation and authenticated encryption functions on known inputs and
 * compares the bytes with published values. Tables of cases become Vector records, whose request
 * lines go to a Python script in one batch; its answers are read back in the same order and must
 * match the same published values. Without python3 or openssl that comparison is skipped. The
 * remaining tests cover argument checks, using a log capture that has to exist before the call
 * whose message it should hold.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "k_digest.h"
#include "k_test_data.h"
#include "k_test_support.h"

namespace {

// Writes the high half of a byte first, so 0xba becomes "ba". The bytes must be unsigned: with a
// negative char the shift would give an index outside the digit table.
std::string to_hex(const unsigned char *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Reads two digits at a time, so "fe" becomes the byte 254, and a leftover single digit at the end
// is ignored. Zero bytes survive because the result carries its own length. Text that is not
// hexadecimal makes std::stoi throw.
std::string from_hex(const std::string &h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// Request lines are split at spaces, where an empty field would vanish and shift the ones after
// it. The dash holds its place.
std::string hex_or_dash(const std::string &bytes) { return bytes.empty() ? "-" : to_hex(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()); }
std::string rep(char c, size_t n) { return std::string(n, c); }
// Both ends are included, so seq(1, 25) has 25 bytes. The counter is an int because a one-byte
// counter could not pass 255 and seq(0xb0, 0xff) would not end.
std::string seq(int from, int to) {
    std::string s;
    for (int i = from; i <= to; i++) s += static_cast<char>(i);
    return s;
}

/* One published vector: our function's result, the request line for the peers' script and the
   published value. */
struct Vector {
    // Used for failure messages only.
    std::string name;
    // One line without its line feed, which is added when the batch is put together. Binary fields
    // are in hex, so spaces in a message cannot split a field.
    std::string request;
    std::string published;
    // Hex digits, or "<fail>" when the call returned an error. That text equals no published
    // value, so an error shows up as a mismatch.
    std::string ours;
};

/* Runs every request through tests/src/data/digest_peers.py and checks that the openssl tool,
   python3 and our function all give the published value. */
void check_against_peers(const std::vector<Vector> &vectors) {
    // GTEST_SKIP returns from this helper and not from the test that called it. This is why the
    // helper returns void and why callers make it their last statement.
    if (!ktest::have_program("python3") || !ktest::have_program("openssl")) GTEST_SKIP() << "python3 or openssl missing";
    std::string input;
    // All requests go through one run of the script, which avoids starting the interpreter once
    // per vector. Answers are matched to vectors by position alone.
    for (const Vector &v : vectors) input += v.request + "\n";
    std::istringstream answers(ktest::run_python_script("src/data/digest_peers.py", "", input));
    for (const Vector &v : vectors) {
        // Declared inside the loop so that a missing answer leaves both strings empty and fails,
        // rather than repeating the values of the vector before.
        std::string tool, py;
        answers >> tool >> py;
        EXPECT_EQ(tool, v.published) << v.name << ": openssl";
        EXPECT_EQ(py, v.published) << v.name << ": python3";
        EXPECT_EQ(v.ours, v.published) << v.name << ": ours";
    }
}

using DigestFn = int (*)(const void *, size_t, unsigned char *);
// One row per algorithm, so the tests can loop over functions that share a signature. The size is
// the digest length in bytes, which the functions themselves do not report.
struct DigestAlg { const char *name; DigestFn fn; size_t size; };
// The position in this array is the alg number in the digest cases, and the table of empty-message
// digests follows the same order. Moving a row means changing both.
const DigestAlg digests[] = {{"md5", k_digest_md5, 16},       {"sha1", k_digest_sha1, 20},
                             {"sha256", k_digest_sha256, 32}, {"sha384", k_digest_sha384, 48},
                             {"sha512", k_digest_sha512, 64}, {"blake2b512", k_digest_blake2b512, 64}};

std::string digest(DigestFn fn, size_t size, const std::string &msg) {
    // 64 bytes hold the longest digests here, those of sha512 and blake2b512. Shorter ones fill
    // the front, and size tells how much of it to print.
    unsigned char out[64];
    if (fn(msg.data(), msg.size(), out) != 0) return "<fail>";
    return to_hex(out, size);
}

TEST(DigestVectors, Rfc1321Fips180AndRfc7693AgreeWithOpensslAndHashlib) {
    // alg is an index into digests: 0 is md5 and 5 is blake2b512.
    struct Case { int alg; std::string msg; const char *digest; };
    // The 80-digit md5 message is longer than one 64-byte block, and the 56-byte message for sha1
    // and sha256 leaves no room for the 8-byte length in its first block, so padding has to add a
    // second one.
    const Case cases[] = {
        {0, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {0, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {0, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {0, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {0, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {0, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {0, "12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a"},
        {1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {2, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {2, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {3, "abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {4, "abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {5, "abc", "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
    };
    std::vector<Vector> vectors;
    for (const Case &c : cases) {
        const DigestAlg &a = digests[c.alg];
        // The message appears in clear in the label but as hex in the request, so "message digest"
        // stays a single field and the empty message becomes a dash.
        vectors.push_back({std::string(a.name) + " of '" + c.msg + "'", std::string("dgst ") + a.name + " " + hex_or_dash(c.msg),
                           c.digest, digest(a.fn, a.size, c.msg)});
    }
    check_against_peers(vectors);
}

TEST(DigestEmpty, NullDataWithLengthZeroIsTheEmptyMessage) {
    // Listed in the order of digests, since the loop below uses one index for both arrays.
    const char *empty[] = {"d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
                           "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                           "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
                           "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
                           "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"};
    for (size_t i = 0; i < std::size(digests); i++) {
        unsigned char out[64];
        // A null pointer is accepted only together with length 0. The same pointer with length 5
        // must be refused below, as must a null output.
        ASSERT_EQ(digests[i].fn(nullptr, 0, out), 0) << digests[i].name;
        EXPECT_EQ(to_hex(out, digests[i].size), empty[i]) << digests[i].name;
        // Created anew for each algorithm, so a message logged for an earlier one cannot satisfy
        // the check.
        ktest::LogCapture log;
        EXPECT_EQ(digests[i].fn(nullptr, 5, out), -1);
        EXPECT_TRUE(log.contains(std::string("k_digest_") + digests[i].name + ": invalid arguments")) << log.text();
        EXPECT_EQ(digests[i].fn("abc", 3, nullptr), -1);
    }
}

TEST(DigestSha256Hex, GivesLowerCaseDigits) {
    ktest::KstrPtr hex(k_digest_sha256_hex("abc", 3));
    ASSERT_NE(hex, nullptr);
    EXPECT_EQ(ktest::content(hex.get()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ktest::LogCapture log;
    EXPECT_EQ(k_digest_sha256_hex(nullptr, 1), nullptr);
    // The message carries the name k_digest_sha256 without _hex, so a maintainer searching a log
    // for the hex function will find the name of the plain digest instead.
    EXPECT_TRUE(log.contains("k_digest_sha256: invalid arguments"));
}

using HmacFn = int (*)(const void *, size_t, const void *, size_t, unsigned char *);
// Same idea as DigestAlg, with a key and its length ahead of the data.
struct HmacAlg { const char *name; HmacFn fn; size_t size; };
// The numbering differs from digests: sha256 is 1 here and 2 there, because md5 has no row. The
// alg values of the HMAC cases refer to this array.
const HmacAlg hmacs[] = {{"sha1", k_hmac_sha1, 20}, {"sha256", k_hmac_sha256, 32}, {"sha384", k_hmac_sha384, 48}, {"sha512", k_hmac_sha512, 64}};

TEST(HmacVectors, Rfc2202AndRfc4231AgreeWithOpensslAndPython3Hmac) {
    // 152 bytes, which is more than the 128-byte block of SHA-512 as well as the 64-byte block of
    // SHA-256.
    const std::string big_data = "This is a test using a larger than block-size key and a larger than block-size data. "
                                 "The key needs to be hashed before being used by the HMAC algorithm.";
    struct Case { int alg; std::string key, data; const char *mac; };
    // HMAC hashes a key that is longer than the block of its digest before using it. The 80-byte
    // keys exceed the 64 bytes of SHA-1, and the 131-byte keys exceed 64 for SHA-256 and 128 for
    // SHA-512, so both paths are covered. Bytes such as 0xaa are written as char literals because
    // rep takes a char.
    const Case cases[] = {
        {0, rep(0x0b, 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {0, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {0, rep('\xaa', 20), rep('\xdd', 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {0, seq(1, 25), rep('\xcd', 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {0, rep(0x0c, 20), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {0, rep('\xaa', 80), "Test Using Larger Than Block-Size Key - Hash Key First", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {0, rep('\xaa', 80), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        {1, rep(0x0b, 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {2, rep(0x0b, 20), "Hi There", "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {3, rep(0x0b, 20), "Hi There", "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {1, "Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {2, "Jefe", "what do ya want for nothing?", "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
        {3, "Jefe", "what do ya want for nothing?", "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {1, rep('\xaa', 20), rep('\xdd', 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {1, seq(1, 25), rep('\xcd', 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {1, rep('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First", "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {1, rep('\xaa', 131), big_data, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {3, rep('\xaa', 131), big_data, "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    };
    std::vector<Vector> vectors;
    for (const Case &c : cases) {
        const HmacAlg &a = hmacs[c.alg];
        unsigned char out[64];
        const int rc = a.fn(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
        // The label takes at most 20 bytes of the data; substr simply returns all of a shorter
        // text such as "Hi There".
        vectors.push_back({std::string("hmac-") + a.name + " of '" + c.data.substr(0, 20) + "'",
                           std::string("hmac ") + a.name + " " + hex_or_dash(c.key) + " " + hex_or_dash(c.data), c.mac,
                           rc == 0 ? to_hex(out, a.size) : "<fail>"});
    }
    check_against_peers(vectors);
}

TEST(HmacArguments, EmptyKeyWorksAndOversizedKeyIsRefusedFirst) {
    unsigned char out[32];
    // A missing key and an empty key must give the same MAC. The comparison has to come before the
    // next call, which overwrites out.
    ASSERT_EQ(k_hmac_sha256(nullptr, 0, "abc", 3, out), 0);
    unsigned char ref[32];
    ASSERT_EQ(k_hmac_sha256("", 0, "abc", 3, ref), 0);
    EXPECT_EQ(memcmp(out, ref, 32), 0);
    ASSERT_EQ(k_hmac_sha256("k", 1, nullptr, 0, out), 0);

    ktest::LogCapture log;
    static const char key[1] = {'k'}; /* never read: the length is refused before hashing */
    // 2147483648 is INT_MAX + 1, one more than fits the int in which OpenSSL's HMAC takes a key
    // length. Converting it without this check would give a negative length.
    EXPECT_EQ(k_hmac_sha256(key, 2147483648u, "abc", 3, out), -1);
    EXPECT_TRUE(log.contains("k_hmac_sha256: key length 2147483648 too large")) << log.text();
    // A null key is fine with length 0, as above, but not with a length of 3.
    EXPECT_EQ(k_hmac_sha512(nullptr, 3, "abc", 3, out), -1);
    EXPECT_TRUE(log.contains("k_hmac_sha512: invalid arguments"));
    EXPECT_EQ(k_hmac_sha1("k", 1, "abc", 3, nullptr), -1);
    EXPECT_TRUE(log.contains("k_hmac_sha1: invalid arguments"));
    /* A digest whose size is not the expected one fails. */
    EXPECT_EQ(k_hmac_oneshot(EVP_sha256(), 20, "k", 1, "abc", 3, out, "sha256"), -1);
    EXPECT_TRUE(log.contains("k_hmac_sha256: HMAC failed (out_len 32)")) << log.text();
}

TEST(CtEqual, ComparesWholeBuffersAndRefusesNull) {
    // c differs from a in the fourth byte alone, so comparing three bytes must give 1 and
    // comparing four must give 0.
    const unsigned char a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 4}, c[4] = {1, 2, 3, 5};
    ktest::LogCapture log;
    EXPECT_EQ(k_ct_equal(a, b, 4), 1);
    EXPECT_EQ(k_ct_equal(a, c, 4), 0);
    EXPECT_EQ(k_ct_equal(a, c, 3), 1);
    // Two real buffers of length 0 are equal, but a null pointer gives 0 even at length 0. A
    // caller therefore cannot take null for an empty match.
    EXPECT_EQ(k_ct_equal(a, b, 0), 1);
    EXPECT_EQ(k_ct_equal(nullptr, b, 0), 0);
    EXPECT_EQ(k_ct_equal(a, nullptr, 4), 0);
    // Null arguments are refused without a log line here, unlike in the digest and HMAC functions.
    EXPECT_EQ(log.text(), "");
}

TEST(KdfVectors, Pbkdf2ScryptAndHkdfAgreeWithOpensslAndPython3) {
    // The sha256 flag picks the function and the matching word in the request. len is the number
    // of bytes to derive, and dk is the expected result in hex.
    struct Pbkdf2Case { int sha256; std::string pass, salt; int iter; size_t len; const char *dk; };
    // Lengths are given for the texts with an embedded zero because a plain literal would end
    // there: "pass\0word" would shrink from 9 bytes to 4. The lengths 25 and 64 are above the 20
    // and 32 bytes of one HMAC output, so derivation has to join several blocks.
    const Pbkdf2Case pbkdf2[] = {
        {0, "password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {0, "password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {0, "password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {0, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25, "3dd9f6e373395ee4ea7f7ca2e34d7c5ec6114032301f108abc"},
        {0, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
        {1, "passwd", "salt", 1, 64, "55ac04fee0006dd03e02d5e0a100474a5feaac4f271de5315675bb2b408129950ffe1b473486549f7c21751b385e6110df8917b746f7904f34eaf06d10044dca"},
        {1, "Password", "NaCl", 80000, 64, "4ddcd8d6483c68a6971ac8a36587cbb093fd0641900ed3b566a884e151ceb594355c6c44dc206f3a3f80978717ad9f6e9e112aeb9ae4a54cfefdce21aad22c46"},
    };
    std::vector<Vector> vectors;
    for (const Pbkdf2Case &c : pbkdf2) {
        // 64 bytes is the longest output in the table. The function writes c.len bytes, and the
        // same number is printed.
        unsigned char out[64];
        // Both functions have the same signature, so the conditional can choose between them and
        // share one argument list.
        const int rc = (c.sha256 ? k_pbkdf2_sha256 : k_pbkdf2_sha1)(c.pass.data(), c.pass.size(), c.salt.data(), c.salt.size(),
                                                                   c.iter, out, c.len);
        vectors.push_back({"pbkdf2 " + c.pass + " " + std::to_string(c.iter),
                           std::string("pbkdf2 ") + (c.sha256 ? "sha256 " : "sha1 ") + hex_or_dash(c.pass) + " " + hex_or_dash(c.salt) +
                               " " + std::to_string(c.iter) + " " + std::to_string(c.len),
                           c.dk, rc == 0 ? to_hex(out, c.len) : "<fail>"});
    }
    // n, r and p are scrypt's cost, block size and parallelism. n is the main factor in memory
    // use, together with r.
    struct ScryptCase { std::string pass, salt; uint64_t n; uint32_t r, p; const char *dk; };
    const ScryptCase scrypt[] = {
        {"", "", 16, 1, 1, "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906"},
        {"password", "NaCl", 1024, 8, 16, "fdbabe09a64b4dc63d47948637230d14c878d9a50a1b9fa37891177cd3df10b617b659894977e02e83135667f57ab47624700cee3abb100354c7b238e2736c34"},
        {"pleaseletmein", "SodiumChloride", 16384, 8, 1, "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887"},
    };
    for (const ScryptCase &c : scrypt) {
        unsigned char out[64];
        // Empty inputs are passed as null with length 0, so the first row also shows that missing
        // password and salt are accepted. The limit of 64 MiB leaves room for the largest row,
        // which needs about 128 * 16384 * 8 bytes, or 16 MiB.
        const int rc = k_kdf_scrypt(c.pass.empty() ? nullptr : c.pass.data(), c.pass.size(), c.salt.empty() ? nullptr : c.salt.data(),
                                    c.salt.size(), c.n, c.r, c.p, 64ull << 20, out, 64);
        // The closing 64 in the request is the output length, which has to agree with the length
        // passed to our function.
        vectors.push_back({"scrypt N=" + std::to_string(c.n),
                           "scrypt " + hex_or_dash(c.pass) + " " + hex_or_dash(c.salt) + " " + std::to_string(c.n) + " " +
                               std::to_string(c.r) + " " + std::to_string(c.p) + " 64",
                           c.dk, rc == 0 ? to_hex(out, 64) : "<fail>"});
    }
    // ikm is the input key material and okm the expected output in hex; salt and info may be
    // empty.
    struct HkdfCase { std::string ikm, salt, info; size_t len; const char *okm; };
    // HKDF with SHA-256 expands in steps of 32 bytes, so 42 bytes take two steps and 82 take
    // three, with the last step cut short.
    const HkdfCase hkdf[] = {
        {rep(0x0b, 22), seq(0, 12), seq(0xf0, 0xf9), 42, "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {seq(0, 0x4f), seq(0x60, 0xaf), seq(0xb0, 0xff), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {rep(0x0b, 22), "", "", 42, "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const HkdfCase &c : hkdf) {
        // Sized for the longest row, 82 bytes. A longer case needs a larger buffer here.
        unsigned char out[82];
        // The last row has neither salt nor info, and both go in as null with length 0.
        const int rc = k_kdf_hkdf_sha256(c.ikm.data(), c.ikm.size(), c.salt.empty() ? nullptr : c.salt.data(), c.salt.size(),
                                         c.info.empty() ? nullptr : c.info.data(), c.info.size(), out, c.len);
        vectors.push_back({"hkdf L=" + std::to_string(c.len),
                           "hkdf " + hex_or_dash(c.ikm) + " " + hex_or_dash(c.salt) + " " + hex_or_dash(c.info) + " " + std::to_string(c.len),
                           c.okm, rc == 0 ? to_hex(out, c.len) : "<fail>"});
    }
    // The three derivations share one batch, because a request line names its own kind in the
    // first word.
    check_against_peers(vectors);
}

TEST(KdfArguments, AreCheckedBeforeDerivation) {
    unsigned char out[32];
    // Must stand before the table: the calls are made while the table is being initialised, so
    // their messages are already written when the loop starts.
    ktest::LogCapture log;
    struct Case { int rc; const char *message; };
    // Zero iterations are reported as invalid arguments, while -1 is reported as too large. The
    // output length INT_MAX + 1 has to be refused before anything is written, since out holds 32
    // bytes. The last two rows pass the argument checks and fail inside OpenSSL, hence their
    // different message.
    const Case cases[] = {
        {k_pbkdf2_sha256("p", 1, "s", 1, 0, out, 32), "k_pbkdf2_sha256: invalid arguments"},
        {k_pbkdf2_sha256("p", 1, "s", 1, -1, out, 32), "k_pbkdf2_sha256: argument too large"},
        {k_pbkdf2_sha1(nullptr, 1, "s", 1, 1, out, 32), "k_pbkdf2_sha1: invalid arguments"},
        {k_pbkdf2_sha1("p", 1, "s", 1, 1, out, 0), "k_pbkdf2_sha1: invalid arguments"},
        {k_pbkdf2_sha1("p", 1, "s", 1, 1, out, size_t(INT_MAX) + 1), "k_pbkdf2_sha1: argument too large"},
        {k_kdf_hkdf_sha256(nullptr, 3, nullptr, 0, nullptr, 0, out, 32), "k_kdf_hkdf_sha256: invalid arguments"},
        {k_kdf_hkdf_sha256("k", 1, nullptr, 0, nullptr, 0, out, 0), "k_kdf_hkdf_sha256: invalid arguments"},
        {k_kdf_scrypt("p", 1, nullptr, 2, 16, 1, 1, 1 << 20, out, 32), "k_kdf_scrypt: invalid arguments"},
        /* N must be a power of two; OpenSSL refuses the derivation. */
        {k_kdf_scrypt("p", 1, "s", 1, 15, 1, 1, 1 << 20, out, 32), "k_kdf_scrypt: EVP_KDF_derive failed"},
        /* Too little memory allowed for N = 16384, r = 8. */
        {k_kdf_scrypt("p", 1, "s", 1, 16384, 8, 1, 1 << 20, out, 32), "k_kdf_scrypt: EVP_KDF_derive failed"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.rc, -1) << c.message;
        EXPECT_TRUE(log.contains(c.message)) << c.message << "\n" << log.text();
    }
}

using AeadEnc = int (*)(const unsigned char *, const unsigned char *, size_t, const void *, size_t, const void *, size_t,
                        unsigned char *, unsigned char *);
using AeadDec = int (*)(const unsigned char *, const unsigned char *, size_t, const void *, size_t, const void *, size_t,
                        const unsigned char *, unsigned char *);
// One cipher with its two directions. Both functions take key, nonce, associated data and input,
// and lengths follow all of them except the key. Encryption then writes ciphertext and tag, while
// decryption reads the tag and writes plaintext. peer is the first word of the request line.
struct Aead { const char *name; const char *peer; AeadEnc enc; AeadDec dec; };
// The aead number in the vector cases is an index into this array: 0 is AES-256-GCM and 1 is
// ChaCha20-Poly1305.
const Aead aeads[] = {{"k_aead_aes256gcm", "gcm", k_aead_aes256gcm_encrypt, k_aead_aes256gcm_decrypt},
                      {"k_aead_chacha20poly1305", "chacha", k_aead_chacha20poly1305_encrypt, k_aead_chacha20poly1305_decrypt}};

TEST(AeadVectors, Rfc8439AndGcmCasesAgreeWithOpensslPrimitivesAssembledInPython3) {
    const std::string gcm_key = from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    // 64 bytes, or four full AES blocks. Several cases use the first 60, which leaves a last block
    // of 12 bytes and so covers a partial block.
    const std::string gcm_p = from_hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
    const std::string gcm_a = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const std::string lines = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
    struct Case { const char *name; int aead; std::string key, nonce, aad, plain; const char *cipher, *tag; };
    // The GCM rows use nonces of 12, 8 and 60 bytes. GCM uses a 12-byte nonce directly and hashes
    // other lengths first, so both ways are covered. The first row has neither plaintext nor
    // associated data, which leaves a tag and no ciphertext.
    const Case cases[] = {
        {"gcm 13", 0, rep(0, 32), rep(0, 12), "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"gcm 14", 0, rep(0, 32), rep(0, 12), "", rep(0, 16), "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"gcm 15", 0, gcm_key, from_hex("cafebabefacedbaddecaf888"), "", gcm_p,
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
        {"gcm 16", 0, gcm_key, from_hex("cafebabefacedbaddecaf888"), gcm_a, gcm_p.substr(0, 60),
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
        {"gcm 17", 0, gcm_key, from_hex("cafebabefacedbad"), gcm_a, gcm_p.substr(0, 60),
         "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0feb582d33934a4f0954cc2363bc73f7862ac430e64abe499f47c9b1f",
         "3a337dbf46a792c45e454913fe2ea8f2"},
        {"gcm 18", 0, gcm_key,
         from_hex("9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b"),
         gcm_a, gcm_p.substr(0, 60),
         "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf40fc0c3b780f244452da3ebf1c5d82cdea2418997200ef82e44ae7e3f",
         "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
        {"rfc8439 2.8.2", 1, seq(0x80, 0x9f), from_hex("070000004041424344454647"), from_hex("50515253c0c1c2c3c4c5c6c7"), lines,
         "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116",
         "1ae10b594f09e26a7e902ecbd0600691"},
    };
    std::vector<Vector> vectors;
    for (const Case &c : cases) {
        const Aead &a = aeads[c.aead];
        // The extra byte keeps data() from being null when the plaintext is empty, as it may be
        // for an empty vector.
        std::vector<unsigned char> ct(c.plain.size() + 1), tag(16), back(c.plain.size() + 1);
        const int rc = a.enc(reinterpret_cast<const unsigned char *>(c.key.data()), reinterpret_cast<const unsigned char *>(c.nonce.data()),
                             c.nonce.size(), c.aad.data(), c.aad.size(), c.plain.data(), c.plain.size(), ct.data(), tag.data());
        // An empty ciphertext is shown as a dash here and in the published value below, so the
        // joined texts compare equal: "-,530f..." for the first row.
        const std::string ct_hex = c.plain.empty() ? "-" : to_hex(ct.data(), c.plain.size());
        const std::string ours = rc == 0 ? ct_hex + "," + to_hex(tag.data(), 16) : "<fail>";
        const std::string request = std::string(a.peer) + " " + hex_or_dash(c.key) + " " + hex_or_dash(c.nonce) + " " +
                                    hex_or_dash(c.aad) + " " + hex_or_dash(c.plain);
        vectors.push_back({c.name, request, std::string(*c.cipher ? c.cipher : "-") + "," + c.tag, ours});
        // The tag and ciphertext just produced must decrypt to the original text. This runs before
        // the check for the tools, so the round trip is tested even where they are missing.
        ASSERT_EQ(a.dec(reinterpret_cast<const unsigned char *>(c.key.data()), reinterpret_cast<const unsigned char *>(c.nonce.data()),
                        c.nonce.size(), c.aad.data(), c.aad.size(), ct.data(), c.plain.size(), tag.data(), back.data()), 0) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(back.data()), c.plain.size()), c.plain) << c.name;
    }
    /* The peers' script answers "ciphertext tag": join them like ours. */
    if (!ktest::have_program("python3") || !ktest::have_program("openssl")) GTEST_SKIP() << "python3 or openssl missing";
    std::string input;
    for (const Vector &v : vectors) input += v.request + "\n";
    std::istringstream answers(ktest::run_python_script("src/data/digest_peers.py", "", input));
    // An answer here is one result in two words, not the results of two peers, so
    // check_against_peers cannot be used.
    for (const Vector &v : vectors) {
        std::string ct, tag;
        answers >> ct >> tag;
        EXPECT_EQ(ct + "," + tag, v.published) << v.name << ": openssl primitives";
        EXPECT_EQ(v.ours, v.published) << v.name << ": ours";
    }
}

TEST(AeadVectors, Rfc8439AppendixA5DecryptsAndReencryptsLikeTheOpensslPrimitives) {
    const std::string key = from_hex("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0");
    const std::string nonce = from_hex("000000000102030405060708");
    const std::string aad = from_hex("f33388860000000000004e91");
    // 265 bytes, which is four 64-byte ChaCha20 blocks and 9 bytes more.
    const std::string ct = from_hex(
        "64a0861575861af460f062c79be643bd5e805cfd345cf389f108670ac76c8cb24c6cfc18755d43eea09ee94e382d26b0bdb7b73c321b0100d4f03b7f355894cf"
        "332f830e710b97ce98c8a84abd0b948114ad176e008d33bd60f982b1ff37c8559797a06ef4f0ef61c186324e2b3506383606907b6a7c02b0f9f6157b53c867e4"
        "b9166c767b804d46a59b5216cde7a4e99040c5a40433225ee282a1b0a06c523eaf4534d7f83fa1155b0047718cbc546a0d072b04b3564eea1b422273f548271a"
        "0bb2316053fa76991955ebd63159434ecebb4e466dae5a1073a6727627097a1049e617d91d361094fa68f0ff77987130305beaba2eda04df997b714d6c6f2c29"
        "a6ad5cb4022b02709b");
    const std::string tag = from_hex("eead9d67890cbb22392336fea1851f38");
    std::vector<unsigned char> plain(ct.size());
    // The ciphertext is the input this time. A return of 0 already means that the tag matched the
    // ciphertext and associated data.
    ASSERT_EQ(k_aead_chacha20poly1305_decrypt(reinterpret_cast<const unsigned char *>(key.data()),
                                              reinterpret_cast<const unsigned char *>(nonce.data()), 12, aad.data(), aad.size(),
                                              ct.data(), ct.size(), reinterpret_cast<const unsigned char *>(tag.data()), plain.data()), 0);
    const std::string text(reinterpret_cast<char *>(plain.data()), plain.size());
    // A readable start is enough at this point, because the whole text is checked by encrypting it
    // again below.
    EXPECT_EQ(text.substr(0, 16), "Internet-Drafts ");
    if (!ktest::have_program("python3") || !ktest::have_program("openssl")) GTEST_SKIP() << "python3 or openssl missing";
    // Sends our decrypted text as the plaintext. With the same key and nonce, a single wrong byte
    // in it would change the ciphertext that comes back, so a match confirms all 265 bytes.
    std::istringstream answer(ktest::run_python_script("src/data/digest_peers.py", "",
                                                       "chacha " + hex_or_dash(key) + " " + hex_or_dash(nonce) + " " + hex_or_dash(aad) + " " +
                                                           hex_or_dash(text) + "\n"));
    std::string peer_ct, peer_tag;
    answer >> peer_ct >> peer_tag;
    EXPECT_EQ(peer_ct, hex_or_dash(ct));
    EXPECT_EQ(peer_tag, hex_or_dash(tag));
}

TEST(AeadDecrypt, AForgedTagFailsSilentlyAndWipesThePlaintext) {
    const unsigned char key[32] = {1}, nonce[12] = {2};
    const std::string msg = "attack at dawn, bring the catapult";
    for (const Aead &a : aeads) {
        std::vector<unsigned char> ct(msg.size()), plain(msg.size());
        unsigned char tag[16];
        ASSERT_EQ(a.enc(key, nonce, 12, "hdr", 3, msg.data(), msg.size(), ct.data(), tag), 0);
        // The unchanged message has to decrypt first. Otherwise the failures below could come from
        // something other than the change under test.
        ASSERT_EQ(a.dec(key, nonce, 12, "hdr", 3, ct.data(), ct.size(), tag, plain.data()), 0);
        EXPECT_EQ(std::string(plain.begin(), plain.end()), msg);

        // A value of -1 leaves that part as it is. tag_bit 0 flips the lowest bit of the first tag
        // byte, and ct_byte is the index of the byte to alter. The altered associated data keeps
        // its length of 3, so only its content differs.
        struct Forgery { const char *what; int tag_bit, ct_byte; const char *aad; };
        const Forgery forgeries[] = {{"tag bit", 0, -1, "hdr"}, {"ciphertext byte", -1, 5, "hdr"}, {"associated data", -1, -1, "hdx"}};
        for (const Forgery &f : forgeries) {
            // Works on copies, so a forgery starts from the valid message and differs from it in
            // one place.
            std::vector<unsigned char> c2 = ct;
            unsigned char t2[16];
            memcpy(t2, tag, 16);
            if (f.tag_bit >= 0) t2[0] ^= 1;
            if (f.ct_byte >= 0) c2[f.ct_byte] ^= 0x40;
            // Filled with 0xEE so that the zeros expected below must have been written by the
            // call. A buffer that started as zeros would pass even if nothing was wiped.
            std::vector<unsigned char> out(msg.size(), 0xEE);
            ktest::LogCapture log;
            EXPECT_EQ(a.dec(key, nonce, 12, f.aad, 3, c2.data(), c2.size(), t2, out.data()), -1) << a.name << " " << f.what;
            // A failed tag check returns -1 without a log line, while bad arguments are logged.
            // Callers have to rely on the return value.
            EXPECT_EQ(log.text(), "") << a.name << " " << f.what;
            // The output is cleared over its full length, so a caller that overlooks the error
            // finds no unauthenticated plaintext in it.
            EXPECT_EQ(out, std::vector<unsigned char>(msg.size(), 0)) << a.name << " " << f.what << ": plaintext not wiped";
        }
    }
}

TEST(AeadEncrypt, EmptyPlaintextGivesOnlyATagAndBadArgumentsAreNamed) {
    const unsigned char key[32] = {}, nonce[12] = {};
    for (const Aead &a : aeads) {
        // 0x5A is a marker: with an empty plaintext the ciphertext buffer must be left untouched,
        // and the check below would show a stray write.
        unsigned char ct[1] = {0x5A}, tag[16] = {}, plain[1];
        ASSERT_EQ(a.enc(key, nonce, 12, "aad", 3, nullptr, 0, ct, tag), 0) << a.name;
        EXPECT_EQ(ct[0], 0x5A);
        // Null input of length 0 is accepted in this direction too, and the tag still covers the
        // associated data.
        EXPECT_EQ(a.dec(key, nonce, 12, "aad", 3, nullptr, 0, tag, plain), 0) << a.name;

        // Has to come before the table, whose initialisation makes the calls. It is renewed for
        // each cipher, and the expected messages contain the cipher's own name.
        ktest::LogCapture log;
        const std::string enc = std::string(a.name) + "_encrypt: ";
        const std::string dec = std::string(a.name) + "_decrypt: ";
        struct Case { int rc; std::string message; };
        // The rows cover a nonce length of 0, a missing key, null associated data with a length of
        // 4, a missing tag, an oversized input and null input or ciphertext with a length of 1.
        // The oversized length comes with a text of one character, so it has to be refused before
        // the input is read.
        const Case cases[] = {
            {a.enc(key, nonce, 0, nullptr, 0, "x", 1, ct, tag), enc + "invalid arguments"},
            {a.enc(nullptr, nonce, 12, nullptr, 0, "x", 1, ct, tag), enc + "invalid arguments"},
            {a.enc(key, nonce, 12, nullptr, 4, "x", 1, ct, tag), enc + "invalid arguments"},
            {a.enc(key, nonce, 12, nullptr, 0, "x", 1, ct, nullptr), enc + "invalid arguments"},
            {a.enc(key, nonce, 12, nullptr, 0, "x", size_t(INT_MAX) + 1, ct, tag), enc + "invalid arguments"},
            {a.dec(key, nonce, 12, nullptr, 0, nullptr, 1, tag, plain), dec + "invalid arguments"},
            {a.dec(key, nonce, 12, nullptr, 0, "x", 1, nullptr, plain), dec + "invalid arguments"},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(c.rc, -1) << c.message;
            EXPECT_TRUE(log.contains(c.message)) << c.message << "\n" << log.text();
        }
    }
    /* ChaCha20-Poly1305 takes 12-byte nonces only: OpenSSL refuses a 40-byte one at initialisation. */
    unsigned char ct[1], tag[16], long_nonce[40] = {};
    ktest::LogCapture log;
    // A length of 40 passes the function's own argument checks, so the message is "init failed"
    // and not "invalid arguments".
    EXPECT_EQ(k_aead_chacha20poly1305_encrypt(key, long_nonce, 40, nullptr, 0, "x", 1, ct, tag), -1);
    EXPECT_TRUE(log.contains("k_aead_chacha20poly1305_encrypt: init failed")) << log.text();
}

}  // namespace
