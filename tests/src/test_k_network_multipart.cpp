/*
 * Tests finding the boundary in a Content-Type value, splitting a multipart body into parts and
 * building a body from parts. The helpers parse and build wrap the C calls: they copy the result
 * into C++ values and free the C objects at once, so the tests compare plain values. Expected
 * results come from exact literals, from round trips through both helpers and from outside
 * programs: curl sends a body that is parsed here, and python3's email parser reads one that is
 * built here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "k_network_multipart.h"
#include "k_network_test_util.h"
#include "k_test_data.h"
#include "k_test_support.h"

namespace {

using ktest::content;
using ktest::KstrPtr;
using nettest::Child;
using nettest::shq;

// The extra field is left out; parse checks on its own that it is null. Data compares by length
// and bytes, so zeros inside it count.
struct Part {
    std::string name, filename, type, data;
    bool operator==(const Part &o) const {
        return name == o.name && filename == o.filename && type == o.type && data == o.data;
    }
};

void PrintTo(const Part &p, std::ostream *os) {
    *os << "{" << p.name << ", " << p.filename << ", " << p.type << ", " << p.data.size() << " bytes}";
}

// An empty result means a refused call or a body with no parts; ok tells them apart, being true
// even for an empty list. The text fields go straight into std::string, so the parser has to give
// "" and not null for what is absent.
std::vector<Part> parse(const std::string &body, const char *boundary, bool *ok = nullptr) {
    KstrPtr b = ktest::make_kstr(body);
    LIST *l = k_http_parse_multipart(b.get(), boundary);
    if (ok) *ok = l != nullptr;
    std::vector<Part> out;
    if (!l) return out;
    for (LIST_NODE *n = l->start; n; n = n->next) {
        auto *p = static_cast<K_HTTP_MULTIPART_PART *>(n->ptr);
        out.push_back({p->name, p->filename, p->content_type, content(p->data)});
        EXPECT_EQ(p->extra, nullptr);
    }
    k_http_free_multipart(&l);
    EXPECT_EQ(l, nullptr);
    return out;
}

// A null argument stays a null field, distinct from an empty one. The list that takes the part
// releases it through _mp_part_free, so the fields are heap copies of their own. Passing the size
// of data keeps its zero bytes.
K_HTTP_MULTIPART_PART *make_part(const char *name, const char *filename, const char *type, const std::string &data,
                                 const char *extra = nullptr) {
    auto *p = static_cast<K_HTTP_MULTIPART_PART *>(calloc(1, sizeof(K_HTTP_MULTIPART_PART)));
    p->name = name ? strdup(name) : nullptr;
    p->filename = filename ? strdup(filename) : nullptr;
    p->content_type = type ? strdup(type) : nullptr;
    p->extra = extra ? strdup(extra) : nullptr;
    char_to_kstr_ex(data.data(), data.size(), &p->data);
    return p;
}

std::string build(LIST *l, const char *boundary) {
    K_STR *s = k_http_build_multipart(l, boundary);
    if (!s) return "<NULL>";
    std::string r = content(s);
    free_kstr(s);
    return r;
}

TEST(MultipartBoundary, FromContentType) {
    // The parameter name matches in any case. The value ends at a closing quote, a semicolon, a
    // space, a line end or the end of the text, and an empty value is refused.
    struct Case {
        const char *ct;
        int rc;
        const char *want;
    } cases[] = {
        {"multipart/form-data; Boundary=\"xyz\"", 0, "xyz"},
        {"multipart/form-data; boundary=abc; charset=x", 0, "abc"},
        {"multipart/form-data; boundary=", -1, ""},
        {"multipart/form-data; boundary=;x", -1, ""},
        {"multipart/form-data; boundary=\"\"", -1, ""},
        {"multipart/form-data; boundary=\"open", 0, "open"},
        {"multipart/form-data; BOUNDARY=a b", 0, "a"},
        {"multipart/form-data; boundary=ab\r\nX: y", 0, "ab"},
        {"text/plain", -1, ""},
        /* A boundary longer than the buffer would split nothing: refused. */
        {"multipart/form-data; boundary=0123456789", -1, ""},
    };
    for (const auto &c : cases) {
        // Ten bytes including the terminator, so the ten characters 0123456789 would need eleven
        // and give -1 instead of a cut boundary.
        char buf[10] = "";
        EXPECT_EQ(k_http_multipart_boundary(c.ct, buf, sizeof buf), c.rc) << c.ct;
        if (c.rc == 0) {
            EXPECT_STREQ(buf, c.want) << c.ct;
        }
    }
    char buf[4];
    EXPECT_EQ(k_http_multipart_boundary(NULL, buf, 4), -1);
    EXPECT_EQ(k_http_multipart_boundary("boundary=a", buf, 0), -1);
}

