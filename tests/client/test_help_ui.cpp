/* The Help and Guide windows without a display: the slug of every table text against an
   independent python3 reference, link resolution, the links of a page rewritten, the guide
   opened in English or French, links followed with Back and an 8-page history, the 1 MiB cut
   (also inside a character), Escape closing the Guide before Help, a page without rows, and one
   window per kind however often they are rebuilt. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "help_ui.h"
#include "k_gui_views.h"
#include "k_log.h"
#include "localization.h"
#include "settings_test_util.h"
#include "window_test_util.h"

namespace {

// Sends all texts to the script in one run, one per line on its input, and reads one slug per
// output line. A text that held a newline would shift every later pair, and an empty text must
// still give a line of its own.
std::vector<std::string> python_slugs(const std::vector<std::string> &texts) {
    std::string input;
    for (const std::string &t : texts) input += t + "\n";
    std::istringstream out(ktest::run_python_script("client/data/help_slug.py", "", input));
    std::vector<std::string> slugs;
    for (std::string l; std::getline(out, l);) slugs.push_back(l);
    return slugs;
}

// The buffer has one byte more than HELP_UI_SLUG_MAX for the terminator, so a long text is cut by
// the slug's own limit and not by this helper.
std::string slug(const char *text) {
    char out[HELP_UI_SLUG_MAX + 1];
    help_ui_slug(text, out, sizeof out);
    return out;
}

// Gives the resolved page name, or "-" when the link is refused. The buffer starts as "untouched",
// so a call that reports success without writing a name fails its comparison. A null link is
// passed on with length 0, because strlen() may not see it.
std::string resolve(const char *current, const char *link) {
    char out[HELP_UI_PAGE_NAME] = "untouched";
    return guide_link_resolve(current, link, link ? strlen(link) : 0, out) ? out : "-";
}

// The rewritten text belongs to the caller and is released with free(). A null result becomes
// "(null)", so it can't pass for an empty page.
std::string rewrite(const char *page, const char *text) {
    char *r = guide_rewrite_links(page, text);
    std::string s = r ? r : "(null)";
    free(r);
    return s;
}

// Gathers the title, description, category names and actions of the whole help table, adds awkward
// texts, and compares each C slug with the one Python computes for the same position.
TEST(HelpSlug, MatchesThePythonReferenceOnEveryTableTextAndEdgeCases) {
    std::vector<std::string> texts;
    int npages = 0;
    const HelpPage *pages = help_ui_pages(&npages);
    ASSERT_EQ(npages, 1);
    int rows = 0;
    for (int p = 0; p < npages; ++p) {
        texts.push_back(pages[p].title);
        if (pages[p].desc) texts.push_back(pages[p].desc);
        for (int c = 0; c < pages[p].count; ++c) {
            texts.push_back(pages[p].categories[c].name);
            for (int e = 0; e < pages[p].categories[c].count; ++e, ++rows)
                texts.push_back(pages[p].categories[c].entries[e].action);
        }
    }
    // Pins the size of the table, counted over all categories: adding or removing a help row means
    // changing this number too.
    EXPECT_EQ(rows, 77);
    // With " b" or "bc" behind them, the 94 letters make two texts of 96 characters, one with a
    // separator close to its end and one without. The 200 letters further down are far longer than
    // either.
    const std::string long94 = std::string(94, 'a');
    for (const std::string &t : {std::string(""), std::string("!!!"), std::string("  Lead and trail  "),
                                 std::string("UI Panels"), std::string("Caf\u00e9 cr\u00e8me \u2014 #1"),
                                 long94 + " b", long94 + "bc", std::string(200, 'Z'), std::string("a--b__c"),
                                 std::string("9 lives.")})
        texts.push_back(t);
    const std::vector<std::string> want = python_slugs(texts);
    // Must hold before the loop: want is indexed by the position in texts, and a missing line
    // would also pair texts with the wrong slugs.
    ASSERT_EQ(want.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(slug(texts[i].c_str()), want[i]) << "'" << texts[i] << "'";
    EXPECT_EQ(slug(nullptr), "empty");
    EXPECT_EQ(slug("UI Panels"), "ui_panels");
    // The size passed counts the terminator: four bytes leave room for three letters.
    char small[4];
    help_ui_slug("abcdef", small, sizeof small);
    EXPECT_STREQ(small, "abc");
    EXPECT_STREQ(help_ui_text("category", "UI Panels"), "UI Panels") << "no table loaded: the English text";
}

// Each accepted link ends as the bare name of a page the guide knows. Folders are worked out
// first, so "sub/../STORY.md" is accepted while "sub/STORY.md", which stays in a folder, is not.
TEST(GuideLinks, ResolveOnlyToTheKnownPages) {
    EXPECT_EQ(resolve("player-guide.md", "keybindings.md"), "keybindings.md");
    EXPECT_EQ(resolve("player-guide.md", "./STORY.md"), "STORY.md");
    EXPECT_EQ(resolve("player-guide.md", "sub/../STORY.md"), "STORY.md");
    EXPECT_EQ(resolve("player-guide.md", "../STORY.md"), "-") << "the base is already empty";
    // The part from "#" or "?" on is dropped before the name is compared. A link that is only an
    // anchor names no page and is refused.
    EXPECT_EQ(resolve("player-guide.md", "keybindings.md#movement"), "keybindings.md");
    EXPECT_EQ(resolve("player-guide.md", "STORY.md?x=1"), "STORY.md");
    EXPECT_EQ(resolve("player-guide.md", "#top"), "-");
    EXPECT_EQ(resolve("player-guide.md", "secret.md"), "-");
    EXPECT_EQ(resolve("player-guide.md", "/etc/passwd"), "-");
    EXPECT_EQ(resolve("player-guide.md", "https://example.org/STORY.md"), "-");
    EXPECT_EQ(resolve("player-guide.md", "..\\STORY.md"), "-");
    EXPECT_EQ(resolve("player-guide.md", "sub/STORY.md"), "-");
    EXPECT_EQ(resolve("player-guide.md", ""), "-");
    EXPECT_EQ(resolve("player-guide.md", nullptr), "-");
    EXPECT_EQ(resolve(nullptr, "STORY.md"), "STORY.md");
    // The base is the folder of the current page, here "a", so one ".." leads back to the top,
    // where STORY.md is known. From player-guide.md the same link has no folder left to leave.
    EXPECT_EQ(resolve("a/b.md", "../STORY.md"), "STORY.md");
    // Sixty times "dir/" and the file name make 248 characters.
    std::string deep;
    for (int i = 0; i < 60; ++i) deep += "dir/";
    EXPECT_EQ(resolve("player-guide.md", (deep + "STORY.md").c_str()), "-") << "a path over 159 characters";
    char out[HELP_UI_PAGE_NAME];
    // A link inside a page is a slice of a longer text without a terminator of its own. Length 8
    // covers exactly "STORY.md" and leaves out "XYZ".
    EXPECT_EQ(guide_link_resolve("player-guide.md", "STORY.mdXYZ", 8, out), 1) << "only link_len bytes count";
    EXPECT_STREQ(out, "STORY.md");
    EXPECT_EQ(guide_link_resolve("player-guide.md", "STORY.md", 8, nullptr), 0);
}

// A link that is kept loses the backticks in its label, while a link flattened to its text keeps
// them. Whatever doesn't form a complete link is copied unchanged.
TEST(GuideLinks, RewriteKeepsKnownExternalAndAnchorLinksAndFlattensTheRest) {
    const char *p = "player-guide.md";
    EXPECT_EQ(rewrite(p, "See [`keys`](keybindings.md)."), "See [keys](keybindings.md).");
    EXPECT_EQ(rewrite(p, "[site](https://example.org)"), "[site](https://example.org)");
    EXPECT_EQ(rewrite(p, "[up](#top)"), "[up](#top)");
    EXPECT_EQ(rewrite(p, "Go [`there`](secret.md) now"), "Go `there` now");
    EXPECT_EQ(rewrite(p, "![map](secret.png)"), "![map](secret.png)") << "an image is not a link";
    // A space between "]" and "(" or inside the target means that this is no link, so both pieces
    // stay as typed.
    EXPECT_EQ(rewrite(p, "[a] (b) and [c](d e)"), "[a] (b) and [c](d e)");
    // A blank line ends the paragraph, and a label can't reach across it even though the target is
    // a known page.
    EXPECT_EQ(rewrite(p, "[open\n\nnever](STORY.md)"), "[open\n\nnever](STORY.md)");
    EXPECT_EQ(rewrite(p, "[x]("), "[x](");
    EXPECT_EQ(rewrite(p, ""), "");
    // Null text gives an empty string and not null, which the helper would show as "(null)".
    EXPECT_EQ(rewrite(nullptr, nullptr), "");
}

// With 524,288 brackets each scanning 524,288 characters, a quadratic search would take about 275
// billion steps. The three inputs have no "]" at all, a target that never closes, and a target
// that does close.
TEST(GuideLinks, RewriteStaysLinearOnPagesFullOfBrackets) {
    /* Each "[" looking ahead to the same far "]" or the same long target would be quadratic. */
    const std::string opens(1 << 20, '[');
    EXPECT_EQ(rewrite("player-guide.md", opens.c_str()), opens);
    const std::string shared = std::string(1 << 19, '[') + "](" + std::string(1 << 19, 'a');
    EXPECT_EQ(rewrite("player-guide.md", shared.c_str()), shared);
    // The label of the link is everything after the first "[", which is 524,287 more brackets, and
    // that is what remains once the unknown target is dropped.
    const std::string closed = std::string(1 << 19, '[') + "](" + std::string(1 << 19, 'a') + ")";
    EXPECT_EQ(rewrite("player-guide.md", closed.c_str()), std::string((1 << 19) - 1, '['))
        << "the first \"[\" starts a link to an unknown page, which becomes its text";
}

