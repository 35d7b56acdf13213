/* The layout file: what a save writes (read back with jq), and what a load makes of files that
   jq edited from a saved one: the scaling asymmetry between existing and pending windows, the
   state mask, closed duplicates, pending widget entries for grids and splitpanes, and the
   bounds; a failed write leaves the old file. Runs without a display. */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "k_gui_json.h"
#include "k_gui_layout.h"
#include "k_gui_test_util.h"
#include "k_test_support.h"

namespace {

// Kept for its side effect: the registration happens during static initialisation, before any test
// here builds a context.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment);

using kgui_test::Ctx;

/* The program's windows: "A" open with a keyed three-column grid and a keyed splitpane, "B"
   closed; the saving program also has "C", which the loading one creates only after the load. */
struct Program {
    Ctx ctx;
    // -1 marks what has not been created; c stays -1 in the loading program.
    int a = -1, b = -1, c = -1, grid = -1, split = -1;
    explicit Program(bool with_c) {
        // Set before the windows are made. A load scales saved positions by this size relative to
        // the one in the file, and keeps windows inside 1000 by 800.
        k_gui_set_display_size(ctx, 1000, 800);
        a = k_gui_add_window(ctx, "A", 100, 50, 300, 200);
        grid = k_gui_add_datagrid(ctx, a, 0, 0, 200, 100, nullptr, nullptr);
        for (const char *t : {"c0", "c1", "c2"}) k_gui_datagrid_add_column(ctx, grid, t, 50);
        split = k_gui_add_splitpane(ctx, a, 0, 100, 200, 50, 0, 0.3f, nullptr, nullptr);
        b = k_gui_add_window(ctx, "B", 10, 10, 100, 100);
        k_gui_close_window(ctx, b);
        if (with_c) c = k_gui_add_window(ctx, "C", 400, 300, 200, 100);
    }
    K_GUI_WINDOW *win(int id) { return k_gui_get_window(ctx, id); }
    // Separate from the constructor because the moment matters: setting a key is what applies a
    // loaded widget entry. The saving program does it before the save, the loading one after the
    // load.
    void keys() {
        k_gui_widget_set_key(ctx, grid, "grid");
        k_gui_widget_set_key(ctx, split, "split");
    }
};

// Returns an empty string on success and otherwise a message with the filter, so that an ASSERT_EQ
// against "" prints which edit failed. The filter stands between single quotes in the command and
// so must not contain one.
std::string jq(const std::string &filter, const std::string &in, const std::string &out) {
    std::string text;
    const int rc = ktest::run_command("jq '" + filter + "' '" + in + "' > '" + out + "'", &text);
    return rc == 0 ? "" : "jq failed on " + filter;
}

struct Saved {
    // Declared before path, whose initialiser uses it. The folder lives as long as this object, so
    // the saved file can be edited again and again.
    ktest::TempDir dir;
    std::string path = dir.file("layout.json");
    Saved() {
        Program p(true);
        p.keys();
        k_gui_datagrid_set_column_width(p.ctx, p.grid, 1, 70);
        // A fatal assertion returns from its function and cannot be used in a constructor, so the
        // failure is only recorded here.
        if (k_gui_save_layout_json(p.ctx, path.c_str()) != 0) ADD_FAILURE() << "save failed";
    }
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would not end the test.
#define SKIP_WITHOUT_JQ() \
    if (!ktest::have_program("jq")) GTEST_SKIP() << "jq is not available"

TEST(LayoutJson, SavedFileHoldsTheKeysInOrder_ReadWithJq) {
    SKIP_WITHOUT_JQ();
    Saved s;
    std::vector<std::string> lines;
    // keys_unsorted keeps the order of the file, where keys would sort. The ratio is multiplied by
    // 1000 and rounded, so 0.3f reads as 300 however many digits were printed. Fields that an
    // entry lacks become empty columns.
    ASSERT_TRUE(ktest::command_lines(
        "jq -r '(keys_unsorted|join(\",\")), (.windows[]|keys_unsorted|join(\",\")), "
        "(.windows[0].widgets[]|[(keys_unsorted|join(\",\")), (.kind), (if .ratio then (.ratio*1000|round) else \"\" end|tostring), "
        "(.order // []|map(tostring)|join(\" \")), (.width // []|map(tostring)|join(\" \"))]|join(\"|\")), "
        "([.windows[]|.title, .state, .x]|map(tostring)|join(\" \"))' '" + s.path + "'",
        &lines));
    const std::string win_keys =
        "title,x,y,w,h,state,flags,z_order,z_value,norm_x,norm_y,norm_w,norm_h,autofit_flags,autofit_border,"
        "resize_policy";
    // Only A has keyed widgets, so only its entry carries the widgets key. In the last line B has
    // state 0, as it was closed, but it is still saved.
    const std::vector<std::string> want = {
        "version,display_w,display_h,windows",
        win_keys + ",widgets",
        win_keys,
        win_keys,
        "key,kind,ncols,order,visible,width|datagrid||0 1 2|50 70 50",
        "key,kind,ratio|splitpane|300||",
        "A 1 100 B 0 10 C 1 400",
    };
    EXPECT_EQ(lines, want);
    EXPECT_EQ(ktest::read_file(s.path).back(), '\n');
}

TEST(LayoutJson, ClosedOlderWindowOfATitleIsNotSaved_NativeFieldsOnlyForDetachedOnes) {
    SKIP_WITHOUT_JQ();
    ktest::TempDir dir;
    Ctx ctx;
    // Two windows share the title T. The closed older one has x 1 and the open one x 2, so the
    // saved x tells which was written. L is closed as well, but is the only window of its title
    // and is kept.
    const int old_win = k_gui_add_window(ctx, "T", 1, 1, 50, 50);
    k_gui_close_window(ctx, old_win);
    k_gui_add_window(ctx, "T", 2, 2, 50, 50);
    const int lone = k_gui_add_window(ctx, "L", 3, 3, 50, 50);
    k_gui_close_window(ctx, lone);
    // The detached state is set by hand in the fields, so the case needs no native window.
    K_GUI_WINDOW *d = k_gui_get_window(ctx, k_gui_add_window(ctx, "D", 4, 4, 50, 50));
    d->was_detached = 1;
    d->detach_flags = 3;
    d->native_w = 640;
    d->native_h = 480;
    d->native_pos_x = K_GUI_POS_UNKNOWN;
    d->native_pos_y = 7;
    ASSERT_EQ(k_gui_save_layout_json(ctx, dir.file("l.json").c_str()), 0);
    std::vector<std::string> lines;
    ASSERT_TRUE(ktest::command_lines("jq -c '[.windows[]|[.title,.x,.native,.detach_flags,.native_w,.native_pos_x]]' '" +
                                         dir.file("l.json") + "'",
                                     &lines));
    // jq gives null for a missing key. T and L therefore have no native fields at all, and the
    // unknown native_pos_x of D is left out instead of being written as a number.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], R"([["T",2,null,null,null,null],["L",3,null,null,null,null],["D",4,1,3,640,null]])");
}

/* One loaded program per case: the file is the saved one edited by the jq filter. */
struct LoadCase {
    std::string filter;
    const char *what;
    // Runs after the load and after the widget keys are set, so pending widget entries have been
    // applied by then.
    std::function<void(Program &)> check;
    // The expected return code of the load; cases that should succeed leave it out.
    int rc = 0;
};

void run_cases(const Saved &s, const std::vector<LoadCase> &cases) {
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.filter);
        const std::string edited = s.dir.file("edited.json");
        // A failed assertion leaves this helper and skips the remaining cases, as there would be
        // no valid file to load.
        ASSERT_EQ(jq(c.filter, s.path, edited), "");
        // Made without C, so that the entry for C finds no window and stays pending until a check
        // creates one.
        Program p(false);
        K_GUI_WINDOW *a = p.win(p.a);
        a->state |= K_GUI_WSTATE_HSCROLL_HOVER; /* a bit no file touches */
        ASSERT_EQ(k_gui_load_layout_json(p.ctx, edited.c_str()), c.rc);
        // Has to follow the load: keys set earlier would find no entries to apply.
        p.keys();
        c.check(p);
    }
}

