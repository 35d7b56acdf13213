/* Form bodies: urlencoded forms against python3's urllib.parse.parse_qsl, multipart bodies that
   curl -F sends (caught by a python3 socket) against curl's inputs, and the edge cases as
   tables. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "k_http_form.h"
#include "k_network_test_util.h"
#include "k_test_support.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Copies the fields by length and checks the terminators on the way. strlen matching name_len also
// shows that a name holds no embedded NUL and can be used as a C string.
Fields fields_of(const K_HTTP_FORM *f) {
    Fields out;
    for (size_t i = 0; i < f->nb_fields; i++) {
        EXPECT_EQ(strlen(f->fields[i].name), f->fields[i].name_len);
        EXPECT_EQ(f->fields[i].value[f->fields[i].value_len], '\0');
        out.emplace_back(std::string(f->fields[i].name, f->fields[i].name_len),
                         std::string(f->fields[i].value, f->fields[i].value_len));
    }
    return out;
}

// Joins header block and data of each part into a body. The CRLF written after the data belongs to
// the next delimiter, not to the data. With close set to false the body ends after that CRLF, so a
// row can test a missing end or add a delimiter of its own.
std::string multipart(const std::string &boundary, const std::vector<std::pair<std::string, std::string>> &parts,
                      const std::string &preamble = "", bool close = true) {
    std::string b = preamble.empty() ? "" : preamble + "\r\n";
    for (const auto &p : parts) b += "--" + boundary + "\r\n" + p.first + "\r\n\r\n" + p.second + "\r\n";
    if (close) b += "--" + boundary + "--\r\n";
    return b;
}

// The parameters must bring their own leading "; ".
std::string disposition(const std::string &params) { return "Content-Disposition: form-data" + params; }

}  // namespace

// Without flags one bad pair fails the whole body; K_HTTP_FORM_SKIP_BAD drops that pair and keeps
// the rest, but does not lift the field limit. A pair is bad when its escapes or decoded bytes
// are, or when its name is empty. Names and values both turn '+' into a blank.
TEST(HttpFormParse, UrlencodedCasesTable) {
    struct Case {
        const char *body;
        // Empty pieces between ampersands do not count against the limit: "a=1&&b=2&" passes with
        // 2.
        size_t max;
        int flags;
        bool ok;
        Fields fields;
    };
    const Case cases[] = {
        {"a=1&b=hello+world&c=%C3%A9", 10, 0, true, {{"a", "1"}, {"b", "hello world"}, {"c", "\xc3\xa9"}}},
        {"a=%00&b=2", 10, 0, false, {}},
        {"a=%4&b=2", 10, 0, false, {}},
        {"a=%G1&b=2", 10, 0, false, {}},
        {"a=%00&b=2", 10, K_HTTP_FORM_SKIP_BAD, true, {{"b", "2"}}},
        {"a=%4&b=2", 10, K_HTTP_FORM_SKIP_BAD, true, {{"b", "2"}}},
        {"b=2&a=%G1", 10, K_HTTP_FORM_SKIP_BAD, true, {{"b", "2"}}},
        {"a=%FF", 10, 0, false, {}},
        {"a=%FF", 10, K_HTTP_DECODE_RAW, true, {{"a", "\xff"}}},
        {"%FF=x", 10, K_HTTP_DECODE_RAW, true, {{"\xff", "x"}}},
        {"=x", 10, 0, false, {}},
        {"=x&y=1", 10, K_HTTP_FORM_SKIP_BAD, true, {{"y", "1"}}},
        {"x", 10, 0, true, {{"x", ""}}},
        {"x=", 10, 0, true, {{"x", ""}}},
        {"k=a=b=c", 10, 0, true, {{"k", "a=b=c"}}},
        {"a=1&&b=2&", 2, 0, true, {{"a", "1"}, {"b", "2"}}},
        {"&&&", 1, 0, true, {}},
        {"", 1, 0, true, {}},
        {"a=1&b=2&c=3", 2, 0, false, {}},
        {"a=1&b=2&c=3", 2, K_HTTP_FORM_SKIP_BAD, false, {}},
        {"a+b=c+d%2B", 10, 0, true, {{"a b", "c d+"}}},
        {"a=1", 0, 0, false, {}},
    };
    for (const Case &c : cases) {
        K_HTTP_FORM *f = k_http_form_parse(c.body, strlen(c.body), c.max, c.flags);
        EXPECT_EQ(f != nullptr, c.ok) << c.body;
        if (!f) continue;
        EXPECT_EQ(fields_of(f), c.fields) << c.body;
        // A body without fields is still a successful parse; the form exists, but its array is
        // NULL.
        if (c.fields.empty()) {
            EXPECT_EQ(f->fields, nullptr);
        }
        // The free function takes the address of the pointer and clears it, which makes a repeated
        // call harmless.
        k_http_form_free(&f);
        EXPECT_EQ(f, nullptr);
    }
    // NULL with length 0 is an empty body, while NULL with length 1 is refused.
    K_HTTP_FORM *empty = k_http_form_parse(nullptr, 0, 4, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->nb_fields, 0u);
    k_http_form_free(&empty);
    EXPECT_EQ(k_http_form_parse(nullptr, 1, 4, 0), nullptr);
    k_http_form_free(nullptr);
    k_http_form_free(&empty);
}

// Three fields against a limit of 2 must fail with a message naming the limit, so a log reader can
// tell this from a decoding error.
TEST(HttpFormParse, TooManyFieldsIsLoggedBeforeAnythingIsAllocated) {
    ktest::LogCapture log;
    EXPECT_EQ(k_http_form_parse("a=1&b=2&c=3", 11, 2, 0), nullptr);
    EXPECT_TRUE(log.contains("form: more than 2 fields")) << log.text();
}

// A repeated name yields its last value, the reverse of k_http_cookie_get, which yields the first.
// Code that must refuse duplicates has to ask for the count, 2 for "a" here.
TEST(HttpFormParse, LookupsTakeTheLastOccurrence) {
    K_HTTP_FORM *f = k_http_form_parse("a=1&b=x&a=2", 11, 8, 0);
    ASSERT_NE(f, nullptr);
    size_t len = 99;
    EXPECT_STREQ(k_http_form_get(f, "a", &len), "2");
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(k_http_form_count(f, "a"), 2u);
    EXPECT_EQ(k_http_form_count(f, "b"), 1u);
    EXPECT_EQ(k_http_form_get(f, "zz", &len), nullptr);
    // A miss resets the length from its previous value, so a stale length cannot be mistaken for a
    // result.
    EXPECT_EQ(len, 0u);
    // The length pointer is optional.
    EXPECT_EQ(k_http_form_get(f, "a", nullptr)[0], '2');
    EXPECT_EQ(k_http_form_count(f, "c"), 0u);
    EXPECT_EQ(k_http_form_count(nullptr, "a"), 0u);
    EXPECT_EQ(k_http_form_get(nullptr, "a", &len), nullptr);
    EXPECT_EQ(k_http_form_get(f, nullptr, &len), nullptr);
    k_http_form_free(&f);
}

// Random bodies go through both parsers and must give the same pairs in the same order. The
// generator stays inside what the strict parser accepts, with no empty names, no NUL and no broken
// UTF-8, because every body is expected to parse.
TEST(HttpFormParse, Python3ParseQslAgreesOnGeneratedBodies) {
    // The fixed seed gives the same 200 bodies on each run, so a failure can be repeated.
    std::mt19937 rng(101);
    const std::string alphabet = "abcXYZ019-._~!*'()+ ";
    std::vector<std::string> bodies;
    for (int i = 0; i < 200; i++) {
        std::string body;
        // Zero to seven pairs; zero gives an empty body, which must come back as an empty list.
        const int n = static_cast<int>(rng() % 8);
        for (int k = 0; k < n; k++) {
            // About one separator in five is doubled, to check that both sides ignore the empty
            // piece.
            if (k) body += rng() % 5 ? "&" : "&&";
            auto piece = [&](bool allow_empty) {
                std::string s;
                // Length 0 to 5 for values and 1 to 6 for names, since an empty name would fail
                // the parse.
                const int len = static_cast<int>(rng() % 6) + (allow_empty ? 0 : 1);
                for (int j = 0; j < len; j++) {
                    const unsigned r = rng() % 10;
                    if (r < 6) {
                        const char c = alphabet[rng() % alphabet.size()];
                        // A literal blank is sent as '+', the form encoding that both parsers turn
                        // back into a blank.
                        s += c == ' ' ? "+" : std::string(1, c);
                    } else if (r < 8) {
                        char esc[4];
                        // The byte runs from 1 to 127, that is %01 to %7F. This avoids %00, which
                        // is refused, and lone high bytes, which are not UTF-8. Three characters
                        // and the NUL fill the four bytes of esc.
                        snprintf(esc, sizeof esc, "%%%02X", 1 + static_cast<int>(rng() % 0x7f));
                        s += esc;
                    } else if (r < 9) {
                        s += "%C3%A9"; /* é */
                    } else {
                        s += "%E2%82%AC"; /* € */
                    }
                }
                return s;
            };
            body += piece(false);
            // Three names in four get a value; the others test a name without '='.
            if (rng() % 4) body += "=" + piece(true);
            // When a value is already there, this second '=' must end up inside it, since the
            // split is at the first one.
            if (rng() % 6 == 0) body += "=" + piece(true);
        }
        bodies.push_back(body);
    }
    std::string input;
    // A newline can separate the bodies because a generated one appears as %0A and not raw. The
    // script cuts off the last split element, which is the empty text after the final newline, and
    // so keeps bodies that are empty themselves.
    for (const std::string &b : bodies) input += b + "\n";
    const std::string script =
        "import sys, json, urllib.parse\n"
        "out = []\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    out.append(urllib.parse.parse_qsl(line, keep_blank_values=True, errors='strict'))\n"
        "print(json.dumps(out))\n";
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("qsl.py"), script);
    std::string out;
    ASSERT_EQ(ktest::run_command_with_input(ktest::python3() + " '" + tmp.file("qsl.py") + "'", input, &out), 0);
    cJSON *all = cJSON_Parse(out.c_str());
    ASSERT_NE(all, nullptr);
    // The answers are matched to the bodies by index, so the counts have to agree first.
    ASSERT_EQ(static_cast<size_t>(cJSON_GetArraySize(all)), bodies.size());
    for (size_t i = 0; i < bodies.size(); i++) {
        Fields want;
        const cJSON *pair;
        cJSON_ArrayForEach(pair, cJSON_GetArrayItem(all, static_cast<int>(i))) {
            // valuestring is a C string, which is one more reason for the generator to leave out
            // NUL bytes.
            want.emplace_back(cJSON_GetArrayItem(pair, 0)->valuestring, cJSON_GetArrayItem(pair, 1)->valuestring);
        }
        // At most seven pairs are generated, so the limit of 64 plays no part.
        K_HTTP_FORM *f = k_http_form_parse(bodies[i].data(), bodies[i].size(), 64, 0);
        ASSERT_NE(f, nullptr) << bodies[i];
        EXPECT_EQ(fields_of(f), want) << bodies[i];
        k_http_form_free(&f);
    }
    cJSON_Delete(all);
}

