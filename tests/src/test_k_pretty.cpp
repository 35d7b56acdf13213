/*
 * Runs the JSON, XML and JavaScript printers over fixed inputs and judges the results in two ways.
 * Tables of exact outputs pin the layout, and outside programs confirm that the meaning survived:
 * python3 loads JSON and XML from before and after and compares them, and node parses the reflowed
 * scripts. Most checks go through one helper that turns a printer's result into a string and frees
 * it, with "<null>" standing for a refusal. Those outside checks pass texts through files in a
 * temporary directory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k_pretty.h"
#include "k_test_support.h"

namespace {

/* The printer's output as a string; "<null>" for NULL. */
std::string run(K_STR *(*printer)(const char *), const std::string &in) {
    K_STR *s = printer(in.c_str());
    // A refusal becomes a text, so tables can list it beside ordinary outputs. An empty but
    // non-null result would still differ from it.
    if (!s) return "<null>";
    std::string out(s->data, s->written);
    free_kstr(s);
    return out;
}

/* ---- JSON ---- */

const char *const json_fixtures[] = {
    R"({"a":[],"b":{},"c":[1,2.5,-3e10,true,false,null],"d":{"e":{"f":[[],[{}],"x"]}}})",
    R"([ "comma, inside", "quote \" and backslash \\", "colon: {not an object}", "\u00e9\u4e2d", "" ])",
    "{\n  \"already\": \"pretty\",\n  \"list\": [\n    1,\n    2\n  ]\n}\n",
    R"({"deep":[[[[[[[[[[[[1]]]]]]]]]]]],"k":"v"})",
    R"([{"id":1,"tags":["a","b"],"meta":{"ok":true,"score":0.125}},{"id":2,"tags":[],"meta":{}}])",
};

/* python3's json module loads both texts to equal values. */
void expect_same_json(const std::string &in, const std::string &out) {
    ktest::TempDir dir;
    ktest::write_file(dir.file("in.json"), in);
    ktest::write_file(dir.file("out.json"), out);
    std::string verdict;
    // Errors of python3 are sent to the same output, so a text that does not load shows its
    // traceback in the failure message. The type test is there because Python holds True equal to
    // 1; it covers the outermost value. A failed ASSERT leaves this helper and not the calling
    // test.
    ASSERT_EQ(ktest::run_command("python3 -c \"import json,sys; a=json.load(open(sys.argv[1])); b=json.load(open(sys.argv[2])); "
                                 "print('same' if a == b and type(a) == type(b) else 'differ')\" '" +
                                     dir.file("in.json") + "' '" + dir.file("out.json") + "' 2>&1",
                                 &verdict),
              0)
        << verdict << "\n" << out;
    // Python's print ends its word with a newline, so the expected text has one as well.
    EXPECT_EQ(verdict, "same\n") << in << "\n->\n" << out;
}

TEST(PrettyJson, StrictAndLenientOutputsLoadAsTheInputInPython) {
    for (const char *in : json_fixtures) {
        const std::string strict = run(k_pretty_json, in);
        ASSERT_NE(strict, "<null>") << in;
        expect_same_json(in, strict);
        const std::string lenient = run(k_pretty_json_lenient, in);
        ASSERT_NE(lenient, "<null>") << in;
        expect_same_json(in, lenient);
    }
}

TEST(PrettyJson, LenientPrinterIndentsTokenByToken) {
    // The case with "\\\\" holds an escaped backslash just before the closing quote. A printer
    // that looked one character back would take that quote as escaped and swallow the comma and
    // the next key. An unterminated string runs to the end of the input, and input of white space
    // alone gives null.
    const struct { const char *in, *out; } cases[] = {
        {R"({"a":[],"b":{}})", "{\n  \"a\": [],\n  \"b\": {}\n}\n"},
        {R"({"a" : "x,y" , "b":[1, {"c":2}]})", "{\n  \"a\": \"x,y\",\n  \"b\": [\n    1,\n    {\n      \"c\": 2\n    }\n  ]\n}\n"},
        {"[ ]", "[]\n"},
        {"{ \n }", "{}\n"},
        {"true", "true\n"},
        {"]]", "]\n]\n"},                      /* unbalanced closers stay at depth 0 */
        {"{\"a\":\"unterminated", "{\n  \"a\": \"unterminated\n"},
        {"{\"e\":\"\\\\\",\"f\":1}", "{\n  \"e\": \"\\\\\",\n  \"f\": 1\n}\n"},
        {"", "<null>"},
        {" \t\n", "<null>"},
    };
    for (const auto &c : cases) EXPECT_EQ(run(k_pretty_json_lenient, c.in), c.out) << c.in;
}

