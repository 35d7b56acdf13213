/* The window layout kept per account: the saved file as python3's json module reads it, a load
   that keeps stacking and closes the windows that always start closed, the recorded defaults and
   the reset, the moves after a display resize and the fit of every window inside the display. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "font_suite.h"
#include "def_table.h"
#include "gui_persist.h"
#include "k_cwd_test_util.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_test_support.h"

namespace {

class GuiPersist : public BuiltinFontSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        ASSERT_EQ(mkdir("config", 0755), 0);
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        k_gui_set_display_size(gui_, 1920, 1080);
    }
    void TearDown() override { k_gui_destroy_ctx(&gui_); }
    K_GUI_WINDOW *win(int id) { return k_gui_get_window(gui_, id); }
    struct Rect {
        int id;
        float x, y, w, h;
    };
    void expect_rect(const Rect &want) {
        SCOPED_TRACE(win(want.id)->title);
        EXPECT_EQ(win(want.id)->x, want.x);
        EXPECT_EQ(win(want.id)->y, want.y);
        EXPECT_EQ(win(want.id)->w, want.w);
        EXPECT_EQ(win(want.id)->h, want.h);
    }
    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
    K_GUI_CTX *gui_ = nullptr;
};

TEST_F(GuiPersist, SavedFileReadsBackInPythonAndALoadRestoresIt) {
    const int minimap = k_gui_add_window(gui_, "Minimap", 1700, 20, 200, 200);
    const int spellbook = k_gui_add_window(gui_, "Spellbook", 120, 100, 420, 520);
    ASSERT_GE(minimap, 0);
    ASSERT_GE(spellbook, 0);
    win(minimap)->x = 1600;
    ktest::LogCapture log;
    client_gui_save("hero", gui_);
    EXPECT_TRUE(log.contains("client_gui: saved layout to config/gui_hero.json"));
    const std::string rows = ktest::run_python_script("client/data/layout_check.py", dir_.file("config/gui_hero.json"), "");
    EXPECT_NE(rows.find("Minimap\t1600\t20\t200\t200\t1"), std::string::npos) << rows;
    EXPECT_NE(rows.find("Spellbook\t120\t100\t420\t520\t1"), std::string::npos) << rows;

    /* Built again at the coded places, then the saved file on top. */
    win(minimap)->x = 1700;
    k_gui_close_window(gui_, minimap);
    k_gui_window_set_zorder(gui_, minimap, K_GUI_ZORDER_FIXED, 3);
    win(minimap)->flags |= K_GUI_WFLAG_NO_KEY_FOCUS; /* kept out since the file was saved */
    client_gui_load("hero", gui_);
    EXPECT_TRUE(log.contains("client_gui: applied saved layout from config/gui_hero.json"));
    EXPECT_EQ(win(minimap)->x, 1600) << "the saved place";
    EXPECT_TRUE(k_gui_window_is_open(gui_, minimap)) << "the saved open state";
    EXPECT_EQ(win(minimap)->z_order, K_GUI_ZORDER_FIXED) << "stacking is never taken from the file";
    EXPECT_EQ(win(minimap)->z_value, 3);
    EXPECT_TRUE(win(minimap)->flags & K_GUI_WFLAG_NO_KEY_FOCUS) << "nor whether the keyboard enters it";
    EXPECT_FALSE(k_gui_window_is_open(gui_, spellbook)) << "the Spellbook always starts closed";
}

std::string layout_fixture(const char *name) { return ktest::read_file(ktest::test_dir() + "/client/data/layouts/" + name); }

/* A file that is no JSON (cut short): a warning with where it stopped, the coded places stay, and
   the file is kept aside instead of being written over at exit. */
TEST_F(GuiPersist, ALayoutThatIsNotJsonIsRefusedAloudAndKept) {
    const int minimap = k_gui_add_window(gui_, "Minimap", 1700, 20, 200, 200);
    const std::string broken = layout_fixture("broken.json");
    ASSERT_FALSE(broken.empty());
    ktest::write_file("config/gui_hero.json", broken);
    ktest::LogCapture log(LOG_INFO);
    client_gui_load("hero", gui_);
    EXPECT_TRUE(log.contains("WARNING")) << log.text();
    EXPECT_TRUE(log.contains("client_gui: config/gui_hero.json is not valid JSON (line ")) << log.text();
    EXPECT_TRUE(log.contains("client_gui: kept config/gui_hero.json as config/gui_hero.json.bad")) << log.text();
    EXPECT_EQ(win(minimap)->x, 1700);
    client_gui_save("hero", gui_);
    EXPECT_EQ(ktest::read_file("config/gui_hero.json.bad"), broken);
}

/* The same file with every kept name taken: it cannot be kept aside, so it stays where it is, one
   ERR line says the layout will not be saved and why, and the exit's save leaves it and every kept
   copy as they were. */