// Media type and parameter name are compared without regard to case, and the whole parameter list
// must be well formed: a stray "bad" after a good boundary refuses the header. Two boundaries are
// refused rather than one being chosen.
TEST(HttpMultipartBoundary, ContentTypeCasesTable) {
    // The two lengths on either side of the limit: 70 characters are accepted, 71 are not.
    const std::string b70(70, 'b'), b71(71, 'b');
    struct Case {
        std::string value;
        bool ok;
        std::string boundary;
    };
    // A blank may stand inside a quoted boundary but not at its end. The row with a NUL needs its
    // explicit length of 35, 30 bytes up to the '=' and 5 for the quoted value, as the literal
    // would otherwise stop at the NUL. The limit on other parameters shows too: x may have 256
    // bytes, not 257.
    const Case cases[] = {
        {"multipart/form-data; boundary=abc", true, "abc"},
        {"Multipart/Form-Data; charset=utf-8; BOUNDARY=\"abc def\"", true, "abc def"},
        {"  multipart/form-data ;boundary=x", true, "x"},
        {"multipart/form-data; boundary=\"a'()+_,-./:=? z\"", true, "a'()+_,-./:=? z"},
        {"multipart/form-data; boundary=" + b70, true, b70},
        {"multipart/form-data; boundary=" + b71, false, ""},
        {"multipart/form-data; boundary=\"abc \"", false, ""},
        {"multipart/form-data; boundary=ab#c", false, ""},
        {"multipart/form-data; boundary=\"\"", false, ""},
        {"multipart/form-data; boundary=a; boundary=b", false, ""},
        {"multipart/form-data", false, ""},
        {"multipart/mixed; boundary=abc", false, ""},
        {"multipart/form-data; boundary=abc; bad", false, ""},
        {"multipart/form-data; boundary=\"abc", false, ""},
        {"multipart/form-data boundary=abc", false, ""},
        {"multipart/form-data; boundary=\"a\\\"b\"", false, ""},
        {std::string("multipart/form-data; boundary=\"a\0b\"", 35), false, ""},
        {"multipart/form-data; x=\"" + std::string(257, 'v') + "\"; boundary=a", false, ""},
        {"multipart/form-data; x=\"" + std::string(256, 'v') + "\"; boundary=a", true, "a"},
    };
    for (const Case &c : cases) {
        // Large enough for 70 characters and the NUL. The function gets no buffer size, so callers
        // must provide this room themselves.
        char out[72];
        // Filled with 'z' so that the empty string expected after a refusal must have been written
        // by the call.
        memset(out, 'z', sizeof out);
        EXPECT_EQ(k_http_multipart_boundary(c.value.data(), c.value.size(), out), c.ok ? 1 : 0) << c.value;
        EXPECT_EQ(std::string(out), c.boundary) << c.value;
    }
    // A NULL header value returns before the buffer is touched, unlike a refused value, which
    // empties it.
    char untouched[4] = "zz";
    EXPECT_EQ(k_http_multipart_boundary(nullptr, 3, untouched), 0);
    EXPECT_STREQ(untouched, "zz");
    EXPECT_EQ(k_http_multipart_boundary("x", 1, nullptr), 0);
}

