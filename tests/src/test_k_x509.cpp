#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "k_str.h"
#include "k_test_support.h"
#include "k_x509.h"

namespace {

std::string text_of(const K_STR *s) { return std::string(s->data, s->written); }

struct Pem {
    K_STR *cert = nullptr;
    K_STR *key = nullptr;
    ~Pem() {
        if (cert) free_kstr(cert);
        if (key) free_kstr(key);
    }
};

struct X509Free {
    void operator()(X509 *p) const { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parse_cert(const K_STR *pem) {
    BIO *bio = BIO_new_mem_buf(pem->data, (int)pem->written);
    X509 *cert = PEM_read_bio_X509(bio, NULL, NULL, NULL);
    BIO_free(bio);
    return X509Ptr(cert);
}

/* One authority for the whole program: RSA key generation is the slow part of every test. */
class X509Mint : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ca_ = new Pem;
        ASSERT_EQ(k_x509_generate_ca("Kestova Test CA", 0, &ca_->cert, &ca_->key), 0);
        dir_ = new ktest::TempDir;
        ktest::write_file(dir_->file("ca.pem"), text_of(ca_->cert));
    }
    static void TearDownTestSuite() {
        delete ca_;
        delete dir_;
        ca_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!ktest::have_program("openssl")) GTEST_SKIP() << "the openssl tool is needed";
    }

    /* Mints a leaf for host and writes it to <name>.pem; false when minting failed. */
    static bool mint(const char *host, const std::string &name, int days = 0) {
        Pem leaf;
        if (k_x509_mint_host_cert(host, ca_->cert, ca_->key, days, &leaf.cert, &leaf.key) != 0) return false;
        ktest::write_file(dir_->file(name + ".pem"), text_of(leaf.cert));
        ktest::write_file(dir_->file(name + ".key"), text_of(leaf.key));
        return true;
    }
    static std::string path(const std::string &name) { return "'" + dir_->file(name) + "'"; }
    static int openssl(const std::string &args, std::string *out = nullptr) {
        return ktest::run_command("openssl " + args + " 2>&1", out);
    }

    static Pem *ca_;
    static ktest::TempDir *dir_;
};
Pem *X509Mint::ca_ = nullptr;
ktest::TempDir *X509Mint::dir_ = nullptr;

TEST_F(X509Mint, LeafVerifiesForServerAuthOnly_OpensslVerify) {
    ASSERT_TRUE(mint("game.kestova.test", "server"));
    std::string out;
    EXPECT_EQ(openssl("verify -CAfile " + path("ca.pem") + " -purpose sslserver " + path("server.pem"), &out), 0) << out;
    EXPECT_NE(out.find(": OK"), std::string::npos) << out;
    EXPECT_NE(openssl("verify -CAfile " + path("ca.pem") + " -purpose sslclient " + path("server.pem"), &out), 0)
        << out;
    /* The authority itself verifies as an anchor and carries the CA flag. */
    EXPECT_EQ(openssl("verify -CAfile " + path("ca.pem") + " " + path("ca.pem"), &out), 0) << out;
}

TEST_F(X509Mint, LeafIsRefusedByAnotherAuthority_OpensslVerify) {
    Pem other;
    ASSERT_EQ(k_x509_generate_ca("Other CA", 30, &other.cert, &other.key), 0);
    ktest::write_file(dir_->file("other-ca.pem"), text_of(other.cert));
    ASSERT_TRUE(mint("game.kestova.test", "server2"));
    std::string out;
    EXPECT_NE(openssl("verify -CAfile " + path("other-ca.pem") + " -purpose sslserver " + path("server2.pem"), &out), 0)
        << out;
}