TEST(PrettyJson, StrictPrinterTakesOnlyWholeObjectsAndArrays) {
    // Bare values such as 42 are refused here although the lenient printer accepts "true", and so
    // is text after the closing bracket. White space around the value is allowed.
    const struct { const char *in; bool ok; } cases[] = {
        {"42", false}, {"\"text\"", false}, {"", false}, {"   ", false}, {"[1,2", false},
        {"{} trailing", false}, {"  [1, 2]  \n", true}, {"{\"a\":1}", true},
    };
    for (const auto &c : cases) EXPECT_EQ(run(k_pretty_json, c.in) != "<null>", c.ok) << c.in;
    // Strict output differs in layout too: a short array stays on one line with a space after the
    // comma, and no newline is added at the end.
    EXPECT_EQ(run(k_pretty_json, "[1,2]"), "[1, 2]");
    // Starts the capture before the null calls, so the log line of the failed argument check can
    // be found in it.
    ktest::LogCapture log;
    EXPECT_EQ(k_pretty_json(nullptr), nullptr);
    EXPECT_EQ(k_pretty_json_lenient(nullptr), nullptr);
    EXPECT_EQ(k_pretty_xml(nullptr), nullptr);
    EXPECT_EQ(k_pretty_js(nullptr), nullptr);
    EXPECT_TRUE(log.contains("if( !(text) ) assert"));
}

TEST(Pretty, IndentationStopsGrowingPastItsLevelLimit) {
    // 200 levels are meant to exceed the limit. Each bracket and the single number take a line of
    // their own: 200 + 1 + 200 = 401.
    const std::string deep = std::string(200, '[') + "1" + std::string(200, ']');
    const std::string out = run(k_pretty_json_lenient, deep);
    size_t widest = 0, lines = 0;
    // Steps from one line start to the next. The output's final newline makes i equal to the size
    // and ends the loop; without it find would return npos, and npos + 1 wraps to 0 and starts
    // over.
    for (size_t i = 0; i < out.size(); i = out.find('\n', i) + 1) {
        // The position of the first character that is no space, less the line start, is the width
        // of the indentation.
        widest = std::max(widest, out.find_first_not_of(' ', i) - i);
        lines++;
    }
    EXPECT_EQ(widest, static_cast<size_t>(K_PRETTY_MAX_INDENT_LEVELS * K_PRETTY_INDENT));
    EXPECT_EQ(lines, 401u);
    expect_same_json(deep, out);
}

/* ---- XML and HTML ---- */

const char *const xml_fixtures[] = {
    "<?xml version=\"1.0\"?><root a=\"1\" b='x &gt; y'><item id=\"a\">text  with  spaces</item>"
    "<!-- a comment --><empty/><nested><deep k=\"v\">x</deep></nested></root>",
    "<doc>\n  lead<b>bold</b>tail\n  <c attr=\"a>b\"/>\n</doc>",
    "<a><![CDATA[ <not> & a tag ]]></a>",
    "<!DOCTYPE note [ <!ELEMENT note (#PCDATA)> ]><note>hi</note>",
    "<ns:root xmlns:ns=\"urn:x\"><ns:child_1 x-y=\"2\">v</ns:child_1><ns:child_1/></ns:root>",
};

