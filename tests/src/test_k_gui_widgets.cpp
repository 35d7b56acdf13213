/* Widget records: every constructor's defaults and clamps, ids, the failure paths that must not
   leave an unreachable widget, release of every kind's data, item arrays, suggestions and the
   datagrid geometry. Runs without a display. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "k_gui.h"
#include "k_gui_test_util.h"
#include "k_test_support.h"

namespace {

using kgui_test::Ctx;
using kgui_test::g_font;

// The initialiser is there for its side effect: registering the environment during static
// initialisation puts it in place before the tests run. GoogleTest takes ownership of the object,
// so it must not be deleted here.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment);


// These handlers do nothing. The cases hand their addresses to the constructors and compare the
// stored pointer, which shows that a callback landed in its own field. There is one for each
// callback signature used, so a handler cannot be passed where another signature is expected.
void on_click(int, void *) {}
void on_slider(int, double, void *) {}
void on_text(int, const char *, void *) {}
void on_toggle(int, int, void *) {}
void on_scroll(int, double, void *) {}
void on_listbox(int, int, int, void *) {}
void on_select(int, int, void *) {}
void on_split(int, float, void *) {}
void on_link(int, const char *, void *) {}

// Only the address matters: USER is the opaque user pointer that must come back unchanged from a
// widget's data, and the item array test borrows the same address as a pointer that must not be
// reallocated.
int g_user = 0;
void *const USER = &g_user;
int g_bitmap_token[3];
// Three different addresses let the bitmap button check tell the normal, hover and pressed slots
// apart, so two swapped arguments would fail. They point at plain ints and must not reach an
// Allegro call.
ALLEGRO_BITMAP *const BMP_A = reinterpret_cast<ALLEGRO_BITMAP *>(&g_bitmap_token[0]); /* never drawn */
ALLEGRO_BITMAP *const BMP_B = reinterpret_cast<ALLEGRO_BITMAP *>(&g_bitmap_token[1]);
ALLEGRO_BITMAP *const BMP_C = reinterpret_cast<ALLEGRO_BITMAP *>(&g_bitmap_token[2]);

// Typed view of a widget's kind data. The cast is unchecked: T has to match the kind the widget
// was made with, and the widget pointer must not be null, because it is dereferenced at once.
template <typename T>
T *data_of(K_GUI_WIDGET *w) {
    return static_cast<T *>(w->data);
}

// Longer than a 128-byte label buffer, so the stored copy must be 127 characters plus the
// terminator. The 5000-character text does the same for label text, which is cut to 4095.
const std::string LONG_200(200, 'x');
const std::string LONG_5000(5000, 'y');

// One row of the constructor table. The same make function is used for the successful call and for
// the refused ones, so it must pass the context and window through untouched, even when the
// context is null or the window id is unknown.
struct ConstructorCase {
    const char *name;
    // Compared with the widget's type field after creation. Several rows may share one kind, as
    // the plain, bitmap and toggle buttons do.
    int kind;
    // Returns whatever the constructor returned: the new widget id, or -1 when it was refused.
    std::function<int(K_GUI_CTX *, int)> make;
    // Runs after the checks common to all kinds, so the widget and its data pointer are known to
    // be non-null here. It looks only at the fields of its own kind.
    std::function<void(K_GUI_CTX *, K_GUI_WIDGET *)> check;
};