// One fault anywhere refuses the whole body; no partial result is returned. The rows come in pairs
// around the limits where there is one, so changing a limit in the parser means changing both.
TEST(HttpMultipartParse, BodyCasesTable) {
    const std::string b = "XyZ";
    // The smallest header block that is accepted: a form-data disposition with a name.
    const std::string name_a = disposition("; name=\"a\"");
    struct Case {
        const char *what;
        std::string body;
        size_t max;
        bool ok;
        size_t parts;
    };
    const std::string one = multipart(b, {{name_a, "1"}});
    // The X-Pad rows count the blank line: 8196 less 4 for the two CRLFs, less name_a, less 9 for
    // the CRLF and "X-Pad: " leaves the padding, so the header text itself is 8192 bytes and one
    // more is refused. Blanks and tabs may follow a boundary on its line, other text may not. A
    // preamble of 1000 bytes passes and one of 2000 does not. What follows the close delimiter is
    // ignored, even when it contains the boundary.
    const Case cases[] = {
        {"one part", one, 4, true, 1},
        {"spaces after the first boundary", "--" + b + "  \r\n" + name_a + "\r\n\r\n1\r\n--" + b + "--", 4, true, 1},
        {"spaces after a later boundary", multipart(b, {{name_a, "1"}}, "", false) + "--" + b + " \t\r\n" + name_a +
                                              "\r\n\r\n2\r\n--" + b + "--", 4, true, 2},
        {"1000-byte preamble", multipart(b, {{name_a, "1"}}, std::string(1000, 'p')), 4, true, 1},
        {"2000-byte preamble", multipart(b, {{name_a, "1"}}, std::string(2000, 'p')), 4, false, 0},
        {"close delimiter in the preamble", "pre\r\n--" + b + "--\r\n", 4, false, 0},
        {"no delimiter", "nothing here", 4, false, 0},
        {"body ends after the boundary", "--" + b, 4, false, 0},
        {"boundary followed by text", "--" + b + "x\r\n" + name_a + "\r\n\r\n1\r\n--" + b + "--", 4, false, 0},
        {"close delimiter alone", "--" + b + "--\r\n", 4, false, 0},
        {"last delimiter not closing", multipart(b, {{name_a, "1"}}, "", false), 4, false, 0},
        {"more parts than the maximum", multipart(b, {{name_a, "1"}, {name_a, "2"}, {name_a, "3"}}), 2, false, 0},
        {"exactly the maximum", multipart(b, {{name_a, "1"}, {name_a, "2"}}), 2, true, 2},
        {"twenty parts grow the array", multipart(b, std::vector<std::pair<std::string, std::string>>(20, {name_a, "v"})), 20,
         true, 20},
        {"no Content-Disposition", multipart(b, {{"Content-Type: text/plain", "1"}}), 4, false, 0},
        {"no name", multipart(b, {{disposition("; filename=\"f\""), "1"}}), 4, false, 0},
        {"name of 200 bytes", multipart(b, {{disposition("; name=" + std::string(200, 'n')), "1"}}), 4, true, 1},
        {"name of 201 bytes", multipart(b, {{disposition("; name=" + std::string(201, 'n')), "1"}}), 4, false, 0},
        {"filename*", multipart(b, {{disposition("; name=a; filename*=UTF-8''x"), "1"}}), 4, false, 0},
        {"two names", multipart(b, {{disposition("; name=a; name=b"), "1"}}), 4, false, 0},
        {"two filenames", multipart(b, {{disposition("; name=a; filename=x; filename=y"), "1"}}), 4, false, 0},
        {"two dispositions", multipart(b, {{name_a + "\r\n" + name_a, "1"}}), 4, false, 0},
        {"disposition attachment", multipart(b, {{"Content-Disposition: attachment; name=a", "1"}}), 4, false, 0},
        {"name with a control byte", multipart(b, {{disposition("; name=\"a\x01\""), "1"}}), 4, false, 0},
        {"name not UTF-8", multipart(b, {{disposition("; name=\"a\xff\""), "1"}}), 4, false, 0},
        {"control byte in a header value", multipart(b, {{name_a + "\r\nX-Other: a\x02" "b", "1"}}), 4, false, 0},
        {"header line without a colon", multipart(b, {{name_a + "\r\nbogus", "1"}}), 4, false, 0},
        {"header name not a token", multipart(b, {{name_a + "\r\nX Y: z", "1"}}), 4, false, 0},
        {"Content-Type of 127 bytes", multipart(b, {{name_a + "\r\nContent-Type: " + std::string(127, 't'), "1"}}), 4, true, 1},
        {"Content-Type of 128 bytes", multipart(b, {{name_a + "\r\nContent-Type: " + std::string(128, 't'), "1"}}), 4, false, 0},
        {"two Content-Types", multipart(b, {{name_a + "\r\nContent-Type: a\r\nContent-Type: b", "1"}}), 4, false, 0},
        {"disposition parameter syntax error", multipart(b, {{disposition("; name=a; x"), "1"}}), 4, false, 0},
        {"headers of 8196 bytes", multipart(b, {{name_a + "\r\nX-Pad: " + std::string(8196 - 4 - name_a.size() - 9, 'p'), "1"}}),
         4, true, 1},
        {"headers of 8197 bytes", multipart(b, {{name_a + "\r\nX-Pad: " + std::string(8197 - 4 - name_a.size() - 9, 'p'), "1"}}),
         4, false, 0},
        {"text after the close delimiter", one + "epilogue --" + b + "\r\n", 4, true, 1},
    };
    for (const Case &c : cases) {
        // The body goes in with its length and may hold NUL bytes; the boundary is a C string
        // without its leading dashes.
        K_HTTP_FORM_MULTIPART *mp = k_http_form_multipart_parse(c.body.data(), c.body.size(), b.c_str(), c.max);
        EXPECT_EQ(mp != nullptr, c.ok) << c.what;
        if (!mp) continue;
        EXPECT_EQ(mp->nb_parts, c.parts) << c.what;
        k_http_multipart_free(&mp);
        EXPECT_EQ(mp, nullptr);
    }
    EXPECT_EQ(k_http_form_multipart_parse(nullptr, 0, "b", 4), nullptr);
    // The body is good here and in the next two calls, so the refusal comes from the NULL
    // boundary, the maximum of 0 and the empty boundary in turn.
    EXPECT_EQ(k_http_form_multipart_parse(one.data(), one.size(), nullptr, 4), nullptr);
    EXPECT_EQ(k_http_form_multipart_parse(one.data(), one.size(), b.c_str(), 0), nullptr);
    EXPECT_EQ(k_http_form_multipart_parse(one.data(), one.size(), "", 4), nullptr);
    // The body matches its boundary, so the parser must enforce the limit of 70 itself and not
    // leave it to k_http_multipart_boundary.
    const std::string b71(71, 'b');
    const std::string long_body = multipart(b71, {{name_a, "1"}});
    EXPECT_EQ(k_http_form_multipart_parse(long_body.data(), long_body.size(), b71.c_str(), 4), nullptr);
}