TEST(MultipartParse, PartsDelimitersAndHeaders) {
    // The line end before a delimiter belongs to the delimiter, not to the data: the first part is
    // abc, while the second keeps its inner line end as x, CR, LF, y. Preamble and epilogue are
    // dropped.
    const std::string two = "preamble\r\n--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
                            "Content-Type: text/plain\r\n\r\nabc\r\n--B\r\nContent-Disposition: form-data; name=g\r\n\r\n"
                            "x\r\ny\r\n--B--\r\nepilogue";
    EXPECT_EQ(parse(two, "B"), (std::vector<Part>{{"f", "a.txt", "text/plain", "abc"}, {"g", "", "", "x\r\ny"}}));
    /* Ending with the bare delimiter still closes the second part. */
    EXPECT_EQ(parse(two.substr(0, two.find("--B--") + 3), "B").size(), 2u);
    /* A last part with no separator after it is dropped. */
    EXPECT_EQ(parse(two.substr(0, two.find("\r\n--B--")), "B").size(), 1u);
    EXPECT_EQ(parse("no delimiter", "B").size(), 0u);

    // Three odd parts: one after a bare LF with a type but no disposition, one whose header block
    // never reaches an empty line, and one with no headers at all. Each still counts as a part.
    std::vector<Part> q = parse("--B\nContent-Type: a/b\r\n\r\nkept\r\n--B\r\nNoHeaders\r\n--B\r\n\r\nbare\r\n--B--", "B");
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].name, "");
    EXPECT_EQ(q[0].type, "a/b");
    EXPECT_EQ(q[0].data, "kept");
    EXPECT_EQ(q[1].data, "") << "no empty line: no data";
    EXPECT_EQ(q[2].data, "bare") << "an empty header block keeps the body";

    /* Parameters are matched where they start, never inside another name. */
    std::vector<Part> r = parse("--B\r\nContent-Disposition: form-data; filename=\"x;y.txt\"; NAME=\"n\"\r\n\r\nd\r\n--B--", "B");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].name, "n");
    EXPECT_EQ(r[0].filename, "x;y.txt");
    // With only a filename given, a plain search for name= would hit the tail of filename= and
    // return x.txt; the name has to stay empty.
    std::vector<Part> s = parse("--B\r\nContent-Disposition: form-data; filename=\"x.txt\"\r\n\r\nd\r\n--B--", "B");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].name, "");

    bool ok = true;
    // A boundary of 254 characters, or of none, gives a null list and not an empty one. parse sets
    // ok on each call, so the second check does not see the first result.
    parse("--B", std::string(254, 'b').c_str(), &ok);
    EXPECT_FALSE(ok);
    parse("--B", "", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(k_http_parse_multipart(NULL, "B"), nullptr);
}

TEST(MultipartBuild, ExactBytesAndRoundTrip) {
    LIST *l = new_generic_list(0);
    list_push(l, make_part("a", NULL, NULL, "xy"), _mp_part_free);
    EXPECT_EQ(build(l, "B"), "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxy\r\n--B--\r\n");
    // The length 3 is needed because the data starts with a zero byte, where a C string would end.
    // extra lands in the disposition line as it stands, after the filename.
    list_push(l, make_part("f", "a.txt", "text/plain", std::string("\0\1\2", 3), "; x=1"), _mp_part_free);
    list_push(l, make_part(NULL, "", "", ""), _mp_part_free);
    const std::string body = build(l, "bnd");
    EXPECT_NE(body.find("name=\"f\"; filename=\"a.txt\"; x=1\r\nContent-Type: text/plain\r\n\r\n"), std::string::npos);
    EXPECT_EQ(parse(body, "bnd"), (std::vector<Part>{{"a", "", "", "xy"},
                                                     {"f", "a.txt", "text/plain", std::string("\0\1\2", 3)},
                                                     {"", "", "", ""}}));
    EXPECT_EQ(build(l, std::string(254, 'b').c_str()), "<NULL>");
    EXPECT_EQ(build(NULL, "B"), "<NULL>");
    k_http_free_multipart(&l);
    // The first call set l to null, which the second has to accept.
    k_http_free_multipart(&l);
}

TEST(MultipartBuild, QuotesAndLineEndsInNamesAreEscaped) {
    LIST *l = new_generic_list(0);
    list_push(l, make_part("a\"b", "x\r\nContent-Type: evil\".txt", NULL, "d"), _mp_part_free);
    const std::string body = build(l, "B");
    // A raw CR LF in the filename would start a header line of its own and give the part a type.
    // Written as %0D%0A it stays inside the quotes, so the type read back is empty.
    EXPECT_NE(body.find("name=\"a%22b\"; filename=\"x%0D%0AContent-Type: evil%22.txt\"\r\n"), std::string::npos) << body;
    std::vector<Part> back = parse(body, "B");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].type, "");
    k_http_free_multipart(&l);
}