/* Window 1 is 200 x 100 so that the normalised rectangle of (10, 20, 50, 40) is exact. */
const std::vector<ConstructorCase> &constructor_cases() {
    // Built on the first call and shared by the tests that walk it, so the lambdas keep no state
    // between runs. The rows with NaN matter because NaN compares false with both bounds: a clamp
    // written as two plain comparisons would let it through, while the expected result is the
    // lower bound, 5 for the slider and 0.05 for the splitpane.
    static const std::vector<ConstructorCase> cases = {
        {"button", K_GUI_KIND_BUTTON,
         [](K_GUI_CTX *c, int w) { return k_gui_add_button(c, w, "OK", 10, 20, 50, 40, 1, on_click, USER); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *bd = data_of<K_GUI_BUTTON_DATA>(wg);
             EXPECT_STREQ(bd->label, "OK");
             EXPECT_EQ(bd->shape, 1);
             EXPECT_EQ(bd->glyph, 0);
             EXPECT_EQ(bd->toggle, 0);
             EXPECT_EQ(bd->keycode, 0);
             EXPECT_EQ(bd->scoped, 0);
             EXPECT_EQ(bd->on_click, on_click);
             EXPECT_EQ(bd->on_click_data, USER);
             EXPECT_EQ(bd->bitmap_normal, nullptr);
         }},
        {"button, long label", K_GUI_KIND_BUTTON,
         [](K_GUI_CTX *c, int w) { return k_gui_add_button(c, w, LONG_200.c_str(), 10, 20, 50, 40, 0, nullptr, nullptr); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) { EXPECT_EQ(std::string(data_of<K_GUI_BUTTON_DATA>(wg)->label), std::string(127, 'x')); }},
        {"button, NULL label", K_GUI_KIND_BUTTON,
         [](K_GUI_CTX *c, int w) { return k_gui_add_button(c, w, nullptr, 10, 20, 50, 40, 0, nullptr, nullptr); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) { EXPECT_STREQ(data_of<K_GUI_BUTTON_DATA>(wg)->label, ""); }},
        {"bitmap button", K_GUI_KIND_BUTTON,
         [](K_GUI_CTX *c, int w) {
             return k_gui_add_button_bitmap(c, w, "B", 10, 20, 50, 40, BMP_A, BMP_B, BMP_C, on_click, USER);
         },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *bd = data_of<K_GUI_BUTTON_DATA>(wg);
             // No shape is passed to this constructor; it has to select the bitmap shape itself,
             // or the three bitmaps would be stored beside a shape that does not name them.
             EXPECT_EQ(bd->shape, K_GUI_SHAPE_BITMAP);
             EXPECT_EQ(bd->bitmap_normal, BMP_A);
             EXPECT_EQ(bd->bitmap_hover, BMP_B);
             EXPECT_EQ(bd->bitmap_pressed, BMP_C);
             EXPECT_EQ(bd->on_click_data, USER);
         }},
        {"toggle button", K_GUI_KIND_BUTTON,
         [](K_GUI_CTX *c, int w) { return k_gui_add_toggle_button(c, w, "T", 10, 20, 50, 40, 1, 5, on_click, USER); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *bd = data_of<K_GUI_BUTTON_DATA>(wg);
             EXPECT_EQ(bd->toggle, 1);
             // The initial state argument is 1, so the button must start pressed in. Toggle says
             // that it is a toggle button at all, toggled says which state it is in.
             EXPECT_EQ(bd->toggled, 1);
             EXPECT_EQ(bd->shape, 1);
         }},
        {"slider above its range", K_GUI_KIND_SLIDER,
         [](K_GUI_CTX *c, int w) { return k_gui_add_slider(c, w, 10, 20, 50, 40, 5, 10, 20, 0, on_slider, USER); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *sd = data_of<K_GUI_SLIDER_DATA>(wg);
             EXPECT_DOUBLE_EQ(sd->min, 5);
             EXPECT_DOUBLE_EQ(sd->max, 10);
             // The requested 20 lies above the range 5 to 10 and is pulled down to the maximum.
             // The next row passes -3 and expects the minimum, 5.
             EXPECT_DOUBLE_EQ(sd->value, 10);
             EXPECT_DOUBLE_EQ(sd->step, 0);
             EXPECT_EQ(sd->vertical, 0);
             EXPECT_EQ(sd->show_value, 1);
             // The constructor takes no default value, so the slider must say it has none instead
             // of treating a zero as one.
             EXPECT_EQ(sd->has_default, 0);
             EXPECT_STREQ(sd->value_format, "");
             EXPECT_EQ(sd->on_change, on_slider);
             EXPECT_EQ(sd->on_change_data, USER);
         }},
        {"slider below its range", K_GUI_KIND_SLIDER,
         [](K_GUI_CTX *c, int w) { return k_gui_add_slider(c, w, 10, 20, 50, 40, 5, 10, -3, 0, nullptr, nullptr); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) { EXPECT_DOUBLE_EQ(data_of<K_GUI_SLIDER_DATA>(wg)->value, 5); }},
        {"slider with a NaN value", K_GUI_KIND_SLIDER,
         [](K_GUI_CTX *c, int w) { return k_gui_add_slider(c, w, 10, 20, 50, 40, 5, 10, NAN, 0, nullptr, nullptr); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) { EXPECT_DOUBLE_EQ(data_of<K_GUI_SLIDER_DATA>(wg)->value, 5); }},
        {"percent slider", K_GUI_KIND_SLIDER,
         [](K_GUI_CTX *c, int w) { return k_gui_add_slider(c, w, 10, 20, 50, 40, 5, 10, 50, 1, nullptr, nullptr); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *sd = data_of<K_GUI_SLIDER_DATA>(wg);
             // Mode 1 replaces the caller's range of 5 to 10 with 0 to 100. The value 50 also
             // fixes the order of the steps: clamping against the caller's range before replacing
             // it would have given 10.
             EXPECT_DOUBLE_EQ(sd->min, 0);
             EXPECT_DOUBLE_EQ(sd->max, 100);
             EXPECT_DOUBLE_EQ(sd->value, 50);
             EXPECT_EQ(sd->mode, 1);
         }},
        {"vertical slider", K_GUI_KIND_SLIDER,
         [](K_GUI_CTX *c, int w) { return k_gui_add_vslider(c, w, 10, 20, 50, 40, 0, 1, 0.5, 0, on_slider, USER); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             EXPECT_EQ(data_of<K_GUI_SLIDER_DATA>(wg)->vertical, 1);
             EXPECT_DOUBLE_EQ(data_of<K_GUI_SLIDER_DATA>(wg)->value, 0.5);
         }},
        {"textarea, default length", K_GUI_KIND_TEXTAREA,
         [](K_GUI_CTX *c, int w) { return k_gui_add_textarea(c, w, 10, 20, 50, 40, 1, 0, on_text, USER); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *td = data_of<K_GUI_TEXTAREA_DATA>(wg);
             // A maximum length of 0 asks for the default: a 4096-byte buffer that holds 4095
             // bytes of text and the terminator. An explicit length gets one byte more than asked,
             // so 10 gives a capacity of 11.
             EXPECT_EQ(td->capacity, 4096u);
             EXPECT_EQ(td->max_len, 4095u);
             // Fatal on purpose, since the lines below read and write through the pointer.
             ASSERT_NE(td->text, nullptr);
             EXPECT_STREQ(td->text, "");
             td->text[4095] = '\0'; /* the whole buffer is ours: ASan checks the size */
             EXPECT_EQ(td->length, 0u);
             EXPECT_EQ(td->multiline, 1);
             // No suggestion is selected, and the array for suggestions does not exist until
             // something allocates it; 0 here would name the first entry.
             EXPECT_EQ(td->suggest_selected, -1);
             EXPECT_EQ(td->suggest_items, nullptr);
             EXPECT_EQ(td->placeholder, nullptr);
             EXPECT_EQ(td->on_change, on_text);
             EXPECT_EQ(td->on_change_data, USER);
         }},
        {"textarea, 10 bytes", K_GUI_KIND_TEXTAREA,
         [](K_GUI_CTX *c, int w) { return k_gui_add_textarea(c, w, 10, 20, 50, 40, 0, 10, nullptr, nullptr); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *td = data_of<K_GUI_TEXTAREA_DATA>(wg);
             EXPECT_EQ(td->capacity, 11u);
             EXPECT_EQ(td->max_len, 10u);
             // Index 10 is the last of the 11 bytes, the place of the terminator after a full
             // 10-byte text. A buffer allocated without that extra byte would be overrun here.
             td->text[10] = '\0';
         }},
        {"checkbox", K_GUI_KIND_CHECKBOX,
         [](K_GUI_CTX *c, int w) { return k_gui_add_checkbox(c, w, "Sound", 10, 20, 50, 40, 7, on_toggle, USER); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *cd = data_of<K_GUI_CHECKBOX_DATA>(wg);
             EXPECT_STREQ(cd->label, "Sound");
             // The argument was 7: any non-zero value tried here is stored as 1, so code may
             // compare the field with 1.
             EXPECT_EQ(cd->checked, 1);
             EXPECT_EQ(cd->on_toggle, on_toggle);
             EXPECT_EQ(cd->on_toggle_data, USER);
         }},
        {"checkbox, unchecked and long", K_GUI_KIND_CHECKBOX,
         [](K_GUI_CTX *c, int w) { return k_gui_add_checkbox(c, w, LONG_200.c_str(), 10, 20, 50, 40, 0, nullptr, nullptr); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             EXPECT_EQ(data_of<K_GUI_CHECKBOX_DATA>(wg)->checked, 0);
             EXPECT_EQ(strlen(data_of<K_GUI_CHECKBOX_DATA>(wg)->label), 127u);
         }},
        {"scrollbar with empty sizes", K_GUI_KIND_SCROLLBAR,
         [](K_GUI_CTX *c, int w) { return k_gui_add_scrollbar(c, w, 10, 20, 50, 40, 1, 1, 0, -3, on_scroll, USER); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *sb = data_of<K_GUI_SCROLLBAR_DATA>(wg);
             EXPECT_EQ(sb->orientation, 1);
             EXPECT_EQ(sb->shape, 1);
             // The total was passed as 0 and the view as -3. Both are raised to 1, so a scrollbar
             // does not start out with a zero or negative size.
             EXPECT_DOUBLE_EQ(sb->total, 1.0);
             EXPECT_DOUBLE_EQ(sb->view, 1.0);
             EXPECT_DOUBLE_EQ(sb->position, 0);
             EXPECT_EQ(sb->on_scroll, on_scroll);
         }},
        {"scrollbar", K_GUI_KIND_SCROLLBAR,
         [](K_GUI_CTX *c, int w) { return k_gui_add_scrollbar(c, w, 10, 20, 50, 40, 0, 0, 500, 50, nullptr, nullptr); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             EXPECT_DOUBLE_EQ(data_of<K_GUI_SCROLLBAR_DATA>(wg)->total, 500);
             EXPECT_DOUBLE_EQ(data_of<K_GUI_SCROLLBAR_DATA>(wg)->view, 50);
         }},
        {"listbox", K_GUI_KIND_LISTBOX,
         [](K_GUI_CTX *c, int w) { return k_gui_add_listbox(c, w, 10, 20, 50, 40, 2, on_listbox, USER); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *ld = data_of<K_GUI_LISTBOX_DATA>(wg);
             EXPECT_EQ(ld->selection_mode, 2);
             EXPECT_EQ(ld->items, nullptr);
             EXPECT_EQ(ld->count, 0u);
             // A listbox starts without an item array; null items, count 0 and capacity 0 are the
             // state from which _items_grow makes the first allocation.
             EXPECT_EQ(ld->capacity, 0u);
             EXPECT_FLOAT_EQ(ld->item_height, 20);
             EXPECT_EQ(ld->hover_item, -1);
             EXPECT_EQ(ld->on_select, on_listbox);
             EXPECT_EQ(ld->on_select_data, USER);
         }},
        {"splitpane above its range", K_GUI_KIND_SPLITPANE,
         [](K_GUI_CTX *c, int w) { return k_gui_add_splitpane(c, w, 10, 20, 50, 40, 1, 0.99f, on_split, USER); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *sd = data_of<K_GUI_SPLITPANE_DATA>(wg);
             EXPECT_EQ(sd->vertical, 1);
             // The requested 0.99 is above the highest ratio and is cut to 0.95, which leaves the
             // second pane at least a twentieth of the space.
             EXPECT_FLOAT_EQ(sd->ratio, 0.95f);
             EXPECT_FLOAT_EQ(sd->min_ratio, 0.05f);
             EXPECT_FLOAT_EQ(sd->max_ratio, 0.95f);
             EXPECT_FLOAT_EQ(sd->band, 6.0f);
             EXPECT_EQ(sd->on_change, on_split);
         }},
        {"splitpane below its range", K_GUI_KIND_SPLITPANE,
         [](K_GUI_CTX *c, int w) { return k_gui_add_splitpane(c, w, 10, 20, 50, 40, 2, 0.01f, nullptr, nullptr); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             // The argument was 2 and the stored flag is 0, so the orientation is not folded the
             // way a checkbox folds its state: here 1 means vertical and 2 does not.
             EXPECT_EQ(data_of<K_GUI_SPLITPANE_DATA>(wg)->vertical, 0);
             // 0.01 is raised to the lowest ratio, 0.05.
             EXPECT_FLOAT_EQ(data_of<K_GUI_SPLITPANE_DATA>(wg)->ratio, 0.05f);
         }},
        {"splitpane with a NaN ratio", K_GUI_KIND_SPLITPANE,
         [](K_GUI_CTX *c, int w) { return k_gui_add_splitpane(c, w, 10, 20, 50, 40, 0, NAN, nullptr, nullptr); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) { EXPECT_FLOAT_EQ(data_of<K_GUI_SPLITPANE_DATA>(wg)->ratio, 0.05f); }},
        {"hexview", K_GUI_KIND_HEXVIEW, [](K_GUI_CTX *c, int w) { return k_gui_add_hexview(c, w, 10, 20, 50, 40); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *hd = data_of<K_GUI_HEXVIEW_DATA>(wg);
             EXPECT_EQ(hd->bytes_per_row, 16);
             EXPECT_EQ(hd->data, nullptr);
             // A new hex view has no buffer and size 0; the row length is already set, so it does
             // not depend on data having arrived.
             EXPECT_EQ(hd->size, 0u);
             EXPECT_EQ(hd->editable, 0);
         }},
        {"syntaxview", K_GUI_KIND_SYNTAXVIEW,
         [](K_GUI_CTX *c, int w) { return k_gui_add_syntaxview(c, w, 10, 20, 50, 40, K_GUI_SYNTAX_JSON); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *yd = data_of<K_GUI_SYNTAXVIEW_DATA>(wg);
             EXPECT_EQ(yd->mode, K_GUI_SYNTAX_JSON);
             EXPECT_EQ(yd->text, nullptr);
             // An anchor and an end of -1 mean that nothing is selected. Offset 0 would be a real
             // position in the text.
             EXPECT_EQ(yd->sel_anchor, -1);
             EXPECT_EQ(yd->sel_end, -1);
             // No line table has been built yet, so anything that relies on one has to see it
             // marked as not valid.
             EXPECT_EQ(yd->lines_valid, 0);
         }},
        {"datagrid", K_GUI_KIND_DATAGRID,
         [](K_GUI_CTX *c, int w) { return k_gui_add_datagrid(c, w, 10, 20, 50, 40, on_select, USER); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *gd = data_of<K_GUI_DATAGRID_DATA>(wg);
             EXPECT_EQ(gd->ncols, 0u);
             EXPECT_EQ(gd->nrows, 0u);
             // Column and row indexes start at 0, so -1 stands for none in the resize, sort,
             // selection and anchor fields. The sort direction is already 1 although no column is
             // sorted.
             EXPECT_EQ(gd->resize_col, -1);
             EXPECT_EQ(gd->sort_col, -1);
             EXPECT_EQ(gd->sort_dir, 1);
             EXPECT_EQ(gd->selected, -1);
             EXPECT_EQ(gd->anchor, -1);
             EXPECT_EQ(gd->on_select, on_select);
             EXPECT_EQ(gd->on_row_menu, nullptr);
             // The datagrid keeps its user pointer in user_data, not in a field named after one
             // callback as most other kinds do.
             EXPECT_EQ(gd->user_data, USER);
         }},
        {"radiolist", K_GUI_KIND_RADIOLIST,
         [](K_GUI_CTX *c, int w) { return k_gui_add_radiolist(c, w, 10, 20, 50, 40, on_select, USER); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *rd = data_of<K_GUI_RADIOLIST_DATA>(wg);
             EXPECT_EQ(rd->selected, -1);
             EXPECT_FLOAT_EQ(rd->item_height, 22);
             EXPECT_EQ(rd->count, 0u);
             EXPECT_EQ(rd->on_select_data, USER);
         }},
        {"combobox", K_GUI_KIND_COMBOBOX,
         [](K_GUI_CTX *c, int w) { return k_gui_add_combobox(c, w, 10, 20, 50, 40, on_select, USER); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *cd = data_of<K_GUI_COMBOBOX_DATA>(wg);
             // Nothing is chosen and nothing is hovered at the start; both use -1 because 0 is the
             // first item.
             EXPECT_EQ(cd->selected, -1);
             EXPECT_EQ(cd->open, 0);
             EXPECT_EQ(cd->hover_item, -1);
             EXPECT_FLOAT_EQ(cd->item_height, 40);
             EXPECT_EQ(cd->max_visible, 6);
             EXPECT_EQ(cd->flags, 0);
             EXPECT_EQ(cd->on_select, on_select);
         }},
        {"image", K_GUI_KIND_IMAGE,
         [](K_GUI_CTX *c, int w) { return k_gui_add_image(c, w, 10, 20, 50, 40, BMP_A, 2); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             // The bitmap pointer is stored as given, which is why a token address is enough for
             // this row.
             EXPECT_EQ(data_of<K_GUI_IMAGE_DATA>(wg)->bitmap, BMP_A);
             EXPECT_EQ(data_of<K_GUI_IMAGE_DATA>(wg)->mode, 2);
         }},
        {"label without carriage returns", K_GUI_KIND_LABEL,
         [](K_GUI_CTX *c, int w) { return k_gui_add_label(c, w, "one\r\ntwo\rthree", 10, 20, 50, 40, 3); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *lb = data_of<K_GUI_LABEL_DATA>(wg);
             // Each carriage return is dropped and each line feed kept. "\r\n" therefore becomes
             // one line break, while the lone "\r" vanishes and joins "two" and "three" without a
             // space.
             EXPECT_STREQ(lb->text, "one\ntwothree");
             // A label made without a link holds an empty string and a null callback, the same
             // empty string that a null link gives in the last row of the table.
             EXPECT_STREQ(lb->link, "");
             EXPECT_EQ(lb->align, 3);
             EXPECT_EQ(lb->ellipsis, K_GUI_ELLIPSIS_END);
             EXPECT_EQ(lb->sel_anchor, -1);
             EXPECT_EQ(lb->sel_caret, -1);
             EXPECT_EQ(lb->on_link, nullptr);
         }},
        {"label, long", K_GUI_KIND_LABEL,
         [](K_GUI_CTX *c, int w) { return k_gui_add_label(c, w, LONG_5000.c_str(), 10, 20, 50, 40, 0); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) { EXPECT_EQ(strlen(data_of<K_GUI_LABEL_DATA>(wg)->text), 4095u); }},
        {"label, NULL text", K_GUI_KIND_LABEL,
         [](K_GUI_CTX *c, int w) { return k_gui_add_label(c, w, nullptr, 10, 20, 50, 40, 0); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) { EXPECT_STREQ(data_of<K_GUI_LABEL_DATA>(wg)->text, ""); }},
        {"link label", K_GUI_KIND_LABEL,
         [](K_GUI_CTX *c, int w) {
             return k_gui_add_label_link(c, w, "site", "https://example.org/x", 10, 20, 50, 40, 1, on_link, USER);
         },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) {
             auto *lb = data_of<K_GUI_LABEL_DATA>(wg);
             EXPECT_STREQ(lb->text, "site");
             // Text and link are separate buffers: the label shows "site" while the address is
             // only stored.
             EXPECT_STREQ(lb->link, "https://example.org/x");
             EXPECT_EQ(lb->on_link, on_link);
             EXPECT_EQ(lb->on_link_data, USER);
         }},
        {"link label, NULL link", K_GUI_KIND_LABEL,
         [](K_GUI_CTX *c, int w) { return k_gui_add_label_link(c, w, "t", nullptr, 10, 20, 50, 40, 1, on_link, USER); },
         [](K_GUI_CTX *, K_GUI_WIDGET *wg) { EXPECT_STREQ(data_of<K_GUI_LABEL_DATA>(wg)->link, ""); }},
    };
    return cases;
}

