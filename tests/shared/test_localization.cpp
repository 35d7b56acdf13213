/*
 * Checks the loc_* text lookups and the plural_eval rule evaluator against real JSON files in a
 * temporary folder. The fixture makes that folder the working directory, because the loader finds
 * its files under the relative path assets/locale. A test writes files with put, calls loc_init to
 * read them, and then asks for texts, fonts, plural forms or logged lines. The localisation state
 * is global to the process, so the fixture shuts it down before and after each of its tests. Two
 * tests take their expected answers from python3 and msgfmt, and skip themselves where these are
 * not installed.
 */
#include <gtest/gtest.h>

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "k_cwd_test_util.h"
#include "k_log.h"
#include "k_test_support.h"
#include "localization.h"

namespace {

// Shared by the form test and the gettext comparison. Traced: 21 ends in 1 and 21%100 is not 11,
// so form 0; 104 ends in 4 and 104%100 is 4, so form 1; 112 ends in 2 but 112%100 is 12, inside
// 10..19, so form 2.
const char kSlavicRule[] =
    "n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2";

/* Runs every test in a fresh folder holding assets/locale/, and leaves no localisation state. */
class Localization : public ::testing::Test {
protected:
    // The folders are made through dir_ before the switch of working directory. A failed ASSERT
    // here keeps the test body from running, so no test writes its files into the folder the
    // program was started from.
    void SetUp() override {
        ASSERT_EQ(mkdir(dir_.file("assets").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir_.file("assets/locale").c_str(), 0700), 0);
        cwd_.emplace(dir_.path());
        ASSERT_TRUE(cwd_->ok());
        // Clears whatever an earlier test in the same process may have loaded, so that
        // BeforeInit_EveryLookupFails really starts without tables.
        loc_shutdown();
    }
    void TearDown() override {
        loc_shutdown();
        cwd_.reset();
    }
    // The path is relative, so it names the temporary folder only after SetUp has entered it.
    // Tests call it again with the same name to replace a file; the change shows only after the
    // next loc_init or direct load.
    static void put(const std::string &file, const std::string &content) {
        ktest::write_file("assets/locale/" + file, content);
    }
    /* en and fr with a key in both, one in each, and fr's own plural rule. */
    static void put_en_fr() {
        // Exactly three texts: UnavailableLocale_WarnsAndServesEnglish expects the log to say
        // "loaded 3 strings", so adding a key here changes that test too.
        put("en.json", R"({"both": "EN both", "only_en": "English only", "greet": "Hello"})");
        put("fr.json", R"({"_meta": {"plural_rule": "n > 1", "nplurals": 2, "font": "fonts/fr.ttf"},
                           "both": "FR both", "only_fr": "Seulement"})");
    }
    /* A locale "xx" whose only content is its plural settings. */
    static void put_rule(const std::string &rule, int nplurals) {
        // The rule is pasted between JSON quotes without escaping, so it must hold no quote or
        // backslash. There is no en.json beside it in the tests that use it, so loc_init succeeds
        // on the strength of this file alone.
        put("xx.json", "{\"_meta\": {\"plural_rule\": \"" + rule + "\", \"nplurals\": " + std::to_string(nplurals) + "}}");
    }

private:
    // Declared before cwd_, so it is destroyed after it: the folder outlives the object that made
    // it the working directory.
    ktest::TempDir dir_;
    // Optional because the switch belongs in SetUp, after the subfolders exist, and is ended by
    // reset in TearDown rather than by the fixture's destructor.
    std::optional<ktest::ScopedCwd> cwd_;
};

// The functions share one search, locale first and English second, and differ in what they give
// when both fail: loc_get the key itself, loc_get_or the default, loc_lookup a null pointer.
TEST_F(Localization, Lookup_TakesLocaleThenEnglishThenKey) {
    put_en_fr();
    ASSERT_EQ(loc_init("fr"), 0);
    EXPECT_STREQ(loc_get_locale(), "fr");
    EXPECT_STREQ(loc_get("both"), "FR both");
    // Present in en.json only, so this answer proves that English stays loaded beside fr.
    EXPECT_STREQ(loc_get("only_en"), "English only");
    EXPECT_STREQ(loc_get("only_fr"), "Seulement");
    EXPECT_STREQ(loc_get("missing.key"), "missing.key");
    EXPECT_STREQ(loc_get_or("missing.key", "Default"), "Default");
    EXPECT_STREQ(loc_get_or("both", "Default"), "FR both");
    // Without a default, loc_get_or behaves like loc_get and shows the key.
    EXPECT_STREQ(loc_get_or("missing.key", nullptr), "missing.key");
    EXPECT_STREQ(loc_get_or(nullptr, "Default"), "Default");
    // With neither key nor default the result is an empty string, not null, so a caller can print
    // it unchecked.
    EXPECT_STREQ(loc_get_or(nullptr, nullptr), "");
    EXPECT_STREQ(loc_get(nullptr), "");
    EXPECT_EQ(loc_lookup(nullptr), nullptr);
    EXPECT_EQ(loc_lookup("missing.key"), nullptr);
    EXPECT_EQ(loc_lookup(""), nullptr);
    EXPECT_STREQ(loc_get_font(), "fonts/fr.ttf");
}

