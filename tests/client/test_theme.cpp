/* The colour themes: the two names, a name it does not know (with another case too) giving
   parchment, every window re-coloured with the theme the context now has, and the seven HUD
   windows kept transparent over the world. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_theme.h"
#include "font_suite.h"
#include "hud_panel.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_test_support.h"

namespace {

class Theme : public BuiltinFontSuite {
protected:
    void SetUp() override {
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        k_gui_set_display_size(gui_, 1280, 800);
    }
    void TearDown() override { k_gui_destroy_ctx(&gui_); }
    // Unpacks a colour to four bytes, so that colours are compared as whole numbers from 0 to 255
    // and not as floats.
    static void rgba(ALLEGRO_COLOR c, unsigned char out[4]) { al_unmap_rgba(c, &out[0], &out[1], &out[2], &out[3]); }
    K_GUI_CTX *gui_ = nullptr;
};

TEST_F(Theme, NamesAndIndices) {
    EXPECT_EQ(client_theme_count(), 2);
    EXPECT_STREQ(client_theme_name(0), "parchment");
    EXPECT_STREQ(client_theme_name(1), "classic");
    EXPECT_EQ(client_theme_name(2), nullptr);
    EXPECT_EQ(client_theme_name(-1), nullptr);
    EXPECT_EQ(client_theme_index("classic"), 1);
    // Index 0 stands for parchment and for an unknown name alike, so the result does not tell
    // whether the name was found.
    EXPECT_EQ(client_theme_index("Classic"), 0) << "exact case";
    EXPECT_EQ(client_theme_index(nullptr), 0);
    EXPECT_EQ(client_theme_index(""), 0);
    EXPECT_STREQ(client_theme_hud_title(0), "HUD Player");
    EXPECT_STREQ(client_theme_hud_title(6), "Quest Compass");
    EXPECT_EQ(client_theme_hud_title(7), nullptr);
}

TEST_F(Theme, AnUnknownNameAppliesParchmentAndLogsIt) {
    // The window is made before the theme is applied, so its colours below show that existing
    // windows are changed too.
    const int win = k_gui_add_window(gui_, "Inventory", 10, 10, 200, 200);
    ASSERT_GE(win, 0);
    ktest::LogCapture log(6);
    client_theme_apply(gui_, "Classic");
    // The log names the theme that was applied, not the one asked for.
    EXPECT_TRUE(log.contains("theme: applied 'parchment'"));
    unsigned char c[4];
    rgba(k_gui_get_window(gui_, win)->theme.bg_normal, c);
    EXPECT_EQ(c[0], 80);
    EXPECT_EQ(c[1], 55);
    EXPECT_EQ(c[2], 30);
    EXPECT_EQ(c[3], 235);
    // Without a context there is nothing to colour, and the call has to return without using it.
    client_theme_apply(nullptr, "classic"); /* nothing */
}

TEST_F(Theme, ClassicIsTheToolkitThemeOnEveryWindowAndTheHudStaysTransparent) {
    int hud[CLIENT_THEME_HUD_TITLES];
    for (int i = 0; i < CLIENT_THEME_HUD_TITLES; ++i) {
        hud[i] = k_gui_add_window(gui_, client_theme_hud_title(i), 10.0f * i, 0, 100, 50);
        ASSERT_GE(hud[i], 0);
    }
    const int plain = k_gui_add_window(gui_, "Sound", 300, 300, 200, 100);
    // This title starts with the whole of "HUD Player". A match on the beginning alone would make
    // the window transparent, so titles must be compared in full.
    const int near_hud = k_gui_add_window(gui_, "HUD Players", 300, 400, 200, 100);
    // Both themes go over the same windows, so the second one has to keep the HUD transparent
    // after the first has coloured it.
    for (const char *name : {"classic", "parchment"}) {
        ktest::LogCapture log(6);
        client_theme_apply(gui_, name);
        EXPECT_TRUE(log.contains(std::string("theme: applied '") + name + "'"));
        // Classic is compared with the toolkit's own default. For parchment the context's theme is
        // the measure, so that pass shows that the windows follow the context and not which
        // colours parchment has.
        const K_GUI_THEME want = client_theme_index(name) == 1 ? k_gui_default_theme() : gui_->theme;
        unsigned char a[4], b[4];
        rgba(want.bg_normal, a);
        for (int id : {plain, near_hud}) {
            rgba(k_gui_get_window(gui_, id)->theme.bg_normal, b);
            EXPECT_EQ(std::vector<int>(a, a + 4), std::vector<int>(b, b + 4)) << name << " " << id;
        }
        for (int i = 0; i < CLIENT_THEME_HUD_TITLES; ++i) {
            rgba(k_gui_get_window(gui_, hud[i])->theme.bg_normal, b);
            EXPECT_EQ(b[3], 0) << client_theme_hud_title(i) << " under " << name;
        }
    }
}

TEST_F(Theme, AHudPanelMadeWithoutABorderGetsNoneFromATheme) {
    // Both windows have the title "Minimap", so the title cannot decide about the border. What
    // differs is how they were made, and the panel's border has to stay clear through both themes.
    const int panel = hud_panel_add(gui_, "Minimap", 10, 10, 100, 100);
    const int framed = k_gui_add_window(gui_, "Minimap", 200, 10, 100, 100); /* a HUD title, framed */
    ASSERT_GE(panel, 0);
    for (const char *name : {"parchment", "classic"}) {
        client_theme_apply(gui_, name);
        unsigned char c[4];
        rgba(k_gui_get_window(gui_, panel)->theme.border_normal, c);
        EXPECT_EQ(c[3], 0) << name;
        rgba(k_gui_get_window(gui_, framed)->theme.border_normal, c);
        unsigned char want[4];
        // Read after the apply, so this is the border of the theme just set.
        rgba(gui_->theme.border_normal, want);
        EXPECT_EQ(std::vector<int>(c, c + 4), std::vector<int>(want, want + 4)) << name;
    }
}

}  // namespace