TEST(GuiWidgets, EveryConstructorStoresItsDefaultsAndClamps) {
    Ctx ctx;
    // One window serves the whole table, so the rows also show that widgets of different kinds can
    // follow each other in one list.
    const int win = k_gui_add_window(ctx, "w", 0, 0, 200, 100);
    int expected_id = 1;
    for (const ConstructorCase &c : constructor_cases()) {
        SCOPED_TRACE(c.name);
        // Cleared before each row, because the constructor of the row before has already set it;
        // without this the check below could pass on an old mark.
        ctx->dirty = 0;
        const int id = c.make(ctx, win);
        // Fatal, since the lookup below needs a valid id. The counter advances with each row, so a
        // constructor that spent two ids would be caught at the row after it.
        ASSERT_EQ(id, expected_id++) << "ids start at 1 and count every widget of the context";
        EXPECT_EQ(ctx->dirty, 1);
        K_GUI_WIDGET *wg = k_gui_get_widget(ctx, id);
        ASSERT_NE(wg, nullptr);
        ASSERT_NE(wg->data, nullptr);
        EXPECT_EQ(wg->id, id);
        EXPECT_EQ(wg->type, c.kind);
        // Only x and the height are compared directly; y and the width are covered by the
        // normalised values further down.
        EXPECT_FLOAT_EQ(wg->x, 10);
        EXPECT_FLOAT_EQ(wg->h, 40);
        EXPECT_EQ(wg->state, 0);
        EXPECT_EQ(wg->visible, 1);
        EXPECT_EQ(wg->enabled, 1);
        EXPECT_EQ(wg->font, nullptr);
        EXPECT_EQ(wg->tooltip, nullptr);
        EXPECT_STREQ(wg->key, "");
        // The widget gets its own copy of the context's theme. The comparison is bytewise, so it
        // also covers padding and holds only as long as the struct is copied whole.
        EXPECT_EQ(memcmp(&wg->theme, &ctx->theme, sizeof wg->theme), 0);
        // The window measures 200 x 100, so the rectangle becomes 10/200 = 0.05, 20/100 = 0.2,
        // 50/200 = 0.25 and 40/100 = 0.4.
        EXPECT_FLOAT_EQ(wg->norm_x, 0.05f);
        EXPECT_FLOAT_EQ(wg->norm_y, 0.2f);
        EXPECT_FLOAT_EQ(wg->norm_w, 0.25f);
        EXPECT_FLOAT_EQ(wg->norm_h, 0.4f);
        // New widgets are appended, so the newest one sits at the end of its window's list, and it
        // is the same object that the id lookup returned.
        EXPECT_EQ(static_cast<K_GUI_WIDGET *>(k_gui_get_window(ctx, win)->widgets->end->ptr), wg);
        c.check(ctx, wg);
    }
    // The counter holds the next id to give out, not the last one given, so after the loop it
    // equals the expected id that was already advanced.
    EXPECT_EQ(ctx->next_widget_id, expected_id);
}

