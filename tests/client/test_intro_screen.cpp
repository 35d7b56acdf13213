/*
 * Checks how the intro wraps its text, loads its story pages, answers keys and places the picture
 * and text of a page. The fixture gives each test a scratch working directory, default settings, a
 * captured log and an empty IntroScreenState. A test writes the story file there first, then calls
 * intro_screen_init, which reads it, and looks at the pages, the log or the effect of key events.
 * Wrapped lines come back through a callback, and the fixture turns them into the same text that a
 * Python script prints, so both results are compared as whole strings. The layout test needs none
 * of this and works on numbers alone.
 */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <sstream>
#include <string>
#include <vector>

#include "font_suite.h"
#include "config.h"
#include "k_cwd_test_util.h"
#include "k_gui.h"
#include "k_log.h"
#include "k_test_support.h"
#include "intro_screen.h"

namespace {

class Intro : public BuiltinFontSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        client_config_defaults(&g_client_config);
    }
    // Also runs after tests that never called init or have already freed the state themselves, so
    // intro_screen_free must accept an empty state and a second call.
    void TearDown() override { intro_screen_free(&intro_); }

    // Writes one wrapped line as its y position, a tab and the text, the form the script prints.
    // The x position is left out of the comparison.
    static void collect(const char *line, float x, float y, void *user) {
        (void)x;
        std::ostringstream o;
        o << y << '\t' << line << '\n';
        *static_cast<std::string *>(user) += o.str();
    }
    // The value returned by the wrap is added as a last line starting with "end", so the height
    // reached is compared along with the lines.
    std::string ours(const std::string &text, float width, float step) {
        std::string out;
        const float end = intro_wrap_text(font_, text.c_str(), 0, 0, width, step, collect, &out);
        std::ostringstream o;
        o << "end\t" << end << '\n';
        return out + o.str();
    }
    /* tests/client/data/intro_wrap.py, written from the wrap's rules alone. */
    std::string oracle(const std::string &text, float width, float step) {
        std::ostringstream head;
        head << width << ' ' << step << '\n';
        // The first input line holds the width and the step; all that follows is the text itself.
        // No line feed is added at the end, since the wrap would treat it as part of the text.
        return ktest::run_python_script("client/data/intro_wrap.py", "", head.str() + text);
    }
    // The paths are relative and land in the scratch directory. The results of mkdir are ignored,
    // so a test can call this again for its next story.
    void write_story(const std::string &json) {
        mkdir("assets", 0755);
        mkdir("assets/intro", 0755);
        ktest::write_file(INTRO_STORY_FILE, json);
    }

    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
    ktest::LogCapture log_{LOG_DEBUG};
    IntroScreenState intro_{};
};

// Puts one space between the words and none at the end: 200 words of 4 bytes make 999 bytes, under
// the paragraph limit of 1023, while 300 words of 3 make 1199 and go over it.
std::string words(int count, const std::string &word) {
    std::string s;
    for (int i = 0; i < count; ++i) s += (i ? " " : "") + word;
    return s;
}

TEST_F(Intro, TheWrapMatchesThePythonRendition) {
    // Stops the test at once if the font has another width, because every comparison with the
    // script would then fail for a reason that has nothing to do with the wrap.
    ASSERT_EQ(al_get_text_width(font_, "abcd"), 32) << "the oracle counts 8 pixels a byte";
    struct Case {
        const char *what;
        std::string text;
        float width;
    };
    const Case cases[] = {
        {"short text", "The road north was closed.", 400},
        {"greedy lines", words(40, "stone") + " and " + words(30, "ash"), 300},
        {"exactly the column", "aaaa bbbb cccc", 8 * 9}, /* "aaaa bbbb" is 72 px: fits */
        {"one pixel short", "aaaa bbbb cccc", 8 * 9 - 1},
        {"fractional column", "aaaa bbbb cccc", 8 * 9 + 0.9f},
        {"runs of blanks and tabs", "  one \t\t two   three\t", 400},
        {"blank paragraph between", "first part\n\nsecond part", 400},
        {"blanks-only paragraph", "first\n   \t \nsecond", 400},
        {"leading and trailing line feeds", "\n\nmiddle\n", 400},
        {"a word wider than the column", "tiny " + std::string(60, 'W') + " tail", 200},
        {"the 95-byte split", std::string(200, 'x') + " y", 2000},
        {"split word wider than the column", std::string(300, 'z'), 100},
        {"the 1023-byte paragraph", words(300, "abc") + "\nnext", 100000},
        {"the 511-byte line", words(200, "abcd"), 100000},
        {"nothing", "", 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ours(c.text, c.width, 14), oracle(c.text, c.width, 14));
    }
}