TEST(LayoutJson, EditedWindowEntries_ExistingAndPendingWindowsAsTheFormatSays) {
    SKIP_WITHOUT_JQ();
    Saved s;
    const std::vector<LoadCase> cases = {
        {".", "as saved",
         [](Program &p) {
             EXPECT_EQ(p.win(p.a)->x, 100);
             EXPECT_EQ(p.win(p.a)->w, 300);
             EXPECT_EQ(p.win(p.b)->state & K_GUI_WSTATE_OPEN, 0);
             // The size and position given here are replaced by those of the pending entry, since
             // the title matches.
             const int c = k_gui_add_window(p.ctx, "C", 0, 0, 50, 50);
             EXPECT_EQ(p.win(c)->x, 400);
             EXPECT_EQ(p.win(c)->w, 200);
         }},
        {".display_w=500", "existing windows scale x only; pending ones x and w",
         [](Program &p) {
             // The factor is 1000 / 500 = 2: x goes from 100 to 200, while w keeps its saved 300
             // because the window already exists.
             EXPECT_EQ(p.win(p.a)->x, 200);
             EXPECT_EQ(p.win(p.a)->w, 300);
             EXPECT_EQ(p.win(p.a)->y, 50);
             const int c = k_gui_add_window(p.ctx, "C", 0, 0, 50, 50);
             EXPECT_EQ(p.win(c)->w, 400);
             // For C both values double: x to 800 and w to 400. The right edge would be at 1200,
             // so x becomes 1000 - 400 = 600.
             EXPECT_EQ(p.win(c)->x, 600) << "800 reached past the display's 1000: moved back inside";
             EXPECT_EQ(p.win(c)->h, 100);
         }},
        {".display_h=400", "and the same for y and h",
         [](Program &p) {
             // 800 / 400 = 2 doubles y from 50 to 100 but not the existing window's height. For C,
             // h doubles to 200, and x stays 400 because the width of the display did not change.
             EXPECT_EQ(p.win(p.a)->y, 100);
             EXPECT_EQ(p.win(p.a)->h, 200);
             const int c = k_gui_add_window(p.ctx, "C", 0, 0, 50, 50);
             EXPECT_EQ(p.win(c)->h, 200);
             EXPECT_EQ(p.win(c)->x, 400);
         }},
        {".windows[0].x=-5 | .windows[0].w=10 | .windows[0].h=5000", "an existing window is kept on the display",
         [](Program &p) {
             EXPECT_EQ(p.win(p.a)->x, 0);
             // The width 10 is raised to the minimum of 20, and the height 5000 is cut to the
             // display's 800.
             EXPECT_EQ(p.win(p.a)->w, 20);
             EXPECT_EQ(p.win(p.a)->h, 800);
             EXPECT_EQ(p.win(p.a)->y, 0) << "the full height leaves no room below the top";
         }},
        {".windows[0].x=990 | .windows[0].y=790 | .windows[2].x=999 | .windows[2].y=-40",
         "windows past the right and bottom edges come back inside, existing and pending",
         [](Program &p) {
             // The size is kept and the position gives way: 1000 - 300 = 700 and 800 - 200 = 600.
             // For C, x becomes 1000 - 200 = 800 and the negative y becomes 0.
             EXPECT_EQ(p.win(p.a)->x, 700);
             EXPECT_EQ(p.win(p.a)->y, 600);
             const int c = k_gui_add_window(p.ctx, "C", 0, 0, 50, 50);
             EXPECT_EQ(p.win(c)->x, 800);
             EXPECT_EQ(p.win(c)->y, 0);
         }},
        {".windows[2].w=10 | .windows[2].h=5", "a pending window has no minimum size",
         [](Program &p) {
             const int c = k_gui_add_window(p.ctx, "C", 0, 0, 50, 50);
             EXPECT_EQ(p.win(c)->w, 10);
             EXPECT_EQ(p.win(c)->h, 5);
         }},
        {".windows[2].w=0", "a pending entry without a size keeps the window's own",
         [](Program &p) {
             // The position still applies. The size is used only as a pair: with w at 0 the saved
             // height of 100 is dropped too, and the window keeps its own 50 by 60.
             const int c = k_gui_add_window(p.ctx, "C", 0, 0, 50, 60);
             EXPECT_EQ(p.win(c)->x, 400);
             EXPECT_EQ(p.win(c)->w, 50);
             EXPECT_EQ(p.win(c)->h, 60);
         }},
        {".windows[0].state=71 | .windows[2].state=2", "0x47 applies as 0x43; a pending window opens, keeps minimised",
         [](Program &p) {
             // 71 is 0x47. Only the bits of 0x43 are taken from the file, so 0x04 is dropped, and
             // the hover bit set before the load survives because bits outside the mask are left
             // alone.
             EXPECT_EQ(p.win(p.a)->state, 0x43 | K_GUI_WSTATE_HSCROLL_HOVER);
             const int c = k_gui_add_window(p.ctx, "C", 0, 0, 50, 50);
             // The saved state 2 lacks the open bit; creating the window adds it, which gives
             // 0x03.
             EXPECT_EQ(p.win(c)->state & 0x43, 0x03);
         }},
        {".windows[0].state=0 | .windows += [.windows[0] | .state=1 | .x=333]",
         "a closed entry yields to a later open one of the same title",
         [](Program &p) {
             // The first entry for A is closed and the appended one is open, so the later one
             // decides. With two open entries, as in the next case, the first wins.
             EXPECT_EQ(p.win(p.a)->x, 333);
             EXPECT_NE(p.win(p.a)->state & K_GUI_WSTATE_OPEN, 0);
         }},
        {".windows += [.windows[0] | .x=444]", "a second entry for a taken title is dropped",
         [](Program &p) {
             EXPECT_EQ(p.win(p.a)->x, 100);
             EXPECT_EQ(p.ctx->pending_layout_count, 1) << "only C";
         }},
        {".windows[0].x=1e300 | .windows[0].flags=1e300 | .windows[0].z_value=\"3\"",
         "numbers beyond the member's range and other types count as absent",
         [](Program &p) {
             // A newly made window supplies the default flags and z_value, so they are not
             // repeated as numbers here.
             const K_GUI_WINDOW *fresh = p.win(k_gui_add_window(p.ctx, "fresh", 0, 0, 10, 10));
             EXPECT_EQ(p.win(p.a)->x, 100);
             EXPECT_EQ(p.win(p.a)->flags, fresh->flags);
             EXPECT_EQ(p.win(p.a)->z_value, fresh->z_value);
         }},
        {".windows[1] += {native: 1, detach_flags: 2, native_w: 640, native_h: 480}",
         "a closed native window is marked to detach when opened",
         [](Program &p) {
             const K_GUI_WINDOW *b = p.win(p.b);
             // The load only records the native data: the ordinary position is kept in attached_x,
             // the missing native position reads as unknown, and no display is opened.
             EXPECT_EQ(b->was_detached, 1);
             EXPECT_EQ(b->detach_flags, 2);
             EXPECT_EQ(b->native_w, 640);
             EXPECT_EQ(b->native_pos_x, K_GUI_POS_UNKNOWN);
             EXPECT_EQ(b->attached_x, 10);
             EXPECT_EQ(b->native_display, nullptr);
         }},
        {".display_w=1e-45", "a scale beyond the float range gives 0, not infinity",
         [](Program &p) {
             // 1000 / 1e-45 is 1e48, beyond the largest float of about 3.4e38. The scaled position
             // falls back to 0.
             EXPECT_EQ(p.win(p.a)->x, 0);
             const int c = k_gui_add_window(p.ctx, "C", 0, 0, 50, 50);
             EXPECT_EQ(p.win(c)->x, 0);
             EXPECT_EQ(p.win(c)->w, 50) << "its width scaled past the float range: no size, the window's own";
             EXPECT_EQ(p.win(p.a)->w, 300);
         }},
        {".windows=5", "no windows array: nothing changes", [](Program &p) { EXPECT_EQ(p.ctx->pending_layout_count, 0); },
         -1},
    };
    run_cases(s, cases);
}