TEST(GuiWidgets, UnknownWindowsAndNullContextsSpendNoId) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 200, 100);
    // The capture starts before the loop and collects the messages of all rows; which constructor
    // logged what is checked by the next test.
    ktest::LogCapture log(LOG_DEBUG);
    for (const ConstructorCase &c : constructor_cases()) {
        // Only one window was added, so 999 names none. The second call uses the real window id,
        // so that the null context is the only reason left for the refusal.
        EXPECT_EQ(c.make(ctx, 999), -1) << c.name;
        EXPECT_EQ(c.make(nullptr, win), -1) << c.name;
    }
    EXPECT_TRUE(log.contains("if( !(win) ) assert at line"));
    EXPECT_TRUE(log.contains("if( !(ctx) ) assert at line"));
    // The arguments are checked before an id is taken: after two refusals for each row the counter
    // still stands at 1, and the button below gets that id.
    EXPECT_EQ(ctx->next_widget_id, 1);
    EXPECT_EQ(k_gui_add_button(ctx, win, "first", 0, 0, 1, 1, 0, nullptr, nullptr), 1);
    EXPECT_EQ(k_gui_get_widget(ctx, -1), nullptr);
    EXPECT_EQ(k_gui_get_widget(ctx, 0), nullptr);
    // Id 2 is the one that would be given out next, which checks the lookup just past the last
    // widget as well as for -1 and 0.
    EXPECT_EQ(k_gui_get_widget(ctx, 2), nullptr);
}