TEST_F(GuiPersist, ALayoutThatCannotBeKeptAsideIsNotSavedOver) {
    const int minimap = k_gui_add_window(gui_, "Minimap", 1700, 20, 200, 200);
    const std::string path = "config/gui_hero.json", broken = layout_fixture("broken.json");
    ASSERT_FALSE(broken.empty());
    ktest::write_file(path, broken);
    for (int n = 0; n < DEF_SET_ASIDE_MAX; ++n)
        ktest::write_file(path + ".bad" + (n ? "." + std::to_string(n) : ""), "kept " + std::to_string(n));
    ktest::LogCapture log(LOG_INFO);
    client_gui_load("hero", gui_);
    EXPECT_EQ(win(minimap)->x, 1700);
    EXPECT_TRUE(log.contains("ERR:")) << log.text();
    EXPECT_TRUE(log.contains("client_gui: " + path + " cannot be kept aside (" + path + ".bad to " + path +
                             ".bad.9 are all taken) \u2014 the window layout will not be saved this run"))
        << log.text();
    win(minimap)->x = 1500; /* moved during the game */
    client_gui_save("hero", gui_);
    EXPECT_TRUE(log.contains("client_gui: layout not saved: " + path + " stays as it was")) << log.text();
    EXPECT_FALSE(log.contains("client_gui: saved layout")) << log.text();
    EXPECT_EQ(ktest::read_file(path), broken);
    for (int n = 0; n < DEF_SET_ASIDE_MAX; ++n)
        EXPECT_EQ(ktest::read_file(path + ".bad" + (n ? "." + std::to_string(n) : "")), "kept " + std::to_string(n));
    /* The player mends the file: the next load applies it and the exit saves again. */
    ktest::write_file(path, "{\"windows\": []}");
    client_gui_load("hero", gui_);
    client_gui_save("hero", gui_);
    EXPECT_TRUE(log.contains("client_gui: saved layout to " + path)) << log.text();
}

/* A layout of another version may mean other things by the same keys: none of it is applied, the
   log says which version it is, and it is kept aside. A file without a version is read as before. */
TEST_F(GuiPersist, ALayoutOfAnotherVersionIsNotAppliedAndKept) {
    const int minimap = k_gui_add_window(gui_, "Minimap", 1700, 20, 200, 200);
    const std::string windows = "\"display_w\": 1920, \"display_h\": 1080, \"windows\": [{\"title\": \"Minimap\", "
                                "\"x\": 40, \"y\": 50, \"w\": 200, \"h\": 200, \"state\": 1}]}";
    const std::string other = "{\"version\": 999, " + windows;
    ktest::write_file("config/gui_hero.json", other);
    ktest::LogCapture log(LOG_INFO);
    client_gui_load("hero", gui_);
    EXPECT_TRUE(log.contains("client_gui: config/gui_hero.json is of version 999 (this client reads version 1) "
                             "\u2014 keeping the built-in window positions"))
        << log.text();
    EXPECT_EQ(win(minimap)->x, 1700);
    EXPECT_EQ(ktest::read_file("config/gui_hero.json.bad"), other);
    ktest::write_file("config/gui_hero.json", "{" + windows);
    client_gui_load("hero", gui_);
    EXPECT_EQ(win(minimap)->x, 40) << "a file without a version";
}

/* Geometry far outside the display (a window above the top edge and taller than the display, one
   past the bottom-right corner, one built after the load) comes back inside, and is saved so. */
TEST_F(GuiPersist, WindowsOutsideTheDisplayAreBroughtBackInsideOnLoad) {
    k_gui_set_display_size(gui_, 1280, 800);
    const int help = k_gui_add_window(gui_, "Help", 100, 100, 600, 500);
    const int minimap = k_gui_add_window(gui_, "Minimap", 1000, 20, 200, 200);
    ktest::write_file("config/gui_hero.json", layout_fixture("offscreen.json"));
    client_gui_load("hero", gui_);
    const int map = k_gui_add_window(gui_, "World Map", 10, 10, 400, 300);
    for (const Rect &want : {Rect{help, 340, 0, 600, 800}, Rect{minimap, 1080, 600, 200, 200}, Rect{map, 880, 500, 400, 300}})
        expect_rect(want);
    client_gui_save("hero", gui_);
    const std::string rows = ktest::run_python_script("client/data/layout_check.py", dir_.file("config/gui_hero.json"), "");
    EXPECT_NE(rows.find("Help\t340\t0\t600\t800\t1"), std::string::npos) << rows;
}