TEST(PrettyXml, OutputParsesToTheSameTreeInPythonEtree) {
    // The printer moves text onto lines of its own, so norm strips white space from the ends of
    // text and tail before comparing. Inner runs such as "text  with  spaces" must survive
    // unchanged. Attributes are compared without regard to order, and ElementTree's default parser
    // drops comments, so a lost comment would not show here.
    const std::string script =
        "import sys, xml.etree.ElementTree as ET\n"
        "def norm(e):\n"
        "    return (e.tag, sorted(e.attrib.items()), (e.text or '').strip(), (e.tail or '').strip(), [norm(c) for c in e])\n"
        "a = ET.parse(sys.argv[1]).getroot(); b = ET.parse(sys.argv[2]).getroot()\n"
        "print('same' if norm(a) == norm(b) else 'differ %r %r' % (norm(a), norm(b)))\n";
    ktest::TempDir dir;
    ktest::write_file(dir.file("cmp.py"), script);
    for (const char *in : xml_fixtures) {
        const std::string out = run(k_pretty_xml, in);
        ASSERT_NE(out, "<null>") << in;
        ktest::write_file(dir.file("in.xml"), in);
        ktest::write_file(dir.file("out.xml"), out);
        std::string verdict;
        // The exit status is not looked at: if the script fails, its error text lands in verdict,
        // which then differs from "same".
        ktest::run_command("python3 '" + dir.file("cmp.py") + "' '" + dir.file("in.xml") + "' '" + dir.file("out.xml") + "' 2>&1",
                           &verdict);
        EXPECT_EQ(verdict, "same\n") << in << "\n->\n" << out;
    }
}

TEST(PrettyXml, MarkupIsIndentedOneItemALine) {
    // Elements such as br and img have no closing tag and must not deepen what follows. The
    // content of script and style is kept as text, so the "<" in "a < b" opens no tag, and the
    // closing name may differ in case, as in <STYLE> with </Style>. A ">" inside a quoted
    // attribute does not end the tag. Input whose first character after white space is not "<" is
    // refused.
    const struct { const char *in, *out; } cases[] = {
        {"<div><br><p>x</p><script>if (a < b) { c(); }</script></div>",
         "<div>\n  <br>\n  <p>\n    x\n  </p>\n  <script>\n    if (a < b) { c(); }\n  </script>\n</div>\n"},
        {"<STYLE> p > a { } </Style><img src=x>", "<STYLE>\n  p > a { }\n</Style>\n<img src=x>\n"},
        {"  <a><b/></a>", "<a>\n  <b/>\n</a>\n"},
        {"<a>\n\n   \n</a>", "<a>\n</a>\n"},
        {"</x></y><z>", "</x>\n</y>\n<z>\n"},          /* depth never goes below 0 */
        {"<a title=\"1>2\">t</a>", "<a title=\"1>2\">\n  t\n</a>\n"},
        {"<a><!-- c --><?pi x?><![cdata[ raw ]]></a>", "<a>\n  <!-- c -->\n  <?pi x?>\n  <![cdata[ raw ]]>\n</a>\n"},
        {"<a><unterminated", "<a>\n  <unterminated\n"},
        {"<script>never closed", "<script>\n  never closed\n"},
        {"text first", "<null>"},
        {"", "<null>"},
    };
    for (const auto &c : cases) EXPECT_EQ(run(k_pretty_xml, c.in), c.out) << c.in;
}

/* ---- JavaScript ---- */

