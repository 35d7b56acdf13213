/*
 * Tests the About dialog on a real GUI context with the built-in font. The fixture gives each test
 * a new context and a fresh dialog record, and the tests read the window and widget records back
 * after showing, closing or hiding the dialog. Close is pressed either by calling the button's
 * callback directly or by sending toolkit events, so both the callback and the route to it are
 * covered. The layout is checked in exact pixels: another text line, gap or line height moves the
 * label positions, the button and the window height together.
 */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <filesystem>
#include <string>
#include <vector>

#include "about_ui.h"
#include "font_suite.h"
#include "k_cwd_test_util.h"
#include "k_gui.h"
#include "k_gui_events.h"
#include "k_log.h"
#include "k_test_support.h"
#include "localization.h"

namespace {

class AboutUi : public BuiltinFontSuite {
protected:
    // Initialising the dialog stores the context and builds nothing, so a test that wants a window
    // has to call about_ui_show itself.
    void SetUp() override {
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        about_ui_init(&about_, gui_);
    }
    void TearDown() override {
        // The dialog is freed while its context still exists, because freeing it also takes down a
        // window that is open. One test has already freed it by this point, so a second free has
        // to be harmless.
        about_ui_free(&about_);
        k_gui_destroy_ctx(&gui_);
    }

    int windows() const { return static_cast<int>(gui_->windows->nb_items); }
    int open_windows() const {
        int n = 0;
        list_foreach(node, gui_->windows) n += (static_cast<K_GUI_WINDOW *>(node->ptr)->state & K_GUI_WSTATE_OPEN) != 0;
        return n;
    }
    std::vector<K_GUI_WIDGET *> widgets() const {
        std::vector<K_GUI_WIDGET *> out;
        K_GUI_WINDOW *w = k_gui_get_window(gui_, about_.window);
        // No window (id -1 after init or hide) gives an empty vector. The pointers are borrowed
        // from the window and do not outlast a hide or a rebuild. They come in the window's list
        // order, which the layout test depends on: indexes 0 to 8 are the text lines and 9 is the
        // button.
        if (!w) return out;
        list_foreach(node, w->widgets) out.push_back(static_cast<K_GUI_WIDGET *>(node->ptr));
        return out;
    }
    // Bypasses hit testing and the keyboard by calling the click callback with the widget's own id
    // and data. A failed assertion here returns from this helper alone, and the calling test goes
    // on.
    void press_close() {
        K_GUI_WIDGET *b = k_gui_get_widget(gui_, about_.close_button);
        ASSERT_NE(b, nullptr);
        K_GUI_BUTTON_DATA *d = static_cast<K_GUI_BUTTON_DATA *>(b->data);
        ASSERT_NE(d->on_click, nullptr);
        d->on_click(b->id, d->on_click_data);
    }

    K_GUI_CTX *gui_ = nullptr;
    AboutUiState about_;
    ktest::LogCapture log_{LOG_INFO};
};

TEST_F(AboutUi, InitLeavesNothingBuilt) {
    EXPECT_EQ(about_.gui, gui_);
    EXPECT_EQ(about_.window, -1);
    EXPECT_EQ(about_.close_button, -1);
    EXPECT_EQ(about_ui_is_open(&about_), 0);
    EXPECT_EQ(about_ui_close_requested(&about_), 0);
}

/* 32 for the title bar, 189 + 20 for the lines and the gap above the button, 28 and 10 below:
   279 pixels, the window 560 wide and centred, fixed in place and drawn above every other. */
TEST_F(AboutUi, TheWindowIs279PixelsHighAndCentred) {
    EXPECT_EQ(about_ui_height(), 32 + 209 + 28 + 10);
    about_ui_show(&about_, 1280, 800);
    K_GUI_WINDOW *w = k_gui_get_window(gui_, about_.window);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->w, 560);
    EXPECT_FLOAT_EQ(w->h, 279);
    // (1280 - 560) / 2 = 360, while (800 - 279) / 2 = 260.5 is expected as 260: the position is
    // cut to a whole pixel.
    EXPECT_FLOAT_EQ(w->x, 360);
    EXPECT_FLOAT_EQ(w->y, 260);
    EXPECT_EQ(w->flags, K_GUI_WFLAG_FIXED);
    EXPECT_EQ(w->z_order, K_GUI_ZORDER_POPUP);
    EXPECT_STREQ(w->title, "About");
    EXPECT_EQ(about_ui_is_open(&about_), 1);
    EXPECT_TRUE(log_.contains("about_ui: shown (Kestova RPG 1.0.0, protocol v79)"));
}