/* The checks every constructor shares log under the name of the constructor that was called. */
TEST(GuiWidgets, RefusedConstructorsLogUnderTheirOwnName) {
    Ctx ctx;
    using Make = int (*)(K_GUI_CTX *, int);
    // The lambdas capture nothing, so they convert to plain function pointers and no std::function
    // is needed. The name must be spelled exactly as the constructor's, because it is searched for
    // in the log.
    struct NamedCase {
        const char *func;
        Make make;
    };
    const NamedCase cases[] = {
        {"k_gui_add_button",
         [](K_GUI_CTX *c, int w) { return k_gui_add_button(c, w, "b", 0, 0, 1, 1, 0, nullptr, nullptr); }},
        {"k_gui_add_slider",
         [](K_GUI_CTX *c, int w) { return k_gui_add_slider(c, w, 0, 0, 1, 1, 0, 1, 0, 0, nullptr, nullptr); }},
        {"k_gui_add_textarea",
         [](K_GUI_CTX *c, int w) { return k_gui_add_textarea(c, w, 0, 0, 1, 1, 0, 10, nullptr, nullptr); }},
        {"k_gui_add_checkbox",
         [](K_GUI_CTX *c, int w) { return k_gui_add_checkbox(c, w, "c", 0, 0, 1, 1, 0, nullptr, nullptr); }},
        {"k_gui_add_scrollbar",
         [](K_GUI_CTX *c, int w) { return k_gui_add_scrollbar(c, w, 0, 0, 1, 1, 0, 0, 10, 5, nullptr, nullptr); }},
        {"k_gui_add_listbox",
         [](K_GUI_CTX *c, int w) { return k_gui_add_listbox(c, w, 0, 0, 1, 1, 0, nullptr, nullptr); }},
        {"k_gui_add_splitpane",
         [](K_GUI_CTX *c, int w) { return k_gui_add_splitpane(c, w, 0, 0, 1, 1, 0, 0.5f, nullptr, nullptr); }},
        {"k_gui_add_hexview", [](K_GUI_CTX *c, int w) { return k_gui_add_hexview(c, w, 0, 0, 1, 1); }},
        {"k_gui_add_syntaxview", [](K_GUI_CTX *c, int w) { return k_gui_add_syntaxview(c, w, 0, 0, 1, 1, 0); }},
        {"k_gui_add_datagrid",
         [](K_GUI_CTX *c, int w) { return k_gui_add_datagrid(c, w, 0, 0, 1, 1, nullptr, nullptr); }},
        {"k_gui_add_radiolist",
         [](K_GUI_CTX *c, int w) { return k_gui_add_radiolist(c, w, 0, 0, 1, 1, nullptr, nullptr); }},
        {"k_gui_add_combobox",
         [](K_GUI_CTX *c, int w) { return k_gui_add_combobox(c, w, 0, 0, 1, 1, nullptr, nullptr); }},
        {"k_gui_add_image", [](K_GUI_CTX *c, int w) { return k_gui_add_image(c, w, 0, 0, 1, 1, nullptr, 0); }},
        {"k_gui_add_label", [](K_GUI_CTX *c, int w) { return k_gui_add_label(c, w, "l", 0, 0, 1, 1, 0); }},
    };
    // Pairs a way of being refused with the condition text that the log must then show.
    struct Refusal {
        K_GUI_CTX *ctx;
        const char *check;
    };
    // The first entry fails on the context, the second has a good context and fails on the window.
    // The raw pointer is taken from the wrapper because the struct stores a plain K_GUI_CTX
    // pointer.
    const Refusal refusals[] = {{nullptr, "if( !(ctx) ) assert at line"}, {ctx.ctx, "if( !(win) ) assert at line"}};
    for (const NamedCase &c : cases) {
        for (const Refusal &r : refusals) {
            // A new capture for each refusal, so that a line logged for another constructor or
            // another reason cannot satisfy the search.
            ktest::LogCapture log(LOG_DEBUG);
            EXPECT_EQ(c.make(r.ctx, 999), -1) << c.func;
            // The arrow and the colon delimit the name on both sides. Without the colon, a line
            // logged by k_gui_add_button_bitmap would also match k_gui_add_button.
            const std::string place = std::string("->") + c.func + ":";
            const std::vector<std::string> lines = log.lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&](const std::string &line) {
                                        // Both parts have to be on the same line. Looking for them
                                        // separately in the whole text would accept the right name
                                        // from one message and the right condition from another.
                                        return line.find(place) != std::string::npos &&
                                               line.find(r.check) != std::string::npos;
                                    }))
                << c.func << ": " << log.text();
        }
    }
}

TEST(GuiWidgets, AWidgetInAWindowWithoutSizeHasNoNormalisedRectangle) {
    Ctx ctx;
    // The width is 0, so x and width have nothing to be divided by. The height is a usable 100,
    // yet the vertical values are expected to be 0 too: the rectangle is normalised as a whole or
    // not at all.
    const int win = k_gui_add_window(ctx, "w", 0, 0, 0, 100);
    K_GUI_WIDGET *wg = k_gui_get_widget(ctx, k_gui_add_button(ctx, win, "b", 10, 20, 30, 40, 0, nullptr, nullptr));
    ASSERT_NE(wg, nullptr);
    EXPECT_EQ(wg->norm_x, 0);
    EXPECT_EQ(wg->norm_y, 0);
    EXPECT_EQ(wg->norm_w, 0);
    EXPECT_EQ(wg->norm_h, 0);
}

TEST(GuiWidgets, TextareaLengthsThatCannotBeHeldAreRefused) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 200, 100);
    {
        ktest::LogCapture log(LOG_DEBUG);
        // The buffer needs one byte more than the longest text, and SIZE_MAX + 1 wraps to 0. This
        // length must be refused before the sum is made.
        EXPECT_EQ(k_gui_add_textarea(ctx, win, 0, 0, 1, 1, 0, SIZE_MAX, nullptr, nullptr), -1);
        EXPECT_TRUE(log.contains("if( !(max_len < SIZE_MAX) ) assert at line"));
    }
    EXPECT_EQ(ctx->next_widget_id, 1) << "a refused length spends no id";
    // The rest of the test needs an allocation of SIZE_MAX bytes to fail, so it is left out where
    // that cannot be relied on.
    KTEST_SKIP_UNLESS_HUGE_ALLOCATIONS_FAIL();
    ktest::LogCapture log(LOG_ERR);
    /* The buffer cannot be allocated: the widget and its kind data are freed, its id is spent. */
    EXPECT_EQ(k_gui_add_textarea(ctx, win, 0, 0, 1, 1, 0, SIZE_MAX - 1, nullptr, nullptr), -1);
    // The requested SIZE_MAX - 1 passes the length check and becomes SIZE_MAX with the terminator,
    // and that is the count the failed calloc reports.
    EXPECT_TRUE(log.contains("( td->text *)calloc( " + std::to_string(SIZE_MAX) + " , sizeof( char ) )")) << log.text();
    // The id is taken before the text buffer is allocated, so this failure costs one, unlike the
    // refused length above. The number is lost, but no widget can be found under it.
    EXPECT_EQ(ctx->next_widget_id, 2);
    EXPECT_EQ(k_gui_get_widget(ctx, 1), nullptr);
    // The failed widget was not left behind in the window's list either, where a freed pointer
    // would be met again on drawing or release.
    EXPECT_EQ(k_gui_get_window(ctx, win)->widgets->nb_items, 0u);
}

TEST(GuiWidgets, AWidgetThatCannotBeListedOrIndexedIsFreed) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 200, 100);
    // The test reaches into the list itself, because its limit is the simplest way to make an
    // append fail.
    LIST *widgets = k_gui_get_window(ctx, win)->widgets;
    // This widget must survive both failures below; it is also the one item that makes a limit of
    // 1 mean full.
    const int first = k_gui_add_label(ctx, win, "kept", 0, 0, 1, 1, 0);

    /* The window's list refuses it: nothing is indexed. */
    widgets->nb_max_items = 1;
    {
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(k_gui_add_textarea(ctx, win, 0, 0, 1, 1, 0, 0, nullptr, nullptr), -1);
        EXPECT_TRUE(log.contains("list is full"));
    }
    // A limit of 0 means no limit, so the following constructors can append again.
    widgets->nb_max_items = 0;
    // The failed textarea had already taken the id after the first one, so this is the number
    // under which it would be found if it had been indexed before being listed.
    EXPECT_EQ(k_gui_get_widget(ctx, first + 1), nullptr);
    EXPECT_EQ(widgets->nb_items, 1u);

    /* The id table refuses it (its key already holds a number): it leaves the list again. */
    const std::string next_key = std::to_string(ctx->next_widget_id);
    // The id table is keyed by the decimal text of the id. Planting a number under the next key
    // makes the constructor's own insertion fail after the widget has already been appended to the
    // list.
    ASSERT_EQ(ht_put_int(ctx->widgets, next_key.c_str(), 1), TRUE);
    {
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(k_gui_add_listbox(ctx, win, 0, 0, 1, 1, 1, nullptr, nullptr), -1);
        EXPECT_TRUE(log.contains("could not join the widget table")) << log.text();
    }
    // The widget was in the list for a moment and has to be taken out before it is freed. The
    // count and the end pointer are both checked, since a removal that left the end pointer behind
    // would leave it aimed at freed memory.
    EXPECT_EQ(widgets->nb_items, 1u);
    EXPECT_EQ(static_cast<K_GUI_WIDGET *>(widgets->end->ptr)->id, first);
    // Takes the planted number out, so the table again holds only widgets. With 1 as the first id,
    // the two failures spent 2 and 3 and the label below must get 4.
    ht_remove(ctx->widgets, next_key.c_str());

    /* The ids spent by the failures are never handed out again. */
    EXPECT_EQ(k_gui_add_label(ctx, win, "next", 0, 0, 1, 1, 0), first + 3);
}