// Only a key that ends up on the screen in place of a text is worth a line, and only the first
// time. Each round makes eight calls, two rounds make sixteen, and three lines must remain.
TEST_F(Localization, AKeyShownForWantOfATextIsLoggedOnceAtDebug) {
    put_en_fr();
    ASSERT_EQ(loc_init("en"), 0);
    ktest::LogCapture log(LOG_DEBUG);
    // The second round repeats every call, which shows that a key already reported stays quiet.
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(loc_get("ui.no.such_key"), "ui.no.such_key");
        EXPECT_STREQ(loc_get_plural("ui.no.plural", 2), "ui.no.plural");
        EXPECT_STREQ(loc_get_or("ui.no.default", nullptr), "ui.no.default");
        loc_get("Welcome to Kestova!"); /* a sentence the server sent as it stands */
        // A word without a dot, and below it one whose only dot is at the end, are shown as they
        // are but leave no log line.
        loc_get("plain");
        loc_get("ends.");
        // Here the caller's English default is shown instead of the key, so nothing is logged; the
        // null default above does show the key and is logged.
        loc_get_or("ui.has.english", "English");
        loc_get("both");
    }
    const std::vector<std::string> lines = log.lines();
    // The count must hold before the lines are indexed, hence ASSERT. The lines come in the order
    // of the first round's calls.
    ASSERT_EQ(lines.size(), 3u) << log.text();
    EXPECT_NE(lines[0].find("[text] key without text: ui.no.such_key"), std::string::npos);
    EXPECT_NE(lines[1].find("[text] key without text: ui.no.plural"), std::string::npos);
    EXPECT_NE(lines[2].find("[text] key without text: ui.no.default"), std::string::npos);
}

/* Keys a server sends without a text of ours, more than the once-only memory holds, never
   silence a once-only text of the program. */
TEST_F(Localization, AFloodOfKeysWithoutTextSilencesNoOnceOnlyText) {
    put_en_fr();
    ASSERT_EQ(loc_init("en"), 0);
    ktest::LogCapture log(LOG_DEBUG);
    // Every key is new, and there are 100 more of them than K_LOG_ONCE_MAX, so the memory would be
    // full if each key took a place in it.
    for (int i = 0; i < K_LOG_ONCE_MAX + 100; ++i) loc_get(("srv.key." + std::to_string(i)).c_str());
    EXPECT_TRUE(log.contains("[text] key without text: srv.key.0")) << log.text();
    // Answers true only while the memory can still take a new text. The second call must then
    // answer false, which shows that the text was really remembered and not just let through.
    EXPECT_TRUE(k_log_first_time("a once-only text after the flood of keys"));
    EXPECT_FALSE(k_log_first_time("a once-only text after the flood of keys"));
}

// The files exist, but nothing is read until loc_init, so lookups give their fallbacks, the locale
// reads as "en", and the built-in plural rule applies: index 0 for 1 and index 1 for 2.
TEST_F(Localization, BeforeInit_EveryLookupFails) {
    put_en_fr();
    EXPECT_STREQ(loc_get("both"), "both");
    EXPECT_STREQ(loc_get_or("both", "Default"), "Default");
    char buf[8] = "keep";
    EXPECT_FALSE(loc_get_into(buf, sizeof buf, "both"));
    // A failed copy leaves the caller's buffer as it was, without even a terminating zero at its
    // start.
    EXPECT_STREQ(buf, "keep");
    EXPECT_STREQ(loc_get_locale(), "en");
    EXPECT_STREQ(loc_get_font(), "");
    EXPECT_EQ(loc_plural_index(1), 0);
    EXPECT_EQ(loc_plural_index(2), 1);
}

TEST_F(Localization, UnavailableLocale_WarnsAndServesEnglish) {
    put_en_fr();
    ktest::LogCapture log(LOG_INFO);
    ASSERT_EQ(loc_init("xx"), 0);
    EXPECT_TRUE(log.contains("loc: cannot read assets/locale/xx.json")) << log.text();
    EXPECT_TRUE(log.contains("loc: locale 'xx' unavailable, falling back to English")) << log.text();
    EXPECT_TRUE(log.contains("loc: loaded 3 strings from assets/locale/en.json")) << log.text();
    // The requested code is kept although its file is missing; only the texts come from English.
    EXPECT_STREQ(loc_get_locale(), "xx");
    EXPECT_STREQ(loc_get_or("both", "Default"), "EN both");
    EXPECT_STREQ(loc_get_font(), "") << "English settings are not taken for another locale";
}

TEST_F(Localization, NoTableAtAll_IsMinusOneAndNotInitialised) {
    EXPECT_EQ(loc_init("fr"), -1);
    // A null code fails here only because there is no en.json either. The lookup that follows
    // shows that a failed loc_init leaves nothing to search.
    EXPECT_EQ(loc_init(nullptr), -1);
    EXPECT_STREQ(loc_get_or("both", "Default"), "Default");

    /* A locale without English is enough. */
    put("fr.json", R"({"both": "FR both"})");
    EXPECT_EQ(loc_init("fr"), 0);
    EXPECT_STREQ(loc_get_or("both", "Default"), "FR both");
    EXPECT_STREQ(loc_get_or("only_en", "Default"), "Default");
}

TEST_F(Localization, InvalidCodes_NeverReachTheFileSystem) {
    put_en_fr();
    // Lies one folder above the locale files, exactly where "assets/locale/" + "../evil" + ".json"
    // leads. If a code reached the path unchecked, the first case would serve "EVIL".
    ktest::write_file("assets/evil.json", R"({"both": "EVIL"})");
    const char *codes[] = {"../evil", "fr/../../evil", "fr.json", "a b", "fr\\x", "\xc3\xa9t\xc3\xa9", "/etc/x"};
    for (const char *code : codes) {
        ktest::LogCapture log(LOG_WARNING);
        // An invalid code is not a failure of loc_init: it warns, takes "en" as the locale and
        // returns 0, since en.json loads.
        EXPECT_EQ(loc_init(code), 0) << code;
        EXPECT_TRUE(log.contains("invalid locale code")) << code;
        EXPECT_STREQ(loc_get_locale(), "en") << code;
        EXPECT_STREQ(loc_get("both"), "EN both") << code;
        // The two other entry points that take a code must refuse it as well, as they can be
        // called without loc_init.
        EXPECT_EQ(loc_load_table(code, 0), nullptr) << code;
        EXPECT_EQ(loc_load_extra(code), -1) << code;
    }
    // The counterpart of the refusals: a valid code does give a table. The caller owns it and
    // hands it back through destroy_ht.
    HASH_TABLE *ok = loc_load_table("fr", 0);
    EXPECT_NE(ok, nullptr);
    destroy_ht(&ok);
    EXPECT_EQ(loc_load_table(nullptr, 0), nullptr);
}

