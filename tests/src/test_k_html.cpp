/* HTML: forms and links against a small python3 html.parser extractor on generated well-formed
   pages, the edge cases as tables for the tokenizer, the plain text, loc texts, script URL
   literals, inline scripts and escaping, and python3's html.unescape on numeric references. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_html.h"
#include "k_test_support.h"

namespace {

// Copies each K_STR into a std::string by its written length, so a zero byte inside survives and a
// NULL data pointer becomes "". The list stays the caller's to free.
std::vector<std::string> strings_of(LIST *l) {
    std::vector<std::string> out;
    list_foreach(node, l) {
        const K_STR *s = static_cast<const K_STR *>(node->ptr);
        out.emplace_back(s->data ? std::string(s->data, s->written) : "");
    }
    return out;
}

/* A scanner's cases: the input and the strings it must list, in order. */
struct ScanCase {
    std::string in;
    std::vector<std::string> want;
};

// Runs each case through one scanner and compares whole lists, so a missing, extra or reordered
// string fails. It takes any scanner with the (pointer, length) signature, which the loc, script
// URL and inline script tables share.
void expect_scans(LIST *(*scan)(const char *, size_t), const std::vector<ScanCase> &cases) {
    for (const ScanCase &c : cases) {
        LIST *l = scan(c.in.data(), c.in.size());
        // EXPECT rather than ASSERT: after a mismatch the list is still freed and the remaining
        // cases still run.
        EXPECT_EQ(strings_of(l), c.want) << c.in;
        k_html_strings_free(&l);
    }
}

// The strings are copied out before the list is freed, so the result does not depend on the
// extractor's memory.
std::vector<std::string> links(const std::string &page) {
    LIST *l = k_html_extract_links(page.data(), page.size());
    std::vector<std::string> out = strings_of(l);
    k_html_strings_free(&l);
    return out;
}

/* Forms as one JSON-like text, the same shape the python extractor prints. */
cJSON *forms_json(LIST *forms) {
    // The caller owns the returned array and must delete it. Objects added below pass to their
    // parent, so that one delete releases the whole tree.
    cJSON *arr = cJSON_CreateArray();
    list_foreach(node, forms) {
        const K_HTML_FORM *f = static_cast<const K_HTML_FORM *>(node->ptr);
        cJSON *o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "method", f->method);
        cJSON_AddStringToObject(o, "action", f->action);
        cJSON_AddStringToObject(o, "enctype", f->enctype);
        cJSON *fields = cJSON_AddArrayToObject(o, "fields");
        list_foreach(fn, f->fields) {
            const K_FORM_FIELD *ff = static_cast<const K_FORM_FIELD *>(fn->ptr);
            cJSON *fo = cJSON_CreateObject();
            cJSON_AddStringToObject(fo, "name", ff->name);
            cJSON_AddStringToObject(fo, "value", ff->value);
            cJSON_AddStringToObject(fo, "type", ff->type);
            // Written as a JSON boolean, not as the int the field holds: cJSON_Compare treats a
            // number and a boolean as different types.
            cJSON_AddBoolToObject(fo, "required", ff->required);
            cJSON *opts = cJSON_AddArrayToObject(fo, "options");
            for (size_t i = 0; i < ff->nb_options; i++) cJSON_AddItemToArray(opts, cJSON_CreateString(ff->options[i]));
            cJSON_AddItemToArray(fields, fo);
        }
        cJSON_AddItemToArray(arr, o);
    }
    return arr;
}

// Renders HTML that is expected to succeed. A NULL result is recorded as a failure and turned into
// "", so the caller's comparison never touches a null pointer; the NULL input case therefore calls
// k_html_to_text directly.
std::string text(const std::string &html) {
    K_STR *s = k_html_to_text(html.data(), html.size());
    EXPECT_NE(s, nullptr);
    if (!s) return "";
    std::string out = s->data ? std::string(s->data, s->written) : "";
    free_kstr(s);
    return out;
}

// Starts from a NULL string, so each call also checks that k_html_escape creates its own output.
// Copying by length keeps zero bytes for the comparison.
std::string escape(const std::string &in) {
    K_STR *s = nullptr;
    EXPECT_EQ(k_html_escape(&s, in.data(), in.size()), 1);
    std::string out = s && s->data ? std::string(s->data, s->written) : "";
    if (s) free_kstr(s);
    return out;
}

