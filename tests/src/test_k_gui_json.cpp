/* The theme file: python3's json reads what is saved (keys in file order, colours as four ints),
   save-load-save is byte-identical, the hand-edit cases read as the format says, the size bound
   is exact, and a write that fails leaves the old file as it was. Runs without a display. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "k_gui_json.h"
#include "k_gui_test_util.h"
#include "k_test_support.h"

namespace {

// Only the side effect of this initialiser matters: the environment is registered during static
// initialisation, before the tests run. GoogleTest takes ownership of the object, so nothing here
// deletes it.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment);

using kgui_test::Ctx;

/* The file's keys as its format lists them. */
const std::vector<std::string> THEME_ORDER = {
    "bg_normal",     "bg_hover",    "bg_active",       "border_normal",    "border_hover",
    "border_active", "text_normal", "text_hover",      "text_active",      "selection_color",
    "border_thickness", "corner_rx", "corner_ry"};
// Compared as a whole with the keys read back from a saved file, so adding, dropping or moving a
// key in the format needs the same change here. tooltip_delay is a member of the style but is not
// in this list; the hand-edit cases use it as a key that must not be read.
const std::vector<std::string> STYLE_ORDER = {
    "titlebar_h", "min_win_w", "min_win_h", "title_padding", "title_max_w_reserve",
    "tb_btn_size", "tb_btn_spacing", "tb_btn_right_margin", "tb_btn_glyph_thickness",
    "scrollbar_size", "scrollbar_thumb_min", "scrollbar_thumb_padding", "scrollbar_thumb_corner_r",
    "scrollbar_track_color", "scrollbar_thumb_color",
    "global_scrollbar_size", "global_scrollbar_thumb_min", "global_scrollbar_thumb_padding",
    "global_scrollbar_thumb_corner_r", "global_scrollbar_border_thickness",
    "global_scrollbar_track_color", "global_scrollbar_thumb_color", "global_scrollbar_thumb_border_color",
    "grip_size", "grip_line_thickness", "grip_color",
    "slider_track_size", "slider_track_corner_r", "slider_track_border_thickness", "slider_handle_min_r",
    "slider_handle_edge_offset", "slider_handle_border_thickness", "slider_value_label_offset",
    "textarea_padding", "textarea_cursor_width", "textarea_cursor_blink_period",
    "checkbox_max_size", "checkbox_mark_margin", "checkbox_mark_thickness", "checkbox_label_gap",
    "checkbox_label_offset",
    "radio_circle_min_r", "radio_circle_border_thickness", "radio_inner_offset", "radio_label_gap",
    "listbox_default_item_height", "radiolist_default_item_height",
    "combobox_max_visible", "dropmenu_max_visible", "shape_mode",
    "item_text_padding", "item_selection_inset", "item_height_pad",
    "dropdown_arrow_reserve", "dropdown_arrow_thickness", "dropdown_arrow_half_h", "dropdown_arrow_half_w",
    "dropdown_border_thickness",
    "label_padding", "link_underline_thickness",
    "link_color_normal", "link_color_hover",
    "scroll_step", "global_scroll_step", "combobox_max_dropdown_width"};

// rfind(p, 0) == 0 is a starts-with test. The border prefixes go one letter further, to border_n,
// border_h and border_a, because border_thickness is a plain number and must not count as a
// colour. "text_" with its underscore keeps textarea_padding out.
bool is_colour_key(const std::string &k) { return k.find("color") != std::string::npos || k.rfind("bg_", 0) == 0 ||
                                                  k.rfind("border_n", 0) == 0 || k.rfind("border_h", 0) == 0 ||
                                                  k.rfind("border_a", 0) == 0 || k.rfind("text_", 0) == 0; }

// Widens the four bytes to int, in the red, green, blue, alpha order of the file, so that a failed
// comparison prints numbers and not characters.
void rgba(ALLEGRO_COLOR c, int out[4]) {
    unsigned char r, g, b, a;
    al_unmap_rgba(c, &r, &g, &b, &a);
    out[0] = r, out[1] = g, out[2] = b, out[3] = a;
}

/* Odd values everywhere, so that a swapped or skipped member shows. */
void scramble(K_GUI_CTX *ctx) {
    // Each changed colour has four different channel values, so a swapped channel order changes
    // the result. 31.75 is exact in binary, while 0.1f and 1e-7f are not and come back only if
    // enough digits are printed. The negative shape_mode checks the sign. Members not set here
    // keep the context's defaults.
    ctx->theme.bg_hover = al_map_rgba(1, 2, 3, 4);
    ctx->theme.selection_color = al_map_rgba(250, 0, 128, 7);
    ctx->theme.corner_ry = 0.1f;
    ctx->style.titlebar_h = 31.75f;
    ctx->style.grip_color = al_map_rgba(9, 8, 7, 6);
    ctx->style.shape_mode = -1;
    ctx->style.dropmenu_max_visible = 13;
    ctx->style.combobox_max_dropdown_width = 1e-7f;
}