TEST_F(X509Mint, SubjectAltNameKindFollowsTheHost_OpensslCheckhostCheckip) {
    struct Case {
        const char *host;
        const char *check;   /* -checkhost or -checkip */
        const char *other;   /* an address or name that must not match */
        const char *san;     /* what openssl prints for the entry */
    };
    const Case cases[] = {
        {"127.0.0.1", "-checkip 127.0.0.1", "-checkip 127.0.0.2", "IP Address:127.0.0.1"},
        {"::1", "-checkip ::1", "-checkip 127.0.0.1", "IP Address:0:0:0:0:0:0:0:1"},
        {"localhost", "-checkhost localhost", "-checkip 127.0.0.1", "DNS:localhost"},
    };
    int i = 0;
    for (const Case &c : cases) {
        const std::string name = "san" + std::to_string(i++);
        ASSERT_TRUE(mint(c.host, name)) << c.host;
        std::string out;
        ASSERT_EQ(openssl("x509 -noout -in " + path(name + ".pem") + " " + c.check, &out), 0);
        EXPECT_NE(out.find("does match certificate"), std::string::npos) << c.host << ": " << out;
        ASSERT_EQ(openssl("x509 -noout -in " + path(name + ".pem") + " " + c.other, &out), 0);
        EXPECT_NE(out.find("does NOT match certificate"), std::string::npos) << c.host << ": " << out;
        ASSERT_EQ(openssl("x509 -noout -text -in " + path(name + ".pem"), &out), 0);
        EXPECT_NE(out.find(c.san), std::string::npos) << c.host << ": " << out;
    }
}

TEST_F(X509Mint, HostWithCommasStaysOneName_PythonDecodesTheCertificate) {
    /* Built from a configuration text, this host would add a second, attacker-chosen name. */
    const char *host = "a.kestova.test,DNS:evil.test,IP:10.0.0.1";
    ASSERT_TRUE(mint(host, "inject"));
    std::string out;
    ASSERT_EQ(openssl("x509 -noout -in " + path("inject.pem") + " -checkhost evil.test", &out), 0);
    EXPECT_NE(out.find("does NOT match"), std::string::npos) << out;
    ASSERT_EQ(openssl("x509 -noout -in " + path("inject.pem") + " -checkip 10.0.0.1", &out), 0);
    EXPECT_NE(out.find("does NOT match"), std::string::npos) << out;
    if (ktest::have_program("python3")) {
        ASSERT_EQ(ktest::run_command("python3 -c \"import ssl,sys; print(ssl._ssl._test_decode_cert(sys.argv[1])"
                                     "['subjectAltName'])\" " + path("inject.pem"), &out), 0);
        EXPECT_EQ(out, std::string("(('DNS', '") + host + "'),)\n");
    }
}

TEST_F(X509Mint, FieldsOfAuthorityAndLeaf_OpensslText) {
    ASSERT_TRUE(mint("fields.kestova.test", "fields"));
    std::string ca, leaf;
    ASSERT_EQ(openssl("x509 -noout -text -in " + path("ca.pem"), &ca), 0);
    ASSERT_EQ(openssl("x509 -noout -text -in " + path("fields.pem"), &leaf), 0);
    for (const char *want : {"Version: 3 (0x2)", "Public-Key: (2048 bit)", "Exponent: 65537", "sha256WithRSAEncryption",
                             "Subject: CN = Kestova Test CA", "Issuer: CN = Kestova Test CA",
                             "X509v3 Basic Constraints: critical", "CA:TRUE", "X509v3 Key Usage: critical",
                             "Certificate Sign, CRL Sign", "X509v3 Subject Key Identifier"})
        EXPECT_NE(ca.find(want), std::string::npos) << want << "\n" << ca;
    for (const char *want : {"Version: 3 (0x2)", "Public-Key: (2048 bit)", "sha256WithRSAEncryption",
                             "Subject: CN = fields.kestova.test", "Issuer: CN = Kestova Test CA", "CA:FALSE",
                             "Digital Signature, Key Encipherment", "TLS Web Server Authentication",
                             "DNS:fields.kestova.test"})
        EXPECT_NE(leaf.find(want), std::string::npos) << want << "\n" << leaf;
    EXPECT_EQ(leaf.find("TLS Web Client Authentication"), std::string::npos);
}

TEST_F(X509Mint, LifetimesFollowTheDays_OpensslCheckend) {
    struct Case {
        const char *name;
        int days;
        long expect_days;
    };
    const Case cases[] = {{"days0", 0, 825}, {"days7", 7, 7}, {"daysneg", -3, 825}};
    for (const Case &c : cases) {
        ASSERT_TRUE(mint("life.kestova.test", c.name, c.days));
        const long want = c.expect_days * 86400;
        /* -checkend N succeeds when the certificate is still valid N seconds from now. */
        EXPECT_EQ(openssl("x509 -noout -in " + path(std::string(c.name) + ".pem") + " -checkend " +
                          std::to_string(want - 3600)), 0) << c.name;
        EXPECT_NE(openssl("x509 -noout -in " + path(std::string(c.name) + ".pem") + " -checkend " +
                          std::to_string(want + 3600)), 0) << c.name;
    }
    EXPECT_EQ(openssl("x509 -noout -in " + path("ca.pem") + " -checkend " + std::to_string(3650L * 86400 - 3600)), 0);
    EXPECT_NE(openssl("x509 -noout -in " + path("ca.pem") + " -checkend " + std::to_string(3650L * 86400 + 3600)), 0);
}

