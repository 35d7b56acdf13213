/*
 * Checks a DNS query parser and a writer of A replies, first on messages built byte by byte and
 * then with other DNS software. The hand-built part pins exact offsets, buffer sizes and refusals.
 * After that, dnspython writes queries and decodes the replies, and dig questions a small UDP
 * responder running in a thread. Replies are built straight from the raw query, without parsing it
 * first, so malformed input is tried on both functions.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "k_dns.h"
#include "k_network.h"
#include "k_network_close.h"
#include "k_network_listen.h"
#include "k_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

/* A query: header with id, flags and qdcount, then the name's labels, zero, QTYPE, QCLASS. */
Bytes query(uint16_t id, const std::vector<std::string> &labels, uint16_t qtype = 1, uint16_t flags = 0x0100,
            uint16_t qdcount = 1) {
    // Two-byte fields go out high byte first, as DNS requires. The last six bytes are the three
    // other record counts, all zero. The default flags 0x0100 set only RD, the wish for recursion.
    Bytes q = {(unsigned char)(id >> 8), (unsigned char)id, (unsigned char)(flags >> 8), (unsigned char)flags,
               (unsigned char)(qdcount >> 8), (unsigned char)qdcount, 0, 0, 0, 0, 0, 0};
    for (const std::string &l : labels) {
        // The length is stored without a check, so labels must stay within 63 characters for the
        // query to be well formed. No labels at all leaves just the closing zero, which is the
        // root name.
        q.push_back((unsigned char)l.size());
        q.insert(q.end(), l.begin(), l.end());
    }
    q.push_back(0);
    q.push_back((unsigned char)(qtype >> 8));
    q.push_back((unsigned char)qtype);
    q.push_back(0);
    q.push_back(1);
    return q;
}

// Turns bytes into text so that a failed comparison prints readably and messages can pass through
// pipes one per line.
std::string hex(const Bytes &b) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Reads two digits at a time and ignores an odd one at the end; a pair that does not start with a
// hex digit makes stoi throw.
Bytes unhex(const std::string &h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back((unsigned char)std::stoi(h.substr(i, 2), nullptr, 16));
    return b;
}

TEST(DnsParseQuery, ReadsIdLowerCasedNameAndType) {
    const Bytes q = query(0xBEEF, {"WwW", "Example", "COM"}, 28);
    uint16_t id = 0, qtype = 0;
    char name[64];
    ASSERT_EQ(k_dns_parse_query(q.data(), q.size(), &id, name, sizeof(name), &qtype), 0);
    EXPECT_EQ(id, 0xBEEF);
    EXPECT_STREQ(name, "www.example.com");
    EXPECT_EQ(qtype, 28);
    /* Every output is optional. */
    EXPECT_EQ(k_dns_parse_query(q.data(), q.size(), nullptr, nullptr, 0, nullptr), 0);
    /* "www.example.com" is 15 characters: 16 bytes fit it with its zero, 15 do not. */
    EXPECT_EQ(k_dns_parse_query(q.data(), q.size(), nullptr, name, 16, nullptr), 0);
    EXPECT_EQ(k_dns_parse_query(q.data(), q.size(), nullptr, name, 15, nullptr), -1);
    /* The root name is the empty text. */
    const Bytes root = query(1, {});
    EXPECT_EQ(k_dns_parse_query(root.data(), root.size(), nullptr, name, 1, nullptr), 0);
    EXPECT_STREQ(name, "");
    // A size of 0 is refused once a name buffer is given, because even the root name needs its
    // zero byte. With a null buffer, as above, the size does not matter.
    EXPECT_EQ(k_dns_parse_query(root.data(), root.size(), nullptr, name, 0, nullptr), -1);
}