// An independent parser checks the file, so a mistake shared by the program's own reader and
// writer cannot hide. A Python dict keeps insertion order, which makes the printed keys the order
// of the file.
TEST(ThemeJson, SavedFileReadByPythonJson_KeysInOrderAndColoursAsFourInts) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    Ctx ctx;
    scramble(ctx);
    ktest::TempDir dir;
    ASSERT_EQ(k_gui_save_theme_json(ctx, dir.file("t.json").c_str()), 0);
    const std::string text = ktest::read_file(dir.file("t.json"));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("\n\t"), std::string::npos) << "formatted print";
    /* One line per key: object, key, and the value's kind ("colour a b c d", "int", "float"). */
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "print(' '.join(d.keys()))\n"
        "for o in ('theme','style'):\n"
        "  for k,v in d[o].items():\n"
        "    if isinstance(v,list):\n"
        "      assert len(v)==4 and all(isinstance(i,int) and 0<=i<=255 for i in v), (k,v)\n"
        "      print(o,k,'colour',*v)\n"
        "    else: print(o,k,type(v).__name__)\n";
    // The script contains newlines and single quotes; running it from a file avoids quoting them
    // for the command line.
    ktest::write_file(dir.file("r.py"), script);
    std::vector<std::string> lines;
    // A colour that is not four integers from 0 to 255 raises in the script and ends its output
    // there. The keys after it would then be missing from the lists compared at the end.
    ASSERT_TRUE(ktest::command_lines("python3 " + dir.file("r.py") + " " + dir.file("t.json"), &lines));
    ASSERT_FALSE(lines.empty());
    // The first printed line holds the top-level keys, which is why the loop over members starts
    // at index 1.
    EXPECT_EQ(lines[0], "theme style");
    std::vector<std::string> theme_keys, style_keys;
    for (size_t i = 1; i < lines.size(); i++) {
        char obj[16], key[64], kind[16];
        // The field widths are one less than the buffers, leaving room for the terminating zero.
        // Only object, key and kind are parsed; the four channel numbers of a colour line stay
        // unread here.
        ASSERT_EQ(sscanf(lines[i].c_str(), "%15s %63s %15s", obj, key, kind), 3) << lines[i];
        (std::string(obj) == "theme" ? theme_keys : style_keys).push_back(key);
        // Checked in both directions: a colour written as a number fails, and so does a plain
        // number written as a list.
        EXPECT_EQ(std::string(kind) == "colour", is_colour_key(key)) << key;
        const std::string k = key;
        if (k == "selection_color") {
            // The whole line is compared, which fixes the channel values and their order, not just
            // the kind.
            EXPECT_EQ(lines[i], "theme selection_color colour 250 0 128 7");
        } else if (k == "grip_color") {
            EXPECT_EQ(lines[i], "style grip_color colour 9 8 7 6");
        } else if (k == "shape_mode") {
            // Python reads a JSON number without fraction or exponent as int, so -1 must not be
            // saved as -1.0.
            EXPECT_EQ(std::string(kind), "int");
        }
    }
    // Comparing whole vectors catches missing, extra and repeated keys as well as a changed order.
    EXPECT_EQ(theme_keys, THEME_ORDER);
    EXPECT_EQ(style_keys, STYLE_ORDER);
}

// The second context starts from its defaults, so the scrambled values it shows after the load can
// only have come from the file.
TEST(ThemeJson, SaveLoadSave_GivesIdenticalBytesAndExactValues) {
    ktest::TempDir dir;
    Ctx a;
    scramble(a);
    ASSERT_EQ(k_gui_save_theme_json(a, dir.file("a.json").c_str()), 0);
    Ctx b;
    ASSERT_EQ(k_gui_load_theme_json(b, dir.file("a.json").c_str()), 0);
    ASSERT_EQ(k_gui_save_theme_json(b, dir.file("b.json").c_str()), 0);
    // Equal bytes show that the loaded values print the same way again. They would not reveal a
    // member that is neither saved nor loaded, so the values themselves are compared too.
    EXPECT_EQ(ktest::read_file(dir.file("a.json")), ktest::read_file(dir.file("b.json")));
    // A bytewise comparison allows no rounding: each channel and each float of the theme has to
    // come back with identical bits.
    EXPECT_EQ(memcmp(&a->theme, &b->theme, sizeof a->theme), 0);
    EXPECT_EQ(b->style.titlebar_h, 31.75f);
    // Printing with six fixed decimals would turn 1e-7 into 0.000000, so this value needs output
    // by significant digits.
    EXPECT_EQ(b->style.combobox_max_dropdown_width, 1e-7f);
    EXPECT_EQ(b->style.shape_mode, -1);
    EXPECT_EQ(b->style.dropmenu_max_visible, 13);
    EXPECT_EQ(memcmp(&b->style.grip_color, &a->style.grip_color, sizeof(ALLEGRO_COLOR)), 0);
}