TEST_F(AboutUi, LinesAreCentredLabelsWithSpacersAndTheCloseButtonBelowThem) {
    about_ui_show(&about_, 1920, 1080);
    const std::vector<K_GUI_WIDGET *> ws = widgets();
    ASSERT_EQ(ws.size(), 10u); /* nine text lines and the button */
    // Lines are 18 pixels high and start at 12. Within a group the step is 18; between groups it
    // is 27, a spacer of 9, as from 30 to 57. The groups hold 2, 2, 3 and 2 lines, so the last one
    // ends at 183 + 18 = 201, 8 above the button at 209.
    const float want_y[] = {12, 30, 57, 75, 102, 120, 138, 165, 183};
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(ws[i]->type, K_GUI_KIND_LABEL);
        const K_GUI_LABEL_DATA *d = static_cast<const K_GUI_LABEL_DATA *>(ws[i]->data);
        EXPECT_EQ(d->align, K_GUI_ALIGN_CENTER);
        EXPECT_FLOAT_EQ(ws[i]->x, 16);
        EXPECT_FLOAT_EQ(ws[i]->y, want_y[i]);
        // The window's 560 less a margin of 16 on both sides.
        EXPECT_FLOAT_EQ(ws[i]->w, 528);
        EXPECT_FLOAT_EQ(ws[i]->h, 18);
        EXPECT_GT(strlen(d->text), 0u);
        EXPECT_LT(strlen(d->text), 70u) << "one short line: " << d->text;
    }
    EXPECT_STREQ(static_cast<const K_GUI_LABEL_DATA *>(ws[0]->data)->text, "Kestova RPG 1.0.0");
    EXPECT_STREQ(static_cast<const K_GUI_LABEL_DATA *>(ws[1]->data)->text, "Network protocol version 79");
    K_GUI_WIDGET *button = ws[9];
    EXPECT_EQ(button->id, about_.close_button);
    EXPECT_EQ(button->type, K_GUI_KIND_BUTTON);
    // Centred in the window: (560 - 120) / 2 = 220. Like the labels, the button is placed relative
    // to the area below the title bar.
    EXPECT_FLOAT_EQ(button->x, 220);
    EXPECT_FLOAT_EQ(button->y, 209);
    EXPECT_FLOAT_EQ(button->w, 120);
    EXPECT_FLOAT_EQ(button->h, 32);
    const K_GUI_BUTTON_DATA *d = static_cast<K_GUI_BUTTON_DATA *>(button->data);
    EXPECT_STREQ(d->label, "Close");
    EXPECT_EQ(d->keycode, ALLEGRO_KEY_ESCAPE) << "Escape presses Close";
    EXPECT_EQ(d->key_modifiers, 0);
    ASSERT_NE(button->tooltip, nullptr);
    EXPECT_STREQ(button->tooltip, "Close this dialog. [Escape]");
}

TEST_F(AboutUi, CloseIsRequestedOnceAndHideTakesTheWindowDown) {
    about_ui_show(&about_, 1280, 800);
    press_close();
    EXPECT_EQ(about_ui_close_requested(&about_), 1);
    EXPECT_EQ(about_ui_close_requested(&about_), 0) << "the request is taken once";
    // Hiding resets the record's id to -1, so the old id is kept to ask the context about the
    // window that was really open.
    const int window = about_.window;
    about_ui_hide(&about_);
    EXPECT_EQ(k_gui_window_is_open(gui_, window), 0);
    EXPECT_EQ(about_.window, -1);
    EXPECT_EQ(about_.close_button, -1);
    EXPECT_EQ(about_ui_is_open(&about_), 0);
    EXPECT_EQ(windows(), 0) << "the window is removed, not left closed in the context";
    EXPECT_EQ(k_gui_get_widget(gui_, about_.close_button), nullptr);
}

/* Through the toolkit's event processing, as the menu's loop hands events over. */
TEST_F(AboutUi, AnEscapeKeyDownOrAClickOnClosePressesClose) {
    about_ui_show(&about_, 1280, 800);
    ALLEGRO_EVENT ev;
    // ALLEGRO_EVENT is a union, so it is zeroed whole. The modifiers in particular must be 0,
    // since the button is bound to Escape without any.
    memset(&ev, 0, sizeof ev);
    ev.type = ALLEGRO_EVENT_KEY_DOWN;
    ev.keyboard.keycode = ALLEGRO_KEY_ESCAPE;
    EXPECT_EQ(k_gui_process_event(gui_, &ev), 1);
    EXPECT_EQ(about_ui_close_requested(&about_), 1);
    ev.keyboard.keycode = ALLEGRO_KEY_SPACE;
    // Space is not the button's key: the event is reported as unused (0) and no request appears.
    EXPECT_EQ(k_gui_process_event(gui_, &ev), 0);
    EXPECT_EQ(about_ui_close_requested(&about_), 0);

    /* The button's centre: window (360, 260), title bar 32, button at (220, 209), 120 x 32. */
    memset(&ev, 0, sizeof ev);
    ev.mouse.x = 360 + 220 + 60;
    ev.mouse.y = 260 + 32 + 209 + 16;
    ev.mouse.button = 1;
    // A click needs the press and the release at the same point, and the toolkit reports both as
    // used. The point works out as (640, 517).
    for (const ALLEGRO_EVENT_TYPE type : {ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, ALLEGRO_EVENT_MOUSE_BUTTON_UP}) {
        ev.type = type;
        EXPECT_EQ(k_gui_process_event(gui_, &ev), 1);
    }
    EXPECT_EQ(about_ui_close_requested(&about_), 1);
}