TEST_F(Localization, Code_IsKeptTo15Characters) {
    put("en.json", R"({"k": "en"})");
    put("abcdefghijklmno.json", R"({"k": "fifteen"})");
    // The 20 letters a to t are cut to the 15 letters a to o before the file name is built, so it
    // is the file with the 15-letter name that loads.
    ASSERT_EQ(loc_init("abcdefghijklmnopqrst"), 0);
    EXPECT_STREQ(loc_get_locale(), "abcdefghijklmno");
    EXPECT_STREQ(loc_get("k"), "fifteen");
    // An empty code means English, not a file named ".json".
    ASSERT_EQ(loc_init(""), 0);
    EXPECT_STREQ(loc_get_locale(), "en");
    EXPECT_STREQ(loc_get("k"), "en");
}

TEST_F(Localization, Meta_SetsFontRuleAndFormCount) {
    /* "n" as the rule shows the form count: the index of count 5 is nplurals - 1. */
    struct Case { const char *nplurals; int want_index_of_5; };
    // "2.7" is cut to 2 forms, so count 5 is held to index 1. Zero, negative numbers and values
    // that are not numbers leave the default of two forms, which also gives 1.
    const Case cases[] = {{"3", 2}, {"1", 0}, {"2.7", 1}, {"0", 1}, {"-3", 1}, {"\"3\"", 1}, {"null", 1}, {"[3]", 1}};
    put("en.json", R"({"k": "v"})");
    for (const Case &c : cases) {
        put("de.json", std::string(R"({"_meta": {"plural_rule": "n", "nplurals": )") + c.nplurals + "}}");
        ASSERT_EQ(loc_init("de"), 0);
        EXPECT_EQ(loc_plural_index(5), c.want_index_of_5) << c.nplurals;
    }
    put("de.json", R"({"k": "de", "_meta": {"font": "fonts/de.ttf", "plural_rule": "n == 0", "nplurals": 3}})");
    ASSERT_EQ(loc_init("de"), 0);
    EXPECT_STREQ(loc_get_font(), "fonts/de.ttf");
    // The file's rule turns the built-in one round for count 4: "n == 0" gives 0 there, where the
    // built-in rule would give 1.
    EXPECT_EQ(loc_plural_index(0), 1);
    EXPECT_EQ(loc_plural_index(4), 0);
    EXPECT_STREQ(loc_get("_meta"), "_meta") << "_meta is no text";

    /* Settings of the wrong type are ignored; every loc_init starts from the defaults. */
    put("de.json", R"({"_meta": {"font": 5, "plural_rule": ["n"]}})");
    ASSERT_EQ(loc_init("de"), 0);
    // The font and the rule of the previous de.json must be gone. Index 1 for count 7 is the
    // built-in rule again, not "n == 0".
    EXPECT_STREQ(loc_get_font(), "");
    EXPECT_EQ(loc_plural_index(1), 0);
    EXPECT_EQ(loc_plural_index(7), 1);
    put("de.json", R"({"_meta": "not an object", "k": "de"})");
    ASSERT_EQ(loc_init("de"), 0);
    EXPECT_STREQ(loc_get("k"), "de");
    EXPECT_STREQ(loc_get("_meta"), "_meta");

    /* An empty rule: one form for 1, the other for everything else. */
    put("de.json", R"({"_meta": {"plural_rule": "", "nplurals": 5}})");
    ASSERT_EQ(loc_init("de"), 0);
    // The five forms given in the file make no difference: the built-in rule yields only 0 and 1.
    EXPECT_EQ(loc_plural_index(1), 0);
    EXPECT_EQ(loc_plural_index(0), 1);
    EXPECT_EQ(loc_plural_index(3), 1);

    /* English's settings count only when English is the locale. */
    put("en.json", R"({"_meta": {"font": "fonts/en.ttf", "plural_rule": "0"}})");
    ASSERT_EQ(loc_init("en"), 0);
    EXPECT_STREQ(loc_get_font(), "fonts/en.ttf");
    // The rule "0" gives index 0 for any count, so the 1 expected below, once de is the locale,
    // shows that English's rule was not carried over.
    EXPECT_EQ(loc_plural_index(5), 0);
    ASSERT_EQ(loc_init("de"), 0);
    EXPECT_STREQ(loc_get_font(), "");
    EXPECT_EQ(loc_plural_index(5), 1);
}