// A part describes its data by offset and length into the caller's body, so that body must stay
// alive and unchanged as long as the data is read.
TEST(HttpMultipartParse, PartFieldsAndDataRanges) {
    const std::string b = "bnd";
    // The second part's data contains a line starting with "--other", which resembles a delimiter
    // but lacks the boundary. The third changes the case of header and parameter names and escapes
    // quotes in its filename. The unknown parameter and the X-Ignored header must be skipped
    // without an error.
    const std::string body = multipart(
        b, {{disposition("; name=\"empty\""), ""},
            {disposition("; name=\"file\"; filename=\"\"") + "\r\nContent-Type:  image/png \t", "png\r\n--other\r\n-bytes"},
            {"content-disposition: Form-Data; NAME=file; FILENAME=\"a \\\"q\\\".txt\"; other=1", "second"},
            {disposition("; name=\"\xc3\xa9t\xc3\xa9\"") + "\r\nX-Ignored: yes", "x"}});
    K_HTTP_FORM_MULTIPART *mp = k_http_form_multipart_parse(body.data(), body.size(), b.c_str(), 8);
    ASSERT_NE(mp, nullptr);
    ASSERT_EQ(mp->nb_parts, 4u);
    auto data = [&](const K_HTTP_FORM_PART *p) { return body.substr(p->data_offset, p->data_len); };
    EXPECT_STREQ(mp->parts[0].name, "empty");
    // Between the blank line and the delimiter there is just the CRLF that belongs to the
    // delimiter, hence zero bytes of data.
    EXPECT_EQ(mp->parts[0].data_len, 0u);
    // has_filename tells a missing filename from an empty one; the next part has filename="" and
    // gets 1.
    EXPECT_EQ(mp->parts[0].has_filename, 0);
    EXPECT_EQ(mp->parts[1].has_filename, 1);
    EXPECT_STREQ(mp->parts[1].filename, "");
    EXPECT_STREQ(mp->parts[1].content_type, "image/png");
    EXPECT_EQ(data(&mp->parts[1]), "png\r\n--other\r\n-bytes");
    EXPECT_STREQ(mp->parts[2].filename, "a \"q\".txt");
    // A part without a Content-Type has an empty string here, not NULL, and no default is filled
    // in.
    EXPECT_STREQ(mp->parts[2].content_type, "");
    EXPECT_STREQ(mp->parts[3].name, "\xc3\xa9t\xc3\xa9");
    // The last part of that name is returned, as with form fields. The pointer leads into
    // mp->parts, so it must not be used after the free below.
    EXPECT_EQ(k_http_multipart_get(mp, "file"), &mp->parts[2]);
    EXPECT_EQ(data(k_http_multipart_get(mp, "file")), "second");
    EXPECT_EQ(k_http_multipart_count(mp, "file"), 2u);
    EXPECT_EQ(k_http_multipart_count(mp, "none"), 0u);
    EXPECT_EQ(k_http_multipart_get(mp, "none"), nullptr);
    EXPECT_EQ(k_http_multipart_get(nullptr, "file"), nullptr);
    EXPECT_EQ(k_http_multipart_count(mp, nullptr), 0u);
    k_http_multipart_free(&mp);
    // Repeats the free on the pointer that the first call cleared.
    k_http_multipart_free(&mp);
}