TEST_F(AboutUi, ShowingAgainAtANewSizeRebuildsItCentredThere) {
    about_ui_show(&about_, 1280, 800);
    press_close(); /* a pending request does not survive a rebuild */
    const int first = about_.window;
    about_ui_show(&about_, 1920, 1080);
    EXPECT_EQ(windows(), 1) << "two shows leave one window";
    // The old id no longer resolves, so code that shows the dialog again has to read the new id
    // from the record.
    EXPECT_EQ(k_gui_get_window(gui_, first), nullptr);
    EXPECT_EQ(about_ui_close_requested(&about_), 0);
    K_GUI_WINDOW *w = k_gui_get_window(gui_, about_.window);
    ASSERT_NE(w, nullptr);
    // (1920 - 560) / 2 = 680, and (1080 - 279) / 2 = 400.5 is cut to 400.
    EXPECT_FLOAT_EQ(w->x, 680);
    EXPECT_FLOAT_EQ(w->y, 400);
}

TEST_F(AboutUi, TextsComeFromTheLocale) {
    ktest::TempDir tmp;
    std::filesystem::create_directories(tmp.file("assets/locale"));
    ktest::write_file(tmp.file("assets/locale/de.json"),
                      R"({"ui.about.title": "\u00dcber", "ui.about.close": "Schlie\u00dfen",
                          "ui.about.protocol": "Netzwerkprotokoll", "ui.about.rights": "Alle Rechte vorbehalten."})");
    {
        // The locale file is found relative to the working directory, so the change of folder is
        // needed just while it loads.
        ktest::ScopedCwd in(tmp.path());
        ASSERT_TRUE(in.ok());
        loc_init("de");
    }
    about_ui_show(&about_, 1280, 800);
    // The locale is shut down before the texts are compared: the widgets must hold their own
    // copies. It also keeps German texts out of later tests if an assertion below ends this one
    // early.
    loc_shutdown();
    K_GUI_WINDOW *w = k_gui_get_window(gui_, about_.window);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->title, "\u00dcber");
    const std::vector<K_GUI_WIDGET *> ws = widgets();
    ASSERT_EQ(ws.size(), 10u);
    // The version number is appended to the translated phrase, so a translation must not contain
    // it.
    EXPECT_STREQ(static_cast<const K_GUI_LABEL_DATA *>(ws[1]->data)->text, "Netzwerkprotokoll 79");
    EXPECT_STREQ(static_cast<const K_GUI_LABEL_DATA *>(ws[3]->data)->text, "Alle Rechte vorbehalten.");
    EXPECT_STREQ(static_cast<const K_GUI_BUTTON_DATA *>(ws[9]->data)->label, "Schlie\u00dfen");
}

TEST_F(AboutUi, NullRecordsAndMissingContextsAreIgnored) {
    about_ui_init(nullptr, gui_);
    about_ui_show(nullptr, 1280, 800);
    about_ui_hide(nullptr);
    about_ui_free(nullptr);
    EXPECT_EQ(about_ui_is_open(nullptr), 0);
    EXPECT_EQ(about_ui_close_requested(nullptr), 0);
    // A record without a context stays usable: show builds nothing, the window id remains -1, and
    // freeing it is allowed.
    AboutUiState none;
    about_ui_init(&none, nullptr);
    about_ui_show(&none, 1280, 800);
    EXPECT_EQ(none.window, -1);
    EXPECT_EQ(about_ui_is_open(&none), 0);
    about_ui_free(&none);
}

TEST_F(AboutUi, FreeHidesTheDialogAndForgetsTheContext) {
    about_ui_show(&about_, 1280, 800);
    about_ui_free(&about_);
    EXPECT_EQ(about_.gui, nullptr);
    EXPECT_EQ(about_.window, -1);
    EXPECT_EQ(windows(), 0);
}

}  // namespace