TEST_F(Localization, Meta_FontPathMustBeSafeAndWhole) {
    put("en.json", R"({"k": "v"})");
    // One character too many: LOC_FONT_MAX counts the terminating zero, so the longest path that
    // fits is one shorter. A path that does not fit is dropped whole, not cut, since a cut path
    // would name another file.
    const std::string too_long(LOC_FONT_MAX, 'f');
    const std::string longest(LOC_FONT_MAX - 1, 'f');
    struct Case { std::string font; std::string want; };
    // The backslash case is escaped for C++ and again for JSON, so the loader sees a single
    // backslash in the path.
    const Case cases[] = {{"../../etc/shadow", ""}, {"/usr/share/fonts/x.ttf", ""}, {"fonts\\\\x.ttf", ""},
                          {"C:/x.ttf", ""},         {too_long, ""},                {longest, longest},
                          {"fonts/ok.ttf", "fonts/ok.ttf"}};
    for (const Case &c : cases) {
        put("de.json", "{\"_meta\": {\"font\": \"" + c.font + "\"}}");
        ktest::LogCapture log(LOG_WARNING);
        ASSERT_EQ(loc_init("de"), 0);
        EXPECT_EQ(loc_get_font(), c.want) << c.font;
        // An equality, not two separate checks: the warning must appear for every refused path and
        // must be missing for every accepted one.
        EXPECT_EQ(log.contains("font path"), c.want.empty()) << c.font << ": " << log.text();
    }
}

TEST_F(Localization, Meta_LongRuleIsCutWithAWarning) {
    // 206 characters in all. The cut at 127 removes only trailing spaces, so the rule that remains
    // still reads "n != 1" and the indexes below are unchanged.
    const std::string rule = "n != 1" + std::string(200, ' ');
    put("en.json", "{\"_meta\": {\"plural_rule\": \"" + rule + "\"}}");
    ktest::LogCapture log(LOG_WARNING);
    ASSERT_EQ(loc_init("en"), 0);
    EXPECT_TRUE(log.contains("plural rule cut to 127 characters")) << log.text();
    EXPECT_EQ(loc_plural_index(1), 0);
    EXPECT_EQ(loc_plural_index(2), 1);
}

TEST_F(Localization, BadFiles_AreNotLoadedAndSayWhy) {
    struct Case { const char *content; const char *log; };
    // An empty file counts as unreadable, not as bad JSON. An array and a plain string are valid
    // JSON but have no keys, so they are refused like broken text; so is half of a surrogate pair.
    const Case cases[] = {
        {"", "loc: cannot read assets/locale/de.json"},
        {"{\"k\": ", "loc: cannot parse assets/locale/de.json"},
        {"not json", "loc: cannot parse assets/locale/de.json"},
        {"[\"a\", \"b\"]", "loc: cannot parse assets/locale/de.json"},
        {"\"text\"", "loc: cannot parse assets/locale/de.json"},
        {"{\"k\": \"\\ud800\"}", "loc: cannot parse assets/locale/de.json"},
    };
    for (const Case &c : cases) {
        put("de.json", c.content);
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(loc_load_table("de", 1), nullptr) << c.content;
        EXPECT_TRUE(log.contains(c.log)) << c.content << ": " << log.text();
        // There is no en.json in this test, so a refused de.json leaves loc_init with no table at
        // all.
        EXPECT_EQ(loc_init("de"), -1);
    }
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(loc_load_table("nofile", 0), nullptr);
    EXPECT_TRUE(log.contains("loc: cannot read assets/locale/nofile.json"));
    // A folder with a locale's file name can be opened on some systems but not read as text; it
    // must give the same message as a missing file.
    ASSERT_EQ(mkdir("assets/locale/dir.json", 0700), 0);
    EXPECT_EQ(loc_load_table("dir", 0), nullptr);
    EXPECT_TRUE(log.contains("loc: cannot read assets/locale/dir.json"));
}

TEST_F(Localization, FileSizeLimit_Is32MiB) {
    const std::string body = R"({"k": "at the limit")";
    // Spaces before the closing brace fill the file up: the body, the padding and one "}" make
    // exactly LOC_FILE_MAX bytes of valid JSON.
    std::string at_limit = body + std::string(LOC_FILE_MAX - body.size() - 1, ' ') + "}";
    ASSERT_EQ(at_limit.size(), static_cast<size_t>(LOC_FILE_MAX));
    put("de.json", at_limit);
    HASH_TABLE *table = loc_load_table("de", 0);
    ASSERT_NE(table, nullptr);
    char *text = nullptr;
    // The pointer is read before destroy_ht and not freed here.
    EXPECT_TRUE(ht_get_string(table, "k", &text));
    EXPECT_STREQ(text, "at the limit");
    destroy_ht(&table);

    // One more space inside the object keeps the JSON valid, so the size, now LOC_FILE_MAX + 1, is
    // the only reason left to refuse it.
    at_limit.insert(at_limit.size() - 1, " ");
    put("de.json", at_limit);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(loc_load_table("de", 0), nullptr);
    EXPECT_TRUE(log.contains("loc: cannot read assets/locale/de.json"));
}

/* The locale file read by python3's json module, with the file's own rule for duplicates (the
   last text wins; a later value that is no text does not remove an earlier text), gives the
   key/text map that loc_get must serve. */