/* Inputs both functions must refuse: each a well-formed query bent in one place. */
TEST(DnsParseQuery, MalformedQueriesAreRefusedByParserAndReplyWriter) {
    // The 24 bytes are a 12-byte header, 3 "abc" at offset 12, 2 "de" at 16, the zero at 19, and
    // type and class from 20 to 23. The cuts and changes below rely on these offsets.
    const Bytes good = query(7, {"abc", "de"});
    struct Case { const char *what; Bytes msg; bool parse_refuses; };
    std::vector<Case> cases;
    cases.push_back({"exactly the 12-byte header", Bytes(good.begin(), good.begin() + 12), true});
    Bytes pointer = Bytes(good.begin(), good.begin() + 12);
    // 0xC0 0x0C points to offset 12, which is the pointer itself, so a reader that followed it
    // would never reach the end of the name.
    pointer.insert(pointer.end(), {0xC0, 0x0C, 0, 1, 0, 1});
    cases.push_back({"compression pointer as the name", pointer, true});
    Bytes long_label = good;
    // Offset 12 holds the first label's length. 63 is the largest a label may have, as the top two
    // bits of this byte mark other forms.
    long_label[12] = 64;
    cases.push_back({"label length 64", long_label, true});
    // The label claims offsets 13 to 15, but 15 bytes end at offset 14.
    cases.push_back({"label running past the end", Bytes(good.begin(), good.begin() + 15), true});
    // Stops right before the zero at offset 19, so both labels are whole and only the end of the
    // name is absent.
    cases.push_back({"no zero byte before the end", Bytes(good.begin(), good.begin() + 19), true});
    cases.push_back({"QTYPE and QCLASS cut short", Bytes(good.begin(), good.end() - 1), true});
    Bytes no_question = good;
    // The low byte of QDCOUNT; the high byte is already 0.
    no_question[5] = 0;
    cases.push_back({"QDCOUNT 0", no_question, true});
    unsigned char out[512];
    for (const Case &c : cases) {
        EXPECT_EQ(k_dns_parse_query(c.msg.data(), c.msg.size(), nullptr, nullptr, 0, nullptr), -1) << c.what;
        /* The reply writer does not read QDCOUNT: it answers the question that is there. */
        if (std::string(c.what) != "QDCOUNT 0") {
            EXPECT_EQ(k_dns_build_a_reply(c.msg.data(), c.msg.size(), 0, 60, out, sizeof(out)), -1) << c.what;
        }
    }
    EXPECT_EQ(k_dns_parse_query(nullptr, 40, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(k_dns_build_a_reply(nullptr, 40, 0, 60, out, sizeof(out)), -1);
    EXPECT_EQ(k_dns_build_a_reply(good.data(), good.size(), 0, 60, nullptr, 100), -1);
}

TEST(DnsBuildAReply, AnswersTheFirstQuestionWithOneARecord) {
    /* The name's zero byte at offset 24 (12 + 5 + 7): a 29-byte query, a 45-byte reply. */
    const Bytes q = query(0x1234, {"abcd", "efghij"}, 28, 0x7B35, 3);
    ASSERT_EQ(q.size(), 29u);
    unsigned char out[64];
    // A known filler makes a write beyond the 45th byte visible.
    memset(out, 0xEE, sizeof(out));
    uint32_t ip;
    // The address stays in network byte order and its bytes go into the reply unchanged, as 192,
    // 0, 2, 7. The TTL is an ordinary number, and 0x01020304 shows that it is written high byte
    // first.
    inet_pton(AF_INET, "192.0.2.7", &ip);
    ASSERT_EQ(k_dns_build_a_reply(q.data(), q.size(), ip, 0x01020304, out, sizeof(out)), 45);
    const Bytes got(out, out + 45);
    /* Flags 0x7B: opcode 15, TC and RD set; kept opcode and RD, QR and AA set, TC cleared. */
    const Bytes want = {0x12, 0x34, 0xFD, 0x80, 0, 1, 0, 1, 0, 0, 0, 0,
                        4, 'a', 'b', 'c', 'd', 6, 'e', 'f', 'g', 'h', 'i', 'j', 0, 0, 28, 0, 1,
                        0xC0, 0x0C, 0, 1, 0, 1, 1, 2, 3, 4, 0, 4, 192, 0, 2, 7};
    // The second flag byte 0x35 becomes 0x80: RA is set and the rest cleared. QDCOUNT goes from 3
    // to 1, and the answer has type 1 (A) although type 28 was asked. Its name is the pointer 0xC0
    // 0x0C back to the question at offset 12.
    EXPECT_EQ(hex(got), hex(want));
    EXPECT_EQ(out[45], 0xEE) << "nothing written past the reply";
    /* One byte short of the reply, or a query cut in its question, is refused. */
    EXPECT_EQ(k_dns_build_a_reply(q.data(), q.size(), ip, 60, out, 44), -1);
    EXPECT_EQ(k_dns_build_a_reply(q.data(), 28, ip, 60, out, sizeof(out)), -1);
    /* The query's bytes after its first question are not copied. */
    Bytes longer = q;
    longer.insert(longer.end(), {9, 9, 9});
    EXPECT_EQ(k_dns_build_a_reply(longer.data(), longer.size(), ip, 60, out, sizeof(out)), 45);
}

/* dnspython (Debian's python3) writes the queries and reads our replies. */
TEST(DnsBuildAReply, DnspythonReadsOurReplyToItsQuery) {
    if (ktest::run_command("/usr/bin/python3 -c 'import dns.message'") != 0) GTEST_SKIP() << "python3-dnspython missing";
    // One script does both jobs: "make" prints a hex query per line, "read" decodes a hex reply
    // per line. Every other query carries EDNS data after its question, which must not reach the
    // reply, since ignore_trailing=False turns extra bytes into an error. The names include a
    // label of the full 63 characters.
    const std::string script =
        "import sys, dns.message, dns.rdatatype, dns.flags, dns.rcode\n"
        "mode = sys.argv[1]\n"
        "names = ['Example.COM', 'a.b.c.d.e', 'x' * 63 + '.test', 'kestova']\n"
        "if mode == 'make':\n"
        "    for i, n in enumerate(names):\n"
        "        q = dns.message.make_query(n, ['A', 'AAAA', 'MX', 'TXT'][i], id=1000 + i, use_edns=(i % 2 == 0))\n"
        "        print(q.to_wire().hex())\n"
        "else:\n"
        "    for i, line in enumerate(sys.stdin):\n"
        "        r = dns.message.from_wire(bytes.fromhex(line.strip()), ignore_trailing=False)\n"
        "        a = r.answer[0]\n"
        "        print(r.id, dns.rcode.to_text(r.rcode()), bool(r.flags & dns.flags.QR), bool(r.flags & dns.flags.AA),\n"
        "              bool(r.flags & dns.flags.RD), bool(r.flags & dns.flags.RA), len(r.question), len(r.answer),\n"
        "              a.name.to_text(), a.ttl, dns.rdatatype.to_text(a.rdtype), a[0].address)\n";
    ktest::TempDir dir;
    ktest::write_file(dir.file("peer.py"), script);
    std::string made;
    ASSERT_EQ(ktest::run_command("/usr/bin/python3 " + dir.file("peer.py") + " make", &made), 0);
    std::string replies;
    size_t start = 0;
    uint32_t ip;
    inet_pton(AF_INET, "203.0.113.45", &ip);
    // Takes one query per line; print ends each line with a newline, so the search finds one every
    // time.
    while (start < made.size()) {
        const size_t nl = made.find('\n', start);
        const Bytes q = unhex(made.substr(start, nl - start));
        start = nl + 1;
        unsigned char out[512];
        const int n = k_dns_build_a_reply(q.data(), q.size(), ip, 300, out, sizeof(out));
        ASSERT_GT(n, 0);
        replies += hex(Bytes(out, out + n)) + "\n";
    }
    std::string read;
    ASSERT_EQ(ktest::run_command_with_input("/usr/bin/python3 " + dir.file("peer.py") + " read", replies, &read), 0) << read;
    const std::string x63(63, 'x');
    // Replies keep the order and ids of the queries. Asking for AAAA, MX or TXT still gives an A
    // record, and "Example.COM" keeps its capitals because the question is copied, not taken from
    // the lower-cased parsed name.
    EXPECT_EQ(read,
              "1000 NOERROR True True True True 1 1 Example.COM. 300 A 203.0.113.45\n"
              "1001 NOERROR True True True True 1 1 a.b.c.d.e. 300 A 203.0.113.45\n"
              "1002 NOERROR True True True True 1 1 " + x63 + ".test. 300 A 203.0.113.45\n"
              "1003 NOERROR True True True True 1 1 kestova. 300 A 203.0.113.45\n");
}

/* A one-shot name server on a UDP record: every query gets the A answer; dig asks it. */
TEST(DnsBuildAReply, DigGetsTheAnswerFromAUdpResponder) {
    if (!ktest::have_program("dig")) GTEST_SKIP() << "dig (bind9-dnsutils) missing";
    NETWORK *udp = nullptr;
    // Port "0" lets the system pick a free one, which getsockname then reads back for dig's
    // command line.
    ASSERT_TRUE(netw_bind_udp(&udp, "127.0.0.1", "0", 1));
    sockaddr_in self{};
    socklen_t self_len = sizeof(self);
    getsockname(udp->link.sock, reinterpret_cast<sockaddr *>(&self), &self_len);
    const int port = ntohs(self.sin_port);

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread server([&] {
        while (!stop) {
            // The wait is limited so that the loop looks at the stop flag again even when no
            // packet comes; otherwise the join below could block for good.
            if (k_net_wait(udp->link.sock, POLLIN, 50, nullptr) != 1) continue;
            char in[1500];
            sockaddr_storage from{};
            int from_len = sizeof(from);
            const ssize_t n = netw_udp_recvfrom(udp, in, sizeof(in), reinterpret_cast<sockaddr *>(&from), &from_len);
            if (n <= 0) continue;
            unsigned char out[1500];
            uint32_t ip;
            inet_pton(AF_INET, "198.51.100.9", &ip);
            const int len = k_dns_build_a_reply(reinterpret_cast<unsigned char *>(in), (size_t)n, ip, 3600, out, sizeof(out));
            // A query that the writer refuses gets no answer, and the loop goes on to the next
            // packet.
            if (len < 0) continue;
            netw_udp_sendto(udp, reinterpret_cast<char *>(out), (size_t)len, reinterpret_cast<sockaddr *>(&from), from_len);
            answered++;
        }
    });
    std::string out;
    // With +noedns dig adds no extra record to its query and gets none back, which fits the
    // ADDITIONAL: 0 expected below. A single try with a long timeout avoids repeated queries.
    const int rc = ktest::run_command("dig @127.0.0.1 -p " + std::to_string(port) +
                                          " +tries=1 +time=10 +noedns Kestova.Example A 2>&1",
                                      &out);
    // The order matters: the flag ends the loop, the join waits for the thread, and only then is
    // the socket closed that the thread was using.
    stop = true;
    server.join();
    netw_close(&udp);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("status: NOERROR"), std::string::npos) << out;
    EXPECT_NE(out.find("flags: qr aa rd ra; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 0"), std::string::npos) << out;
    // The mixed case comes back as dig sent it, because the answer's name refers to the copied
    // question.
    EXPECT_NE(out.find("Kestova.Example.\t3600\tIN\tA\t198.51.100.9"), std::string::npos) << out;
    EXPECT_GE(answered.load(), 1);
}

}  // namespace