TEST(LayoutJson, EditedWidgetEntries_AppliedWhenTheKeyIsSetAndSpent) {
    SKIP_WITHOUT_JQ();
    Saved s;
    // Lists the grid by display position, each item as column index, v for visible or h for
    // hidden, and width. "2v90 0v16 1v50 " means column 2 comes first, visible and 90 wide.
    auto cols = [](Program &p) {
        std::string out;
        for (int pos = 0; pos < 3; pos++) {
            const int c = k_gui_datagrid_get_column_at(p.ctx, p.grid, pos);
            out += std::to_string(c) + (k_gui_datagrid_is_column_visible(p.ctx, p.grid, c) ? "v" : "h") +
                   std::to_string(static_cast<int>(k_gui_datagrid_get_column_width(p.ctx, p.grid, c))) + " ";
        }
        return out;
    };
    // The path of the grid's entry, which the save writes before the splitpane's; index 1 is the
    // splitpane.
    const std::string grid = ".windows[0].widgets[0]";
    // Widths belong to the column, not to its position: with order [2, 0, 1] and width [10, 0,
    // 90], column 2 comes first with 90, column 0 is raised from 10 to 16, and column 1 keeps the
    // grid's own 50, not the saved 70.
    const std::vector<LoadCase> cases = {
        {".", "as saved", [&](Program &p) {
             EXPECT_EQ(cols(p), "0v50 1v70 2v50 ");
             EXPECT_FLOAT_EQ(k_gui_splitpane_get_ratio(p.ctx, p.split), 0.3f);
         }},
        {grid + ".visible=[0, 1, 0.4]", "0.4 truncates to 0",
         [&](Program &p) { EXPECT_EQ(cols(p), "0h50 1v70 2h50 "); }},
        {grid + ".order=[2, 0, 1] | " + grid + ".width=[10, 0, 90]", "order, 10 as 16, 0 keeps",
         [&](Program &p) { EXPECT_EQ(cols(p), "2v90 0v16 1v50 "); }},
        {grid + ".ncols=4 | " + grid + ".visible=[0,0,0,0]", "a column count off by one changes nothing",
         [&](Program &p) {
             // None of the entry is used, not even its width: column 1 shows the 50 it was created
             // with instead of the saved 70.
             EXPECT_EQ(cols(p), "0v50 1v50 2v50 ");
             EXPECT_EQ(p.ctx->pending_widgets[0].consumed, 1) << "but is spent";
         }},
        {grid + ".visible=[0] | " + grid + ".width=7", "missing items keep their defaults",
         [&](Program &p) { EXPECT_EQ(cols(p), "0h50 1v50 2v50 "); }},
        {".windows[0].widgets[1] |= del(.ratio)", "a splitpane without ratio applies 0.5",
         [](Program &p) { EXPECT_FLOAT_EQ(k_gui_splitpane_get_ratio(p.ctx, p.split), 0.5f); }},
        {".windows[0].widgets[1].ratio=0.99", "clamped to the splitpane's limits",
         [](Program &p) { EXPECT_FLOAT_EQ(k_gui_splitpane_get_ratio(p.ctx, p.split), K_GUI_SPLITPANE_MAX_RATIO); }},
        {".windows[0].widgets[1].kind=\"datagrid\"", "an entry of another kind does not apply",
         [](Program &p) { EXPECT_FLOAT_EQ(k_gui_splitpane_get_ratio(p.ctx, p.split), 0.3f); }},
    };
    run_cases(s, cases);
}