/* ------------------------------------------------------------------------------------------ */
/* Release                                                                                     */

int g_destroyed = 0;
// Keeps the argument of the latest call, so the test can tell that the hook received the widget's
// own user data.
void *g_destroyed_with = nullptr;
// Destroy hook for custom widgets. It only records the call, because the user data in the test is
// a local variable and must not be freed.
void count_destroy(void *user_data) {
    g_destroyed++;
    g_destroyed_with = user_data;
}

// The copy comes from malloc, so its owner has to release it with free. Ownership passes to
// whichever widget field it is stored in.
char *dup(const char *s) { return strdup(s); }

TEST(GuiWidgets, DestroyingTheContextFreesEveryKindsData) {
    /* Every owned pointer below is filled the way the later accessors fill it; LeakSanitizer
       and ASan check that all of it goes away with the context. */
    K_GUI_CTX *ctx = k_gui_new_ctx(g_font);
    // This test uses a raw context instead of the Ctx wrapper because it destroys the context
    // itself and looks at the pointer afterwards.
    ASSERT_NE(ctx, nullptr);
    const int win = k_gui_add_window(ctx, "w", 0, 0, 200, 100);
    // The widgets are spread over two windows, so release has to go through more than the first
    // one.
    const int win2 = k_gui_add_window(ctx, "w2", 0, 0, 200, 100);

    K_GUI_WIDGET *ta = k_gui_get_widget(ctx, k_gui_add_textarea(ctx, win, 0, 0, 1, 1, 1, 0, nullptr, nullptr));
    auto *td = data_of<K_GUI_TEXTAREA_DATA>(ta);
    td->placeholder = dup("type here");
    // Allocated at its full size, the way the suggestion code expects it: entries are added in
    // place and the array does not grow.
    td->suggest_items = static_cast<K_GUI_LISTITEM *>(calloc(K_GUI_SUGGEST_MAX, sizeof(K_GUI_LISTITEM)));
    ta->tooltip = dup("a tooltip");

    for (int kind : {K_GUI_KIND_LISTBOX, K_GUI_KIND_RADIOLIST, K_GUI_KIND_COMBOBOX}) {
        int id = -1;
        K_GUI_LISTITEM **items = nullptr;
        // These point at the fields inside the widget's data, not at copies, so what _items_grow
        // allocates belongs to the widget and is released with it.
        size_t *count = nullptr, *cap = nullptr;
        if (kind == K_GUI_KIND_LISTBOX) {
            id = k_gui_add_listbox(ctx, win, 0, 0, 1, 1, 1, nullptr, nullptr);
            auto *d = data_of<K_GUI_LISTBOX_DATA>(k_gui_get_widget(ctx, id));
            items = &d->items, count = &d->count, cap = &d->capacity;
        } else if (kind == K_GUI_KIND_RADIOLIST) {
            id = k_gui_add_radiolist(ctx, win, 0, 0, 1, 1, nullptr, nullptr);
            auto *d = data_of<K_GUI_RADIOLIST_DATA>(k_gui_get_widget(ctx, id));
            items = &d->items, count = &d->count, cap = &d->capacity;
        } else {
            id = k_gui_add_combobox(ctx, win2, 0, 0, 1, 1, nullptr, nullptr);
            auto *d = data_of<K_GUI_COMBOBOX_DATA>(k_gui_get_widget(ctx, id));
            items = &d->items, count = &d->count, cap = &d->capacity;
        }
        for (int i = 0; i < 3; i++) {
            // Growing comes before counting: the call makes room for the item at index count, and
            // the caller then raises the count. The three items here fit in the first allocation.
            ASSERT_EQ(_items_grow(items, count, cap), 1);
            (*count)++;
        }
    }

    auto *hd = data_of<K_GUI_HEXVIEW_DATA>(k_gui_get_widget(ctx, k_gui_add_hexview(ctx, win, 0, 0, 1, 1)));
    hd->data = static_cast<unsigned char *>(malloc(32));
    // Size and capacity must agree with the 32 bytes allocated just above, since other code may
    // trust them.
    hd->size = hd->capacity = 32;
    auto *yd = data_of<K_GUI_SYNTAXVIEW_DATA>(k_gui_get_widget(ctx, k_gui_add_syntaxview(ctx, win, 0, 0, 1, 1, 0)));
    yd->text = dup("{\"a\": 1}");

    auto *gd = data_of<K_GUI_DATAGRID_DATA>(k_gui_get_widget(ctx, k_gui_add_datagrid(ctx, win2, 0, 0, 1, 1, nullptr, nullptr)));
    gd->ncols = 2;
    // Capacities are larger than the counts on purpose, so that release has to cope with unused
    // room: 2 of 4 columns and 3 of 16 rows are in use.
    gd->col_capacity = 4;
    gd->columns = static_cast<K_GUI_DATAGRID_COL *>(calloc(4, sizeof(K_GUI_DATAGRID_COL)));
    gd->order = static_cast<size_t *>(calloc(4, sizeof(size_t)));
    gd->nrows = 3;
    gd->row_capacity = 16;
    // One flat array holds the cells of all rows: 16 rows of 2 columns give 32 slots.
    gd->cells = static_cast<char **>(calloc(16 * 2, sizeof(char *)));
    // 3 rows of 2 columns make 6 used cells, each with its own string. The other slots stay null
    // from calloc, so release must free each string and then the array.
    for (size_t i = 0; i < 6; i++) gd->cells[i] = dup("cell");
    gd->row_sel = static_cast<unsigned char *>(calloc(16, 1));
    gd->row_color = static_cast<ALLEGRO_COLOR *>(calloc(16, sizeof(ALLEGRO_COLOR)));
    gd->row_has_color = static_cast<unsigned char *>(calloc(16, 1));

    /* The kinds made by their own constructors elsewhere: built here with the common steps. */
    K_GUI_WINDOW *w2 = k_gui_get_window(ctx, win2);
    // Makes a widget without its public constructor: it creates the record, attaches the kind data
    // and appends it to the second window with the normal destructor. The widget gets no entry in
    // the id table, so only the window's list can release it. The fatal checks leave just this
    // lambda, which is possible because it returns void.
    auto add_raw = [&](int kind, void *data) {
        K_GUI_WIDGET *wg = _new_widget(ctx, kind, 0, 0, 1, 1);
        ASSERT_NE(wg, nullptr);
        wg->data = data;
        ASSERT_EQ(list_push(w2->widgets, wg, k_gui_free_widget), TRUE);
    };
    auto *dd = static_cast<K_GUI_DROPMENU_DATA *>(calloc(1, sizeof(K_GUI_DROPMENU_DATA)));
    // An array with room for 8 entries and a count that calloc left at zero; the array itself
    // still has to be freed.
    dd->entries = static_cast<K_GUI_DROPMENU_ENTRY *>(calloc(8, sizeof(K_GUI_DROPMENU_ENTRY)));
    add_raw(K_GUI_KIND_DROPMENU, dd);
    auto *md = static_cast<K_GUI_MARKDOWNVIEW_DATA *>(calloc(1, sizeof(K_GUI_MARKDOWNVIEW_DATA)));
    md->text = dup("# title");
    md->plain = dup("title");
    // Text, plain text and pressed link are three separate allocations, so each must have its own
    // release.
    md->pressed_link = dup("https://example.org");
    add_raw(K_GUI_KIND_MARKDOWNVIEW, md);
    add_raw(K_GUI_KIND_PROGRESSBAR, calloc(1, sizeof(K_GUI_PROGRESSBAR_DATA)));
    // Only its address is used, to recognise the argument that the destroy hook receives.
    int custom_user = 0;
    auto *cd = static_cast<K_GUI_CUSTOM_DATA *>(calloc(1, sizeof(K_GUI_CUSTOM_DATA)));
    cd->user_data = &custom_user;
    cd->on_destroy = count_destroy;
    add_raw(K_GUI_KIND_CUSTOM, cd);
    add_raw(K_GUI_KIND_CUSTOM, calloc(1, sizeof(K_GUI_CUSTOM_DATA))); /* no hook: nothing called */
    add_raw(K_GUI_KIND_LABEL, nullptr);                                /* no kind data at all */

    // The counter is global, so it is reset right before the call whose hooks are to be counted.
    g_destroyed = 0;
    // The context is passed by address, so the call can also clear the caller's pointer, and a
    // later use would meet null instead of freed memory.
    k_gui_destroy_ctx(&ctx);
    EXPECT_EQ(ctx, nullptr);
    // Two custom widgets were added but only one has a hook, so exactly one call is expected.
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(g_destroyed_with, &custom_user);
}

