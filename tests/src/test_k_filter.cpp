/*
 * Compiles filter expressions from text and evaluates them against records whose fields are read
 * through a callback. Tables of cases pin down the operators, the error texts and the depth limit.
 * After them a generator builds random trees, writes each as an expression and works out the
 * expected answer with its own evaluator. The record counts its getter calls, so the random test
 * compares short-circuiting as well as results. A last test shares one compiled filter between
 * threads, each thread with its own records.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "k_filter.h"
#include "k_test_support.h"

namespace {

/* A record as a map of field texts; the getter counts its calls. */
struct Record {
    std::map<std::string, std::string> fields;
    size_t calls = 0;
};

// The result points into the record's own string, so it holds while that field is left unchanged.
// A missing field returns NULL and still counts as a call.
const char *get_field(const char *field, void *user_data) {
    Record *r = static_cast<Record *>(user_data);
    r->calls++;
    auto it = r->fields.find(field);
    return it == r->fields.end() ? NULL : it->second.c_str();
}

// k_filter_free takes the address of a pointer and clears it; here that is the by-value parameter,
// which is enough because unique_ptr drops its own copy.
struct FilterDeleter {
    void operator()(K_FILTER *f) const { k_filter_free(&f); }
};
using Filter = std::unique_ptr<K_FILTER, FilterDeleter>;

// A failed compile comes back as an empty Filter. The buffer starts as an empty string, so err is
// readable even if the compile writes nothing to it.
Filter compile(const std::string &expr, std::string *err = nullptr) {
    char buf[K_FILTER_ERR_MAX] = "";
    K_FILTER *f = k_filter_compile(expr.c_str(), buf, sizeof buf);
    if (err) *err = buf;
    return Filter(f);
}

TEST(Filter, ExpressionsSelectRecordsByTheirFields) {
    Record orc{{{"name", "Grim ORC"}, {"level", "12"}, {"class", "warrior"}, {"zone", "northern wastes"}, {"hp", "10.0"}}};
    // Precedence shows in "level = 12 or class = mage and zone ~ south": true or (false and false)
    // is true, while grouping the or first would give (true or false) and false, which is false.
    // For hp, "10.0" >= "10" holds as numbers, but the two texts differ, so = is false.
    const struct { const char *expr; bool want; } cases[] = {
        {"", true},
        {" \t\r\n ", true},
        {"name = \"grim orc\"", true},            /* equality ignores letter case */
        {"name = grim", false},
        {"name != grim", true},
        {"name ~ \"\"", true},                    /* an empty literal always occurs */
        {"name !~ \"\"", false},
        {"missing ~ \"\"", true},
        {"missing ~ x", false},                   /* a non-empty literal never occurs in an empty text */
        {"missing = \"\"", true},                 /* a field the getter lacks reads as empty */
        {"name ~ OrC", true},
        {"zone =~ \"^north(ern)? \"", true},
        {"zone =~ \"^NORTH\"", false},            /* regular expressions keep letter case */
        {"level >= 10", true},
        {"level > 12", false},
        {"level <= 12abc", true},                 /* trailing text after the number is ignored */
        {"level < abc", false},                   /* not a number: false */
        {"class >= 0", false},
        {"hp >= 10", true},
        {"hp = 10", false},                       /* = compares texts, not numbers */
        {"level > nan", false},
        {"level = 1 or class = warrior and zone ~ south", false}, /* and binds tighter */
        {"(level = 1 or class = warrior) and zone ~ north", true},
        {"level = 12 or class = mage and zone ~ south", true},
        {"not not level = 12", true},
        {"not level = 12 and class = warrior", false},
        {"NOT level = 1 AnD class = WARRIOR", true},  /* keywords in any case */
        {"class = and or class = warrior", true},     /* a keyword as a value is its text */
        {"\"class\" = \"warrior\"", true},
        {"name = \"Grim ORC", true},                  /* an unterminated string runs to the end */
    };
    for (const auto &c : cases) {
        std::string err;
        Filter f = compile(c.expr, &err);
        // Stop here on a failed compile: a null filter accepts everything, so evaluating it would
        // make the cases that want true pass.
        ASSERT_NE(f, nullptr) << c.expr << ": " << err;
        // The result is compared with TRUE itself, so another nonzero value would fail.
        EXPECT_EQ(k_filter_eval(f.get(), get_field, &orc), c.want ? TRUE : FALSE) << c.expr;
    }
}