// Drives the windows as the game loop does: a test sets a request flag or clicks a widget, then
// sends a timer event with idle() and looks at the state in h_ and at the widgets in gui_.
class HelpUi : public SettingsWindowTest {
protected:
    // The base class goes first, because the folder and the GUI context used here are inherited
    // from it.
    void SetUp() override {
        SettingsWindowTest::SetUp();
        ASSERT_EQ(::mkdir(dir_.file("docs").c_str(), 0755), 0);
        help_ui_init(&h_, gui_, kDispW, kDispH);
    }
    // Reverse order of SetUp(): the help windows live in gui_ and are freed before the base class
    // ends. loc_shutdown() keeps a locale set by one test from reaching the next.
    void TearDown() override {
        help_ui_free(&h_);
        loc_shutdown();
        SettingsWindowTest::TearDown();
    }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next call reads it. Writing the same name again replaces the page.
    void doc(const std::string &name, const std::string &text) { std::ofstream(dir_.file("docs/" + name)) << text; }
    // Returns 1 when the help windows took the event and 0 when it is left to the rest of the
    // game.
    int event(int type, int keycode = 0) {
        ALLEGRO_EVENT ev{};
        ev.type = static_cast<ALLEGRO_EVENT_TYPE>(type);
        ev.keyboard.keycode = keycode;
        return help_ui_process_event(&h_, &ev);
    }
    int idle() { return event(ALLEGRO_EVENT_TIMER); }
    // Toggling would close a Help that is already open, so it is done only when Help is hidden.
    // Setting open_guide is just a request, and the guide counts as visible after the idle() that
    // follows.
    void open_guide() {
        if (!h_.help_visible) help_ui_toggle(&h_);
        h_.open_guide = 1;
        idle();
        ASSERT_EQ(h_.guide_visible, 1);
    }
    void follow(const char *target) {
        /* What the markdown view's link callback does. */
        K_GUI_WIDGET *view = k_gui_get_widget(gui_, h_.guide_view);
        ASSERT_NE(view, nullptr);
        auto *md = static_cast<K_GUI_MARKDOWNVIEW_DATA *>(view->data);
        ASSERT_NE(md->on_link, nullptr);
        md->on_link(h_.guide_view, target, md->on_link_data);
        idle();
    }
    // Clicks without looking whether the button is enabled, which lets a test check that a click
    // on a disabled Back does nothing.
    void back() {
        wintest::click(gui_, h_.back_button);
        idle();
    }
    std::string shown() {
        const char *t = k_gui_markdownview_get_text(gui_, h_.guide_view);
        return t ? t : "";
    }
    bool back_enabled() { return k_gui_get_widget(gui_, h_.back_button)->enabled != 0; }
    HelpUiState h_{};
};