/* A random mix of letter case. */
std::string mixcase(const std::string &s, std::mt19937 &rng) {
    // One random draw is taken for every character, letter or not, so a name moves the generator
    // on by its length. Subtracting 32 turns 'a' (97) into 'A' (65).
    std::string out = s;
    for (char &c : out)
        if (rng() % 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

}  // namespace

TEST(HtmlForms, UppercaseTagsUnquotedValuesAndOptionalEndTags) {
    // The select has two options without end tags, one value unquoted and one quoted, and both
    // must be found. The method is given as lower-case "post" and expected back as "POST"; the
    // enctype is absent, so the default is expected.
    const std::string page =
        "<FORM METHOD=post action=\"/send\"><input name=a><select name=s><option value=1>one<option value=\"2\">two"
        "</select><textarea name=t required></textarea></FORM>";
    LIST *forms = k_html_extract_forms(page.data(), page.size());
    ASSERT_NE(forms, nullptr);
    ASSERT_EQ(forms->nb_items, 1u);
    const K_HTML_FORM *f = static_cast<const K_HTML_FORM *>(forms->start->ptr);
    EXPECT_STREQ(f->method, "POST");
    EXPECT_STREQ(f->action, "/send");
    EXPECT_STREQ(f->enctype, "application/x-www-form-urlencoded");
    ASSERT_EQ(f->fields->nb_items, 3u);
    const K_FORM_FIELD *a = static_cast<const K_FORM_FIELD *>(f->fields->start->ptr);
    const K_FORM_FIELD *s = static_cast<const K_FORM_FIELD *>(f->fields->start->next->ptr);
    const K_FORM_FIELD *t = static_cast<const K_FORM_FIELD *>(f->fields->end->ptr);
    EXPECT_STREQ(a->name, "a");
    // An input without a type attribute is reported as "text".
    EXPECT_STREQ(a->type, "text");
    EXPECT_EQ(a->required, 0);
    EXPECT_STREQ(s->type, "select");
    ASSERT_EQ(s->nb_options, 2u);
    EXPECT_STREQ(s->options[0], "1");
    EXPECT_STREQ(s->options[1], "2");
    EXPECT_STREQ(t->type, "textarea");
    EXPECT_EQ(t->required, 1);
    // Freeing must also set the caller's pointer to NULL, which is what lets the second call below
    // be harmless.
    k_html_forms_free(&forms);
    EXPECT_EQ(forms, nullptr);
    k_html_forms_free(&forms);
}

TEST(HtmlForms, CasesTable) {
    struct Case {
        const char *what;
        std::string page;
        const char *forms; /* one line per form: method action enctype | field:type:value:required:options,... */
    };
    // To read an expected line: "GET  application/x-www-form-urlencoded|s:select::0:y" is method
    // GET, an empty action (hence two spaces), the default enctype, then field s of type select
    // with an empty value, not required, with the one option y. In the bare < case, everything
    // from "< b" to the next ">" is one tag, so the input named lost disappears inside it and kept
    // remains.
    const Case cases[] = {
        {"optgroup clears the select", "<form><select name=s><optgroup><option value=1></select></form>", "GET  application/x-www-form-urlencoded|s:select::0:"},
        {"two forms without an end tag", "<form action=a><input name=x><form action=b><input name=y>",
         "GET a application/x-www-form-urlencoded|x:text::0:\nGET b application/x-www-form-urlencoded|y:text::0:"},
        {"form inside a script literal", "<script>var s = \"<form><input name=z>\";</script><p>", ""},
        {"bare < swallows a tag", "<form>a < b <input name=lost> <input name=kept></form>", "GET  application/x-www-form-urlencoded|kept:text::0:"},
        {"fields outside a form", "<input name=x><select name=s></select>", ""},
        {"types and values", "<form enctype=Multipart/Form-Data method=get><input type=HIDDEN name=h value='v 1'>"
                             "<button name=b><input type='' name=e></form>",
         "GET  multipart/form-data|h:hidden:v 1:0:,b:button::0:,e:text::0:"},
        {"options without value and after the select", "<form><select name=s><option>x<option value=y></select><option value=z></form>",
         "GET  application/x-www-form-urlencoded|s:select::0:y"},
        {"comment, CDATA, doctype and processing instruction", "<!DOCTYPE html><?xml x?><!-- <form> --><![CDATA[<form>]]><form></form>",
         "GET  application/x-www-form-urlencoded|"},
        {"duplicate attributes: the first wins", "<form><input name=a name=b></form>", "GET  application/x-www-form-urlencoded|a:text::0:"},
        {"unclosed quote runs to the end", "<form><input name=\"a></form>", "GET  application/x-www-form-urlencoded|a></form>:text::0:"},
    };
    for (const Case &c : cases) {
        LIST *forms = k_html_extract_forms(c.page.data(), c.page.size());
        // Each page's forms are flattened into one string, so a single comparison covers the
        // number of forms, their order and all their fields. A page without forms gives "".
        std::string got;
        list_foreach(node, forms) {
            const K_HTML_FORM *f = static_cast<const K_HTML_FORM *>(node->ptr);
            if (!got.empty()) got += "\n";
            got += std::string(f->method) + " " + f->action + " " + f->enctype + "|";
            // A separate flag is needed for the comma because got already holds the form's own
            // part when the first field is reached.
            bool first = true;
            list_foreach(fn, f->fields) {
                const K_FORM_FIELD *ff = static_cast<const K_FORM_FIELD *>(fn->ptr);
                if (!first) got += ",";
                first = false;
                got += std::string(ff->name) + ":" + ff->type + ":" + ff->value + ":" + std::to_string(ff->required) + ":";
                for (size_t i = 0; i < ff->nb_options; i++) got += std::string(i ? ";" : "") + ff->options[i];
            }
        }
        // The description is printed on failure, since the flattened text does not say which rule
        // broke.
        EXPECT_EQ(got, c.forms) << c.what;
        k_html_forms_free(&forms);
    }
}

TEST(HtmlForms, OptionsStopAtTheLimit) {
    std::string page = "<form><select name=s>";
    // Ten options more than the limit are offered, with their index as value, so the values kept
    // show which ones were dropped.
    for (int i = 0; i < K_HTML_MAX_OPTIONS + 10; i++) page += "<option value=" + std::to_string(i) + ">";
    page += "</select></form>";
    LIST *forms = k_html_extract_forms(page.data(), page.size());
    const K_HTML_FORM *f = static_cast<const K_HTML_FORM *>(forms->start->ptr);
    const K_FORM_FIELD *s = static_cast<const K_FORM_FIELD *>(f->fields->start->ptr);
    EXPECT_EQ(s->nb_options, static_cast<size_t>(K_HTML_MAX_OPTIONS));
    // The last option kept has the value limit minus one: the first options stay in order and the
    // surplus is dropped from the end.
    EXPECT_STREQ(s->options[K_HTML_MAX_OPTIONS - 1], std::to_string(K_HTML_MAX_OPTIONS - 1).c_str());
    k_html_forms_free(&forms);
}

TEST(HtmlLinks, CasesTable) {
    // An empty href and an anchor without one give no link. The attribute name may be in upper
    // case.
    EXPECT_EQ(links("<a href=''>x</a><a>y</a><link rel=x HREF=/style.css><iframe src=/frame></iframe>"),
              (std::vector<std::string>{"/style.css", "/frame"}));
    // Links come in page order and repeats are kept: "/a" is expected twice. Which attribute
    // counts depends on the tag, so an href on an img is ignored while a form's action is listed.
    EXPECT_EQ(links("<A HREF=/a><area href=/b><img src=i.png><script src=s.js></script><form action=/f></form>"
                    "<a href=/a></a><img href=/not>"),
              (std::vector<std::string>{"/a", "/b", "i.png", "s.js", "/f", "/a"}));
    EXPECT_TRUE(links("").empty());
    // A NULL page gives an empty list rather than NULL, even with a non-zero length, and that list
    // must still be freed.
    LIST *none = k_html_extract_links(nullptr, 5);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->nb_items, 0u);
    k_html_strings_free(&none);
}