TEST_F(Localization, LocaleFile_MatchesPythonJson) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 not installed";
    // Each entry covers one thing the two parsers could read differently: escapes, surrogate
    // pairs, raw UTF-8, duplicates in both orders, values that are no text, odd keys, and a text
    // of 5000 characters.
    const std::string file = R"JSON({
  "_meta": {"lang_name": "Testish", "font": "fonts/t.ttf", "nplurals": 2},
  "plain": "Plain text",
  "esc": "line1\nline2\t\"quoted\" back\\slash \/ slash \b\f\r",
  "uni": "caf\u00e9 \u4e2d\u6587 \ud83d\ude00 \u20AC",
  "raw utf8 é": "déjà vu — ünïcödé ✓",
  "dup": "first", "dup": "second",
  "dup2": "text", "dup2": 5,
  "dup3": 7, "dup3": "late text",
  "num": 42, "null": null, "bool": true, "arr": ["a"], "obj": {"k": "v"},
  "": "empty key",
  "k.with.dots": "dots",
  "ui.items.count.0": "one item",
  "  spaced  key ": "  spaced value  ",
  "empty": "",
  "CaseKey": "upper", "casekey": "lower",
  "long": ")JSON" + std::string(5000, 'L') +
                             R"JSON("
})JSON";
    put("ref.json", file);
    // The pairs hook keeps duplicate keys, which a Python dict would merge before the script could
    // see them. Keys and values are printed in hex so that spaces and line breaks survive the
    // trip, and an empty one is printed as "-" so that it is still a word to read.
    const std::string script = R"PY(
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    pairs = json.load(f, object_pairs_hook=lambda p: p)
texts, other = {}, set()
for key, value in pairs:
    if key == "_meta":
        continue
    if isinstance(value, str):
        texts[key] = value
    else:
        other.add(key)
for key, value in texts.items():
    print("T", key.encode().hex() or "-", value.encode().hex() or "-")
for key in sorted(other - set(texts)):
    print("N", key.encode().hex() or "-")
)PY";
    ktest::write_file("ref.py", script);
    std::string out;
    ASSERT_EQ(ktest::run_command("python3 ref.py assets/locale/ref.json", &out), 0) << out;

    // Undoes the script's hex, two digits for each byte: "6b" becomes 'k', and "-" becomes the
    // empty string.
    auto unhex = [](const std::string &h) {
        std::string s;
        if (h == "-") return s;
        for (size_t i = 0; i + 1 < h.size(); i += 2) s.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
        return s;
    };
    ASSERT_EQ(loc_init("ref"), 0);
    std::istringstream lines(out);
    std::string kind, key_hex, value_hex;
    int texts = 0, others = 0;
    // A "T" line has three words and an "N" line two, so the value is read only after the kind is
    // known; reading it always would swallow the next line's kind.
    while (lines >> kind >> key_hex) {
        const std::string key = unhex(key_hex);
        if (kind == "T") {
            lines >> value_hex;
            texts++;
            if (key.empty()) {
                // Python does hold a text for the empty key, so it counts among the 15, but
                // loc_lookup must not find it.
                EXPECT_EQ(loc_lookup(""), nullptr) << "the empty key is never stored";
                continue;
            }
            EXPECT_EQ(std::string(loc_get(key.c_str())), unhex(value_hex)) << "key '" << key << "'";
        } else {
            others++;
            EXPECT_EQ(loc_lookup(key.c_str()), nullptr) << "key '" << key << "' holds no text";
        }
    }
    // Guards against an empty or short script output, with which the loop would pass without
    // checking anything. "dup2" counts as a text, because its later number does not remove it.
    EXPECT_EQ(texts, 15);
    EXPECT_EQ(others, 5);
    EXPECT_STREQ(loc_get("dup"), "second");
    EXPECT_STREQ(loc_get("dup2"), "text");
}

TEST_F(Localization, GetInto_CopiesWholeCharactersOrNothing) {
    put("en.json", R"({"hello": "Hello", "accent": "h\u00e9llo", "euro": "\u20ac\u20ac"})");
    ASSERT_EQ(loc_init("en"), 0);
    struct Case { const char *key; size_t size; bool found; const char *want; };
    // The size includes the terminating zero. "héllo" with size 3 has room for two bytes, 'h' and
    // half of é, so only "h" is copied. With size 6 the five free bytes hold one three-byte euro
    // sign, and the second is left out whole.
    const Case cases[] = {
        {"hello", 0, false, "XXXXXXX"},   {"hello", 1, true, ""},         {"hello", 4, true, "Hel"},
        {"hello", 6, true, "Hello"},      {"accent", 2, true, "h"},       {"accent", 3, true, "h"},
        {"accent", 4, true, "h\xc3\xa9"}, {"euro", 3, true, ""},          {"euro", 4, true, "\xe2\x82\xac"},
        {"euro", 6, true, "\xe2\x82\xac"}, {"euro", 7, true, "\xe2\x82\xac\xe2\x82\xac"},
        {"missing", 8, false, "XXXXXXX"}, {nullptr, 8, false, "XXXXXXX"},
    };
    for (const Case &c : cases) {
        char buf[8];
        // All eight bytes are copied, the zero included, so an untouched buffer reads as "XXXXXXX"
        // in the comparison below.
        memcpy(buf, "XXXXXXX", 8);
        // The result tells whether a text was found and could be written, not whether it fitted:
        // "Hel" for "Hello" still counts as found.
        EXPECT_EQ(loc_get_into(buf, c.size, c.key) != 0, c.found) << (c.key ? c.key : "NULL") << " " << c.size;
        EXPECT_STREQ(buf, c.want) << (c.key ? c.key : "NULL") << " " << c.size;
    }
    EXPECT_FALSE(loc_get_into(nullptr, 8, "hello"));
}