TEST_F(Intro, TheLimitsShowInTheLines) {
    /* A line never passes 511 bytes, a word never 95, a paragraph ends after 1023. */
    std::vector<std::string> lines;
    // The lambda captures nothing, so it can be passed as a plain function pointer; the vector
    // reaches it through the user argument instead.
    auto keep = [](const char *line, float, float, void *user) {
        static_cast<std::vector<std::string> *>(user)->emplace_back(line);
    };
    intro_wrap_text(font_, words(200, "abcd").c_str(), 0, 0, 100000, 10, keep, &lines);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 509u); /* 102 words of 4 and 101 spaces; one more would be 514 */
    lines.clear();
    intro_wrap_text(font_, std::string(200, 'x').c_str(), 0, 0, 100000, 10, keep, &lines);
    ASSERT_EQ(lines.size(), 1u);
    // The 200 bytes are cut into words of 95, 95 and 10. The column has room for all three, so
    // they end up on one line with spaces between them.
    EXPECT_EQ(lines[0], std::string(95, 'x') + " " + std::string(95, 'x') + " " + std::string(10, 'x'));
    lines.clear();
    // The column is one character wide, so each piece gets a line of its own and no spaces are
    // added to the sum. Of the 1100 bytes 1023 remain: ten lines of 95 and one of 73.
    intro_wrap_text(font_, (std::string(1100, 'q')).c_str(), 0, 0, 8, 10, keep, &lines);
    size_t total = 0;
    for (const std::string &l : lines) total += l.size();
    EXPECT_EQ(total, 1023u);
}

TEST_F(Intro, AStoryOfTwentyPagesShowsSixteenAndWarns) {
    std::string pages;
    for (int i = 0; i < 20; ++i)
        pages += std::string(i ? "," : "") + "{\"key\":\"p" + std::to_string(i) + "\",\"title\":\"T" + std::to_string(i) +
                 "\",\"body\":\"Body " + std::to_string(i) + "\"}";
    write_story("{\"pages\":[" + pages + "]}");
    ASSERT_EQ(intro_screen_init(&intro_, font_, 1280, 800), 0);
    EXPECT_EQ(intro_.page_count, INTRO_PAGES_MAX);
    // The first sixteen pages are the ones kept, so the last of them is number 15.
    EXPECT_STREQ(intro_.pages[15].title, "T15");
    EXPECT_TRUE(log_.contains("intro_screen: truncating to 16 pages")) << log_.text();
}