TEST_F(HelpUi, BuiltClosedOpenedByToggleAndTakingEveryInputEvent) {
    ASSERT_GE(h_.help_window, 0);
    EXPECT_EQ(help_ui_is_open(&h_), 0);
    EXPECT_EQ(k_gui_get_window(gui_, h_.help_window)->state & K_GUI_WSTATE_OPEN, 0);
    // While Help is closed the key must pass through, or the player could not walk with it.
    EXPECT_EQ(event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_W), 0) << "closed: nothing taken";
    ktest::LogCapture log(6);
    help_ui_toggle(&h_);
    EXPECT_TRUE(log.contains("help_ui: opened"));
    const K_GUI_WINDOW *w = k_gui_get_window(gui_, h_.help_window);
    EXPECT_STREQ(w->title, "Help");
    // Help is 640 by 560, so half of what the display has left over on each axis is its centred
    // place.
    EXPECT_FLOAT_EQ(w->x, (kDispW - 640) / 2);
    EXPECT_FLOAT_EQ(w->y, (kDispH - 560) / 2);
    EXPECT_NE(wintest::label(gui_, h_.help_window, "-- UI Panels --"), nullptr);
    // An open Help takes keyboard and mouse events even when they mean nothing to it, so that
    // nothing typed or clicked there also acts on the game.
    for (int type : {ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_EVENT_KEY_UP, ALLEGRO_EVENT_MOUSE_AXES,
                     ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, ALLEGRO_EVENT_MOUSE_BUTTON_UP})
        EXPECT_EQ(event(type, ALLEGRO_KEY_W), 1) << type;
    // Timer events are not taken, even while Help is open.
    EXPECT_EQ(idle(), 0);
    help_ui_toggle(&h_);
    EXPECT_EQ(help_ui_is_open(&h_), 0);
}