TEST(LayoutJson, EntryAppliesOnlyOnceAndNotToAWidgetOfAClosedWindow) {
    SKIP_WITHOUT_JQ();
    Saved s;
    // 0.8 differs from the 0.3 that the program creates the splitpane with, so it is clear whether
    // the entry was applied.
    ASSERT_EQ(jq(".windows[0].widgets[1].ratio=0.8", s.path, s.dir.file("e.json")), "");
    Program p(false);
    ASSERT_EQ(k_gui_load_layout_json(p.ctx, s.dir.file("e.json").c_str()), 0);
    // Setting the key while the window is closed must neither apply the entry nor use it up. The
    // second attempt after reopening relies on it still being there.
    k_gui_close_window(p.ctx, p.a);
    k_gui_widget_set_key(p.ctx, p.split, "split");
    EXPECT_FLOAT_EQ(k_gui_splitpane_get_ratio(p.ctx, p.split), 0.3f) << "window closed: nothing applied";
    EXPECT_STREQ(k_gui_widget_get_key(p.ctx, p.split), "split") << "the key stays set";
    k_gui_open_window(p.ctx, p.a);
    k_gui_widget_set_key(p.ctx, p.split, "split");
    EXPECT_FLOAT_EQ(k_gui_splitpane_get_ratio(p.ctx, p.split), 0.8f);
    // A value of its own, so that a second use of the entry would put back 0.8 and show.
    k_gui_splitpane_set_ratio(p.ctx, p.split, 0.4f);
    k_gui_widget_set_key(p.ctx, p.split, "split");
    EXPECT_FLOAT_EQ(k_gui_splitpane_get_ratio(p.ctx, p.split), 0.4f) << "spent";
    // A longer key is cut to 127 characters and not refused.
    const std::string long_key(300, 'k');
    k_gui_widget_set_key(p.ctx, p.split, long_key.c_str());
    EXPECT_EQ(strlen(k_gui_widget_get_key(p.ctx, p.split)), 127u);
    // A null key clears the old one; reading it then gives an empty string, not null.
    k_gui_widget_set_key(p.ctx, p.split, nullptr);
    EXPECT_STREQ(k_gui_widget_get_key(p.ctx, p.split), "");
}