/* Hand edits: what each reads as. */
TEST(ThemeJson, HandEditedValues_ReadAsTheFormatSays) {
    // The check receives a second context that nothing was loaded into. "Unchanged" can then be
    // stated against the real defaults without repeating their values here.
    struct Case {
        const char *json;
        const char *what;
        std::function<void(K_GUI_CTX *, const K_GUI_CTX *)> check; /* loaded, untouched reference */
    };
    // Reports each channel separately, so a failure shows which one was misread. The cases that
    // use it capture it by reference and therefore run inside this test's scope.
    auto colour_is = [](ALLEGRO_COLOR c, int r, int g, int b, int a) {
        int v[4];
        rgba(c, v);
        EXPECT_EQ(v[0], r);
        EXPECT_EQ(v[1], g);
        EXPECT_EQ(v[2], b);
        EXPECT_EQ(v[3], a);
    };
    // Colour items keep their low byte: 300 is 256 + 44 and reads as 44, -1 as 255, 256 as 0. A
    // fraction is cut off, and a fifth item is ignored, but with only three items the whole colour
    // is dropped. An item that is no usable number becomes 0 while its neighbours still apply.
    const Case cases[] = {
        {R"({"theme": {"bg_normal": [300, 10, 10, 255]}})", "300 reads as its low byte",
         [&](K_GUI_CTX *c, const K_GUI_CTX *) { colour_is(c->theme.bg_normal, 44, 10, 10, 255); }},
        {R"({"theme": {"bg_normal": [300, 10, 10]}})", "a three-item colour is ignored",
         [](K_GUI_CTX *c, const K_GUI_CTX *r) { EXPECT_EQ(memcmp(&c->theme, &r->theme, sizeof c->theme), 0); }},
        {R"({"theme": {"text_normal": [-1, 256, "x", 7.9, 5]}})", "-1 is 255, 256 is 0, a text 0, 7.9 is 7",
         [&](K_GUI_CTX *c, const K_GUI_CTX *) { colour_is(c->theme.text_normal, 255, 0, 0, 7); }},
        {R"({"theme": {"text_hover": [1e300, 1, 2, 3]}})", "an item beyond int counts as not a number",
         [&](K_GUI_CTX *c, const K_GUI_CTX *) { colour_is(c->theme.text_hover, 0, 1, 2, 3); }},
        {R"({"style": {"combobox_max_visible": 7.9, "titlebar_h": 7.9}})", "7.9 is 7 in an int key only",
         [](K_GUI_CTX *c, const K_GUI_CTX *) {
             // The same 7.9 goes into both members: the int one drops the fraction, the float one
             // keeps it.
             EXPECT_EQ(c->style.combobox_max_visible, 7);
             EXPECT_FLOAT_EQ(c->style.titlebar_h, 7.9f);
         }},
        {R"({"style": {"combobox_max_visible": 1e300, "shape_mode": -3e9, "titlebar_h": 1e300}})",
         "numbers beyond the member's range are ignored",
         [](K_GUI_CTX *c, const K_GUI_CTX *r) {
             // 1e300 exceeds both int and float (about 3.4e38), and -3e9 lies below the smallest
             // 32-bit int, -2147483648. Unlike an item within a colour, which becomes 0, such a
             // number leaves its member as it was.
             EXPECT_EQ(c->style.combobox_max_visible, r->style.combobox_max_visible);
             EXPECT_EQ(c->style.shape_mode, r->style.shape_mode);
             EXPECT_EQ(c->style.titlebar_h, r->style.titlebar_h);
         }},
        {R"({"style": {"Scroll_step": 40, "scroll_step": "40", "grip_size": true}})",
         "another spelling and other types count as absent",
         [](K_GUI_CTX *c, const K_GUI_CTX *r) { EXPECT_EQ(memcmp(&c->style, &r->style, sizeof c->style), 0); }},
        {R"({"style": {"tooltip_delay": 9, "scroll_step": 40}})", "members the table does not list are not read",
         [](K_GUI_CTX *c, const K_GUI_CTX *r) {
             // scroll_step in the same object is applied, so the object as a whole was read and
             // only the unlisted key was passed over.
             EXPECT_EQ(c->style.tooltip_delay, r->style.tooltip_delay);
             EXPECT_EQ(c->style.scroll_step, 40.0f);
         }},
        {R"([1, 2])", "a file with neither member still loads",
         [](K_GUI_CTX *c, const K_GUI_CTX *r) { EXPECT_EQ(memcmp(&c->theme, &r->theme, sizeof c->theme), 0); }},
    };
    ktest::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ktest::write_file(dir.file("t.json"), c.json);
        // Both contexts are new for each case, so no value carries over from an earlier one. The
        // cases that compare with memcmp rely on two fresh contexts being equal byte for byte.
        Ctx ctx, ref;
        // Success is expected for every case, including the array: valid JSON with nothing usable
        // in it is not an error.
        ASSERT_EQ(k_gui_load_theme_json(ctx, dir.file("t.json").c_str()), 0);
        c.check(ctx, ref);
    }
}