// Runs real curl against a small socket program that stores the raw request, then parses that
// request. It shows that the parser agrees with a client it was not written together with,
// including binary data and text resembling a delimiter.
TEST(HttpMultipartParse, CurlFormBodiesGiveCurlsParts) {
    if (!ktest::have_program("curl")) GTEST_SKIP() << "curl is not installed";
    ktest::TempDir tmp;
    std::mt19937 rng(5);
    std::string binary(5000, '\0');
    // The fixed seed makes the blob the same on each run.
    for (char &c : binary) c = static_cast<char>(rng());
    // Plants the start of a delimiter in the binary data, so a parser that stops at CRLF and two
    // dashes without comparing the boundary would cut the part short.
    binary.insert(1234, "\r\n--");
    ktest::write_file(tmp.file("blob.bin"), binary);
    const std::string tricky = "line one\r\n--not the boundary\r\n--\r\nend";
    ktest::write_file(tmp.file("tricky.txt"), tricky);
    nettest::Child catcher(ktest::python3() + " '" + ktest::test_dir() + "/src/data/http_body_capture.py' '" +
                           tmp.file("request") + "'");
    // The catcher reports its port once it is known; curl cannot be started before that.
    const std::string line = catcher.wait_for("PORT ");
    ASSERT_FALSE(line.empty());
    // Skips the five characters of "PORT ".
    const std::string port = line.substr(5);
    // '=@' sends a file as an upload with a filename, '=<' sends its contents as a plain field.
    // The empty Expect header stops curl from asking for a 100 Continue before the body, which
    // would put an extra exchange in front of it. curl's exit status is not looked at; the wait
    // for DONE decides.
    ktest::run_command("curl -sS -H 'Expect:' -F 'text=hello world' -F 'blob=@" + tmp.file("blob.bin") +
                       "' -F 'tricky=<" + tmp.file("tricky.txt") + "' -F 'typed=@" + tmp.file("tricky.txt") +
                       ";type=text/x-kestova;filename=t.txt' http://127.0.0.1:" + port + "/upload >/dev/null 2>&1");
    // Reading the file earlier could find it absent or half written.
    ASSERT_FALSE(catcher.wait_for("DONE").empty()) << catcher.seen();
    const std::string request = ktest::read_file(tmp.file("request"));
    const size_t head_end = request.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    // The four bytes skipped are the blank line, so part offsets count from the first byte of the
    // body.
    const std::string head = request.substr(0, head_end), body = request.substr(head_end + 4);
    const size_t ct = head.find("Content-Type: ");
    ASSERT_NE(ct, std::string::npos);
    // 14 is the length of "Content-Type: ". If this is the last header, find returns npos, the
    // count becomes huge and substr stops at the end of head.
    const std::string type = head.substr(ct + 14, head.find("\r\n", ct) - ct - 14);
    char boundary[72];
    // Uses curl's own boundary, linking the two functions as a server would: header first, then
    // body.
    ASSERT_EQ(k_http_multipart_boundary(type.data(), type.size(), boundary), 1) << type;
    K_HTTP_FORM_MULTIPART *mp = k_http_form_multipart_parse(body.data(), body.size(), boundary, 8);
    ASSERT_NE(mp, nullptr) << body.substr(0, 300);
    ASSERT_EQ(mp->nb_parts, 4u);
    auto data = [&](size_t i) { return body.substr(mp->parts[i].data_offset, mp->parts[i].data_len); };
    EXPECT_STREQ(mp->parts[0].name, "text");
    EXPECT_EQ(mp->parts[0].has_filename, 0);
    EXPECT_EQ(data(0), "hello world");
    EXPECT_STREQ(mp->parts[1].name, "blob");
    EXPECT_STREQ(mp->parts[1].filename, "blob.bin");
    EXPECT_STREQ(mp->parts[1].content_type, "application/octet-stream");
    // Byte-for-byte equality covers the NULs and the planted CRLF and dashes.
    EXPECT_EQ(data(1), binary);
    EXPECT_STREQ(mp->parts[2].name, "tricky");
    EXPECT_EQ(data(2), tricky);
    // The filename given on curl's command line replaces the local name tricky.txt.
    EXPECT_STREQ(mp->parts[3].filename, "t.txt");
    EXPECT_STREQ(mp->parts[3].content_type, "text/x-kestova");
    EXPECT_EQ(data(3), tricky);
    k_http_multipart_free(&mp);
}