TEST(HtmlTokenizer, TagsAndAttributes) {
    // Four tags are expected: div, br, the closing div and a. Names are lower-cased, and the slash
    // after hidden marks the tag self-closing instead of joining the attribute's name.
    const std::string page = "<DIV Class=\"a b\" data-x = 'y' hidden/><br/></Div><a =x href=h>";
    LIST *tags = _html_tokenize(page.data(), page.size());
    ASSERT_EQ(tags->nb_items, 4u);
    const K_HTML_TAG_ *div = static_cast<const K_HTML_TAG_ *>(tags->start->ptr);
    EXPECT_STREQ(div->name, "div");
    EXPECT_EQ(div->self_closing, 1);
    EXPECT_STREQ(_html_attr(div, "class"), "a b");
    EXPECT_STREQ(_html_attr(div, "data-x"), "y");
    // An attribute without a value reads as "", while an absent one reads as NULL; callers can
    // tell the two apart.
    EXPECT_STREQ(_html_attr(div, "hidden"), "");
    EXPECT_EQ(_html_attr(div, "none"), nullptr);
    const K_HTML_TAG_ *end = static_cast<const K_HTML_TAG_ *>(tags->start->next->next->ptr);
    EXPECT_EQ(end->is_closing, 1);
    const K_HTML_TAG_ *a = static_cast<const K_HTML_TAG_ *>(tags->end->ptr);
    // The stray "=" before x is skipped: x becomes an attribute with an empty value, and href
    // after it is still read.
    EXPECT_STREQ(_html_attr(a, "x"), "");
    EXPECT_STREQ(_html_attr(a, "href"), "h");
    list_destroy(&tags);
    // The result is the offset of the "<" that starts the end tag, here 1, and the match ignores
    // case. When no complete end tag follows, as below, the result is the input's length, 8.
    EXPECT_EQ(_html_find_end_tag("x</SCRIPT>", 10, 0, "script"), 1u);
    EXPECT_EQ(_html_find_end_tag("x</scrip", 8, 0, "script"), 8u);
}