TEST(Filter, ParseErrorsNameWhatWentWrong) {
    // Messages quote the field as it was read. In "!a = 1" an operator stands where the name
    // should be, so the quoted name is empty.
    const struct { const char *expr; const char *err; } cases[] = {
        {"a = 1)", "unexpected trailing input"},
        {"(a = 1", "expected ')'"},
        {"name level", "expected an operator after field 'name'"},
        {"a =", "expected a value"},
        {"a = (", "expected a value"},
        {"= 1", "expected a field name"},
        {"a = 1 and", "expected a field name"},
        {"a = 1 b = 2", "unexpected trailing input"},  /* no implicit and */
        {"()", "expected a field name"},
        {"a ! 1", "expected an operator after field 'a'"},
        {"!a = 1", "expected an operator after field ''"},
        {"a = 1\vand b = 2", "unexpected trailing input"}, /* a vertical tab is not skipped */
        {"x =~ \"(unbalanced\"", "invalid regex '(unbalanced'"},
        {"and = 1", "expected a field name"},
    };
    for (const auto &c : cases) {
        std::string err;
        EXPECT_EQ(compile(c.expr, &err), nullptr) << c.expr;
        EXPECT_EQ(err, c.err) << c.expr;
    }
    // Eight bytes hold seven characters of "expected a value" and the terminating zero. A null
    // buffer of size 0 must still give a null filter, just without a message.
    char tiny[8];
    EXPECT_EQ(k_filter_compile("a =", tiny, sizeof tiny), nullptr);
    EXPECT_STREQ(tiny, "expecte"); /* cut to fit */
    EXPECT_EQ(k_filter_compile("a =", nullptr, 0), nullptr);
}

