/* Responses: header rules, heads and framing written through a memory writer (also one that
   takes a few bytes at a time), file and stream bodies, reason phrases and Range parsing. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "k_http_response.h"
#include "k_time.h"
#include "k_test_support.h"

namespace {

/* A writer into a string; takes at most `step` bytes per call (0: all), fails after `limit`. */
struct Sink {
    std::string out;
    // A small step forces partial writes, so the code under test has to carry on from where the
    // last call stopped.
    size_t step = 0;
    size_t limit = SIZE_MAX;
    // Counts calls of sink_progress.
    int progress = 0;
};

// Works like write(2): returns how many bytes it took, perhaps fewer than offered, or -1 once the
// limit is reached.
ssize_t sink_write(void *ctx, const char *bytes, size_t len) {
    Sink *s = static_cast<Sink *>(ctx);
    if (s->out.size() >= s->limit) return -1;
    size_t n = s->step && len > s->step ? s->step : len;
    // Cuts the piece to the room left. With limit 50 and 48 bytes stored, a piece of 3 becomes 2,
    // and the next call returns -1. The check above keeps the subtraction from wrapping.
    if (n > s->limit - s->out.size()) n = s->limit - s->out.size();
    s->out.append(bytes, n);
    return (ssize_t)n;
}

void sink_progress(void *ctx) { static_cast<Sink *>(ctx)->progress++; }

// The caller owns the K_STR that comes back, so it is copied and freed here. The copy uses the
// written length, not a terminator.
std::string head_of(const K_HTTP_RESP *r) {
    K_STR *h = nullptr;
    EXPECT_EQ(k_http_response_head(r, &h), 1);
    std::string s(h->data, h->written);
    free_kstr(h);
    return s;
}

/* The head without its Date line. */
std::string head_without_date(const K_HTTP_RESP *r) {
    std::string h = head_of(r);
    const size_t d = h.find("Date: ");
    // Erases from "Date: " through the CRLF that ends the line; the + 2 takes in the CRLF itself.
    // The time changes between runs, so heads can be compared as fixed text only without it.
    if (d != std::string::npos) h.erase(d, h.find("\r\n", d) + 2 - d);
    return h;
}

// A stream producer: user must point to a vector of C strings, which has to live as long as the
// response may be written. It stops at the first failed write and returns 0, which fails the whole
// response; 1 means the body is complete.
int pieces(void *user, K_HTTP_BODY_WRITER *w) {
    for (const char *p : *static_cast<std::vector<const char *> *>(user))
        if (!k_http_body_write(w, p, strlen(p))) return 0;
    return 1;
}

}  // namespace

// Statuses 100 to 599 are accepted. A refused change leaves the old status in place, and freeing
// sets the caller's pointer to null.
TEST(HttpResponse, StatusBoundsAndReasonPhrases) {
    EXPECT_EQ(k_http_response_new(99), nullptr);
    EXPECT_EQ(k_http_response_new(600), nullptr);
    K_HTTP_RESP *r = k_http_response_new(599);
    ASSERT_NE(r, nullptr);
    // rfind with position 0 looks at the start alone, so this is a test for a prefix.
    EXPECT_EQ(head_without_date(r).rfind("HTTP/1.1 599 Server Error\r\n", 0), 0u);
    EXPECT_EQ(k_http_response_set_status(r, 600), 0);
    EXPECT_EQ(r->status, 599u);
    EXPECT_EQ(k_http_response_set_status(r, 404), 1);
    k_http_response_free(&r);
    EXPECT_EQ(r, nullptr);
    struct Case {
        unsigned status;
        const char *phrase;
    };
    // A status without a phrase of its own gets the one of its class: 418 gives "Client Error" and
    // 299 "Success". Outside 100 to 599 the phrase is empty, not null.
    const Case cases[] = {{100, "Continue"}, {150, "Informational"}, {200, "OK"}, {203, "Success"}, {206, "Partial Content"},
                          {299, "Success"}, {306, "Redirection"}, {308, "Permanent Redirect"}, {407, "Client Error"},
                          {413, "Content Too Large"}, {418, "Client Error"}, {431, "Request Header Fields Too Large"},
                          {505, "HTTP Version Not Supported"}, {506, "Server Error"}, {99, ""}, {600, ""}};
    for (const Case &c : cases) EXPECT_STREQ(k_http_reason_phrase(c.status), c.phrase) << c.status;
}

