/* The UI helpers: the filter test and the filter-text hash against python3 on random byte strings
   (bytes of 128 and above included), the edge cases as tables, the tooltip area, the
   covered-point test, and the hide/restore bracket over 70 FIXED windows, a window removed inside
   the bracket and one closed before it. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "font_suite.h"
#include "k_gui.h"
#include "k_gui_ops.h"
#include "k_test_support.h"
#include "ui_util.h"
#include "window_test_util.h"

namespace {

std::string hex(const std::string &s) {
    if (s.empty()) return "-";
    std::string out;
    char b[3];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

TEST(UiUtilReference, FilterAndHashMatchPython3OnRandomBytes) {
    std::mt19937 rng(38);
    /* Letters of both cases, digits and high bytes, so that folds, near misses and non-ASCII occur. */
    const std::string alphabet = "aAbBzZ09_ \xc3\xa9\xc3\x89\x80\xff\xc4\xb0";
    std::vector<std::pair<std::string, std::string>> cases;
    for (int i = 0; i < 400; ++i) {
        std::string text, filter;
        const int n = static_cast<int>(rng() % 12), m = static_cast<int>(rng() % 4);
        for (int k = 0; k < n; ++k) text += alphabet[rng() % alphabet.size()];
        if (rng() % 3 == 0 && n > 1) {
            /* A piece of the text itself with some letters' case flipped. */
            const size_t at = rng() % text.size();
            filter = text.substr(at, 1 + rng() % 3);
            for (char &c : filter)
                if (rng() % 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
        } else {
            for (int k = 0; k < m; ++k) filter += alphabet[rng() % alphabet.size()];
        }
        cases.emplace_back(text, filter);
    }
    std::ostringstream in;
    for (const auto &c : cases) in << hex(c.first) << ' ' << hex(c.second) << '\n';
    std::istringstream want(ktest::run_python_script("client/data/ui_util_ref.py", "", in.str()));
    int matches = 0;
    for (const auto &c : cases) {
        int match = -1, hash = 0;
        ASSERT_TRUE(want >> match >> hash) << "python3 gave too few lines";
        EXPECT_EQ(ui_util_filter_match(c.first.c_str(), c.second.c_str()), match) << hex(c.first) << " / " << hex(c.second);
        EXPECT_EQ(ui_util_str_hash(c.first.c_str()), hash) << hex(c.first);
        matches += match;
    }
    EXPECT_GT(matches, 40); /* the table is not all misses */
}