/* The key reference names a binding's key as the key-binding window does, follows a rebind, and
   keeps the game's fixed keys and gestures as written; the factory table matches what it names. */
TEST_F(HelpUi, TheKeyReferenceShowsThePlayersBindings) {
    ShortcutTable table;
    shortcut_manager_init(&table);
    help_ui_set_shortcuts(&h_, &table);
    help_ui_toggle(&h_);
    EXPECT_NE(wintest::label(gui_, h_.help_window, "Shift+M"), nullptr);
    EXPECT_NE(wintest::label(gui_, h_.help_window, "1-9 (AUTO slot)"), nullptr);
    ASSERT_EQ(shortcut_manager_bind(&table, SC_INVENTORY, ALLEGRO_KEY_PAD_7, ALLEGRO_KEYMOD_CTRL, nullptr), 1);
    // Key names are written into the labels when the window is built, so the new binding is looked
    // for after a build.
    help_ui_build(&h_);
    EXPECT_NE(wintest::label(gui_, h_.help_window, "Ctrl+Numpad 7"), nullptr);
    EXPECT_EQ(wintest::label(gui_, h_.help_window, "I"), nullptr) << "the old key is gone";
    EXPECT_NE(wintest::label(gui_, h_.help_window, "F"), nullptr) << "a fixed key stays as written";

    /* With the factory bindings every row that names a key command shows the keys its own text
       names: the binding's, or the fixed keys the world reads. */
    shortcut_manager_init(&table);
    int count = 0;
    const HelpPage *pages = help_ui_pages(&count);
    for (int p = 0; p < count; ++p)
        for (int c = 0; c < pages[p].count; ++c)
            for (int e = 0; e < pages[p].categories[c].count; ++e) {
                const HelpEntry &row = pages[p].categories[c].entries[e];
                // A negative command marks a row that is not tied to a key command, and its key
                // text is not compared here.
                if (row.command < 0) continue;
                char key[HELP_UI_KEY_TEXT];
                help_ui_row_key(&h_, &row, key, sizeof key);
                EXPECT_STREQ(key, row.key) << row.action;
            }
}