/* ------------------------------------------------------------------------------------------ */
/* Item arrays and suggestions                                                                 */

TEST(GuiWidgets, ItemArraysStartAtEightAndDouble) {
    K_GUI_LISTITEM *items = nullptr;
    // The helper starts from a null array with zero count and capacity, the same state in which a
    // new listbox leaves its fields.
    size_t count = 0, capacity = 0;
    std::vector<size_t> capacities;
    for (int i = 0; i < 17; i++) {
        // Called before each write, since it may move the array: items must be read again after
        // the call, and an older pointer into it is no longer good.
        ASSERT_EQ(_items_grow(&items, &count, &capacity), 1);
        snprintf(items[count].text, sizeof items[count].text, "item %d", i);
        // Alternating flags give neighbouring items different contents, so a copy that lost or
        // shifted items while growing would show up below.
        items[count].selected = i % 2;
        count++;
        capacities.push_back(capacity);
    }
    // Entry i holds the capacity seen after item i + 1 was stored. Items 1 to 8 fit in 8, the
    // ninth needs 16 and the seventeenth needs 32.
    EXPECT_EQ(capacities[0], 8u);
    EXPECT_EQ(capacities[7], 8u);
    EXPECT_EQ(capacities[8], 16u) << "the ninth item grows the array to 16";
    EXPECT_EQ(capacities[16], 32u);
    // The array grew twice after the first items were written, so their text and flags must have
    // been carried along both times.
    for (int i = 0; i < 17; i++) {
        EXPECT_EQ(std::string(items[i].text), "item " + std::to_string(i));
        EXPECT_EQ(items[i].selected, i % 2);
    }
    free(items);

    /* A capacity that cannot double is refused before anything is touched. */
    K_GUI_LISTITEM *untouched = reinterpret_cast<K_GUI_LISTITEM *>(&g_user);
    // Half the range plus one: twice this value is SIZE_MAX + 1, which wraps to 0. The count is
    // set equal to it, so the array looks full and the helper has to try to grow.
    size_t full = SIZE_MAX / 2 + 1;
    size_t n = full;
    EXPECT_EQ(_items_grow(&untouched, &n, &full), 0);
    // The pointer refers to an int that was not allocated, so it must not be passed to realloc or
    // free. A refused call leaves both it and the capacity as they were.
    EXPECT_EQ(untouched, reinterpret_cast<K_GUI_LISTITEM *>(&g_user));
    EXPECT_EQ(full, SIZE_MAX / 2 + 1);
}