/* A layout that cannot be saved (a folder stands at its name) says why, and the folder stays. */
TEST_F(GuiPersist, AFailedSaveSaysWhy) {
    k_gui_add_window(gui_, "Minimap", 1700, 20, 200, 200);
    ASSERT_EQ(mkdir("config/gui_hero.json", 0755), 0);
    ktest::LogCapture log(LOG_INFO);
    client_gui_save("hero", gui_);
    EXPECT_TRUE(log.contains(std::string("client_gui: failed to save layout to config/gui_hero.json: ") + strerror(EISDIR)))
        << log.text();
    struct stat st;
    ASSERT_EQ(stat("config/gui_hero.json", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(GuiPersist, UnusableNamesSkipSavingAndLoading) {
    k_gui_add_window(gui_, "Minimap", 1700, 20, 200, 200);
    ktest::LogCapture log;
    client_gui_save("../x", gui_);
    client_gui_save("", gui_);
    client_gui_load(".", gui_);
    EXPECT_TRUE(log.contains("client_gui: rejecting suspicious username '../x'"));
    EXPECT_TRUE(log.contains("client_gui: rejecting suspicious username '.'"));
    EXPECT_FALSE(log.contains("saved layout"));
    /* No layout file in config or beside the working folder (whose parent other programs share:
       only a name that starts with "gui_" counts). */
    std::string listing;
    ktest::run_command("ls -A config ..", &listing);
    EXPECT_EQ(("\n" + listing).find("\ngui_"), std::string::npos) << listing;
}

TEST_F(GuiPersist, ResetGoesBackToTheDefaultsAndCentresTheRestButParty) {
    const int a = k_gui_add_window(gui_, "Quest Log", 240, 100, 520, 560);
    client_gui_capture_defaults(gui_);
    EXPECT_EQ(client_gui_default_count(), 1);
    const int party = k_gui_add_window(gui_, "Party", 20, 260, 240, 300);
    const int other = k_gui_add_window(gui_, "Later Window", 5, 5, 400, 200);
    const int hud = k_gui_add_window(gui_, "Hud Panel", 7, 7, 100, 50);
    k_gui_window_set_flags(gui_, hud, K_GUI_WFLAG_NO_TITLEBAR);
    win(a)->x = 900;
    win(a)->y = 10;
    client_gui_apply_defaults(gui_);
    EXPECT_EQ(win(a)->x, 240);
    EXPECT_EQ(win(a)->y, 100);
    EXPECT_EQ(win(other)->x, (1920 - 400) / 2);
    EXPECT_EQ(win(other)->y, (1080 - 200) / 2);
    EXPECT_EQ(win(party)->x, 20) << "the Party window is never centred";
    EXPECT_EQ(win(hud)->x, 7) << "a window without a title bar keeps its place";
}

TEST_F(GuiPersist, RescaleMovesDefaultsToNewDefaultsAndScalesMovedWindows) {
    const int moved = k_gui_add_window(gui_, "A", 100, 100, 50, 50);
    const int still = k_gui_add_window(gui_, "B", 50, 60, 50, 50);
    client_gui_rescale_window(gui_, moved, 50, 60, 25, 30, 1920, 1080, 960, 540);
    client_gui_rescale_window(gui_, still, 50, 60, 25, 30, 1920, 1080, 960, 540);
    EXPECT_EQ(win(moved)->x, 50);
    EXPECT_EQ(win(moved)->y, 50);
    EXPECT_EQ(win(still)->x, 25);
    EXPECT_EQ(win(still)->y, 30);
    client_gui_rescale_window(gui_, still, 25, 30, 0, 0, 0, 540, 960, 540); /* old width 0: nothing */
    EXPECT_EQ(win(still)->x, 25);
    float x = -1, y = -1;
    client_gui_get_window_pos(gui_, 9999, &x, &y);
    EXPECT_EQ(x, -1);
    client_gui_get_window_pos(gui_, still, &x, &y);
    EXPECT_EQ(x, 25);
    EXPECT_EQ(y, 30);
}

}  // namespace

/* Each frame's fit: after the display shrinks, an open window past its edge and a closed one too
   big for it come back wholly inside (the latter cut to the display), a window inside stays put. */
TEST_F(GuiPersist, FittingBringsEveryWindowInsideASmallerDisplay) {
    const int inventory = k_gui_add_window(gui_, "Inventory", 1400, 500, 500, 560);
    const int help = k_gui_add_window(gui_, "Help", 100, 40, 640, 900);
    const int party = k_gui_add_window(gui_, "Party", 20, 30, 300, 200);
    k_gui_close_window(gui_, help);
    k_gui_set_display_size(gui_, 1024, 600);
    client_gui_fit_windows(gui_);
    for (const Rect &want : {Rect{inventory, 524, 40, 500, 560}, Rect{help, 100, 0, 640, 600}, Rect{party, 20, 30, 300, 200}})
        expect_rect(want);
}