TEST_F(Localization, Plural_PicksFormKeyThenKeyThenKeyItself) {
    put("en.json", R"({"items": "items", "items.0": "one item", "items.1": "many items"})");
    put("ru.json", "{\"_meta\": {\"plural_rule\": \"" + std::string(kSlavicRule) +
                       "\", \"nplurals\": 3}, \"items.0\": \"predmet\", \"items.1\": \"predmeta\","
                       " \"items.2\": \"predmetov\", \"base\": \"base text\"}");
    ASSERT_EQ(loc_init("ru"), 0);
    struct Case { int count; int index; const char *text; };
    // Count 21 gives index 0, so the text comes from "items.0"; 11 fails the first test because
    // 11%100 is 11, does not end in 2..4, and so comes from "items.2".
    const Case cases[] = {{1, 0, "predmet"},   {21, 0, "predmet"},   {2, 1, "predmeta"},  {5, 2, "predmetov"},
                          {11, 2, "predmetov"}, {112, 2, "predmetov"}, {0, 2, "predmetov"}, {104, 1, "predmeta"}};
    for (const Case &c : cases) {
        EXPECT_EQ(loc_plural_index(c.count), c.index) << c.count;
        EXPECT_STREQ(loc_get_plural("items", c.count), c.text) << c.count;
    }
    // "base" has no numbered forms, so the text of the key itself is used; with no such text
    // either, the next line gets the key.
    EXPECT_STREQ(loc_get_plural("base", 3), "base text");
    EXPECT_STREQ(loc_get_plural("nothing", 3), "nothing");
    EXPECT_STREQ(loc_get_plural(nullptr, 3), "");

    /* English's forms serve a locale that lacks them (here the locale's index picks them). */
    ASSERT_EQ(loc_init("fr"), 0);
    // There is no fr.json here, so the index comes from the built-in rule: 1 gives "items.0" and 2
    // gives "items.1", both found in the English table.
    EXPECT_STREQ(loc_get_plural("items", 1), "one item");
    EXPECT_STREQ(loc_get_plural("items", 2), "many items");
}

TEST_F(Localization, Plural_KeyTooLongForItsFormIsNotCut) {
    /* key + ".1" is 288 characters and does not fit the form buffer; its cut form would be
       key + ".", which here names another text. */
    const std::string key(LOC_PLURAL_KEY_MAX - 2, 'k');
    put("en.json", "{\"" + key + "\": \"base\", \"" + key + ".\": \"WRONG\"}");
    ASSERT_EQ(loc_init("en"), 0);
    // The form key is left out when it does not fit, and the search goes on with the plain key.
    EXPECT_STREQ(loc_get_plural(key.c_str(), 2), "base");
}

TEST_F(Localization, PluralIndex_IsClampedToTheForms) {
    struct Case { const char *rule; int nplurals; int count; int index; };
    // The rule's value is held to 0..nplurals-1: "7" with three forms gives 2, and with "n" the
    // counts -1 and INT_MIN give 0 and INT_MAX gives 2. The result can thus index an array of
    // forms directly.
    const Case cases[] = {{"n > 1", 2, 0, 0}, {"n > 1", 2, 1, 0}, {"n > 1", 2, 2, 1}, {"7", 3, 1, 2},
                          {"n", 3, -1, 0},    {"n", 3, INT_MIN, 0}, {"n", 3, INT_MAX, 2}, {"n", 1, 5, 0}};
    for (const Case &c : cases) {
        put_rule(c.rule, c.nplurals);
        ASSERT_EQ(loc_init("xx"), 0);
        EXPECT_EQ(loc_plural_index(c.count), c.index) << c.rule << " with " << c.count;
    }
}

// plural_eval takes the rule as an argument and needs no loaded locale, so these tests do without
// the fixture.
TEST(PluralEval, LenientCasesAndOperators) {
    struct Case { const char *rule; int n; int want; };
    // Reading stops at an operator it does not know: "n * 2" with 3 gives 3. Comparisons run from
    // left to right: "3 < 5 < 1" is 1 < 1, so 0. A missing ")" or ":" is overlooked, and a missing
    // else branch gives 0. Modulo by zero gives 0, and a number too large for int becomes INT_MAX,
    // so "99999999999 > n" is 0 for n = INT_MAX.
    const Case cases[] = {
        {"n % 0", 5, 0},           {"n * 2", 3, 3},          {"(n == 1", 1, 1},        {"(n == 1", 2, 0},
        {"n + 1", 4, 4},           {"n - 1", 4, 4},          {"n / 2", 4, 4},          {"n | 1", 0, 0},
        {"n & 1", 7, 7},           {"n = 1", 3, 3},          {"", 4, 0},               {"x", 4, 0},
        {"nn", 4, 4},              {"  \tn\t==  4 ", 4, 1},  {"n != 1", 1, 0},         {"n != 1", 0, 1},
        {"n<=2", 2, 1},            {"n<2", 2, 0},            {"n>=2", 2, 1},           {"n>2", 2, 0},
        {"n < 5 < 1", 3, 0},       {"n%10", 123, 3},         {"n%10", -123, -3},       {"n%-1", 5, 0},
        {"!n", 0, 1},              {"!n", 9, 0},             {"!!n", 9, 1},            {"!(n==2)", 2, 0},
        {"n==1 ? 0 : 1", 1, 0},    {"n==1 ? 0 : 1", 2, 1},   {"n==1 ? 0 1", 2, 1},     {"n==1 ? 0 1", 1, 0},
        {"n ? 5", 0, 0},           {"n ? 5", 1, 5},          {"0 || 0", 0, 0},         {"2 || 0", 0, 1},
        {"2 && 3", 0, 1},          {"2 && 0", 0, 0},         {"n==0 ? 0 : n==1 ? 1 : 2", 0, 0},
        {"n==0 ? 0 : n==1 ? 1 : 2", 1, 1}, {"n==0 ? 0 : n==1 ? 1 : 2", 7, 2},
        {"1 ? 2 ? 3 : 4 : 5", 0, 3}, {"0 ? 2 ? 3 : 4 : 5", 0, 5}, {"((((n))))", 6, 6},
        {"99999999999999999999", 0, INT_MAX},     {"n % 99999999999", 5, 5},
        {"99999999999 > n", INT_MAX, 0},          {"n % n", INT_MIN, 0},    {"n % 2", INT_MIN, 0},
        {"007", 0, 7},             {"n == 1 garbage == 5", 1, 1},
    };
    for (const Case &c : cases) EXPECT_EQ(plural_eval(c.rule, c.n), c.want) << '"' << c.rule << "\" n=" << c.n;
    EXPECT_EQ(plural_eval(nullptr, 1), 0);
}