TEST(GuiWidgets, SuggestionsAreUniqueAndAtMostSixtyFour) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 200, 100);
    auto *td = data_of<K_GUI_TEXTAREA_DATA>(k_gui_get_widget(ctx, k_gui_add_textarea(ctx, win, 0, 0, 1, 1, 0, 0, nullptr, nullptr)));
    // The handle only refers to the textarea's data, so it stays usable just as long as the widget
    // does.
    K_GUI_SUGGEST_HANDLE handle = {td};
    EXPECT_EQ(k_gui_textarea_suggest_add(&handle, "ab"), 0) << "no suggestion array yet";
    // Stored in the widget's data, which then owns it; the test does not free it.
    td->suggest_items = static_cast<K_GUI_LISTITEM *>(calloc(K_GUI_SUGGEST_MAX, sizeof(K_GUI_LISTITEM)));
    // A null handle, a null text and an empty text each add nothing and report 0, the same answer
    // a duplicate gets.
    EXPECT_EQ(k_gui_textarea_suggest_add(nullptr, "ab"), 0);
    EXPECT_EQ(k_gui_textarea_suggest_add(&handle, nullptr), 0);
    EXPECT_EQ(k_gui_textarea_suggest_add(&handle, ""), 0);
    EXPECT_EQ(k_gui_textarea_suggest_add(&handle, "ab"), 1);
    EXPECT_EQ(k_gui_textarea_suggest_add(&handle, "ab"), 0);
    EXPECT_EQ(td->suggest_count, 1);
    /* Texts are compared as stored, after the cut to 127 bytes. */
    EXPECT_EQ(k_gui_textarea_suggest_add(&handle, (LONG_200 + "1").c_str()), 1);
    // The two long texts differ only in their 201st character. After the cut to 127 both are the
    // same string of x, so the second counts as a duplicate.
    EXPECT_EQ(k_gui_textarea_suggest_add(&handle, (LONG_200 + "2").c_str()), 0);
    EXPECT_EQ(strlen(td->suggest_items[1].text), 127u);
    // Plants a stale flag in the next free slot. Adding an entry there has to clear it, or a new
    // suggestion would appear as selected.
    td->suggest_items[2].selected = 1;
    // Slots 0 and 1 are taken, so numbering from 2 fills the array exactly, and each text is new.
    for (int i = 2; i < K_GUI_SUGGEST_MAX; i++) EXPECT_EQ(k_gui_textarea_suggest_add(&handle, ("s" + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(td->suggest_items[2].selected, 0);
    // The array is full now, so the text is refused although it is new, and the count must not go
    // past the limit.
    EXPECT_EQ(k_gui_textarea_suggest_add(&handle, "one too many"), 0);
    EXPECT_EQ(td->suggest_count, K_GUI_SUGGEST_MAX);
    /* The handle reads as a pointer to the kind data pointer too. */
    K_GUI_TEXTAREA_DATA **as_pointer = reinterpret_cast<K_GUI_TEXTAREA_DATA **>(&handle);
    // This holds only while the data pointer is the handle's first member; putting another field
    // before it would break callers that use the handle this way.
    EXPECT_EQ(*as_pointer, td);
}

/* ------------------------------------------------------------------------------------------ */
/* Datagrid geometry                                                                           */

K_GUI_DATAGRID_DATA *grid_with_columns(K_GUI_CTX *ctx, int win, float x, float y, float w, float h,
                                       std::vector<std::pair<float, int>> cols, int *id_out = nullptr) {
    const int id = k_gui_add_datagrid(ctx, win, x, y, w, h, nullptr, nullptr);
    // Optional, for tests that also need the widget record and not just its grid data.
    if (id_out) *id_out = id;
    auto *gd = data_of<K_GUI_DATAGRID_DATA>(k_gui_get_widget(ctx, id));
    // Columns are set directly, without the grid's own column calls. The array belongs to the
    // widget from here on, and zeroed memory leaves the fields not set below at zero.
    gd->columns = static_cast<K_GUI_DATAGRID_COL *>(calloc(cols.size(), sizeof(K_GUI_DATAGRID_COL)));
    gd->ncols = gd->col_capacity = cols.size();
    for (size_t i = 0; i < cols.size(); i++) {
        gd->columns[i].width = cols[i].first;
        gd->columns[i].visible = cols[i].second;
    }
    // The pointer belongs to the widget and is good only until the context goes away.
    return gd;
}

TEST(GuiDatagrid, HorizontalExtentCountsVisibleColumnsAndTheScrollbar) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int id = -1;
    K_GUI_DATAGRID_DATA *gd = grid_with_columns(ctx, win, 0, 0, 150, 100, {{100, 1}, {30, 0}, {50, 1}}, &id);
    const K_GUI_WIDGET *wg = k_gui_get_widget(ctx, id);
    // One measurement: the font that decides the row height, the number of rows, then the expected
    // visible width and whether horizontal scrolling is needed.
    struct Case {
        const ALLEGRO_FONT *font;
        size_t rows;
        float want_view;
        int want_scroll;
    };
    /* Row height 16 + 4 without a font, 8 + 4 with the built-in one: 4 and 7 whole rows fit. */
    const Case cases[] = {
        {nullptr, 4, 150, 1}, {nullptr, 5, 138, 1}, {g_font, 7, 150, 1}, {g_font, 8, 138, 1},
    };
    for (const Case &c : cases) {
        gd->nrows = c.rows;
        float content = 0, view = 0;
        // Starts at a value that is neither 0 nor 1, so a call that forgot to write the result
        // would fail the comparison.
        int needs = -1;
        _datagrid_hextent(wg, gd, c.font, &ctx->style, &content, &view, &needs);
        // The visible columns give 100 + 50 = 150 and the hidden one of 30 adds nothing. A fixed 6
        // pixels come on top, which makes 156.
        EXPECT_FLOAT_EQ(content, 156) << c.rows;
        // The grid is 100 high. Without a font, a 20-pixel header and 4 rows of 20 fill it
        // exactly; a fifth row needs the vertical scrollbar, which takes 12 pixels: 150 - 12 =
        // 138. With the built-in font, the header and 7 rows of 12 take 96, and an eighth no
        // longer fits.
        EXPECT_FLOAT_EQ(view, c.want_view) << c.rows;
        EXPECT_EQ(needs, c.want_scroll) << c.rows;
    }
    gd->nrows = 0;
    // Narrows the content to 40 + 50 + 6 = 96, which fits in 150. With no rows there is no
    // vertical scrollbar either, so no horizontal scrolling is needed.
    gd->columns[0].width = 40;
    float content = 0;
    int needs = -1;
    // The view pointer is null here: a caller that does not want that result may leave it out.
    _datagrid_hextent(wg, gd, nullptr, &ctx->style, &content, nullptr, &needs);
    EXPECT_FLOAT_EQ(content, 96);
    EXPECT_EQ(needs, 0);
    free(gd->columns);
    // The columns were freed by hand, so the pointer and the count are cleared to keep the
    // widget's release from freeing them a second time.
    gd->columns = nullptr;
    gd->ncols = 0;
}

TEST(GuiDatagrid, BorderHoverFindsColumnRightEdgesInTheHeaderRow) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 400, 300);
    // Without a title bar the content begins at the window's top, so the grid's y of 10 is also
    // its y on the screen.
    k_gui_window_set_flags(ctx, win, K_GUI_WFLAG_NO_TITLEBAR);
    // The columns cover 10 to 110 and 110 to 160, so the borders to be found lie at x 110 and x
    // 160.
    K_GUI_DATAGRID_DATA *gd = grid_with_columns(ctx, win, 10, 10, 300, 100, {{100, 1}, {50, 1}});
    /* Header row: 8 (built-in font) + 4 pixels from the grid's top at y 10. */
    struct Case {
        float x, y;
        int want;
    };
    // A border can be caught up to 4 pixels away on either side, ends included: 106 to 114 hit the
    // first one and 115 misses, 164 hits the second and 165 misses. Vertically only the header
    // counts, from 10 to 22, so 23 and 9 miss.
    const Case cases[] = {
        {106, 12, 1}, {114, 12, 1}, {115, 12, 0}, {164, 12, 1}, {165, 12, 0}, {50, 12, 0},
        {110, 22, 1}, {110, 23, 0}, {110, 9, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(_datagrid_border_hover(ctx, c.x, c.y), c.want) << c.x << ", " << c.y;
    gd->columns[0].visible = 0; /* the second column moves to 10 .. 60 */
    EXPECT_EQ(_datagrid_border_hover(ctx, 60, 12), 1);
    // The old border position has to be free now, which shows that the hidden column is skipped
    // and not merely given no border of its own.
    EXPECT_EQ(_datagrid_border_hover(ctx, 110, 12), 0);
    // Scrolling shifts the border left by the same amount, so it moves from 60 to 40.
    gd->hscroll = 20;
    EXPECT_EQ(_datagrid_border_hover(ctx, 40, 12), 1);
    k_gui_close_window(ctx, win);
    // The same point was a hit just before the window was closed, so only the window's state can
    // have changed the answer.
    EXPECT_EQ(_datagrid_border_hover(ctx, 40, 12), 0);
}

TEST(GuiDatagrid, BorderHoverSeesOnlyWhatItsWindowShows) {
    Ctx ctx;
    // The grid is 300 wide but its window only 150, so the first border at 110 is inside and the
    // second at 160 is outside.
    const int win = k_gui_add_window(ctx, "w", 0, 0, 150, 300);
    k_gui_window_set_flags(ctx, win, K_GUI_WFLAG_NO_TITLEBAR);
    // The returned data is not needed: the lookup under test finds the grid through the context's
    // windows.
    grid_with_columns(ctx, win, 10, 10, 300, 100, {{100, 1}, {50, 1}});
    EXPECT_EQ(_datagrid_border_hover(ctx, 110, 12), 1);
    EXPECT_EQ(_datagrid_border_hover(ctx, 160, 12), 0) << "the second border lies past the window's right edge";
    // Uses the point that was a hit two checks earlier, so the result can only change because the
    // window is now minimised.
    k_gui_window_toggle_minimize(ctx, win);
    EXPECT_EQ(_datagrid_border_hover(ctx, 110, 12), 0) << "a minimised window shows no widget";
}

}  // namespace