/* The bodies curl -F sends, caught by a python3 socket, parse into curl's fields. */
TEST(MultipartParse, CurlFormBodiesFromAPython3Socket) {
    if (!ktest::have_program("curl")) GTEST_SKIP() << "curl is needed";
    ktest::TempDir dir;
    std::string file;
    // Since 7 and 256 share no factor, the bytes run through all 256 values before repeating, so
    // zero, CR and LF occur in the upload; i = 37 gives 259, stored as 3.
    for (int i = 0; i < 5000; i++) file += (char)(i * 7);
    ktest::write_file(dir.file("up.bin"), file);
    // Port 0 lets the system pick a free port, printed once the socket listens, so curl can
    // connect as soon as the line is seen. The body is read up to its Content-Length and written
    // out before the reply lets curl finish.
    ktest::write_file(dir.file("catch.py"),
                      "import socket, sys\n"
                      "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1); s.settimeout(20)\n"
                      "print('PORT', s.getsockname()[1], flush=True)\n"
                      "c, _ = s.accept(); c.settimeout(20)\n"
                      "data = b''\n"
                      "while b'\\r\\n\\r\\n' not in data: data += c.recv(65536)\n"
                      "head, body = data.split(b'\\r\\n\\r\\n', 1)\n"
                      "n = [int(l.split(b':')[1]) for l in head.split(b'\\r\\n') if l.lower().startswith(b'content-length:')][0]\n"
                      "while len(body) < n: body += c.recv(65536)\n"
                      "open(sys.argv[1], 'wb').write(head + b'\\r\\n\\r\\n' + body)\n"
                      "c.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Length: 0\\r\\nConnection: close\\r\\n\\r\\n'); c.close()\n");
    Child peer("exec timeout 30 " + ktest::python3() + " " + shq(dir.file("catch.py")) + " " + shq(dir.file("req")));
    const std::string line = peer.wait_for("PORT");
    ASSERT_NE(line, "") << peer.seen();
    // substr(5) skips the word and its space, so "PORT 40123" leaves 40123 for the address.
    ASSERT_EQ(ktest::run_command("curl -sS --max-time 20 -o /dev/null -F 'text=hello world' -F 'up=@" + dir.file("up.bin") +
                                 ";type=application/x-test' -F 'q=\"quoted\"' http://127.0.0.1:" + line.substr(5) + "/"),
              0);
    peer.finish();
    const std::string req = ktest::read_file(dir.file("req"));
    const size_t split = req.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    const std::string head = req.substr(0, split);
    const size_t ct = head.find("Content-Type:");
    ASSERT_NE(ct, std::string::npos);
    char boundary[128];
    // If this is the last header line, find returns npos; the length is then larger than what is
    // left, and substr stops at the end of head.
    ASSERT_EQ(k_http_multipart_boundary(head.substr(ct, head.find("\r\n", ct) - ct).c_str(), boundary, sizeof boundary), 0);
    /* curl takes the quotes off a -F value. */
    EXPECT_EQ(parse(req.substr(split + 4), boundary),
              (std::vector<Part>{{"text", "", "", "hello world"}, {"up", "up.bin", "application/x-test", file},
                                 {"q", "", "", "quoted"}}));
}

/* python3's email parser reads what the builder wrote. */
TEST(MultipartBuild, Python3EmailParserReadsTheBody) {
    LIST *l = new_generic_list(0);
    list_push(l, make_part("field", NULL, NULL, "value one"), _mp_part_free);
    // The data opens like a delimiter without matching the boundary, then has a zero and 0xff. All
    // seven bytes must survive, as the hex 0d0a2d2d7800ff below shows.
    list_push(l, make_part("file", "r\xc3\xa9sum\xc3\xa9.txt", "application/octet-stream", std::string("\r\n--x\0\xff", 7)),
              _mp_part_free);
    list_push(l, make_part("empty", NULL, "text/plain", ""), _mp_part_free);
    const std::string body = build(l, "k-49-boundary");
    k_http_free_multipart(&l);
    ktest::TempDir dir;
    ktest::write_file(dir.file("body"), "Content-Type: multipart/form-data; boundary=k-49-boundary\r\n\r\n" + body);
    ktest::write_file(dir.file("read.py"),
                      "import sys, email.parser, email.policy\n"
                      "m = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(open(sys.argv[1], 'rb').read())\n"
                      "for p in m.iter_parts():\n"
                      "    print(p.get_param('name', header='content-disposition'), p.get_filename() or '-',\n"
                      "          p.get_content_type(), p.get_payload(decode=True).hex() or '-')\n");
    std::vector<std::string> lines;
    ASSERT_TRUE(ktest::command_lines(ktest::python3() + " " + dir.file("read.py") + " " + dir.file("body"), &lines));
    ASSERT_EQ(lines.size(), 3u);
    // This part was built without a type; text/plain is the email parser's default.
    EXPECT_EQ(lines[0], "field - text/plain " + std::string("76616c7565206f6e65"));
    EXPECT_EQ(lines[1], "file r\xc3\xa9sum\xc3\xa9.txt application/octet-stream 0d0a2d2d7800ff");
    EXPECT_EQ(lines[2], "empty - text/plain -");
}

}  // namespace