TEST(LayoutJson, FileBoundsAndMissingFile) {
    ktest::TempDir dir;
    Program p(false);
    {
        // Captures from debug level on, because a missing file is an expected state on a first
        // start. The block ends this capture before the next calls.
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(k_gui_load_layout_json(p.ctx, dir.file("none.json").c_str()), -1);
        EXPECT_TRUE(log.contains("k_gui_load_layout_json: " + dir.file("none.json") + " not found (first run?)"));
    }
    ktest::write_file(dir.file("empty.json"), "");
    EXPECT_EQ(k_gui_load_layout_json(p.ctx, dir.file("empty.json").c_str()), -1);
    const std::string body = R"({"windows": [{"title": "A", "x": 7}]})";
    struct Case { size_t size; int rc; float x; };
    // The refused size comes first on purpose. Both cases load into the same program, and once the
    // accepted file has set x to 7, the untouched 100 could no longer be checked.
    const Case cases[] = {{K_GUI_LAYOUT_FILE_MAX + 1, -1, 100}, {K_GUI_LAYOUT_FILE_MAX, 0, 7}};
    for (const Case &c : cases) {
        std::string text = body;
        // Newlines after the closing brace are valid JSON whitespace, so only the size separates
        // the two files. The body has no display size, and its x of 7 is used unscaled.
        text.append(c.size - body.size(), '\n');
        ktest::write_file(dir.file("big.json"), text);
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(k_gui_load_layout_json(p.ctx, dir.file("big.json").c_str()), c.rc) << c.size;
        EXPECT_EQ(p.win(p.a)->x, c.x);
        if (c.rc < 0) {
            EXPECT_EQ(log.text(), "") << "refused without a message";
        }
    }
}

// Fails on the first call, so no byte of the new layout reaches the disk.
ssize_t failing_write(int, const void *, size_t) { return -1; }

TEST(LayoutJson, FailedWrite_ReturnsMinusOneAndLeavesTheOldFile) {
    ktest::TempDir dir;
    const std::string path = dir.file("l.json");
    ktest::write_file(path, "previous layout\n");
    Program p(true);
    k_gui_json_set_write_fn(failing_write);
    EXPECT_EQ(k_gui_save_layout_json(p.ctx, path.c_str()), -1);
    // Resets the write function for the whole program before anything else is saved.
    k_gui_json_set_write_fn(nullptr);
    EXPECT_EQ(ktest::read_file(path), "previous layout\n");
    // The same save succeeds with the real write function, which shows that the path was writable
    // and the failure came only from the replaced function.
    EXPECT_EQ(k_gui_save_layout_json(p.ctx, path.c_str()), 0);
    EXPECT_NE(ktest::read_file(path), "previous layout\n");
}

}  // namespace