TEST_F(Intro, UnusableStoriesSkipTheIntro) {
    struct Case {
        const char *what;
        std::string text; /* "" : no file */
        const char *logged;
    };
    const Case cases[] = {
        {"missing", "", "not found"},
        {"not JSON", "{\"pages\": [", "is not valid JSON"},
        {"no pages array", "{\"pages\": {}}", "'pages' array missing"},
        {"no pages", "{\"pages\": []}", "zero pages parsed"},
        {"too large", "{\"pages\":[{\"body\":\"" + std::string(70000, 'a') + "\"}]}", "not found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the story of the case before. Without this, "missing" and any case without a
        // text of its own could find an old file.
        unlink(INTRO_STORY_FILE);
        if (!c.text.empty()) write_story(c.text);
        log_.clear();
        // Failure is reported twice over: init returns -1 and the screen counts as done, so a
        // caller that only asks whether it is done goes straight on. No gui is left behind.
        EXPECT_EQ(intro_screen_init(&intro_, font_, 1280, 800), -1);
        EXPECT_EQ(intro_screen_is_done(&intro_), 1);
        EXPECT_EQ(intro_.gui, nullptr);
        EXPECT_TRUE(log_.contains(c.logged)) << log_.text();
        intro_screen_free(&intro_);
    }
}

TEST_F(Intro, PageFieldsAreCutAndWrongTypesLeftEmpty) {
    // The key is a number instead of a string and is read as empty without spoiling the rest of
    // the page. The title is cut from 300 bytes to 127 and the body from 5000 to 4095, and an
    // empty image name gives no backdrop.
    write_story("{\"pages\":[{\"key\":7,\"title\":\"" + std::string(300, 't') + "\",\"body\":\"" +
                std::string(5000, 'b') + "\",\"image\":\"\"}]}");
    ASSERT_EQ(intro_screen_init(&intro_, font_, 1280, 800), 0);
    EXPECT_STREQ(intro_.pages[0].key, "");
    EXPECT_EQ(std::string(intro_.pages[0].title).size(), 127u);
    EXPECT_EQ(std::string(intro_.pages[0].body).size(), 4095u);
    EXPECT_EQ(intro_.pages[0].backdrop, nullptr);
}

/* Keys page through the story: Back does nothing on the first page, Next on the last ends it;
   the controls are rebuilt in place, not piled up in the context. */
TEST_F(Intro, KeysTurnThePagesAndTheControlsAreReplaced) {
    write_story("{\"pages\":[{\"title\":\"A\"},{\"title\":\"B\"},{\"title\":\"C\"}]}");
    ASSERT_EQ(intro_screen_init(&intro_, font_, 1280, 800), 0);
    auto key = [&](int code) {
        ALLEGRO_EVENT e{};
        e.type = ALLEGRO_EVENT_KEY_DOWN;
        e.keyboard.keycode = code;
        intro_screen_process_event(&intro_, &e);
    };
    // Taken once the first page is built. The count must be the same after two page turns, which
    // it would not be if the old controls stayed in the context.
    const int windows = static_cast<int>(intro_.gui->windows->nb_items);
    // The page index goes 0, 0 after Left, 2 after Space and Right, 1 after Backspace, 2 after the
    // first Enter, and the second Enter ends the story from there.
    key(ALLEGRO_KEY_LEFT);
    EXPECT_EQ(intro_.current, 0);
    key(ALLEGRO_KEY_SPACE);
    key(ALLEGRO_KEY_RIGHT);
    EXPECT_EQ(intro_.current, 2);
    EXPECT_EQ(static_cast<int>(intro_.gui->windows->nb_items), windows);
    key(ALLEGRO_KEY_BACKSPACE);
    EXPECT_EQ(intro_.current, 1);
    key(ALLEGRO_KEY_PAD_ENTER);
    EXPECT_EQ(intro_screen_is_done(&intro_), 0);
    key(ALLEGRO_KEY_PAD_ENTER);
    EXPECT_EQ(intro_screen_is_done(&intro_), 1);
}

TEST_F(Intro, EscapeSkips) {
    write_story("{\"pages\":[{\"title\":\"A\"},{\"title\":\"B\"}]}");
    ASSERT_EQ(intro_screen_init(&intro_, font_, 1280, 800), 0);
    ALLEGRO_EVENT e{};
    e.type = ALLEGRO_EVENT_KEY_DOWN;
    e.keyboard.keycode = ALLEGRO_KEY_ESCAPE;
    intro_screen_process_event(&intro_, &e);
    EXPECT_EQ(intro_screen_is_done(&intro_), 1);
    // Escape ends the story from where it is, without running through the pages left.
    EXPECT_EQ(intro_.current, 0);
}

/* The package's 640 by 360 picture with the UI font's 22-pixel lines (a step of 26): on the large
   display the text sits where it always did, below the picture; on the smaller ones the picture
   reaches as low as the title would be, and the title and body move below it. */
TEST(IntroLayout, TheTitleStartsBelowThePictureAtEverySize) {
    struct Case {
        float w, h;
        bool moved;
    };
    const float step = 26;
    // Without a shift the body starts at 0.45 h + 80 and the title 1.6 steps, 41.6, above it. At
    // 1080 the title is at 524.4 and the picture ends by 420 at the latest. At 720 the picture may
    // be 324 high and end at 384, below the title's 362.4; at 600 it may end at 330, below 308.4.
    // There the text has to move.
    for (const Case &c : {Case{1920, 1080, false}, Case{1280, 720, true}, Case{1024, 600, true}}) {
        SCOPED_TRACE(c.w);
        const IntroLayout at = intro_page_layout(c.w, c.h, 640, 360, step);
        EXPECT_FLOAT_EQ(at.image_y, 60);
        EXPECT_LE(at.image_h, 0.45f * c.h);
        EXPECT_FLOAT_EQ(at.image_x, (c.w - at.image_w) / 2);
        EXPECT_GT(at.title_y, at.image_y + at.image_h) << "the title lies below the picture";
        EXPECT_NEAR(at.body_y - at.title_y, 1.6f * step, 0.01f);
        EXPECT_EQ(at.body_y != 0.45f * c.h + 80, c.moved);
        // Four lines of 26 are 104 pixels, and the lowest 80 are kept for the controls: at a
        // height of 600 the body must start above 416.
        EXPECT_LT(at.body_y + 4 * step, c.h - 80) << "room for four lines above the controls";
    }
    // A picture size of 0 by 0 stands for a page without one. The body then starts at a quarter of
    // the height, 150 here.
    const IntroLayout plain = intro_page_layout(1024, 600, 0, 0, step);
    EXPECT_FLOAT_EQ(plain.body_y, 0.25f * 600);
    EXPECT_FLOAT_EQ(plain.image_w, 0);
}

}  // namespace
