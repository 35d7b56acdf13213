/*
 * Runs the X25519 and Ed25519 calls on published vectors and compares the results byte for byte.
 * The same cases then go, one text line each, to a script whose answers come from Python code and
 * from the openssl tool, so an error would have to occur in separate implementations to pass.
 * Further tests use fresh random keys, where no expected bytes exist and the two sides of an
 * exchange or a signature must agree with each other. The failure tests look at the return code,
 * the captured log and OpenSSL's error queue together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/err.h>

#include "k_digest.h"
#include "k_ecc.h"
#include "k_test_support.h"

namespace {

// Writes the high half of each byte first, in lowercase, because results are compared as text with
// the vectors: the byte 0x0a must give "0a", not "a" or "0A".
std::string to_hex(const unsigned char *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Takes two digits at a time, so "af82" gives 0xaf, 0x82 and an empty string gives an empty
// vector. A last odd digit is dropped by the i + 1 bound, and std::stoi throws on text that does
// not start with a hex digit.
std::vector<unsigned char> from_hex(const std::string &h) {
    std::vector<unsigned char> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return v;
}

// Both programs are required together because one script run delivers both columns of answers.
bool have_peers() { return ktest::have_program("python3") && ktest::have_program("openssl"); }

TEST(X25519Vectors, Rfc7748AgreesWithALadderAndOpenssl) {
    struct Case { const char *scalar, *u, *out; };
    const Case cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4", "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d", "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
        /* One iteration of the repeated ladder: k = u = 9. */
        {"0900000000000000000000000000000000000000000000000000000000000000", "0900000000000000000000000000000000000000000000000000000000000000",
         "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"},
        /* Alice's and Bob's exchange: the base point gives each public key, the other's key the secret. */
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a", "0900000000000000000000000000000000000000000000000000000000000000",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb", "0900000000000000000000000000000000000000000000000000000000000000",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a", "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb", "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
    };
    // Gathers a line for each case so that the script is started once for the whole table.
    std::string input;
    for (const Case &c : cases) {
        unsigned char secret[32];
        // The vectors made by from_hex live until the end of the full expression, so their data
        // pointers hold for the whole call. The assertion stops the test before an unfilled secret
        // could be read.
        ASSERT_EQ(k_x25519_derive(from_hex(c.scalar).data(), from_hex(c.u).data(), secret), 0) << c.scalar;
        EXPECT_EQ(to_hex(secret, 32), c.out) << c.scalar;
        input += std::string("x25519 ") + c.scalar + " " + c.u + "\n";
    }
    // The skip leaves the test at once. It stands after the loop so that the fixed vectors are
    // checked even on a machine without the two programs.
    if (!have_peers()) GTEST_SKIP() << "python3 or openssl missing";
    // Answers are matched to cases by position alone: two words per case, in the order the input
    // lines were built.
    std::istringstream answers(ktest::run_python_script("src/data/curve25519_peers.py", "", input));
    for (const Case &c : cases) {
        // Fresh strings for each case: if the script prints too little, they stay empty and the
        // comparison fails instead of reusing the previous case's words.
        std::string ladder, tool;
        answers >> ladder >> tool;
        EXPECT_EQ(ladder, c.out) << "python3 ladder, " << c.scalar;
        EXPECT_EQ(tool, c.out) << "openssl pkeyutl -derive, " << c.scalar;
    }
}

TEST(Ed25519Vectors, Rfc8032AgreesWithASignerAndOpenssl) {
    // The message of the fourth case is the 64-byte SHA-512 digest of "abc", computed here and
    // turned into hex like the other messages. A broken digest would therefore show up as a
    // signature mismatch.
    unsigned char abc_hash[64];
    ASSERT_EQ(k_digest_sha512("abc", 3, abc_hash), 0);
    struct Case { const char *seed, *pub; std::string msg; const char *sig; };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
        {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
         to_hex(abc_hash, 64),
         "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
    };
    std::string input;
    for (const Case &c : cases) {
        const std::vector<unsigned char> msg = from_hex(c.msg);
        unsigned char sig[64];
        // An empty message is passed as an explicit null pointer with length 0, since what data()
        // returns for an empty vector is left open by the language.
        ASSERT_EQ(k_ed25519_sign(from_hex(c.seed).data(), msg.empty() ? nullptr : msg.data(), msg.size(), sig), 0) << c.seed;
        EXPECT_EQ(to_hex(sig, 64), c.sig) << c.seed;
        EXPECT_EQ(k_ed25519_verify(from_hex(c.pub).data(), msg.empty() ? nullptr : msg.data(), msg.size(), sig), 0) << c.seed;
        // The dash keeps a third field on the line for the empty message, which would otherwise
        // vanish between blanks.
        input += std::string("ed25519 ") + c.seed + " " + (c.msg.empty() ? "-" : c.msg) + "\n";
    }
    if (!have_peers()) GTEST_SKIP() << "python3 or openssl missing";
    std::istringstream answers(ktest::run_python_script("src/data/curve25519_peers.py", "", input));
    for (const Case &c : cases) {
        // Three words are read per case, so the openssl column needs some word even for the empty
        // message. Without one, the next case's public key would be read into tool_sig and every
        // later answer would shift.
        std::string pub, py_sig, tool_sig;
        answers >> pub >> py_sig >> tool_sig;
        EXPECT_EQ(pub, c.pub) << "python3 signer's public key, " << c.seed;
        EXPECT_EQ(py_sig, c.sig) << "python3 signer, " << c.seed;
        /* openssl's pkeyutl cannot sign an empty file with -rawin; the signer covers that case. */
        if (!c.msg.empty()) {
            EXPECT_EQ(tool_sig, c.sig) << "openssl pkeyutl -sign -rawin, " << c.seed;
        }
    }
}