TEST(HtmlForms, Python3HtmlParserAgreesOnGeneratedPages) {
    // The seed is fixed so that a failing page comes up again on the next run of the same build.
    std::mt19937 rng(33);
    // No word holds a quote, an ampersand or an angle bracket, so either quote style can carry it.
    // "e f" holds a blank, which matters for unquoted values.
    const std::vector<std::string> words = {"alpha", "b", "c-d", "/path/x", "e f", "123", "UPPER"};
    auto word = [&] { return words[rng() % words.size()]; };
    auto attr = [&](const std::string &name, const std::string &value) {
        switch (rng() % 3) {
        case 0: return " " + mixcase(name, rng) + "=\"" + value + "\"";
        case 1: return " " + mixcase(name, rng) + "='" + value + "'";
        // An unquoted value ends at a blank, so "e f" or an empty value falls back to double
        // quotes here; otherwise the page would no longer be well formed.
        default: return value.find(' ') == std::string::npos && !value.empty() ? " " + mixcase(name, rng) + "=" + value
                                                                               : " " + mixcase(name, rng) + "=\"" + value + "\"";
        }
    };
    std::vector<std::string> pages;
    for (int p = 0; p < 40; p++) {
        // Every page starts with a stylesheet link, so the link comparison has something to find
        // even on a page without forms.
        std::string page = "<!DOCTYPE html><html><head><title>t</title><link rel=stylesheet" + attr("href", word()) + "></head><body>";
        const int forms = static_cast<int>(rng() % 3);
        for (int f = 0; f < forms; f++) {
            if (rng() % 2) page += "<p>text <a" + attr("href", word()) + ">link</a></p>";
            page += "<" + mixcase("form", rng);
            // The method is sometimes missing and sometimes in mixed case, so both the default and
            // the upper-casing are compared with python.
            if (rng() % 2) page += attr("method", rng() % 2 ? "post" : "Get");
            if (rng() % 2) page += attr("action", word());
            if (rng() % 3 == 0) page += attr("enctype", "Multipart/Form-Data");
            page += ">";
            const int fields = static_cast<int>(rng() % 5);
            for (int k = 0; k < fields; k++) {
                switch (rng() % 4) {
                case 0:
                    page += "<input" + attr("name", word()) + (rng() % 2 ? attr("type", mixcase("hidden", rng)) : "") +
                            (rng() % 2 ? attr("value", word()) : "") + (rng() % 3 == 0 ? " required" : "") + ">";
                    break;
                case 1: {
                    page += "<select" + attr("name", word()) + ">";
                    const int opts = static_cast<int>(rng() % 4);
                    // About one option in four has no value attribute. As in the table above, such
                    // an option is not listed, even though it has text.
                    for (int o = 0; o < opts; o++) page += "<option" + (rng() % 4 ? attr("value", word()) : "") + ">" + word() + "</option>";
                    page += "</select>";
                    break;
                }
                case 2: page += "<textarea" + attr("name", word()) + (rng() % 2 ? " required" : "") + ">" + word() + "</textarea>"; break;
                default: page += "<button" + attr("type", "submit") + attr("name", word()) + ">go</button>"; break;
                }
                // Images between the fields put links inside a form, so both extractors must
                // handle the same tags without disturbing each other.
                if (rng() % 4 == 0) page += "<img" + attr("src", word()) + ">";
            }
            page += "</form>";
        }
        // The form inside the script string must give neither a form nor a link, and the iframe
        // right after checks that scanning resumes at the script's end tag.
        if (rng() % 2) page += "<script>var s = '<form action=no>';</script><iframe" + attr("src", word()) + "></iframe>";
        page += "</body></html>";
        pages.push_back(page);
    }
    // All pages go to python in one JSON array and come back in the same order, so one process
    // serves the whole test and index i pairs a page with its result.
    cJSON *req = cJSON_CreateArray();
    for (const std::string &p : pages) cJSON_AddItemToArray(req, cJSON_CreateString(p.c_str()));
    char *req_text = cJSON_PrintUnformatted(req);
    cJSON_Delete(req);
    std::string out;
    ASSERT_EQ(ktest::run_command_with_input(ktest::python3() + " '" + ktest::test_dir() + "/src/data/html_extract.py'", req_text, &out), 0);
    free(req_text);
    cJSON *want = cJSON_Parse(out.c_str());
    ASSERT_NE(want, nullptr) << out;
    for (size_t i = 0; i < pages.size(); i++) {
        const cJSON *w = cJSON_GetArrayItem(want, static_cast<int>(i));
        LIST *forms = k_html_extract_forms(pages[i].data(), pages[i].size());
        cJSON *got = forms_json(forms);
        // The last argument makes key names case-sensitive. Arrays are compared element by
        // element, so the order of forms, fields and options counts, while the order of keys
        // within an object does not.
        EXPECT_TRUE(cJSON_Compare(got, cJSON_GetObjectItem(w, "forms"), true))
            << pages[i] << "\nours: " << cJSON_PrintUnformatted(got) << "\npython: " << cJSON_PrintUnformatted(cJSON_GetObjectItem(w, "forms"));
        cJSON_Delete(got);
        k_html_forms_free(&forms);
        std::vector<std::string> want_links;
        const cJSON *l;
        cJSON_ArrayForEach(l, cJSON_GetObjectItem(w, "links")) want_links.emplace_back(l->valuestring);
        EXPECT_EQ(links(pages[i]), want_links) << pages[i];
    }
    cJSON_Delete(want);
}