// Content-Length, Connection and Transfer-Encoding are refused in any letter case, because the
// response writes them itself from its body and connection settings; a second copy could
// contradict the framing.
TEST(HttpResponse, HeaderRules) {
    K_HTTP_RESP *r = k_http_response_new(200);
    struct Case {
        const char *name;
        std::string value;
        int ok;
    };
    // A value may have 8192 bytes but not 8193. A tab is allowed, while a line feed, which would
    // start a new header line, and DEL are not. Outer blanks are trimmed, so "  a b  " is kept as
    // "a b", and a value of blanks is kept as an empty one.
    const Case cases[] = {
        {"Content-Length", "1", 0}, {"CONNECTION", "close", 0}, {"Transfer-Encoding", "chunked", 0},
        {"Bad Name", "v", 0}, {"Bad:Name", "v", 0}, {"", "v", 0}, {"X-Big", std::string(8192, 'v'), 1},
        {"X-Bigger", std::string(8193, 'v'), 0}, {"X-Lf", "a\nb", 0}, {"X-Tab", "a\tb", 1}, {"X-Del", "a\x7f", 0},
        {"X-Trim", "  a b  ", 1}, {"X-Blank", "   ", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(k_http_response_add_header(r, c.name, c.value.c_str()), c.ok) << c.name;
    EXPECT_STREQ(k_http_response_get_header(r, "x-trim"), "a b");
    EXPECT_STREQ(k_http_response_get_header(r, "X-Blank"), "");
    EXPECT_EQ(k_http_response_add_header(r, nullptr, "v"), 0);
    EXPECT_EQ(k_http_response_add_header(r, "X", nullptr), 0);
    while (r->nb_headers < 64) ASSERT_EQ(k_http_response_add_header(r, "X-Fill", "v"), 1);
    // The table left 4 accepted headers and the loop filled up to 64, so this one is over the
    // limit.
    EXPECT_EQ(k_http_response_add_header(r, "X-65", "v"), 0);
    k_http_response_free(&r);
}

// Setting drops all headers of that name, ignoring case, and appends the new one. The list x-a, Y,
// X-A, Z becomes Y, Z, X-A.
TEST(HttpResponse, SetHeaderLeavesOneOfThatNameAtTheEnd) {
    K_HTTP_RESP *r = k_http_response_new(200);
    k_http_response_add_header(r, "x-a", "1");
    k_http_response_add_header(r, "Y", "y");
    k_http_response_add_header(r, "X-A", "2");
    k_http_response_add_header(r, "Z", "z");
    EXPECT_EQ(k_http_response_set_header(r, "X-A", "3"), 1);
    ASSERT_EQ(r->nb_headers, 3u);
    EXPECT_STREQ(r->header_names[0], "Y");
    EXPECT_STREQ(r->header_names[1], "Z");
    EXPECT_STREQ(r->header_values[2], "3");
    // The value is checked before anything is removed: the count stays 3, so a refused set does
    // not cost the caller the old Y header.
    EXPECT_EQ(k_http_response_set_header(r, "Y", "bad\r\n"), 0);
    EXPECT_EQ(r->nb_headers, 3u);
    EXPECT_EQ(k_http_response_remove_header(r, "z"), 1);
    EXPECT_EQ(k_http_response_remove_header(r, "missing"), 0);
    // Removing Z closes the gap, and X-A moves from index 2 to 1.
    EXPECT_STREQ(r->header_names[1], "X-A");
    k_http_response_free(&r);
}

TEST(HttpResponse, HeadsAndFraming) {
    struct Case {
        const char *what;
        unsigned status;
        const char *body;  /* NULL: none */
        bool stream;
        int keep, minor;
        const char *head;  /* without Date */
    };
    // HTTP/1.1 keeps connections open by default, so Connection appears there only to close, while
    // a kept 1.0 connection must say keep-alive. A stream has no known length: 1.1 sends it
    // chunked, and 1.0 can mark its end only by closing, even though keep is 1. 204 and 304 carry
    // no length and no body, even when bytes were appended.
    const Case cases[] = {
        {"no body", 200, nullptr, false, 0, 1, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"bytes, kept 1.1", 200, "abc", false, 1, 1, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n"},
        {"bytes, kept 1.0", 200, "abc", false, 1, 0,
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\n"},
        {"204 with a body", 204, "abc", false, 1, 1, "HTTP/1.1 204 No Content\r\n\r\n"},
        {"304", 304, "abc", false, 0, 1, "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n"},
        {"stream 1.1", 200, nullptr, true, 1, 1, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"stream 1.0 kept", 200, nullptr, true, 1, 0, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
    };
    for (const Case &c : cases) {
        K_HTTP_RESP *r = k_http_response_new(c.status);
        if (c.body) k_http_response_append_body(r, c.body, strlen(c.body));
        // Declared before the stream is set and destroyed after the response is freed, as the
        // response keeps a pointer to it.
        std::vector<const char *> p{"xy"};
        if (c.stream) k_http_response_set_stream(r, pieces, &p, nullptr);
        k_http_response_set_connection(r, c.keep, c.minor, 0);
        EXPECT_EQ(head_without_date(r), c.head) << c.what;
        if (c.status == 204 || c.status == 304) {
            EXPECT_EQ(k_http_response_body_length(r), 0) << c.what;
            // The three appended bytes must not reach the connection, where a client would read
            // them as the start of the next response.
            Sink s;
            EXPECT_EQ(k_http_response_write(r, sink_write, &s), 1);
            EXPECT_EQ(s.out, head_of(r)) << c.what;
        }
        k_http_response_free(&r);
    }
}

/* Head and body go out whole whatever their sizes around the one-write buffer, also through a
   writer taking 3 bytes a call; a too small buffer still measures the head. */
TEST(HttpResponse, HeadsAndBodiesOfEverySizeAroundTheOneWriteBuffer) {
    // The middle pad puts the head close to the size of the local buffer, so the bodies fall on
    // both sides of it; the largest pad gives a value one byte below the maximum.
    for (size_t value : {size_t(10), size_t(K_HTTP_WRITE_LOCAL - 200), size_t(K_HTTP_RESP_VALUE_MAX - 1)})
        for (size_t body : {size_t(0), size_t(1), size_t(K_HTTP_WRITE_LOCAL / 2), size_t(K_HTTP_WRITE_LOCAL * 3)}) {
            K_HTTP_RESP *r = k_http_response_new(200);
            ASSERT_EQ(k_http_response_add_header(r, "X-Pad", std::string(value, 'p').c_str()), 1);
            std::string bytes(body, 'b');
            // A repeating alphabet instead of one letter, so a piece that is lost, doubled or out
            // of order shows up in the comparison.
            for (size_t i = 0; i < body; i++) bytes[i] = static_cast<char>('a' + i % 26);
            if (body) k_http_response_append_body(r, bytes.data(), body);
            const std::string head = head_of(r);
            char small[16];
            // Returns the full length of the head although 16 bytes cannot hold it, so a caller
            // can detect the short buffer and allocate enough.
            ASSERT_EQ(k_http_response_head_to(r, small, sizeof small), head.size());
            for (size_t step : {size_t(0), size_t(3)}) {
                Sink s;
                s.step = step;
                ASSERT_EQ(k_http_response_write(r, sink_write, &s), 1) << value << " " << body;
                EXPECT_EQ(s.out, head + bytes) << value << " " << body << " " << step;
            }
            k_http_response_free(&r);
        }
}

TEST(HttpResponse, DateIsGeneratedUnlessTheCallerSetOne) {
    K_HTTP_RESP *r = k_http_response_new(200);
    const std::string h = head_of(r);
    const size_t d = h.find("\r\nDate: ");
    ASSERT_NE(d, std::string::npos);
    int64_t t = 0;
    // The 8 skips CRLF and "Date: ", and 29 is the fixed length of an HTTP date such as "Thu, 01
    // Jan 1970 00:00:00 GMT".
    EXPECT_EQ(k_time_parse_http_date(h.c_str() + d + 8, 29, &t), 1) << h;
    // The lower-case name counts as Date too, and it is written out as given. That lets the search
    // for "Date: " below prove that no second one was generated.
    k_http_response_add_header(r, "date", "Thu, 01 Jan 1970 00:00:00 GMT");
    const std::string mine = head_of(r);
    EXPECT_EQ(mine.find("Date: "), std::string::npos);
    EXPECT_NE(mine.find("date: Thu, 01 Jan 1970 00:00:00 GMT\r\n"), std::string::npos);
    k_http_response_free(&r);
}

TEST(HttpResponse, StreamBodiesAreFramedOnlyUnderHttp11) {
    // The empty piece must not become a chunk, because a chunk of size 0 ends the body. The last
    // piece has 17 bytes, which is 11 in the hexadecimal chunk size.
    std::vector<const char *> p{"abc", "", "0123456789abcdef0"};
    for (int minor : {1, 0}) {
        K_HTTP_RESP *r = k_http_response_new(200);
        ASSERT_EQ(k_http_response_set_stream(r, pieces, &p, nullptr), 1);
        k_http_response_set_connection(r, 1, minor, 0);
        // A stream's length is unknown until it has run, hence -1.
        EXPECT_EQ(k_http_response_body_length(r), -1);
        Sink s;
        s.step = 2;
        ASSERT_EQ(k_http_response_write_ex(r, sink_write, &s, sink_progress), 1);
        const std::string body = s.out.substr(s.out.find("\r\n\r\n") + 4);
        if (minor == 1)
            EXPECT_EQ(body, "3\r\nabc\r\n11\r\n0123456789abcdef0\r\n0\r\n\r\n");
        else
            EXPECT_EQ(body, "abc0123456789abcdef0");
        // Progress follows the body pieces, not the many 2-byte writes: two pieces that are not
        // empty, plus the closing chunk under 1.1.
        EXPECT_EQ(s.progress, minor == 1 ? 3 : 2);
        k_http_response_free(&r);
    }
}

TEST(HttpResponse, FailedWritesAndProducersFailTheResponse) {
    std::vector<const char *> p{"abc", "def"};
    K_HTTP_RESP *r = k_http_response_new(200);
    k_http_response_set_stream(r, pieces, &p, nullptr);
    Sink s;
    // Leaves room for the head and 4 more bytes, so the failure falls inside the body, after the
    // head has gone out.
    s.limit = head_of(r).size() + 4;
    EXPECT_EQ(k_http_response_write(r, sink_write, &s), 0);
    // The closing chunk must be absent after a failure; with it, the client would take the cut
    // body for a complete one.
    EXPECT_EQ(s.out.find("0\r\n\r\n"), std::string::npos);
    // A producer that gives up without a failed write has the same effect: the response fails and
    // the closing chunk is left out.
    k_http_response_set_stream(r, [](void *, K_HTTP_BODY_WRITER *) { return 0; }, nullptr, nullptr);
    Sink ok;
    EXPECT_EQ(k_http_response_write(r, sink_write, &ok), 0);
    EXPECT_EQ(ok.out.find("0\r\n\r\n"), std::string::npos);
    /* An impossible count from the write function is a failure too. */
    EXPECT_EQ(k_http_response_write(r, [](void *, const char *, size_t len) { return (ssize_t)len + 1; }, nullptr), 0);
    k_http_response_free(&r);

    // The last member is the failed mark, set here from the start, so the first write is refused.
    // After it is cleared, a null pointer is accepted with length 0 but not with length 1.
    K_HTTP_BODY_WRITER w{sink_write, &s, nullptr, 0, 1};
    EXPECT_EQ(k_http_body_write(&w, "a", 1), 0);
    w.failed = 0;
    EXPECT_EQ(k_http_body_write(&w, nullptr, 0), 1);
    EXPECT_EQ(k_http_body_write(&w, nullptr, 1), 0);
    EXPECT_EQ(k_http_body_write(nullptr, "a", 1), 0);
}

// A response has one kind of body at a time. Setting another releases the one before: a stream's
// user data through its free function, a file by closing it.
TEST(HttpResponse, BodyKindsReplaceEachOtherAndFreeWhatTheyOwn) {
    // Static, so the lambdas can reach it without a capture and still convert to plain function
    // pointers. It is set to 0 again below for repeated runs in one process.
    static int freed = 0;
    freed = 0;
    K_HTTP_RESP *r = k_http_response_new(200);
    // Serves as an address to free and nothing more. The streams in this test must not be written,
    // because pieces would take this int for a vector.
    int user = 7;
    ASSERT_EQ(k_http_response_set_stream(r, pieces, &user, [](void *) { freed++; }), 1);
    ASSERT_EQ(k_http_response_append_body(r, "ab", 2), 1);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(k_http_response_body_length(r), 2);
    // Bytes after bytes add up, 2 and 2 making 4, whereas bytes after a stream or a file start
    // afresh.
    ASSERT_EQ(k_http_response_append_body(r, "cd", 2), 1);
    EXPECT_EQ(k_http_response_body_length(r), 4);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(k_http_response_set_file(r, fds[0], 0, 10), 1);
    EXPECT_EQ(r->body, nullptr);
    EXPECT_EQ(k_http_response_body_length(r), 10);
    // Even an append of nothing switches the body to bytes: the file is closed and the length
    // drops from 10 to 0.
    ASSERT_EQ(k_http_response_append_body(r, nullptr, 0), 1);
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1); /* the file was closed */
    EXPECT_EQ(k_http_response_body_length(r), 0);
    // The negative offset is refused, yet the descriptor is closed all the same. Ownership passes
    // with the call and not with its success, so the caller must not close it again.
    EXPECT_EQ(k_http_response_set_file(r, fds[1], -1, 10), 0);
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
    // The same holds for a stream: with a null response the call fails but still frees the user
    // data.
    EXPECT_EQ(k_http_response_set_stream(nullptr, pieces, &user, [](void *) { freed++; }), 0);
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(k_http_response_set_connection(r, 5, 2, 0), 0);
    // Any non-zero flag is stored as 1, so 5 and 3 both read back as 1. The HTTP minor version has
    // to be 0 or 1, and the 2 above is refused.
    EXPECT_EQ(k_http_response_set_connection(r, 5, 0, 3), 1);
    EXPECT_EQ(r->keep_alive, 1);
    EXPECT_EQ(r->head_only, 1);
    ASSERT_EQ(k_http_response_set_stream(r, pieces, &user, [](void *) { freed++; }), 1);
    k_http_response_free(&r);
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(k_http_response_body_length(nullptr), -1);
}

TEST(HttpResponse, FileBodiesGoOutInPiecesAndStopAtAShortFile) {
    ktest::TempDir tmp;
    // Makes 65643 bytes: 7 to skip by offset, then 65636 to send, a little more than one piece of
    // 65536.
    std::string data(65536 + 100 + 7, '\0');
    // Steps of 13 run through all 256 byte values before repeating, so text handling or a wrong
    // offset would be noticed.
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 13);
    ktest::write_file(tmp.file("f"), data);
    K_HTTP_RESP *r = k_http_response_new(200);
    ASSERT_EQ(k_http_response_set_file(r, open(tmp.file("f").c_str(), O_RDONLY), 7, 65536 + 100), 1);
    Sink s;
    ASSERT_EQ(k_http_response_write_ex(r, sink_write, &s, sink_progress), 1);
    // Two calls for 65636 bytes fit one piece of 65536 and a last one of 100.
    EXPECT_EQ(s.progress, 2);
    EXPECT_NE(s.out.find("Content-Length: 65636\r\n"), std::string::npos);
    EXPECT_EQ(s.out.substr(s.out.find("\r\n\r\n") + 4), data.substr(7));
    // Asks for 65643 bytes from offset 100, where the file has just 65543 left. The head has
    // already promised the full length, so the write must report failure.
    ASSERT_EQ(k_http_response_set_file(r, open(tmp.file("f").c_str(), O_RDONLY), 100, (int64_t)data.size()), 1);
    ktest::LogCapture log(LOG_DEBUG);
    Sink short_file;
    EXPECT_EQ(k_http_response_write(r, sink_write, &short_file), 0);
    EXPECT_TRUE(log.contains("response: file body stopped at 65543 of 65643 bytes")) << log.text();
    // With head_only set, the same short file is no failure: the head goes out alone and the body
    // is not sent.
    r->head_only = 1;
    Sink head;
    EXPECT_EQ(k_http_response_write(r, sink_write, &head), 1);
    EXPECT_EQ(head.out, head_of(r));
    k_http_response_free(&r);
}

// Result 1 is a usable range with both ends inclusive, 2 is a well-formed range that selects
// nothing in this size, and 0 is a value that is not accepted as a single range.
TEST(HttpRange, CasesAgainstSize1000) {
    struct Case {
        const char *value;
        int64_t size;
        int result;
        int64_t first, last;
    };
    // "bytes=-200" asks for the last 200 bytes, so it starts at 1000 - 200 = 800; a suffix longer
    // than the file starts at 0. An end past the file is cut to 999. Numbers of 18 digits are read
    // and judged against the size, while 19 digits are refused outright.
    const Case cases[] = {
        {"bytes=0-499", 1000, 1, 0, 499}, {"bytes=500-", 1000, 1, 500, 999}, {"bytes=-200", 1000, 1, 800, 999},
        {"bytes=-2000", 1000, 1, 0, 999}, {"bytes=900-5000", 1000, 1, 900, 999}, {"bytes=1000-1001", 1000, 2, 0, 0},
        {"bytes=1000-", 1000, 2, 0, 0}, {"bytes=-0", 1000, 2, 0, 0}, {"bytes=-5", 0, 2, 0, 0},
        {"bytes=5-3", 1000, 0, 0, 0}, {"bytes=0-1,5-6", 1000, 0, 0, 0}, {"Bytes=0-1", 1000, 0, 0, 0},
        {"bytes=", 1000, 0, 0, 0}, {"bytes=-", 1000, 0, 0, 0}, {"bytes=5", 1000, 0, 0, 0}, {"bytes= 0-1", 1000, 0, 0, 0},
        {"bytes=0-1 ", 1000, 0, 0, 0}, {"bytes=1234567890123456789-", 1000, 0, 0, 0},
        {"bytes=123456789012345678-", 1000, 2, 0, 0}, {"bytes=0-0", 1, 1, 0, 0},
    };
    for (const Case &c : cases) {
        int64_t first = -1, last = -1;
        EXPECT_EQ(k_http_range_parse(c.value, strlen(c.value), c.size, &first, &last), c.result) << c.value;
        // The ends are compared for result 1 alone; in the other rows they are placeholders.
        if (c.result == 1) {
            EXPECT_EQ(first, c.first) << c.value;
            EXPECT_EQ(last, c.last) << c.value;
        }
    }
    int64_t a, b;
    // A negative size gives 0 even with a valid value, and so does a null value with a non-zero
    // length.
    EXPECT_EQ(k_http_range_parse("bytes=0-1", 9, -1, &a, &b), 0);
    EXPECT_EQ(k_http_range_parse(nullptr, 9, 10, &a, &b), 0);
}