TEST(Filter, FieldListAcceptsOnlyListedNamesIgnoringCase) {
    // The NULL in the middle is skipped rather than ending the list: the count of 3 sets its
    // length, and "level" behind the gap is still accepted.
    const char *fields[] = {"name", NULL, "level"};
    char err[K_FILTER_ERR_MAX];
    K_FILTER *f = k_filter_compile_fields("NAME = x and Level > 1", fields, 3, err, sizeof err);
    ASSERT_NE(f, nullptr) << err;
    k_filter_free(&f);
    EXPECT_EQ(f, nullptr);
    // The listed name in the first comparison passes, and the error names the second field, so the
    // check covers the whole expression.
    EXPECT_EQ(k_filter_compile_fields("name = x or zone = y", fields, 3, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "unknown field 'zone'");
    f = k_filter_compile_fields("zone = y", fields, 0, err, sizeof err); /* no list: anything goes */
    EXPECT_NE(f, nullptr);
    // The first call frees the filter and clears f, so the second finds a null pointer. A null
    // address is accepted too.
    k_filter_free(&f);
    k_filter_free(&f);
    k_filter_free(nullptr);
}

TEST(Filter, NullAndEmptyFiltersAcceptEverythingAndANullGetterReadsEmpty) {
    // The user data is null as well, so one call of get_field would dereference it: this passes
    // only if the getter is left alone.
    EXPECT_EQ(k_filter_eval(nullptr, get_field, nullptr), TRUE);
    Filter empty(k_filter_compile(nullptr, nullptr, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->root, nullptr);
    EXPECT_EQ(k_filter_eval(empty.get(), nullptr, nullptr), TRUE);
    // Without a getter both fields read as empty: a equals "", and x does not occur in the empty
    // b, so both sides hold.
    Filter f = compile("a = \"\" and b !~ x");
    EXPECT_EQ(k_filter_eval(f.get(), nullptr, nullptr), TRUE);
}

TEST(Filter, ContainsIgnoresAsciiCaseOnly) {
    // In "aab" the match for "ab" starts at the second a, after the first start has failed. The
    // bytes c3 89 and c3 a9 are the upper and lower case of one accented letter in UTF-8; they
    // count as different because folding stops at ASCII.
    const struct { const char *text, *lit; int want; } cases[] = {
        {"Hello World", "o w", TRUE}, {"abc", "", TRUE},  {"", "", TRUE},     {"", "a", FALSE},
        {"aab", "ab", TRUE},          {"ab", "abc", FALSE}, {"\xc3\x89t\xc3\xa9", "\xc3\xa9t", FALSE},
        {"xYz", "XyZ", TRUE},
    };
    for (const auto &c : cases) EXPECT_EQ(k_filter_contains(c.text, c.lit), c.want) << c.text << " / " << c.lit;
}

std::string repeat(const std::string &s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) out += s;
    return out;
}

TEST(Filter, TreesDeeperThanTheLimitAreRefusedWhateverBuildsThem) {
    // A comparison is one level itself, so L - 1 nots above it reach the limit exactly and L nots
    // exceed it. A chain of L - 1 ands holds L comparisons and is L levels deep as well.
    // Parentheses are counted apart from the comparison, so L of them still pass.
    const size_t L = K_FILTER_MAX_DEPTH;
    const struct { std::string expr; bool ok; } cases[] = {
        {repeat("not ", L - 1) + "a = 1", true},
        {repeat("not ", L) + "a = 1", false},
        {repeat("(", L) + "a = 1" + repeat(")", L), true},
        {repeat("(", L + 1) + "a = 1" + repeat(")", L + 1), false},
        {"a = 1" + repeat(" and a = 1", L - 1), true},      /* chains nest to the left */
        {"a = 1" + repeat(" and a = 1", L), false},
        {"a = 1" + repeat(" or a = 1", L), false},
        {repeat("not ", 200000) + "a = 1", false},
        {repeat("(", 200000) + "a = 1" + repeat(")", 200000), false},
        {"a = 1" + repeat(" or a = 1", 200000), false},
        {repeat("not (", 600) + "a = 1" + repeat(")", 600), false}, /* nots and parentheses add up */
    };
    for (const auto &c : cases) {
        std::string err;
        Filter f = compile(c.expr, &err);
        // Only the start of the expression is printed, as the longest has about 1.8 million
        // characters.
        EXPECT_EQ(f != nullptr, c.ok) << c.expr.substr(0, 40) << "... (" << c.expr.size() << " chars)";
        if (!c.ok) {
            EXPECT_EQ(err, "expression nested too deeply");
        }
        if (f) {
            Record r{{{"a", "1"}}};
            // The accepted expression that starts with "not " has L - 1 nots above a true
            // comparison, so an odd L - 1 turns the answer false: three nots over true give false.
            // The other accepted ones are plain truths.
            EXPECT_EQ(k_filter_eval(f.get(), get_field, &r), (c.expr.rfind("not ", 0) == 0 && (L - 1) % 2) ? FALSE : TRUE);
        }
    }
}

/* ---- Random expression trees, written with the fewest parentheses and evaluated here ---- */

struct Gen {
    // One generator feeds both trees and records, so adding or removing a draw anywhere changes
    // every later case.
    std::mt19937 rng;
    const std::vector<std::string> names{"a", "b", "c", "d"};
    // The values hold no quotes, since write puts them between quotes unescaped, and no regex
    // metacharacters, since eval treats =~ as a plain search.
    const std::vector<std::string> values{"1", "2", "10", "x", "Xy", ""};

    // A not uses l alone, and a comparison uses neither child but the three strings.
    struct Node {
        int kind; /* 0 and, 1 or, 2 not, 3 comparison */
        std::unique_ptr<Node> l, r;
        std::string field, op, value;
    };

    // Picks 3 and 4 both mean a comparison, so a branch ends early two times in five; depth 0
    // forces one, which bounds the recursion.
    std::unique_ptr<Node> make(int depth) {
        auto n = std::make_unique<Node>();
        const int pick = depth <= 0 ? 3 : static_cast<int>(rng() % 5);
        n->kind = pick > 3 ? 3 : pick;
        if (n->kind == 3) {
            static const char *ops[] = {"=", "!=", "~", "!~", "=~", ">", "<", ">=", "<="};
            n->field = names[rng() % names.size()];
            n->op = ops[rng() % 9];
            n->value = values[rng() % values.size()];
        } else {
            n->l = make(depth - 1);
            if (n->kind != 2) n->r = make(depth - 1);
        }
        return n;
    }

    /* Binding strength: or 1, and 2, not and comparisons 3. */
    static int strength(const Node &n) { return n.kind == 1 ? 1 : n.kind == 0 ? 2 : 3; }

    // Parentheses appear where the parser would otherwise build another tree. An or under an and
    // becomes "(a or b) and c", an or to the left of an or stays "a or b or c", and one to its
    // right becomes "a or (b or c)", operands shortened here.
    static std::string write(const Node &n) {
        if (n.kind == 3) return n.field + " " + n.op + " \"" + n.value + "\"";
        if (n.kind == 2) return "not " + (strength(*n.l) < 3 ? "(" + write(*n.l) + ")" : write(*n.l));
        const int s = strength(n);
        const std::string left = strength(*n.l) < s ? "(" + write(*n.l) + ")" : write(*n.l);
        /* The right operand of a chain needs parentheses at the same strength too: chains nest left. */
        const std::string right = strength(*n.r) <= s ? "(" + write(*n.r) + ")" : write(*n.r);
        return left + (n.kind == 0 ? " and " : " or ") + right;
    }

    static std::string lower(std::string s) {
        // tolower is undefined for negative values other than EOF, hence the cast to unsigned
        // char.
        for (char &ch : s) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        return s;
    }

    // stod reads a leading number and throws if there is none, so "10" gives 10 while "x" and ""
    // return false and leave *v unset.
    static bool number(const std::string &s, double *v) {
        try {
            size_t used = 0;
            *v = std::stod(s, &used);
            return used > 0;
        } catch (...) {
            return false;
        }
    }

    // The && and || of C++ supply the expected short-circuits, and calls grows by one for each
    // comparison actually reached.
    static bool eval(const Node &n, const Record &rec, size_t *calls) {
        switch (n.kind) {
            case 0: return eval(*n.l, rec, calls) && eval(*n.r, rec, calls);
            case 1: return eval(*n.l, rec, calls) || eval(*n.r, rec, calls);
            case 2: return !eval(*n.l, rec, calls);
        }
        (*calls)++;
        auto it = rec.fields.find(n.field);
        const std::string text = it == rec.fields.end() ? "" : it->second;
        double x, y;
        if (n.op == "=") return lower(text) == lower(n.value);
        if (n.op == "!=") return lower(text) != lower(n.value);
        if (n.op == "~") return lower(text).find(lower(n.value)) != std::string::npos;
        if (n.op == "!~") return lower(text).find(lower(n.value)) == std::string::npos;
        if (n.op == "=~") return text.find(n.value) != std::string::npos; /* the values hold no metacharacters */
        // If either side is not a number, all four orderings are false, so "x" > 1 and "x" <= 1
        // both fail. It also keeps x and y from being read unset.
        if (!number(text, &x) || !number(n.value, &y)) return false;
        if (n.op == ">") return x > y;
        if (n.op == "<") return x < y;
        if (n.op == ">=") return x >= y;
        return x <= y;
    }
};

TEST(Filter, RandomTreesCompileAndEvaluateAsTheGeneratorDoesWithItsShortCircuits) {
    // The fixed seed repeats the same trees and records on every run, so a failure can be
    // reproduced.
    Gen gen{std::mt19937(160)};
    for (int round = 0; round < 400; round++) {
        const auto tree = gen.make(1 + round % 6);
        const std::string expr = Gen::write(*tree);
        std::string err;
        Filter f = compile(expr, &err);
        ASSERT_NE(f, nullptr) << expr << ": " << err;
        for (int r = 0; r < 8; r++) {
            Record rec;
            // Each field is left out one time in five and may also be set to "", so missing and
            // empty fields both occur.
            for (const std::string &name : gen.names)
                if (gen.rng() % 5) rec.fields[name] = gen.values[gen.rng() % gen.values.size()];
            size_t want_calls = 0;
            const bool want = Gen::eval(*tree, rec, &want_calls);
            EXPECT_EQ(k_filter_eval(f.get(), get_field, &rec), want ? TRUE : FALSE) << expr;
            // Equal counts mean that the filter skipped the same operands and asked once per
            // comparison, even where the result alone would not show it.
            EXPECT_EQ(rec.calls, want_calls) << expr;
        }
    }
}

/* One filter, regular expression included, evaluated by 8 threads at once (run under TSan). */
TEST(Filter, OneFilterServesEightThreadsAtOnce) {
    Filter f = compile("(name =~ \"^o[a-z]+c$\" or level >= 5) and not class ~ mage");
    ASSERT_NE(f, nullptr);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++) {
                const int level = (i + t) % 10;
                Record rec{{{"name", i % 2 ? "orc" : "elf"}, {"level", std::to_string(level)}, {"class", i % 3 ? "warrior" : "mage"}}};
                // For i = 4 and t = 1 the name is elf, but level 5 and class warrior make it true.
                // For i = 6 and t = 0 level 6 would do, but the class is mage, so it is false.
                const bool want = (i % 2 || level >= 5) && i % 3;
                if (k_filter_eval(f.get(), get_field, &rec) != (want ? TRUE : FALSE)) wrong++;
            }
        });
    }
    // Join before reading the counter, and before the filter and counter that the threads use by
    // reference go away.
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