TEST(HtmlText, RenderingTable) {
    struct Case {
        std::string html, text;
    };
    // Block tags separate text by a blank line, while br and li give a single newline; runs of
    // breaks collapse, and those at the start or end vanish. For "&#123456789; &#x110000;" the
    // first reference stays as written, the second, past 0x10ffff, gives nothing, and the blank
    // left at the end is trimmed. Unknown names, and names without a semicolon, stay as they are.
    const Case cases[] = {
        {"<p>Hello&nbsp;<b>World</b></p><p>x &amp; y</p>", "Hello World\n\nx & y"},
        {"&#233;&#xE9;&#XE9;", "\xc3\xa9\xc3\xa9\xc3\xa9"},
        {"a&#0;b", "ab"},
        {"&bogus; &amp x", "&bogus; &amp x"},
        {"&#123456789; &#x110000;", "&#123456789;"},
        {"&#xD800;", "\xef\xbf\xbd"},
        {"&copy;&reg;&trade;&mdash;&shy;&hellip;&deg;&laquo;&frac12;&plusmn;&times;", "(c)(R)(tm)-... deg <<1/2+/-x"},
        {"&Amp;", "&Amp;"},
        {"&abcdefghijklmnop;", "&abcdefghijklmnop;"},
        {"  lead   and\n\ttrail  ", "lead and trail"},
        {"<br>x<br><br>y", "x\ny"},
        {"<div>a</div><div>b</div>", "a\n\nb"},
        {"<ul><li>one<li>two</ul>", "one\ntwo"},
        {"<tr><td>a<td>b</tr>", "a b"},
        {"<td>a</td>", "a"},
        {"a<span>b</span>c", "abc"},
        {"x<script>var p = '<p>';</script>y", "x\n\ny"},
        {"x<STYLE>p { }</style >y", "x\n\ny"},
        {"x<script>never ends", "x"},
        {"a<!-- <p> -->b<!doctype x>c", "abc"},
        {"a < b > c", "a c"},
        {std::string("<") + std::string(31, 'p') + "x>y<p>z", "y\n\nz"},
        {"<H1>Title</H1>text", "Title\n\ntext"},
        {"caf\xc3\xa9 \x01", "caf\xc3\xa9 \x01"},
        {"", ""},
        {"<p><p><p>", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(text(c.html), c.text) << c.html;
    // NULL input gives NULL, unlike the empty string in the table, which gives an empty K_STR.
    EXPECT_EQ(k_html_to_text(nullptr, 0), nullptr);
}

TEST(HtmlText, NumericReferencesAgreeWithPython3Unescape) {
    std::mt19937 rng(9);
    // Values on both sides of UTF-8 length changes: 0x7ff is the last two-byte code point, 0x800
    // the first of three bytes and 0x10000 the first of four. The blank, tab and line feed check
    // that white space written as a reference is not trimmed as source white space is.
    std::vector<unsigned long> cps = {1, 9, 10, 32, 38, 60, 0x7e, 0xa0, 0xff, 0x100, 0x7ff, 0x800, 0xfffd, 0x10000, 0x10ffff};
    // The sum runs from 1 to 0x10ffff, so zero is never drawn; the table above covers it.
    for (int i = 0; i < 300; i++) cps.push_back(1 + rng() % 0x10ffff);
    std::string input;
    for (unsigned long cp : cps) input += std::to_string(cp) + "\n";
    // Python prints the UTF-8 bytes in hex when the decimal and hex forms both give exactly that
    // character. It prints "-" for surrogates and for code points that html.unescape replaces or
    // drops, where its rules are not the ones tested here.
    const std::string script =
        "import sys, html\n"
        "for line in sys.stdin.read().split():\n"
        "    cp = int(line)\n"
        "    d, x = html.unescape('&#%d;' % cp), html.unescape('&#x%X;' % cp)\n"
        "    ordinary = d == x and not 0xD800 <= cp <= 0xDFFF and d == chr(cp)\n"
        "    print(cp, d.encode('utf-8', 'surrogatepass').hex() if ordinary else '-')\n";
    ktest::TempDir tmp;
    // The script goes into a file because standard input carries the code points.
    ktest::write_file(tmp.file("unescape.py"), script);
    std::string out;
    ASSERT_EQ(ktest::run_command_with_input(ktest::python3() + " '" + tmp.file("unescape.py") + "'", input, &out), 0);
    std::istringstream lines(out);
    unsigned long cp;
    std::string hex;
    int compared = 0;
    while (lines >> cp >> hex) {
        if (hex == "-") continue;
        std::string want;
        // Each pair of hex digits becomes one byte: "c3a9" gives 0xc3 and 0xa9.
        for (size_t i = 0; i < hex.size(); i += 2) want.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        char dec[32], hx[32];
        snprintf(dec, sizeof dec, "&#%lu;", cp);
        snprintf(hx, sizeof hx, "&#x%lx;", cp);
        EXPECT_EQ(text(dec), want) << cp;
        EXPECT_EQ(text(hx), want) << cp;
        compared++;
    }
    // Guards against a test that passes by skipping: of the 315 code points sent, more than 250
    // must really have been compared.
    EXPECT_GT(compared, 250);
}

TEST(HtmlScanners, LocsTable) {
    // The text is trimmed, and a loc holding white space alone is not listed. "</locx>" does not
    // end a loc, so in the third case the text runs on to the real end tag and takes the second
    // "<loc>" with it. Without an end tag nothing is listed.
    expect_scans(k_html_extract_locs, {
        {"<urlset><url><loc> https://a/1 </loc></url><url><LOC>https://a/2</Loc ></url></urlset>", {"https://a/1", "https://a/2"}},
        {"<loc>\n</loc><location>x</location><loc attr=1>y</loc>", {"y"}},
        {"<loc>a</locx><loc>b</loc>", {"a</locx><loc>b"}},
        {"<loc>unterminated", {}},
        {"<loc", {}},
        {"", {}},
    });
}

TEST(HtmlScanners, ScriptUrlsTable) {
    // A template literal is cut at its first "${", so "/api/${id}" gives "/api/", but "/${x}"
    // gives nothing although a plain '/' is listed. Unlike page links, repeats are listed once,
    // whichever quotes they use. A blank inside disqualifies a literal.
    expect_scans(k_html_extract_script_urls, {
        {"fetch(`/api/${id}`)", {"/api/"}},
        {"a = 'http://x.test/a b'; b = \"HTTPS://x.test/ok\"", {"HTTPS://x.test/ok"}},
        {"u='/same'; v=\"/same\"; w=`/same`", {"/same"}},
        {"'./rel' '../up' 'rel/no' '.' '/' ''", {"./rel", "../up", "/"}},
        {"`/${x}` `${y}`", {}},
        {"'http://' 'http:/' 'https:/'", {"http://"}},
        {"'/a\\'b' '/c'", {"/c"}},
        {"'/caf\xc3\xa9' '/a{b}' '/a|b' '/a^b'", {"/caf\xc3\xa9"}},
        {"var s = \"/open to the end", {}},
        {"var s = \"/open-to-the-end", {"/open-to-the-end"}},
    });
}

TEST(HtmlScanners, InlineScriptsTable) {
    // A script with a src is skipped and an empty one is not listed. Bodies are kept untrimmed,
    // line feeds included, and an unterminated script runs to the end of the input, unlike an
    // unterminated loc.
    expect_scans(k_html_extract_scripts, {
        {"<script src=a.js></script><script>var x=1;</script>", {"var x=1;"}},
        {"<SCRIPT type=module>\n a()\n</Script><script></script>", {"\n a()\n"}},
        {"<script>unterminated", {"unterminated"}},
        {"<script", {}},
        {"<script data-SRC=x>skipped</script>", {}},
    });
}

TEST(HtmlEscape, EscapingAndRepairTable) {
    struct Case {
        std::string in, out;
    };
    // Markup characters become entities, and malformed UTF-8 becomes U+FFFD (ef bf bd). A sequence
    // cut short gives one replacement and the next character survives: e2 82 c3 a9 becomes U+FFFD
    // and then c3 a9 unchanged. Two stray continuation bytes give two. The zero byte case passes
    // its length, 3, because a plain literal would stop after "a".
    const Case cases[] = {
        {"<a href=\"x\">Tom & Jerry's</a>", "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#039;s&lt;/a&gt;"},
        {"\x41\xc3\x28\x42", "A\xef\xbf\xbd(B"},
        {"\xe2\x82", "\xef\xbf\xbd"},
        {"\xed\xa0\x80", "\xef\xbf\xbd"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"},
        {"\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xe0\x80\xaf", "\xef\xbf\xbd"},
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd"},
        {"\xe2\xff\x82x", "\xef\xbf\xbdx"},
        {"\xe2\x82\xc3\xa9", "\xef\xbf\xbd\xc3\xa9"},
        {"\xf5\xff", "\xef\xbf\xbd\xef\xbf\xbd"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(escape(c.in), c.out) << c.in;
    /* Appends to an existing string; NULL arguments. */
    K_STR *s = char_to_kstr("pre:");
    // An existing string is extended, not replaced, so a caller can build a page piece by piece in
    // one K_STR.
    ASSERT_EQ(k_html_escape(&s, "<", 1), 1);
    EXPECT_STREQ(s->data, "pre:&lt;");
    free_kstr(s);
    EXPECT_EQ(k_html_escape(nullptr, "x", 1), 0);
    K_STR *none = nullptr;
    // NULL input with a non-zero length is refused, and the caller's pointer stays NULL, so there
    // is nothing to free.
    EXPECT_EQ(k_html_escape(&none, nullptr, 1), 0);
    EXPECT_EQ(none, nullptr);
    // NULL input with length 0 counts as empty text: it succeeds and still creates a string, which
    // the caller must free.
    EXPECT_EQ(k_html_escape(&none, nullptr, 0), 1);
    ASSERT_NE(none, nullptr);
    free_kstr(none);
}