TEST(UiUtilFilter, MatchesSubstringsFoldingAsciiCaseOnly) {
    struct Case {
        const char *text, *filter;
        int want;
    };
    const Case cases[] = {
        {"Anything", nullptr, 1},  {nullptr, nullptr, 1},   {nullptr, "", 1},        {nullptr, "a", 0},
        {"Bobby", "OBB", 1},       {"Bobby", "bobbyx", 0},  {"Bo", "Bob", 0},        {"\xc3\xa9t\xc3\xa9", "\xc3\x89", 0},
        {"\xc3\xa9t\xc3\xa9", "t\xc3\xa9", 1}, {"", "", 1}, {"abc", "c", 1},         {"abc", "abc", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ui_util_filter_match(c.text, c.filter), c.want)
            << (c.text ? c.text : "(null)") << " / " << (c.filter ? c.filter : "(null)");
}

TEST(UiUtilHash, KnownValues) {
    EXPECT_EQ(ui_util_str_hash(nullptr), 5381);
    EXPECT_EQ(ui_util_str_hash(""), 5381);
    EXPECT_EQ(ui_util_str_hash("a"), 177670);
    /* A collision looks unchanged to a window comparing hashes: "Ab" and "BA" share one. */
    EXPECT_EQ(ui_util_str_hash("Ab"), ui_util_str_hash("BA"));
}

class UiUtilWindows : public BuiltinFontSuite {
protected:
    void SetUp() override {
        ctx_ = k_gui_new_ctx(font_);
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override { k_gui_destroy_ctx(&ctx_); }
    int window(float x, float y, float w, float h, int z = K_GUI_ZORDER_NORMAL) {
        const int id = k_gui_add_window(ctx_, "w", x, y, w, h);
        if (z != K_GUI_ZORDER_NORMAL) k_gui_window_set_zorder(ctx_, id, z, 0);
        return id;
    }
    bool open(int id) { return k_gui_window_is_open(ctx_, id) != 0; }
    K_GUI_CTX *ctx_ = nullptr;
};

TEST_F(UiUtilWindows, TooltipAreaIsAnEmptyLabelCarryingTheText) {
    const int w = window(10, 10, 300, 300);
    EXPECT_EQ(ui_util_add_tooltip_area(nullptr, w, 200, 200, "x"), -1);
    EXPECT_EQ(ui_util_add_tooltip_area(ctx_, -1, 200, 200, "x"), -1);
    const int id = ui_util_add_tooltip_area(ctx_, w, 200, 150, "The ground you have explored.");
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx_, id);
    ASSERT_NE(wgt, nullptr);
    EXPECT_EQ(wgt->type, K_GUI_KIND_LABEL);
    EXPECT_EQ(wintest::text_of(wgt), "");
    EXPECT_EQ(static_cast<const K_GUI_LABEL_DATA *>(wgt->data)->align, K_GUI_ALIGN_LEFT);
    EXPECT_FLOAT_EQ(wgt->x, 0);
    EXPECT_FLOAT_EQ(wgt->y, 0);
    EXPECT_FLOAT_EQ(wgt->w, 200);
    EXPECT_FLOAT_EQ(wgt->h, 150);
    ASSERT_NE(wgt->tooltip, nullptr);
    EXPECT_STREQ(wgt->tooltip, "The ground you have explored.");
    const int none = ui_util_add_tooltip_area(ctx_, w, 20, 20, "");
    ASSERT_NE(k_gui_get_widget(ctx_, none), nullptr);
    EXPECT_EQ(k_gui_get_widget(ctx_, none)->tooltip, nullptr);
}

TEST_F(UiUtilWindows, CoveredOnlyByOpenUnminimisedWindowsLaterInTheList) {
    const int earlier = window(0, 0, 100, 100);
    const int hotbar = window(0, 0, 100, 100);
    const int minimised = window(0, 0, 50, 50);
    const int later = window(60, 60, 30, 30);
    k_gui_window_toggle_minimize(ctx_, minimised);
    ASSERT_TRUE(k_gui_window_is_minimised(ctx_, minimised));
    struct Case {
        int window;
        float x, y;
        int want;
    };
    const Case cases[] = {
        {hotbar, 10, 10, 0},   /* only the minimised window and the earlier one lie there */
        {hotbar, 60, 60, 1},   /* the later window's corner counts */
        {hotbar, 89.9f, 89.9f, 1},
        {hotbar, 90, 90, 0},   /* its right and bottom edges do not */
        {later, 61, 61, 0},    /* the last window has nothing above it */
        {earlier, 10, 10, 1},  /* the hot bar lies above the earlier window */
        {999, 61, 61, 0},      /* not in the list */
        {-1, 61, 61, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ui_util_covered_by_window_above(ctx_, c.window, c.x, c.y), c.want)
            << "window " << c.window << " at " << c.x << "," << c.y;
    EXPECT_EQ(ui_util_covered_by_window_above(nullptr, hotbar, 61, 61), 0);
    k_gui_close_window(ctx_, later);
    EXPECT_EQ(ui_util_covered_by_window_above(ctx_, hotbar, 61, 61), 0);
}

TEST_F(UiUtilWindows, HideTakesTheFirst64FixedAndListedWindowsAndRestoreBringsThemBack) {
    std::vector<int> fixed;
    for (int i = 0; i < 70; ++i) fixed.push_back(window(0, 0, 40, 40, K_GUI_ZORDER_FIXED));
    const int chat = window(0, 0, 40, 40);
    const int other = window(0, 0, 40, 40);
    const int closed = window(0, 0, 40, 40, K_GUI_ZORDER_FIXED);
    k_gui_close_window(ctx_, closed);
    /* List order decides which 64: take it from the context, which sorts by layer. */
    std::vector<int> order;
    list_foreach(node, ctx_->windows) order.push_back(static_cast<K_GUI_WINDOW *>(node->ptr)->id);
    const int ids[] = {chat};
    ui_util_hide_windows(ctx_, ids, 1);
    int hidden = 0;
    std::vector<int> still_open;
    for (int id : order) {
        if (id == other) continue;
        if (open(id)) still_open.push_back(id);
        else if (id != closed) ++hidden;
    }
    EXPECT_EQ(hidden, 64);
    EXPECT_EQ(still_open.size(), 7u); /* 6 FIXED windows or the chat beyond the limit, and ... */
    EXPECT_TRUE(open(other));         /* ... a normal window that was not listed stays open */
    /* The hidden ones are exactly the first 64 matching windows in list order. */
    int seen = 0;
    for (int id : order) {
        if (id == other || id == closed) continue;
        EXPECT_EQ(open(id), seen >= 64) << "window " << id << " at position " << seen;
        ++seen;
    }
    /* One of the hidden windows goes away inside the bracket; the restore skips it. */
    const int gone = order.front() == other || order.front() == closed ? order[1] : order.front();
    ASSERT_FALSE(open(gone));
    k_gui_remove_window(ctx_, gone);
    ui_util_restore_windows(ctx_);
    for (int id : order) {
        if (id == gone) continue;
        EXPECT_EQ(open(id), id != closed) << "window " << id;
    }
    /* The list is empty afterwards: a second restore changes nothing. */
    k_gui_close_window(ctx_, fixed[0] == gone ? fixed[1] : fixed[0]);
    ui_util_restore_windows(ctx_);
    EXPECT_FALSE(open(fixed[0] == gone ? fixed[1] : fixed[0]));
    ui_util_restore_windows(nullptr);
}

TEST_F(UiUtilWindows, HideChangesNothingButTheOpenBit) {
    const int hud = window(5, 6, 70, 80, K_GUI_ZORDER_FIXED);
    const int field = k_gui_add_textarea(ctx_, hud, 0, 0, 60, 20, 0, 0, nullptr, nullptr);
    k_gui_set_focus(ctx_, field);
    K_GUI_WINDOW before = *k_gui_get_window(ctx_, hud);
    ui_util_hide_windows(ctx_, nullptr, 0);
    const K_GUI_WINDOW *w = k_gui_get_window(ctx_, hud);
    EXPECT_EQ(w->state, before.state & ~K_GUI_WSTATE_OPEN);
    EXPECT_EQ(k_gui_get_focus(ctx_), field);
    ui_util_restore_windows(ctx_);
    EXPECT_EQ(w->state, before.state);
    EXPECT_EQ(w->x, before.x);
    EXPECT_EQ(w->flags, before.flags);
    ui_util_hide_windows(nullptr, nullptr, 0);
    ui_util_restore_windows(ctx_);
}

}  // namespace

/* The word wrap in the built-in font (8 pixels a character): breaks at blanks, long words broken
   between characters, the one-line forms without a font or a width, and a short output cut at a
   character start. */
TEST_F(UiUtilWindows, WrapBreaksAtBlanksAndCutsLongWordsToTheWidth) {
    struct Case {
        const char *text;
        float width;
        int lines;
        const char *want;
    };
    const Case cases[] = {
        {"", 80, 0, ""},
        {"a b c", 40, 1, "a b c"},
        {"aaa bbb ccc", 56, 2, "aaa bbb\nccc"},
        {"aaa bbb ccc", 55, 3, "aaa\nbbb\nccc"},
        {"abcdefghij", 32, 3, "abcd\nefgh\nij"},
        {"aa abcdefghij", 32, 4, "aa\nabcd\nefgh\nij"},
        {"Unknown command: /foo. Type /help", 96, 4, "Unknown\ncommand:\n/foo. Type\n/help"},
        {"wide", 4, 4, "w\ni\nd\ne"},
        {"one line", 0, 1, "one line"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
        char out[128];
        const int n = ui_util_wrap(font_, c.text, c.width, out, sizeof out);
        EXPECT_STREQ(out, c.want);
        EXPECT_EQ(n, static_cast<int>(std::count(out, out + strlen(out), '\n')) + (out[0] ? 1 : 0));
    }
    char out[128];
    EXPECT_EQ(ui_util_wrap(nullptr, "no font at all", 8, out, sizeof out), 1);
    EXPECT_STREQ(out, "no font at all");
    char small[6];
    ui_util_wrap(font_, "\xc3\xa9\xc3\xa9\xc3\xa9", 800, small, sizeof small); /* three two-byte characters */
    EXPECT_STREQ(small, "\xc3\xa9\xc3\xa9") << "cut before the character that does not fit";
}