TEST(PluralEval, DeepNestingNeitherCrashesNorMisreadsRealRules) {
    /* A rule nested as deep as any real one is read exactly. */
    std::string nested = "n == 1";
    // Forty pairs of brackets must not reach the depth limit, since the result still has to follow
    // n.
    for (int i = 0; i < 40; i++) nested = "(" + nested + ")";
    EXPECT_EQ(plural_eval(nested.c_str(), 1), 1);
    EXPECT_EQ(plural_eval(nested.c_str(), 2), 0);
    std::string chain;
    // Each step hangs in the else branch of the one before, so the nesting grows with the count.
    // For 17 the first 17 tests fail and the next gives 17; 40 matches none of 0..39 and falls
    // through to 99.
    for (int i = 0; i < 40; i++) chain += "n==" + std::to_string(i) + " ? " + std::to_string(i) + " : ";
    chain += "99";
    EXPECT_EQ(plural_eval(chain.c_str(), 17), 17);
    EXPECT_EQ(plural_eval(chain.c_str(), 40), 99);

    /* Hostile depths stop at the bound instead of exhausting the stack. */
    const std::string parens = std::string(200000, '(') + "n";
    const std::string nots = std::string(200000, '!') + "n";
    std::string ternaries;
    for (int i = 0; i < 100000; i++) ternaries += "n?";
    EXPECT_EQ(plural_eval(parens.c_str(), 3), 0);
    const int negated = plural_eval(nots.c_str(), 3);
    // Where the limit cuts the row of "!" decides how often the value is turned round, so only a
    // truth value can be demanded.
    EXPECT_TRUE(negated == 0 || negated == 1);
    EXPECT_EQ(plural_eval(ternaries.c_str(), 3), 0);
}

/* The standard plural rules compiled by GNU msgfmt and answered by python3's
   gettext.GNUTranslations.ngettext, against loc_plural_index for n = 0..1000. */
TEST_F(Localization, PluralRules_MatchGnuGettext) {
    if (!ktest::have_program("msgfmt")) GTEST_SKIP() << "msgfmt (gettext) not installed";
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 not installed";
    struct Rule { int nplurals; std::string rule; };
    // For the rule with n%100 < 20, 101 gives form 1 because 101%100 is 1, while 20 gives form 2.
    // Running to 1000 passes such hundreds boundaries ten times.
    const Rule rules[] = {
        {1, "0"},
        {2, "n != 1"},
        {2, "n > 1"},
        {2, "n%10!=1 || n%100==11"},
        {2, "(n != 1)"},
        {3, kSlavicRule},
        {3, "n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2"},
        {3, "(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2"},
        {3, "n%10==1 && n%100!=11 ? 0 : n%10>=2 && (n%100<10 || n%100>=20) ? 1 : 2"},
        {3, "n==1 ? 0 : (n==0 || (n%100 > 0 && n%100 < 20)) ? 1 : 2"},
        {3, "n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2"},
        {4, "n%100==1 ? 0 : n%100==2 ? 1 : n%100==3 || n%100==4 ? 2 : 3"},
        {4, "(n==1 || n==11) ? 0 : (n==2 || n==12) ? 1 : (n > 2 && n < 20) ? 2 : 3"},
        {5, "n==1 ? 0 : n==2 ? 1 : (n>2 && n<7) ? 2 :(n>6 && n<11) ? 3 : 4"},
        {6, "n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5"},
        {3, "!(n == 1) ? (n%10 == 2 ? 1 : 2) : 0"},
    };
    const char *script = R"PY(
import gettext, sys
with open(sys.argv[1], "rb") as f:
    t = gettext.GNUTranslations(f)
print(" ".join(t.ngettext("one", "many", n) for n in range(1001)))
)PY";
    ktest::write_file("ngettext.py", script);
    for (const Rule &r : rules) {
        SCOPED_TRACE(r.rule);
        // Each translation is simply its own index as text, so what ngettext returns is the form
        // number gettext chose.
        std::string po = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\"Plural-Forms: nplurals=" +
                         std::to_string(r.nplurals) + "; plural=" + r.rule + ";\\n\"\n\nmsgid \"one\"\nmsgid_plural \"many\"\n";
        for (int i = 0; i < r.nplurals; i++) po += "msgstr[" + std::to_string(i) + "] \"" + std::to_string(i) + "\"\n";
        ktest::write_file("rule.po", po);
        std::string out;
        // The errors of msgfmt are sent to its normal output, so that the failure message can show
        // them.
        ASSERT_EQ(ktest::run_command("msgfmt -o rule.mo rule.po 2>&1", &out), 0) << out;
        ASSERT_EQ(ktest::run_command("python3 ngettext.py rule.mo", &out), 0) << out;

        put_rule(r.rule, r.nplurals);
        ASSERT_EQ(loc_init("xx"), 0);
        std::istringstream answers(out);
        int n = 0, index = 0;
        while (answers >> index) {
            // Stops at the first difference; a wrong rule would otherwise print up to a thousand
            // failures.
            ASSERT_EQ(loc_plural_index(n), index) << "n = " << n;
            n++;
        }
        // Makes sure that 0..1000 were all answered, as a short output would end the loop without
        // a failure.
        EXPECT_EQ(n, 1001);
    }
}