// The secret.md link is already plain text when the page is shown, while the web link stays in the
// text and is refused only when it is followed.
TEST_F(HelpUi, TheGuideFollowsKnownLinksAndBackReturns) {
    doc("player-guide.md", "# Guide\nSee [keys](keybindings.md), [web](https://example.org) and [x](secret.md).");
    doc("keybindings.md", "# Keys\n[guide](player-guide.md)");
    open_guide();
    EXPECT_STREQ(h_.current_page, "player-guide.md");
    EXPECT_EQ(shown(), "# Guide\nSee [keys](keybindings.md), [web](https://example.org) and x.");
    EXPECT_FALSE(back_enabled());
    follow("keybindings.md");
    EXPECT_STREQ(h_.current_page, "keybindings.md");
    EXPECT_TRUE(back_enabled());
    back();
    EXPECT_STREQ(h_.current_page, "player-guide.md");
    EXPECT_FALSE(back_enabled());
    ktest::LogCapture log(7);
    follow("https://example.org");
    EXPECT_STREQ(h_.current_page, "player-guide.md");
    EXPECT_TRUE(log.contains("help_ui: guide ignores link https://example.org"));
    // An ignored link must not add a history entry, or Back would be enabled with nowhere new to
    // go.
    EXPECT_EQ(h_.history_count, 0);
}

// Nine links leave nine pages behind, one more than the history holds, so the very first page
// falls out.
TEST_F(HelpUi, NineLinksInARowKeepTheEightMostRecentPages) {
    const char *names[] = {"player-guide.md", "keybindings.md", "STORY.md"};
    for (const char *n : names) doc(n, std::string("# ") + n);
    open_guide();
    std::vector<std::string> visited = {"player-guide.md"};
    for (int i = 1; i <= 9; ++i) {
        // Stepping through three names makes each page differ from the one before it, so every
        // link is a real change of page.
        const char *next = names[i % 3];
        follow(next);
        visited.push_back(next);
    }
    EXPECT_EQ(h_.history_count, HELP_UI_HISTORY);
    for (int i = 0; i < HELP_UI_HISTORY; ++i) {
        back();
        // visited holds ten pages and its last one is on display. The first Back must give index 8
        // and the eighth index 1, which is keybindings.md; index 0 can no longer be reached.
        EXPECT_EQ(std::string(h_.current_page), visited[visited.size() - 2 - i]) << i;
    }
    EXPECT_FALSE(back_enabled());
    EXPECT_STREQ(h_.current_page, "keybindings.md") << "the oldest page was dropped";
    // One more click with an empty history leaves the page as it is.
    back();
    EXPECT_STREQ(h_.current_page, "keybindings.md");
}

// The locale must be exactly "fr" and the French file must exist; in the other cases the English
// page opens. The guide is closed and opened again after each change, since the page is chosen on
// opening.
TEST_F(HelpUi, TheFrenchGuideOnlyForFrenchAndWhenItExists) {
    doc("player-guide.md", "English");
    loc_set_locale("fr-CA");
    doc("player-guide.fr.md", "Fran\u00e7ais");
    open_guide();
    EXPECT_EQ(shown(), "English") << "fr-CA is not fr";
    h_.close_guide = 1;
    idle();
    loc_set_locale("fr");
    open_guide();
    EXPECT_EQ(shown(), "Fran\u00e7ais");
    EXPECT_STREQ(h_.current_page, "player-guide.fr.md");
    EXPECT_STREQ(h_.locale, "fr") << "rebuilt for the new locale";
    h_.close_guide = 1;
    idle();
    // The locale is still "fr" here, so only the missing file can bring the English page back.
    ASSERT_EQ(::remove(dir_.file("docs/player-guide.fr.md").c_str()), 0);
    open_guide();
    EXPECT_EQ(shown(), "English");
}