TEST_F(X509Mint, SerialsArePositiveAndAtMost64Bits) {
    for (int i = 0; i < 4; i++) {
        Pem leaf;
        ASSERT_EQ(k_x509_mint_host_cert("serial.kestova.test", ca_->cert, ca_->key, 1, &leaf.cert, &leaf.key), 0);
        X509Ptr cert = parse_cert(leaf.cert);
        ASSERT_TRUE(cert);
        const ASN1_INTEGER *serial = X509_get0_serialNumber(cert.get());
        EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);
        BIGNUM *bn = ASN1_INTEGER_to_BN(serial, NULL);
        ASSERT_TRUE(bn);
        EXPECT_FALSE(BN_is_negative(bn));
        EXPECT_FALSE(BN_is_zero(bn));
        EXPECT_LE(BN_num_bits(bn), 64);
        BN_free(bn);
    }
}

TEST_F(X509Mint, KeypairSizes_OpensslPkey) {
    struct Case {
        int bits;
        const char *want;
    };
    const Case cases[] = {{0, "Private-Key: (2048 bit"}, {-5, "Private-Key: (2048 bit"}, {1024, "Private-Key: (1024 bit"}};
    for (const Case &c : cases) {
        K_STR *key = nullptr;
        ASSERT_EQ(k_x509_keypair_pem(c.bits, &key), 0);
        const std::string text = text_of(key);
        free_kstr(key);
        EXPECT_EQ(text.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u) << text.substr(0, 40);
        ktest::write_file(dir_->file("pair.key"), text);
        std::string out;
        ASSERT_EQ(openssl("pkey -noout -text -in " + path("pair.key"), &out), 0) << out;
        EXPECT_NE(out.find(c.want), std::string::npos) << c.bits << ": " << out.substr(0, 80);
        EXPECT_EQ(openssl("pkey -noout -check -in " + path("pair.key")), 0);
    }
}

TEST_F(X509Mint, RefusalsLeaveOutputsAlone) {
    K_STR junk{const_cast<char *>("not a certificate"), 18, 17};
    K_STR *marker = reinterpret_cast<K_STR *>(0x1);
    K_STR *cert = marker, *key = marker;
    {
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(k_x509_mint_host_cert("h.test", &junk, ca_->key, 0, &cert, &key), -1);
        EXPECT_TRUE(log.contains("k_x509: could not parse CA certificate/key"));
        log.clear();
        EXPECT_EQ(k_x509_mint_host_cert("h.test", ca_->cert, &junk, 0, &cert, &key), -1);
        EXPECT_TRUE(log.contains("k_x509: could not parse CA certificate/key"));
    }
    {
        /* An authority key that is not the one of the authority certificate. */
        K_STR *stranger = nullptr;
        ASSERT_EQ(k_x509_keypair_pem(1024, &stranger), 0);
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(k_x509_mint_host_cert("h.test", ca_->cert, stranger, 0, &cert, &key), -1);
        EXPECT_TRUE(log.contains("do not match"));
        free_kstr(stranger);
    }
    for (const char *bad : {"", "two words", "tab\there", "caf\xc3\xa9.test"}) {
        EXPECT_EQ(k_x509_mint_host_cert(bad, ca_->cert, ca_->key, 0, &cert, &key), -1) << bad;
    }
    {
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(k_x509_mint_host_cert(NULL, ca_->cert, ca_->key, 0, &cert, &key), -1);
        EXPECT_TRUE(log.contains("if( !(host) )"));
        EXPECT_EQ(k_x509_generate_ca(NULL, 0, &cert, &key), -1);
        EXPECT_TRUE(log.contains("if( !(cn) )"));
        EXPECT_EQ(k_x509_keypair_pem(0, NULL), -1);
    }
    EXPECT_EQ(cert, marker);
    EXPECT_EQ(key, marker);
}

}  // namespace