TEST_F(Localization, ListLocales_InByteOrderWithNames) {
    // Names that must not be listed: the two editor files, a code of 16 characters, a code with a
    // dot in it, an empty code, and names that do not end in ".json".
    put("fr.json", R"({"_meta": {"lang_name": "Fran\u00e7ais"}})");
    put("de.json", R"({"_meta": {"lang_name": "Deutsch"}, "k": "v"})");
    put("editor_de.json", R"({"_meta": {"lang_name": "Editor"}})");
    put("editor.json", R"({})");
    put("zz.json", "not json");
    put("empty_name.json", R"({"_meta": {"lang_name": ""}})");
    put("abcdefghijklmno.json", R"({"_meta": {"lang_name": 5}})");
    put("abcdefghijklmnop.json", R"({})");
    put("fr.old.json", R"({})");
    put(".json", R"({})");
    put("a.txt", R"({})");
    put("b.json.bak", R"({})");
    put("Ab-C_1.json", "{\"_meta\": {\"lang_name\": \"" + std::string(62, 'n') + "\xc3\xa9\"}}");
    put("en.json", "");

    char codes[16][LOC_CODE_MAX];
    char names[16][LOC_LANG_NAME_MAX];
    const int count = loc_list_locales(codes, names, 16);
    // Capitals sort before small letters, as in ASCII. A locale without a usable name, or whose
    // file does not parse, is listed under its code. The 62 letters followed by a two-byte é lose
    // the é whole. "Fran\xc3\xa7" is a literal of its own because the 'a' after it would be read
    // as another hex digit.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Ab-C_1", std::string(62, 'n')}, {"abcdefghijklmno", "abcdefghijklmno"}, {"de", "Deutsch"},
        {"empty_name", "empty_name"},     {"en", "en"},                           {"fr", "Fran\xc3\xa7" "ais"},
        {"zz", "zz"}};
    ASSERT_EQ(count, static_cast<int>(want.size()));
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(codes[i], want[i].first) << i;
        EXPECT_EQ(names[i], want[i].second) << i;
    }

    /* The maximum stops the walk: the first entries in order, and nothing past the cells. */
    memset(codes, 'X', sizeof codes);
    EXPECT_EQ(loc_list_locales(codes, names, 2), 2);
    EXPECT_STREQ(codes[0], "Ab-C_1");
    EXPECT_STREQ(codes[1], "abcdefghijklmno");
    // The third cell still holds the fill, so a maximum of 2 is also a promise about how much is
    // written.
    EXPECT_EQ(codes[2][0], 'X');
    EXPECT_EQ(loc_list_locales(codes, names, 0), 0);
    EXPECT_EQ(loc_list_locales(nullptr, names, 4), 0);
}

// Not a test of the fixture, because SetUp would create the folder whose absence is tested here.
TEST(LocalizationNoFolder, ListLocales_IsZeroWithoutTheFolder) {
    ktest::TempDir dir;
    ktest::ScopedCwd in_dir(dir.path());
    ASSERT_TRUE(in_dir.ok());
    char codes[4][LOC_CODE_MAX];
    char names[4][LOC_LANG_NAME_MAX];
    EXPECT_EQ(loc_list_locales(codes, names, 4), 0);
}

TEST_F(Localization, ExtraTable_ComesLastAndGoesWithLocaleChanges) {
    put_en_fr();
    put("extra.json", R"({"_meta": {"font": "fonts/extra.ttf"}, "x": "extra", "both": "EXTRA"})");
    ASSERT_EQ(loc_init("fr"), 0);
    EXPECT_EQ(loc_load_extra("extra"), 0);
    // The extra table is searched last: "x" is found in it because no other table has it, while
    // "both" still comes from fr.
    EXPECT_STREQ(loc_get("x"), "extra");
    EXPECT_STREQ(loc_get("both"), "FR both");
    EXPECT_STREQ(loc_get_font(), "fonts/fr.ttf") << "an extra table's settings are not taken";

    // A null code removes the extra table, and the result is -1 all the same.
    EXPECT_EQ(loc_load_extra(nullptr), -1);
    EXPECT_STREQ(loc_get("x"), "x");
    EXPECT_EQ(loc_load_extra("extra"), 0);
    EXPECT_EQ(loc_load_extra("missing"), -1);
    EXPECT_STREQ(loc_get("x"), "x") << "a failed load still removes the old extra table";

    EXPECT_EQ(loc_load_extra("extra"), 0);
    // A change of locale drops the extra table along with the old locale's texts and settings;
    // en.json names no font, so the font is empty again.
    ASSERT_EQ(loc_set_locale("en"), 0);
    EXPECT_STREQ(loc_get("x"), "x");
    EXPECT_STREQ(loc_get("both"), "EN both");
    EXPECT_STREQ(loc_get_font(), "");
    ASSERT_EQ(loc_set_locale("fr"), 0);
    EXPECT_STREQ(loc_get("both"), "FR both");
}

TEST_F(Localization, Loading_LeavesTheProcessAndThreadLocaleAlone) {
    put_en_fr();
    // Copied into a string because a later setlocale call may overwrite the text it points to.
    const std::string before = setlocale(LC_NUMERIC, nullptr);
    ASSERT_EQ(loc_init("fr"), 0);
    char codes[4][LOC_CODE_MAX];
    char names[4][LOC_LANG_NAME_MAX];
    EXPECT_EQ(loc_list_locales(codes, names, 4), 2);
    EXPECT_EQ(before, setlocale(LC_NUMERIC, nullptr));
    // With a zero argument uselocale only asks. LC_GLOBAL_LOCALE means that the thread has no
    // locale of its own, so a temporary one used while loading would have to be put back.
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
}

}  // namespace