// With nothing on display the view itself carries the message. Once a page is shown, a link to a
// missing file leaves the page, its name and the history unchanged.
TEST_F(HelpUi, AMissingGuideIsReportedInTheViewOnlyWhenNothingWasShown) {
    ktest::LogCapture log(6);
    open_guide();
    EXPECT_EQ(shown(), "The guide could not be loaded: docs/player-guide.md was not found.");
    EXPECT_TRUE(log.contains("help_ui: guide page docs/player-guide.md not found"));
    doc("player-guide.md", "[keys](keybindings.md)");
    h_.close_guide = 1;
    idle();
    open_guide();
    follow("keybindings.md");
    EXPECT_EQ(shown(), "[keys](keybindings.md)") << "the page shown stays";
    EXPECT_STREQ(h_.current_page, "player-guide.md");
    EXPECT_EQ(h_.history_count, 0);
}

// The limit counts bytes. With max - 1 letters only the first byte of é would fit, so the text
// ends at max - 1; with max - 2 letters two of the three bytes of € would fit, so it ends at max -
// 2. After max - 2 letters a whole é ends exactly at max and just the "!!" is lost.
TEST_F(HelpUi, GuideFilesAreCutAtOneMebibyteOnAWholeCharacter) {
    const size_t max = HELP_UI_DOC_MAX;
    doc("exact.md", std::string(max, 'a'));
    doc("over.md", std::string(max + 10, 'b'));
    doc("split.md", std::string(max - 1, 'c') + "\u00e9tait");   /* 2-byte é across the cut */
    doc("split3.md", std::string(max - 2, 'd') + "\u20ac!");      /* 3-byte € across the cut */
    doc("whole.md", std::string(max - 2, 'e') + "\u00e9!!");      /* é ends at the cut */
    doc("empty.md", "");
    struct Case {
        const char *name;
        size_t len;
    };
    for (const Case &c : {Case{"exact.md", max}, Case{"over.md", max}, Case{"split.md", max - 1},
                          Case{"split3.md", max - 2}, Case{"whole.md", max}}) {
        char *t = help_doc_read(c.name);
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(strlen(t), c.len) << c.name;
        // help_doc_read() hands over an allocated text that the caller frees.
        free(t);
    }
    // An empty file gives null just as a missing one does, so a caller can't tell the two apart by
    // the result.
    EXPECT_EQ(help_doc_read("empty.md"), nullptr);
    EXPECT_EQ(help_doc_read("missing.md"), nullptr);
    EXPECT_EQ(help_doc_read(nullptr), nullptr);
    EXPECT_EQ(help_doc_read(std::string(HELP_UI_DOC_NAME_MAX + 1, 'n').c_str()), nullptr);
    doc("player-guide.md", std::string(max + 100, 'g'));
    open_guide();
    EXPECT_EQ(shown().size(), max) << "shown cut at 1 MiB";
}