TEST(X25519KeyPair, BothSidesDeriveTheSameSecretAndTheBasePointGivesThePublicKey) {
    unsigned char a_priv[32], a_pub[32], b_priv[32], b_pub[32], s1[32], s2[32], again[32];
    ASSERT_EQ(k_x25519_keypair(a_priv, a_pub), 0);
    ASSERT_EQ(k_x25519_keypair(b_priv, b_pub), 0);
    // Guards against a generator that returns a fixed key: two random 32-byte keys coincide with
    // negligible probability.
    EXPECT_NE(memcmp(a_priv, b_priv, 32), 0);
    ASSERT_EQ(k_x25519_derive(a_priv, b_pub, s1), 0);
    ASSERT_EQ(k_x25519_derive(b_priv, a_pub, s2), 0);
    EXPECT_EQ(memcmp(s1, s2, 32), 0);
    // The base point has u = 9 in little-endian form: the first byte is 9 and the initialiser
    // zeroes the other 31. Deriving with it must repeat the public key that came with a_priv.
    unsigned char nine[32] = {9};
    ASSERT_EQ(k_x25519_derive(a_priv, nine, again), 0);
    EXPECT_EQ(memcmp(again, a_pub, 32), 0);
}

TEST(X25519Derive, AZeroPeerKeyFailsWithAWipedSecretAndAnEmptyErrorQueue) {
    unsigned char priv[32], pub[32], zero[32] = {}, secret[32];
    ASSERT_EQ(k_x25519_keypair(priv, pub), 0);
    // The filler makes a wiped buffer distinguishable from one that the failing call never
    // touched.
    memset(secret, 0xA5, sizeof secret);
    ktest::LogCapture log;
    EXPECT_EQ(k_x25519_derive(priv, zero, secret), -1);
    EXPECT_TRUE(log.contains("k_x25519_derive: derive failed")) << log.text();
    EXPECT_EQ(ERR_peek_error(), 0u);
    for (unsigned char b : secret) EXPECT_EQ(b, 0);
    EXPECT_EQ(k_x25519_derive(nullptr, pub, secret), -1);
    EXPECT_TRUE(log.contains("k_x25519_derive: NULL argument"));
}

TEST(Ed25519Signature, EmptyMessageVerifiesAndAnyChangedByteFailsSilently) {
    unsigned char priv[32], pub[32], sig[64];
    ASSERT_EQ(k_ed25519_keypair(priv, pub), 0);
    ASSERT_EQ(k_ed25519_sign(priv, nullptr, 0, sig), 0);
    EXPECT_EQ(k_ed25519_verify(pub, nullptr, 0, sig), 0);

    const std::string msg = "the ledger is closed";
    ASSERT_EQ(k_ed25519_sign(priv, msg.data(), msg.size(), sig), 0);
    ASSERT_EQ(k_ed25519_verify(pub, msg.data(), msg.size(), sig), 0);
    // Capturing starts after the successful calls, so the empty log expected below speaks for the
    // failed verifications alone.
    ktest::LogCapture log;
    std::string other = msg;
    // Flips one bit of the blank after "the", turning 0x20 into 0x21; the length stays the same,
    // so only the content can cause the rejection.
    other[3] ^= 1;
    EXPECT_EQ(k_ed25519_verify(pub, other.data(), other.size(), sig), -1);
    // The offsets are the first and last bytes of the signature's two 32-byte halves, so a check
    // that ignored one half or its edges would be noticed.
    for (size_t at : {0, 31, 32, 63}) {
        unsigned char bad[64];
        memcpy(bad, sig, 64);
        bad[at] ^= 0x10;
        EXPECT_EQ(k_ed25519_verify(pub, msg.data(), msg.size(), bad), -1) << at;
    }
    // A signature that does not match is an ordinary answer and must stay quiet, unlike the
    // invalid arguments in the next test, which are logged.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(EccArguments, AreNamedInTheMessages) {
    unsigned char key[32] = {1}, sig[64];
    // Must exist before the table, because the calls run while the array is being initialised and
    // their messages would otherwise be missed.
    ktest::LogCapture log;
    struct Case { int rc; const char *message; };
    // Each entry holds the result of a call already made. A null message with length 3 is refused,
    // while null with length 0 is accepted in the signature test. The last entry passes an invalid
    // key type and shows that the label given by the caller opens the message.
    const Case cases[] = {
        {k_x25519_keypair(key, nullptr), "k_x25519_keypair: NULL output"},
        {k_ed25519_keypair(nullptr, key), "k_ed25519_keypair: NULL output"},
        {k_ed25519_sign(key, nullptr, 3, sig), "k_ed25519_sign: invalid arguments"},
        {k_ed25519_verify(key, nullptr, 3, sig), "k_ed25519_verify: invalid arguments"},
        {k_ed25519_sign(key, "m", 1, nullptr), "k_ed25519_sign: invalid arguments"},
        {k_ecc_keypair(-5, key, key, "custom"), "custom: EVP_PKEY_CTX_new_id failed"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.rc, -1) << c.message;
        EXPECT_TRUE(log.contains(c.message)) << c.message << "\n" << log.text();
    }
    EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
