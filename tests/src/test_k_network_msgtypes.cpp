/*
 * Checks the byte forms of the network messages against python3's struct module, so the C code is
 * not merely compared with itself. One way round, the makers' output goes as hex to a helper
 * script and the text that comes back is compared; the other way, the script writes named inputs
 * for the readers to take apart or refuse. The sender tests use a record without threads, so a
 * form stays in send_buf until it is shifted out or the record is freed. The last tests follow the
 * password into the log and into freed memory.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "k_network.h"
#include "k_network_msg.h"
#include "k_network_msgtypes.h"
#include "k_network_test_util.h"
#include "k_str.h"
#include "k_test_support.h"

namespace {

using nettest::kstr_of;
using nettest::text_of;

// Owns one K_STR and frees it at the end of the scope, also when an ASSERT leaves the test early.
// Copying is deleted because two holders of one pointer would free it twice.
struct Kstr {
    K_STR *s = nullptr;
    Kstr() = default;
    explicit Kstr(K_STR *p) : s(p) {}
    // The terminator goes one past the written bytes, so the buffer needs room for written + 1.
    // The written count is not raised, which keeps the zero out of the message.
    explicit Kstr(const std::string &t) : s(kstr_of(t)) { s->data[s->written] = '\0'; }
    Kstr(const Kstr &) = delete;
    Kstr &operator=(const Kstr &) = delete;
    ~Kstr() { reset(); }
    void reset() {
        if (s) free_kstr(s);
        s = nullptr;
    }
    // Frees the held string before handing out the address, so a holder can be passed to a second
    // reader without leaking the first result.
    K_STR **out() { reset(); return &s; }
    operator K_STR *() const { return s; }
};

std::string script() { return ktest::python3() + " '" + ktest::test_dir() + "/src/data/netw_msgtypes_peer.py'"; }

// Two lower-case digits per byte, high half first: 0x2a gives "2a". Without the cast to unsigned
// char, a byte such as 0xff could be negative and index before the table.
std::string hex(const K_STR *s) {
    static const char *digits = "0123456789abcdef";
    std::string h;
    for (size_t i = 0; i < s->written; i++) {
        const unsigned char c = (unsigned char)s->data[i];
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// Reverses hex: "0aff" becomes the two bytes 0x0a and 0xff. A lone "-" means no bytes, because the
// >> that reads the script's output skips blanks and could not return an empty field. The i + 1
// bound drops an odd last digit.
std::string unhex(const std::string &h) {
    std::string b;
    if (h == "-") return b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b += (char)std::stoi(h.substr(i, 2), nullptr, 16);
    return b;
}

/* The python3 struct reading of each byte form, one line each. */
std::vector<std::string> python_decode(const std::vector<K_STR *> &forms) {
    std::string input;
    for (const K_STR *f : forms) input += hex(f) + "\n";
    std::string out;
    EXPECT_EQ(ktest::run_command_with_input(script() + " decode", input, &out), 0);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/* The readers' inputs, written by python3's struct, by case name. */
const std::map<std::string, std::string> &python_cases() {
    // The static makes the script run once, on first use, however many tests ask for a case.
    static const std::map<std::string, std::string> cases = [] {
        std::map<std::string, std::string> m;
        std::string out;
        EXPECT_EQ(ktest::run_command(script() + " encode", &out), 0);
        std::istringstream in(out);
        std::string name, h;
        while (in >> name >> h) m[name] = unhex(h);
        return m;
    }();
    return cases;
}

// The caller owns the result. An unknown name is recorded as a failure and yields an empty string
// instead of a read through end().
K_STR *python_case(const std::string &name) {
    const auto it = python_cases().find(name);
    EXPECT_NE(it, python_cases().end()) << name;
    K_STR *s = kstr_of(it == python_cases().end() ? "" : it->second);
    return s;
}

TEST(NetmsgMakers, PythonStructReadsEveryMakersBytes) {
    Kstr name("alice"), pass("s3cret"), chan("general"), txt("hello world"), empty("");
    // The ping arguments reach both ends of the int range. The lowest is written -2147483647 - 1
    // because 2147483648 does not fit an int.
    std::vector<K_STR *> forms = {
        netmsg_make_ident(1, 42, name, pass),
        netmsg_make_string_msg(12, -1, name, chan, txt, 0x00ff00),
        netmsg_make_string_msg(0, 3, empty, empty, empty, -7),
        netmsg_make_position_msg(1, 0.5, -1.25, 3e300, -0.0, 1.0 / 3.0, 65536.125, 99),
        netmsg_make_ping(5, 7, 8, 123456789),
        netmsg_make_ping(6, -2147483647 - 1, 2147483647, 0),
        netmsg_make_quit_msg(),
    };
    for (K_STR *f : forms) ASSERT_NE(f, nullptr);
    // The first int is the type. Ints, doubles and strings are listed apart, so a position shows
    // its timestamp 99 next to the id although the maker takes it last. The color 0x00ff00 comes
    // back as 65280.
    const std::vector<std::string> want = {
        "i=[1, 42] d=[] s=[b'alice', b's3cret']",
        "i=[3, 12, -1, 65280] d=[] s=[b'alice', b'general', b'hello world']",
        "i=[3, 0, 3, -7] d=[] s=[b'', b'', b'']",
        "i=[4, 1, 99] d=[0.5, -1.25, 3e+300, -0.0, 0.3333333333333333, 65536.125] s=[]",
        "i=[5, 7, 8, 123456789] d=[] s=[]",
        "i=[6, -2147483648, 2147483647, 0] d=[] s=[]",
        "i=[9] d=[] s=[]",
    };
    EXPECT_EQ(python_decode(forms), want);
    for (K_STR *f : forms) free_kstr(f);
}

TEST(NetmsgReaders, ReadPythonStructBytes) {
    ktest::LogCapture log(LOG_ERR);
    {
        Kstr in(python_case("ident_ok"));
        int type = -1, id = -1;
        Kstr name, pass;
        ASSERT_TRUE(netw_get_ident(in, &type, &id, name.out(), pass.out()));
        EXPECT_EQ(type, 2);
        EXPECT_EQ(id, 42);
        EXPECT_EQ(text_of(name), "alice");
        EXPECT_EQ(text_of(pass), "s3cret");
    }
    {
        Kstr in(python_case("string_ok"));
        int from = 0, color = 0;
        Kstr name, chan, txt;
        ASSERT_TRUE(netw_get_string(in, &from, name.out(), chan.out(), txt.out(), &color));
        EXPECT_EQ(from, 7);
        EXPECT_EQ(color, 0xff00ff);
        EXPECT_EQ(text_of(name), "bob");
        EXPECT_EQ(text_of(chan), "general");
        EXPECT_EQ(text_of(txt), "hello world");
    }
    {
        Kstr in(python_case("position_ok"));
        int id = 0, ts = 0;
        double d[6] = {};
        ASSERT_TRUE(netw_get_position(in, &id, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &ts));
        EXPECT_EQ(id, 1);
        EXPECT_EQ(ts, 99);
        const double want[6] = {0.5, -1.25, 3e300, -0.0, 1.0 / 3.0, 65536.125};
        // Exact comparison is right here, since the bytes of each double travel unchanged. It
        // cannot tell -0.0 from 0.0, which compare equal, hence the signbit check after it.
        for (int i = 0; i < 6; i++) EXPECT_EQ(d[i], want[i]) << i;
        EXPECT_TRUE(std::signbit(d[3]));
    }
    {
        Kstr in(python_case("ping_ok"));
        int type = 0, from = 0, to = 0, time = 0;
        ASSERT_TRUE(netw_get_ping(in, &type, &from, &to, &time));
        EXPECT_EQ(type, 6);
        EXPECT_EQ(from, 1);
        EXPECT_EQ(to, 2);
        EXPECT_EQ(time, 12345);
    }
    {
        Kstr quit(python_case("quit")), more(python_case("quit_with_more"));
        EXPECT_TRUE(netw_get_quit(quit));
        EXPECT_TRUE(netw_get_quit(more));
    }
    EXPECT_EQ(log.text(), "");
}

/* Failures, each as (case, reader, what the log must show or "" for silence). */
TEST(NetmsgReaders, RefusalsAndTheirLogLines) {
    enum Reader { IDENT, STRING, POSITION, PING, QUIT };
    struct Case { const char *input; Reader reader; const char *log; };
    // The string, position, ping and quit readers turn down a form of another type without an
    // error line, whereas the ident reader logs the type it does not know. A form of the right
    // type that lacks fields is logged. Having no ints is an error for position and ping but not
    // for quit.
    const Case cases[] = {
        {"ident_type3", IDENT, "unknow (*type) 3"},
        {"ident_negative_type", IDENT, "unknow (*type) -1"},
        {"ident_no_passwd", IDENT, "failed to extract name/passwd from ident message"},
        {"ident_no_id", IDENT, "failed to extract type/ident from ident message"},
        {"short", IDENT, "if( !(netmsg) )"},
        {"ping_ok", STRING, ""},
        {"string_two_strings", STRING, "failed to extract string fields from string message"},
        {"string_two_ints", STRING, "failed to extract int fields from string message"},
        {"string_no_int", STRING, "failed to extract type from string message"},
        {"string_ok", POSITION, ""},
        {"position_five_doubles", POSITION, "failed to extract fields from position message"},
        {"position_no_timestamp", POSITION, "failed to extract fields from position message"},
        {"no_ints", POSITION, "failed to extract type from position message"},
        {"ping_short", PING, "failed to extract fields from ping message"},
        {"ping_type7", PING, ""},
        {"no_ints", PING, "failed to extract type from ping message"},
        {"empty", PING, "if( !(netmsg) )"},
        {"ping_ok", QUIT, ""},
        {"no_ints", QUIT, ""},
    };
    for (const Case &c : cases) {
        Kstr in(python_case(c.input));
        // A fresh capture per case, opened after the input is built, so its lines belong to this
        // one read.
        ktest::LogCapture log(LOG_DEBUG);
        int a = -100, b = -100, t = -100, e = -100;
        double d[6];
        Kstr s1, s2, s3;
        // Starts as TRUE so that a case reaching no reader would fail the check below.
        int ok = TRUE;
        switch (c.reader) {
        case IDENT: ok = netw_get_ident(in, &t, &a, s1.out(), s2.out()); break;
        case STRING: ok = netw_get_string(in, &a, s1.out(), s2.out(), s3.out(), &b); break;
        case POSITION: ok = netw_get_position(in, &a, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &b); break;
        case PING: ok = netw_get_ping(in, &t, &a, &b, &e); break;
        case QUIT: ok = netw_get_quit(in); break;
        }
        EXPECT_FALSE(ok) << c.input;
        /* A failed string read leaves no string behind. */
        EXPECT_EQ(s1.s, nullptr) << c.input;
        EXPECT_EQ(s2.s, nullptr) << c.input;
        EXPECT_EQ(s3.s, nullptr) << c.input;
        // An empty expectation forbids only lines that start with ERR:, so lines of other levels
        // may still appear.
        bool has_error = false;
        for (const std::string &line : log.lines())
            if (line.rfind("ERR:", 0) == 0) has_error = true;
        if (*c.log) {
            EXPECT_TRUE(log.contains(c.log)) << c.input << ": " << log.text();
        } else {
            EXPECT_FALSE(has_error) << c.input << ": " << log.text();
        }
        // Outputs are not rolled back on failure: ping_short leaves the type 5 behind and
        // ident_type3 the id 42. A caller must look at the return value before it uses them.
        if (std::string(c.input) == "ping_short") {
            EXPECT_EQ(t, 5) << "the type is written as soon as it is read";
        }
        if (std::string(c.input) == "ident_type3") {
            EXPECT_EQ(a, 42);
        }
    }
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_FALSE(netw_get_quit(nullptr));
    EXPECT_TRUE(log.contains("if( !(msg) )"));
}

/* Sends on a record without threads: what is queued is what the maker makes. */
TEST(NetmsgSenders, QueueTheMakersBytesWithTheRecordsUserId) {
    NETWORK *n = netw_new((size_t)-1, (size_t)-1);
    ASSERT_NE(n, nullptr);
    // The string senders take no sender id; the 12 expected as their second int comes from here.
    // Position, ping and ident get their ids as arguments.
    ASSERT_TRUE(netw_set_user_id(n, 12));
    Kstr name("carol"), chan("trade"), txt("wts sword"), pass("hunter2");
    ASSERT_TRUE(netw_send_string_to_all(n, name, chan, txt, 4));
    ASSERT_TRUE(netw_send_string_to(n, 5, name, chan, txt, 8));
    ASSERT_TRUE(netw_send_position(n, 1, 1, 2, 3, 4, 5, 6, 99));
    ASSERT_TRUE(netw_send_ping(n, 5, 1, 2, 3));
    ASSERT_TRUE(netw_send_quit(n));
    ASSERT_TRUE(netw_send_ident(n, 0, 12, name, pass));
    // Shifting takes the forms out in sending order and hands them to this test, which frees them
    // after the comparison. Sending to all shows up as receiver -1.
    std::vector<K_STR *> queued;
    while (n->send_buf->nb_items) queued.push_back(list_shift(n->send_buf, K_STR));
    const std::vector<std::string> want = {
        "i=[3, 12, -1, 4] d=[] s=[b'carol', b'trade', b'wts sword']",
        "i=[3, 12, 5, 8] d=[] s=[b'carol', b'trade', b'wts sword']",
        "i=[4, 1, 99] d=[1.0, 2.0, 3.0, 4.0, 5.0, 6.0] s=[]",
        "i=[5, 1, 2, 3] d=[] s=[]",
        "i=[9] d=[] s=[]",
        "i=[0, 12] d=[] s=[b'carol', b'hunter2']",
    };
    EXPECT_EQ(python_decode(queued), want);
    for (K_STR *q : queued) free_kstr(q);
    /* The caller's strings are copied, not taken. */
    EXPECT_EQ(text_of(pass), "hunter2");
    netw_free_record(&n);

    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_FALSE(netw_send_quit(nullptr));
    EXPECT_TRUE(log.contains("if( !(netw) )"));
}

/* A queue that is full refuses the form; the sender frees it (LeakSanitizer watches). */
TEST(NetmsgSenders, RefusedFormIsFreedAndReported) {
    // Room for one item: the first ping fills the queue, and the three sends after it fail
    // whatever their type.
    NETWORK *n = netw_new(1, 1);
    ASSERT_NE(n, nullptr);
    Kstr name("dave"), pass("p4ss");
    ASSERT_TRUE(netw_send_ping(n, 5, 1, 2, 3));
    EXPECT_FALSE(netw_send_ping(n, 5, 1, 2, 3));
    EXPECT_FALSE(netw_send_ident(n, 1, 2, name, pass));
    EXPECT_FALSE(netw_send_quit(n));
    netw_free_record(&n);
}

/* The password never reaches the log, on success or failure. */
TEST(NetmsgIdent, PasswordIsNeverLogged) {
    const std::string secret = "correct-horse-battery-staple";
    Kstr name("erin"), pass(secret);
    ktest::LogCapture log(LOG_DEBUG);
    Kstr form(netmsg_make_ident(1, 3, name, pass));
    ASSERT_NE(form.s, nullptr);
    int type = 0, id = 0;
    Kstr n, p;
    ASSERT_TRUE(netw_get_ident(form, &type, &id, n.out(), p.out()));
    EXPECT_EQ(text_of(p), secret);
    /* Readers that fail on an ident holding the password log without it. */
    Kstr bad(netmsg_make_ident(7, 3, name, pass));
    // Type 7 is refused although the input does hold the password, so this takes a failure path
    // with the secret at hand.
    EXPECT_FALSE(netw_get_ident(bad, &type, &id, n.out(), p.out()));
    NETWORK *full = netw_new(1, 1);
    ASSERT_TRUE(netw_send_quit(full));
    EXPECT_FALSE(netw_send_ident(full, 1, 3, name, pass));
    netw_free_record(&full);
    EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
}

/* The maker's copy of the password is wiped before it is freed. glibc hands the block freed
   last back to the next request of its size, so without the wipe the next malloc of that size
   would show the password (past the 16 bytes the allocator reuses for its own links). Under
   a sanitizer's allocator the block is not reused and the check holds trivially. */
TEST(NetmsgIdent, MakersCopyOfThePasswordIsWipedBeforeItIsFreed) {
    // Long enough to outlast the allocator's own writes: with the first 16 of the 201 bytes
    // overwritten, an unwiped block would still show 184 letters in a row, far more than the 32
    // searched for.
    const std::string secret(200, 'Q');
    Kstr name("frank"), pass(secret);
    Kstr form(netmsg_make_ident(1, 3, name, pass));
    ASSERT_NE(form.s, nullptr);
    // Another request of this size between the maker and this line would take the block and empty
    // the check of meaning.
    char *reused = static_cast<char *>(malloc(pass.s->length + 1));
    ASSERT_NE(reused, nullptr);
    // The explicit length copies past zero bytes, where a C string would stop at the first wiped
    // one.
    const std::string seen(reused, pass.s->length + 1);
    free(reused);
    EXPECT_EQ(seen.find(std::string(32, 'Q')), std::string::npos);
    EXPECT_NE(text_of(form).find(std::string(32, 'Q')), std::string::npos) << "the byte form still carries it";
}

}  // namespace