TEST_F(HelpUi, EscapeClosesTheGuideFirstThenHelp) {
    doc("player-guide.md", "guide");
    open_guide();
    EXPECT_EQ(event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_EQ(h_.guide_visible, 0);
    EXPECT_EQ(h_.help_visible, 1);
    // The window's own open bit must agree with guide_visible, since the two are stored
    // separately.
    EXPECT_EQ(k_gui_get_window(gui_, h_.guide_window)->state & K_GUI_WSTATE_OPEN, 0);
    EXPECT_EQ(event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_EQ(help_ui_is_open(&h_), 0);
    open_guide();
    help_ui_toggle(&h_);
    EXPECT_EQ(help_ui_is_open(&h_), 0) << "the Help key closes both";
}

TEST_F(HelpUi, APageWithoutRowsShowsOnlyTheTabsTheGuideButtonAndTheRule) {
    // Static, because h_.pages still points here when TearDown() runs after the test body has
    // ended.
    static const HelpPage empty[] = {{"Nothing", nullptr, nullptr, 0}};
    h_.pages = empty;
    h_.npages = 1;
    help_ui_toggle(&h_);
    EXPECT_EQ(wintest::label_texts(gui_, h_.help_window),
              std::vector<std::string>{"--------------------------------------------"});
    EXPECT_EQ(wintest::widgets(gui_, h_.help_window, K_GUI_KIND_BUTTON).size(), 2u) << "one tab and Guide";
}

/* The world builds its windows before its context learns the display's size: Help is centred on
   the size it is given, and opens there. */
TEST_F(HelpUi, OpensCentredOnTheDisplayItWasBuiltForWhenTheContextKnowsNoSizeYet) {
    struct Case {
        int w, h;
        float x, y;
    };
    // For 1920x1080 the place is (1920 - 640) / 2 = 640 and (1080 - 560) / 2 = 260. A 600x500
    // display is smaller than the window, which would give -20 and -30, so both are held at 0 to
    // keep the title bar in reach.
    for (const Case &c : {Case{1920, 1080, 640, 260}, Case{1280, 720, 320, 80}, Case{1024, 600, 192, 20},
                          Case{600, 500, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        K_GUI_CTX *world = k_gui_new_ctx(font_);
        ASSERT_NE(world, nullptr);
        HelpUiState help{};
        help_ui_init(&help, world, c.w, c.h);
        help_ui_toggle(&help);
        const K_GUI_WINDOW *w = k_gui_get_window(world, help.help_window);
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->x, c.x);
        EXPECT_FLOAT_EQ(w->y, c.y);
        // The help state is freed while its context still exists, because its window belongs to
        // that context.
        help_ui_free(&help);
        k_gui_destroy_ctx(&world);
    }
}

/* A resize takes a Help still at its centre to the new centre, opened or not; one the player
   moved keeps its place. */
TEST_F(HelpUi, AResizeKeepsACentredHelpCentredAndAMovedOneWhereItWasPut) {
    // Looks the window up again on each call, so the answer holds even if a resize or a toggle has
    // rebuilt it.
    const auto at = [this] {
        const K_GUI_WINDOW *w = k_gui_get_window(gui_, h_.help_window);
        return std::pair<float, float>(w->x, w->y);
    };
    help_ui_set_display_size(&h_, 1920, 1080);
    EXPECT_EQ(at(), std::make_pair(640.0f, 260.0f)) << "closed";
    help_ui_toggle(&h_);
    EXPECT_EQ(at(), std::make_pair(640.0f, 260.0f));
    help_ui_set_display_size(&h_, 1024, 600);
    EXPECT_EQ(at(), std::make_pair(192.0f, 20.0f)) << "open";
    help_ui_set_display_size(&h_, 1920, 1080);
    EXPECT_EQ(at(), std::make_pair(640.0f, 260.0f));
    K_GUI_WINDOW *w = k_gui_get_window(gui_, h_.help_window);
    w->x = 100, w->y = 50;
    // A Help that still counted as centred would go to 320, 80 here.
    help_ui_set_display_size(&h_, 1280, 720);
    EXPECT_EQ(at(), std::make_pair(100.0f, 50.0f));
    help_ui_toggle(&h_);
    help_ui_toggle(&h_);
    EXPECT_EQ(at(), std::make_pair(100.0f, 50.0f)) << "opened again where it was left";
}

// Help already exists when the first count is taken, so opening the guide adds one window and
// freeing both ends one below that count.
TEST_F(HelpUi, RebuildsLeaveOneWindowOfEachKindAtItsPlace) {
    doc("player-guide.md", "guide");
    const int before = window_count();
    open_guide();
    EXPECT_EQ(window_count(), before + 1);
    // Moves Help off its centre, so that the resizes in the loop have no reason to place it again.
    k_gui_get_window(gui_, h_.help_window)->x = 5;
    for (int i = 0; i < 4; ++i) {
        help_ui_set_display_size(&h_, 1024 + 100 * i, 700);
        h_.rebuild = 1;
        idle();
    }
    EXPECT_EQ(window_count(), before + 1);
    EXPECT_FLOAT_EQ(k_gui_get_window(gui_, h_.help_window)->x, 5);
    EXPECT_EQ(shown(), "guide") << "the page is reloaded in the rebuilt view";
    // TearDown() calls help_ui_free() once more, so it must accept a state that has already been
    // freed.
    help_ui_free(&h_);
    EXPECT_EQ(window_count(), before - 1);
}

}  // namespace