// Runs in two stages on one context: a file with only a style object first, then one with a theme
// object. The first must leave the button's and window's themes alone; the second overwrites them.
TEST(ThemeJson, ThemeObjectCopiesIntoEveryWindowAndWidget_StyleAloneTouchesNone) {
    ktest::TempDir dir;
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 200, 200);
    const int btn = k_gui_add_button(ctx, win, "b", 0, 0, 20, 20, 0, nullptr, nullptr);
    // Differs from the context's theme in two members, so a copy of the context's theme over it is
    // visible in the comparisons.
    K_GUI_THEME own = ctx->theme;
    own.border_thickness = 9;
    own.bg_normal = al_map_rgb(1, 2, 3);
    k_gui_widget_set_theme(ctx, btn, &own);
    k_gui_get_window(ctx, win)->theme = own;
    k_gui_get_window(ctx, win)->tb_btn_theme = own;
    // Taken before any load. It serves as the unchanged value after the first file and as the
    // expected copy after the second.
    const K_GUI_THEME context_theme = ctx->theme;

    ktest::write_file(dir.file("s.json"), R"({"style": {"scroll_step": 40}})");
    // Cleared before the first load and checked after the second, so a load that left the flag set
    // would show.
    ctx->dirty = 0;
    ASSERT_EQ(k_gui_load_theme_json(ctx, dir.file("s.json").c_str()), 0);
    EXPECT_EQ(ctx->style.scroll_step, 40.0f);
    EXPECT_EQ(memcmp(&k_gui_get_widget(ctx, btn)->theme, &own, sizeof own), 0);
    EXPECT_EQ(memcmp(&k_gui_get_window(ctx, win)->theme, &own, sizeof own), 0);
    EXPECT_EQ(memcmp(&ctx->theme, &context_theme, sizeof own), 0);

    // The object is empty on purpose: it changes no member of the context's theme, yet the copy
    // still happens. The presence of the object triggers it, not a changed value.
    ktest::write_file(dir.file("t.json"), R"({"theme": {}})");
    ASSERT_EQ(k_gui_load_theme_json(ctx, dir.file("t.json").c_str()), 0);
    EXPECT_EQ(memcmp(&k_gui_get_widget(ctx, btn)->theme, &context_theme, sizeof own), 0);
    EXPECT_EQ(memcmp(&k_gui_get_window(ctx, win)->theme, &context_theme, sizeof own), 0);
    EXPECT_EQ(memcmp(&k_gui_get_window(ctx, win)->tb_btn_theme, &own, sizeof own), 0) << "title-bar themes stay";
    EXPECT_EQ(ctx->dirty, 0);
}