TEST(PrettyJs, ReflowsBlocksStatementsAndKeepsLiteralsWhole) {
    // Semicolons in the parentheses of a for header break no line, while those between statements
    // do. Whether a slash divides or opens a regular expression depends on what stands before it:
    // after "return" or "(" the text up to the closing slash is kept with its spaces, and a slash
    // inside [ ] does not close it. Strings, templates with nested braces and comments are copied
    // whole. A semicolon after a closing brace joins that brace's line.
    const struct { const char *in, *out; } cases[] = {
        {"function f(a) { return a + 1; }", "function f(a) {\n  return a + 1;\n}\n"},
        {"for (let i = 0; i < 3; i++) { s += i; }", "for (let i = 0; i < 3; i++) {\n  s += i;\n}\n"},
        {"x = a /  b /  c;", "x = a / b / c;\n"},                         /* division: white space collapses */
        {"return /a  b/g.test(s);", "return /a  b/g.test(s);\n"},         /* a regular expression after return */
        {"r = (/[/]x\\//);", "r = (/[/]x\\//);\n"},
        {"if (x) {\n\n  y();\n}\nelse { z(); }", "if (x) {\n  y();\n}\nelse {\n  z();\n}\n"},
        {"o = { a: 1 };", "o = {\n  a: 1\n};\n"},
        {"o = { a: 1 } ;", "o = {\n  a: 1\n};\n"},
        {"s = 'it\\'s; {x}'; t = `a ${ {b: 1}.b } ; c`;", "s = 'it\\'s; {x}';\nt = `a ${ {b: 1}.b } ; c`;\n"},
        {"a(); // note { ; }\nb();", "a();\n// note { ; }\nb();\n"},
        {"a /* block ; */ b;", "a /* block ; */ b;\n"},
        {"}}}", "}\n}\n}\n"},
        {"", "<null>"},
        {"   \n\t", "<null>"},
    };
    for (const auto &c : cases) EXPECT_EQ(run(k_pretty_js, c.in), c.out) << c.in;
}

// Between them these hold the constructs that a reflow by single characters could split: regular
// expressions next to divisions, braces inside strings and templates, spreads, and comments with a
// newline inside.
const char *const js_fixtures[] = {
    "function add(a, b) { return a + b; }\nconst total = [1, 2, 3].reduce((s, v) => s + v, 0);\n",
    "const re = /ab+c/gi; const ok = re.test('xabbc') && 10 / 2 > 4;\nconsole.log(ok ? 'yes' : \"no\");\n",
    "let s = 0;\nfor (let i = 0; i < 10; i++) { if (i % 2 === 0) { s += i; } else { s -= 1; } }\n",
    "const t = `sum ${1 + 2} and ${ {a: 1}.a } done`; // trailing note\nconst u = t.replace(/\\s+/g, ' ');\n",
    "class Point { constructor(x, y) { this.x = x; this.y = y; } norm() { return Math.hypot(this.x, this.y); } }\n"
    "const p = new Point(3, 4);\n",
    "switch (typeof p) { case 'object': p.z = 1; break; default: p.z = 0; }\n/* block\n comment */ let q = { a: [1, {b: 2}], c: 'x' };\n",
    "do { q.a.push(q.a.length); } while (q.a.length < 5);\ntry { JSON.parse('{'); } catch (e) { q.err = String(e); } finally { q.done = true; }\n",
    "const f = async function () { await null; return typeof q === 'object'; };\nconst arr = [ ...[1, 2], 3 ], obj = { ...{ k: 1 } };\n",
};

TEST(PrettyJs, NodeAcceptsTheOutputOfEverySemicolonTerminatedScript) {
    // Unlike the pcre2test comparisons, a missing program fails this test instead of skipping it.
    ASSERT_TRUE(ktest::have_program("node")) << "needs nodejs";
    ktest::TempDir dir;
    for (const char *in : js_fixtures) {
        ktest::write_file(dir.file("in.js"), in);
        // Checks the input first, so that a later failure can be put down to the printer. The
        // --check option parses without running, which is why a script may use names such as p and
        // q that it does not declare.
        ASSERT_EQ(ktest::run_command("node --check '" + dir.file("in.js") + "' 2>&1"), 0) << "fixture itself: " << in;
        const std::string out = run(k_pretty_js, in);
        ASSERT_NE(out, "<null>");
        ktest::write_file(dir.file("out.js"), out);
        std::string msg;
        EXPECT_EQ(ktest::run_command("node --check '" + dir.file("out.js") + "' 2>&1", &msg), 0) << in << "\n->\n" << out << "\n" << msg;
    }
}

}  // namespace