// form_next_param returns 1 for a parameter, 0 at the end and -1 on a syntax error. Parameters
// before the error have already been handed out: "; a=x y" gives a=x and then -1. A caller must
// therefore look at the last result before trusting the list.
TEST(HttpFormParams, NextParamTable) {
    struct Case {
        const char *text;
        std::vector<std::pair<std::string, std::string>> params;
        int last; /* 0 end, -1 error */
    };
    // A parameter begins with ';' and allows no blank before '='. An empty value must be quoted:
    // e="" is accepted, "a=" is not. Backslash escapes in quotes are resolved, and a backslash
    // with nothing after it is an error.
    const Case cases[] = {
        {"; a=1; b=\"x y\"", {{"a", "1"}, {"b", "x y"}}, 0},
        {";a=1;b=2  ", {{"a", "1"}, {"b", "2"}}, 0},
        {"; q=\"a\\\\b\\\"\"", {{"q", "a\\b\""}}, 0},
        {"; e=\"\"", {{"e", ""}}, 0},
        {"", {}, 0},
        {"   ", {}, 0},
        {"a=1", {}, -1},
        {"; =1", {}, -1},
        {"; a =1", {}, -1},
        {"; a=", {}, -1},
        {"; a=\"open", {}, -1},
        {"; a=\"trail\\", {}, -1},
        {"; a=x@y", {}, -1},
        {"; a=x y", {{"a", "x"}}, -1},
    };
    for (const Case &c : cases) {
        // p is the cursor: the call moves it past the parameter it returns, while the start of the
        // text is passed unchanged.
        const char *p = c.text, *end = c.text + strlen(c.text);
        K_HTTP_FORM_PARAM param;
        std::vector<std::pair<std::string, std::string>> got;
        int r;
        // param is reused by the next call, so name and value are copied out first.
        while ((r = form_next_param(c.text, end, &p, &param)) == 1)
            got.emplace_back(std::string(param.name, param.name_len), std::string(param.value, param.value_len));
        EXPECT_EQ(got, c.params) << c.text;
        // r holds the result that ended the loop, which separates a complete list from a broken
        // one.
        EXPECT_EQ(r, c.last) << c.text;
    }
}