/* The bound is the file's size: 1 MiB of JSON padded with spaces loads, a byte more does not. */
TEST(ThemeJson, FileOfExactlyOneMebibyteLoads_OneByteMoreIsRefused) {
    ktest::TempDir dir;
    const std::string body = R"({"style": {"scroll_step": 41}})";
    struct Case { size_t size; int rc; };
    const Case cases[] = {{K_GUI_THEME_FILE_MAX, 0}, {K_GUI_THEME_FILE_MAX + 1, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::string text = body;
        // Trailing spaces are valid JSON whitespace, so the size is the only thing that can make
        // the longer file fail.
        text.append(c.size - body.size(), ' ');
        ktest::write_file(dir.file("big.json"), text);
        Ctx ctx;
        // The test can tell the two outcomes apart only while the default scroll_step is not 41.
        const float before = ctx->style.scroll_step;
        EXPECT_EQ(k_gui_load_theme_json(ctx, dir.file("big.json").c_str()), c.rc);
        // A refused file must also leave the style untouched; the return code alone would not show
        // a partly applied one.
        EXPECT_EQ(ctx->style.scroll_step, c.rc == 0 ? 41.0f : before);
    }
}

// Covers different ways to fail: no file, a file without content, JSON cut off after a key, and a
// path that is no regular file.
TEST(ThemeJson, UnreadableFiles_GiveMinusOne) {
    ktest::TempDir dir;
    ktest::write_file(dir.file("empty.json"), "");
    ktest::write_file(dir.file("bad.json"), "{\"theme\": ");
    Ctx ctx;
    EXPECT_EQ(k_gui_load_theme_json(ctx, dir.file("none.json").c_str()), -1);
    EXPECT_EQ(k_gui_load_theme_json(ctx, dir.file("empty.json").c_str()), -1);
    EXPECT_EQ(k_gui_load_theme_json(ctx, dir.file("bad.json").c_str()), -1);
    // On Linux a folder can be opened for reading and only the read fails, so this is not the same
    // case as a missing file.
    EXPECT_EQ(k_gui_load_theme_json(ctx, dir.path().c_str()), -1) << "a folder";
    // Capturing starts here so that the log holds only the messages of the calls below.
    ktest::LogCapture log;
    EXPECT_EQ(k_gui_load_theme_json(nullptr, dir.file("x").c_str()), -1);
    EXPECT_EQ(k_gui_save_theme_json(ctx, nullptr), -1);
    EXPECT_TRUE(log.contains("if( !(ctx) ) assert"));
    EXPECT_TRUE(log.contains("if( !(filepath) ) assert"));
    // The save does not create missing folders on the way to the file.
    EXPECT_EQ(k_gui_save_theme_json(ctx, dir.file("no/such/dir.json").c_str()), -1);
}

// Returns an empty list when the folder cannot be opened. readdir gives entries in no particular
// order, so the names are sorted to make the result comparable with a fixed list.
std::vector<std::string> dir_entries(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Has the signature of write(2) and fails as on a full disk, before a single byte is stored.
ssize_t failing_write(int, const void *, size_t) {
    errno = ENOSPC;
    return -1;
}
/* Writes a little, then fails: a truncating writer would have lost the old file by then. */
ssize_t short_then_failing_write(int fd, const void *data, size_t size) {
    // The counter outlives the call, so the function alternates: even calls store at most 5 bytes,
    // odd calls fail. A writer that continues after the short write meets the error on its second
    // call.
    static int calls = 0;
    if (calls++ % 2 == 0) return write(fd, data, std::min<size_t>(size, 5));
    errno = EIO;
    return -1;
}

TEST(ThemeJson, FailedWrite_ReturnsMinusOneAndLeavesTheOldFileByteForByte) {
    ktest::TempDir dir;
    const std::string path = dir.file("t.json");
    const std::string old = "{\"old\": \"file\"}\n";
    ktest::write_file(path, old);
    Ctx ctx;
    // The two functions fail at different moments: one before anything is written, the other with
    // part of the data already stored.
    for (K_GUI_JSON_WRITE_FN fn : {failing_write, short_then_failing_write}) {
        k_gui_json_set_write_fn(fn);
        EXPECT_EQ(k_gui_save_theme_json(ctx, path.c_str()), -1);
        // The write function is set for the whole program and not per context, so it is reset to
        // the real one at once; otherwise later saves would fail too.
        k_gui_json_set_write_fn(nullptr);
        EXPECT_EQ(ktest::read_file(path), old);
        // The listing must hold the target and nothing else, so any leftover beside it fails the
        // test whatever its name.
        EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"t.json"}) << "no temporary file left";
    }
}

TEST(ThemeJson, ReplacedFileKeepsItsPermissions_NewFileGets0644) {
    ktest::TempDir dir;
    const std::string path = dir.file("t.json");
    ktest::write_file(path, "old");
    // 0600 differs from the 0644 given to new files, so a replacement that did not take over the
    // old mode would show.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    Ctx ctx;
    ASSERT_EQ(k_gui_save_theme_json(ctx, path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask removes the file type bits and keeps the permissions together with setuid, setgid
    // and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(k_gui_save_theme_json(ctx, dir.file("new.json").c_str()), 0);
    ASSERT_EQ(stat(dir.file("new.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Checks after two successful saves that no temporary file stays behind either. The expected
    // names are in sorted order, as dir_entries returns them.
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"new.json", "t.json"}));
}

}  // namespace
