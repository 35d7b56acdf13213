/* Value accessors of the widgets and the slider rules they share with painting: see
   k_gui_values.h. */
#include "k_gui_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "k_gui_text.h"

namespace {

// Callers name the data struct and the kind constant separately and must keep the two matched. A
// null result is how the accessors below learn that id is not a widget of that kind.
template <typename T>
T *data_of(K_GUI_CTX *ctx, int id, int kind) {
    return _widget_kind_data<T>(ctx, id, kind);
}

// The widget's own font wins over the context's. The result can still be null when neither is set,
// so callers that measure text test it first.
ALLEGRO_FONT *font_of(const K_GUI_CTX *ctx, const K_GUI_WIDGET *wgt) {
    return wgt->font ? wgt->font : ctx->default_font;
}

// Only raises the context's flag and paints nothing, so several setters in a row cost no more than
// one. It dereferences ctx, hence callers reach it after their lookup has succeeded.
void redraw(K_GUI_CTX *ctx) { ctx->dirty = 1; }

// Negative indexes are turned away before the cast to the unsigned type; with a count of 0 no
// index passes.
bool valid_index(size_t count, int index) { return index >= 0 && static_cast<size_t>(index) < count; }

/* Appends an unselected item with the text cut to 127 bytes; its index, or -1 when the array
   cannot grow (logged by _items_grow, the list left as it was). */
int add_item(K_GUI_LISTITEM **items, size_t *count, size_t *capacity, const char *text) {
    // Growing may move the array, so it comes in by pointer and the reference to the new slot is
    // taken only afterwards.
    if (!_items_grow(items, count, capacity)) return -1;
    K_GUI_LISTITEM &item = (*items)[*count];
    // The slot can still hold an item from before a clear that merely set the count to 0; without
    // this reset its selected flag would come back.
    item = K_GUI_LISTITEM{};
    k_gui_copy_text(item.text, sizeof item.text, text);
    // The old count is the new item's index; the item is counted only once it is filled in.
    return static_cast<int>((*count)++);
}

/* Removes item index: the later ones move up and the freed last slot is zeroed. */
void remove_item(K_GUI_LISTITEM *items, size_t *count, int index) {
    // The caller has checked the index: the subtraction below is unsigned and would wrap for one
    // past the end. With 5 items and index 1, items 2 to 4 move to 1 to 3 and slot 4 is zeroed.
    const size_t i = static_cast<size_t>(index);
    memmove(items + i, items + i + 1, (*count - i - 1) * sizeof *items);
    items[*count - 1] = K_GUI_LISTITEM{};
    (*count)--;
}

/* What the first visible item becomes once an item is gone: 0 for an empty list, else one at or
   past the end moves to the last item. */
int first_after_removal(int first, size_t count) {
    // Expects the count after the removal. With 5 items and the last one at the top, first is 4
    // and count is now 4, so the result is 3.
    if (count == 0) return 0;
    if (first > 0 && static_cast<size_t>(first) >= count) return static_cast<int>(count) - 1;
    return first;
}

/* An index adjusted for the removal of item `removed`: -1 when it was that item. */
int index_after_removal(int index, int removed) {
    // Removing item 1 turns index 3 into 2 and leaves index 0 alone. An index of -1, meaning none,
    // passes through unchanged.
    if (index == removed) return -1;
    return index > removed ? index - 1 : index;
}

/* Parses one conversion after its '%'; the byte after it, or NULL when it is not one the value
   text accepts. */
const char *float_conversion(const char *p) {
    while (*p && strchr("-+ #0", *p)) p++;
    // The loop reads at most one digit beyond the limit, which is enough to tell an overlong width
    // from one of exactly the permitted length.
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits <= K_GUI_SLIDER_FORMAT_DIGITS_MAX) p++, digits++;
    if (digits > K_GUI_SLIDER_FORMAT_DIGITS_MAX) return nullptr;
    // The precision obeys the same digit limit as the width. A point without digits, as in "%.f",
    // is valid and passes.
    if (*p == '.') {
        p++;
        digits = 0;
        while (*p >= '0' && *p <= '9' && digits <= K_GUI_SLIDER_FORMAT_DIGITS_MAX) p++, digits++;
        if (digits > K_GUI_SLIDER_FORMAT_DIGITS_MAX) return nullptr;
    }
    // The end of the string needs its own test because strchr also finds the terminating NUL. A
    // star or a length modifier such as the l of "%ld" stops here too, so the conversion takes
    // exactly one double.
    if (!*p || !strchr("fFeEgG", *p)) return nullptr;
    return p + 1;
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Slider rules                                                                                */

double _slider_snap_clamp(double value, double min, double max, double step) {
    // NaN has to go first, since it would pass both comparisons below and end up as the value.
    double v = std::isnan(value) ? min : value;
    // The grid starts at min, not at 0, and clamping follows snapping because rounding can
    // overshoot. For 0 to 10 with step 3, 10 snaps to 9, while 11 snaps to 12 and is cut to 10, so
    // max is reachable off the grid. A step of 0 or less leaves the value continuous.
    if (step > 0) v = min + step * std::round((v - min) / step);
    if (v < min) v = min;
    if (v > max) v = max;
    return v;
}

// The explicit key step comes first, then the snapping step, then a fraction of the range. An
// empty or reversed range would give 0 or a negative step, so 1 is used instead.
double _slider_key_step(const K_GUI_SLIDER_DATA *sd) {
    if (!sd) return 0;
    if (sd->key_step > 0) return sd->key_step;
    if (sd->step > 0) return sd->step;
    const double derived = (sd->max - sd->min) / K_GUI_SLIDER_KEY_STEPS;
    return derived > 0 ? derived : 1.0;
}

// Tells whether the format can be given to snprintf with a single double: exactly one floating
// conversion, besides plain text and "%%". "%.1f%%" passes; "%d", "%f %f", text without a
// conversion and a lone "%" at the end do not.
int _slider_format_ok(const char *format) {
    if (!format || !format[0]) return 0;
    int conversions = 0;
    for (const char *p = format; *p;) {
        if (*p != '%') {
            p++;
            continue;
        }
        // Tested before the conversion parser, which would refuse the second percent sign as an
        // unknown letter.
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        p = float_conversion(p + 1);
        // A second conversion would read an argument that is never passed.
        if (!p || ++conversions > 1) return 0;
    }
    return conversions == 1;
}

void _slider_value_text(const K_GUI_SLIDER_DATA *sd, double value, char out[K_GUI_SLIDER_TEXT_SIZE]) {
    if (!out) return;
    // Terminated before the first early return, so the caller can use the text even without slider
    // data.
    out[0] = '\0';
    if (!sd) return;
    const char *format = sd->value_format;
    // Checked again although the setter has done so, because the string is about to drive
    // snprintf; this also covers an empty format. Mode 1 picks the percent form as the fallback.
    if (!_slider_format_ok(format)) format = sd->mode == 1 ? K_GUI_SLIDER_FORMAT_PERCENT : K_GUI_SLIDER_FORMAT_PLAIN;
    /* Formatted in full first, so that the cut to 31 bytes falls on a character boundary. */
    char wide[128];
    // A huge double printed with %f can need over 300 characters; snprintf cuts it to 127 and
    // still terminates it.
    snprintf(wide, sizeof wide, format, value);
    k_gui_copy_text(out, K_GUI_SLIDER_TEXT_SIZE, wide);
}

// Works out the handle's radius and its centre's distance from the minimum end of the track. For a
// horizontal slider of 200 by 20, a smallest radius of 5 and an edge offset of 2, the radius is
// max(5, 10 - 2) = 8. The centre then has 200 - 16 = 184 pixels to travel, and at half the range
// sits at 8 + 92 = 100. Both outputs are 0 when an input is missing.
void _slider_handle(const K_GUI_WIDGET *widget, const K_GUI_SLIDER_DATA *sd, const K_GUI_STYLE *style, float *radius,
                    float *offset) {
    float r = 0, p = 0;
    if (widget && sd && style) {
        const double range = sd->max - sd->min;
        // An empty or reversed range would divide by zero or flip the direction; the handle rests
        // at the minimum end instead.
        const float t = range > 0 ? static_cast<float>((sd->value - sd->min) / range) : 0.0f;
        const float length = sd->vertical ? widget->h : widget->w;
        const float cross = sd->vertical ? widget->w : widget->h;
        r = std::max(style->slider_handle_min_r, cross / 2 - style->slider_handle_edge_offset);
        const float free_length = length - 2 * r;
        // A track shorter than the handle leaves no travel, so the handle is centred whatever the
        // value.
        p = free_length < 0 ? length / 2 : r + free_length * t;
    }
    if (radius) *radius = r;
    if (offset) *offset = p;
}

// A stored height counts only when it exceeds the font's line; otherwise the line plus the style's
// padding is used. With a line of 16 and padding of 4, a stored 18 gives 18 and a stored 12 gives
// 20. The floor of 1 lets callers divide by the result.
float _listbox_item_height(const K_GUI_LISTBOX_DATA *ld, const ALLEGRO_FONT *font, const K_GUI_STYLE *style) {
    const float line = font ? static_cast<float>(al_get_font_line_height(font)) : K_GUI_NO_FONT_LINE_HEIGHT;
    const float pad = style ? style->item_height_pad : 0.0f;
    const float b = ld && ld->item_height > line ? ld->item_height : line + pad;
    return std::max(1.0f, b);
}

// Measuring all items is costly, so the result is kept for one font and item count. Those two keys
// miss a change that leaves the count as it was, such as a removal followed by an addition, so
// code that changes items must set widest_font to null. The font is not null at the comparison, so
// a null key forces a new measurement.
float _listbox_widest_text(K_GUI_LISTBOX_DATA *ld, const ALLEGRO_FONT *font) {
    if (!ld || !font) return 0;
    if (ld->widest_font == font && ld->widest_count == ld->count) return ld->widest_w;
    float widest = 0;
    for (size_t i = 0; i < ld->count && ld->items; i++) widest = std::max(widest, _text_width(font, ld->items[i].text));
    ld->widest_w = widest;
    ld->widest_font = font;
    ld->widest_count = ld->count;
    return widest;
}

/* ------------------------------------------------------------------------------------------ */
/* Button and slider                                                                           */

void k_gui_button_set_label(K_GUI_CTX *ctx, int id, const char *text) {
    auto *bd = data_of<K_GUI_BUTTON_DATA>(ctx, id, K_GUI_KIND_BUTTON);
    // NULL leaves the present label; an empty string blanks it.
    if (!bd || !text) return;
    k_gui_copy_text(bd->label, sizeof bd->label, text);
    redraw(ctx);
}

// The 0 returned for something that is not a slider cannot be told from a real value of 0.
double k_gui_slider_get_value(K_GUI_CTX *ctx, int id) {
    auto *sd = data_of<K_GUI_SLIDER_DATA>(ctx, id, K_GUI_KIND_SLIDER);
    return sd ? sd->value : 0.0;
}

void k_gui_slider_set_value(K_GUI_CTX *ctx, int id, double value) {
    auto *sd = data_of<K_GUI_SLIDER_DATA>(ctx, id, K_GUI_KIND_SLIDER);
    if (!sd) return;
    // The stored value can differ from the one passed in, so a caller that needs the exact result
    // should read it back.
    sd->value = _slider_snap_clamp(value, sd->min, sd->max, sd->step);
    redraw(ctx);
}

// Both ends are stored before the value is fitted, because the snapping grid moves with min. With
// step 5 and value 5, going from 0..10 to 2..12 makes the grid 2, 7, 12 and the value 7.
void k_gui_slider_set_range(K_GUI_CTX *ctx, int id, double min, double max) {
    auto *sd = data_of<K_GUI_SLIDER_DATA>(ctx, id, K_GUI_KIND_SLIDER);
    if (!sd) return;
    sd->min = min;
    sd->max = max;
    sd->value = _slider_snap_clamp(sd->value, sd->min, sd->max, sd->step);
    redraw(ctx);
}

void k_gui_slider_set_step(K_GUI_CTX *ctx, int id, double step) {
    auto *sd = data_of<K_GUI_SLIDER_DATA>(ctx, id, K_GUI_KIND_SLIDER);
    if (!sd) return;
    sd->step = step;
    // Turning snapping on moves the value at once: step 4 on 0..10 takes 5 to 4. Turning it off
    // leaves the value where it is.
    if (step > 0) sd->value = _slider_snap_clamp(sd->value, sd->min, sd->max, sd->step);
    redraw(ctx);
}

void k_gui_slider_set_key_step(K_GUI_CTX *ctx, int id, double step) {
    auto *sd = data_of<K_GUI_SLIDER_DATA>(ctx, id, K_GUI_KIND_SLIDER);
    // 0 means unset and sends _slider_key_step to its fallbacks. The value does not change, so no
    // redraw is asked for.
    if (sd) sd->key_step = step > 0 ? step : 0.0;
}

// Gives the step in effect, fallbacks included, rather than the stored field; 0 when id is not a
// slider.
double k_gui_slider_get_key_step(K_GUI_CTX *ctx, int id) {
    return _slider_key_step(data_of<K_GUI_SLIDER_DATA>(ctx, id, K_GUI_KIND_SLIDER));
}

// The default is kept as given, neither snapped nor clamped, and the current value stays. The
// separate flag lets 0 be a proper default.
void k_gui_slider_set_default_value(K_GUI_CTX *ctx, int id, double value) {
    auto *sd = data_of<K_GUI_SLIDER_DATA>(ctx, id, K_GUI_KIND_SLIDER);
    if (!sd) return;
    sd->default_value = value;
    sd->has_default = 1;
}

// On a 0 return the caller's variable is left untouched. Passing NULL just asks whether a default
// exists.
int k_gui_slider_get_default_value(K_GUI_CTX *ctx, int id, double *value) {
    auto *sd = data_of<K_GUI_SLIDER_DATA>(ctx, id, K_GUI_KIND_SLIDER);
    if (!sd || !sd->has_default) return 0;
    if (value) *value = sd->default_value;
    return 1;
}

void k_gui_slider_set_value_format(K_GUI_CTX *ctx, int id, const char *format) {
    auto *sd = data_of<K_GUI_SLIDER_DATA>(ctx, id, K_GUI_KIND_SLIDER);
    if (!sd) return;
    // The stored copy is what gets checked, not the argument, so a conversion broken by the cut to
    // the field's size is caught as well.
    k_gui_copy_text(sd->value_format, sizeof sd->value_format, format);
    /* A format that would hand the value to anything but one floating conversion is refused:
       the built-in one takes its place. */
    if (!_slider_format_ok(sd->value_format)) sd->value_format[0] = '\0';
    redraw(ctx);
}

void k_gui_slider_set_show_value(K_GUI_CTX *ctx, int id, int show) {
    auto *sd = data_of<K_GUI_SLIDER_DATA>(ctx, id, K_GUI_KIND_SLIDER);
    if (!sd) return;
    sd->show_value = show != 0;
    redraw(ctx);
}

// Measures the texts of the two ends rather than the current value, so the width stays put while
// the handle moves. It is 0 when no value is shown or there is no font.
float k_gui_slider_value_label_width(K_GUI_CTX *ctx, int id) {
    K_GUI_WIDGET *wgt = _widget_of_kind(ctx, id, K_GUI_KIND_SLIDER);
    if (!wgt) return 0;
    const auto *sd = static_cast<const K_GUI_SLIDER_DATA *>(wgt->data);
    const ALLEGRO_FONT *font = font_of(ctx, wgt);
    if (!sd->show_value || !font) return 0;
    char low[K_GUI_SLIDER_TEXT_SIZE], high[K_GUI_SLIDER_TEXT_SIZE];
    _slider_value_text(sd, sd->min, low);
    _slider_value_text(sd, sd->max, high);
    return std::max(_text_width(font, low), _text_width(font, high)) + ctx->style.slider_value_label_offset;
}

int k_gui_slider_get_handle(K_GUI_CTX *ctx, int id, float *centre, float *radius) {
    __k_assert(ctx, return 0);
    K_GUI_WIDGET *wgt = _widget_of_kind(ctx, id, K_GUI_KIND_SLIDER);
    if (!wgt) return 0;
    const auto *sd = static_cast<const K_GUI_SLIDER_DATA *>(wgt->data);
    float r = 0, p = 0;
    _slider_handle(wgt, sd, &ctx->style, &r, &p);
    // Screen y grows downwards while a vertical slider has its minimum at the bottom, so the
    // offset is turned round: height 100 and offset 30 give 70 from the top.
    if (centre) *centre = sd->vertical ? wgt->h - p : p;
    if (radius) *radius = r;
    return 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Textarea and checkbox                                                                       */

const char *k_gui_textarea_get_text(K_GUI_CTX *ctx, int id) {
    // Hands out the widget's own buffer, not a copy; setting or wiping the text later changes what
    // the pointer shows.
    auto *td = data_of<K_GUI_TEXTAREA_DATA>(ctx, id, K_GUI_KIND_TEXTAREA);
    return td && td->text ? td->text : "";
}

void k_gui_textarea_set_text(K_GUI_CTX *ctx, int id, const char *text) {
    auto *td = data_of<K_GUI_TEXTAREA_DATA>(ctx, id, K_GUI_KIND_TEXTAREA);
    if (!td || !td->text) return;
    // The extra byte is for the NUL, so up to max_len bytes of text are kept.
    k_gui_copy_text(td->text, td->max_len + 1, text);
    // The length is taken after the carriage returns are gone; the caret and selection set next
    // depend on it.
    td->length = _drop_carriage_returns(td->text);
    td->caret = td->length;
    /* The editing code trusts the selection to lie inside the text: it collapses at the caret. */
    td->sel_anchor = td->sel_end = td->caret;
    td->scroll_x = 0;
    redraw(ctx);
}

void k_gui_textarea_set_mask_char(K_GUI_CTX *ctx, int id, int ch) {
    auto *td = data_of<K_GUI_TEXTAREA_DATA>(ctx, id, K_GUI_KIND_TEXTAREA);
    if (!td) {
        k_log(LOG_WARNING, "k_gui_textarea_set_mask_char: widget %d is not a textarea", id);
        return;
    }
    // Only the mask is stored: the text keeps its real characters, and k_gui_textarea_get_text
    // still returns them.
    td->mask_char = ch;
    redraw(ctx);
}

void k_gui_textarea_set_placeholder(K_GUI_CTX *ctx, int id, const char *text) {
    auto *td = data_of<K_GUI_TEXTAREA_DATA>(ctx, id, K_GUI_KIND_TEXTAREA);
    if (!td) {
        k_log(LOG_WARNING, "k_gui_textarea_set_placeholder: widget %d is not a textarea", id);
        return;
    }
    /* Copied before the old one goes, which text may be; a failed copy still drops the old hint. */
    char *copy = text && text[0] ? strdup(text) : nullptr;
    if (text && text[0] && !copy) k_log(LOG_ERR, "k_gui_textarea_set_placeholder: out of memory");
    // The widget owns its placeholder, made by strdup and released here. NULL or an empty text
    // therefore just removes the hint.
    free(td->placeholder);
    td->placeholder = copy;
    redraw(ctx);
}

void k_gui_textarea_wipe(K_GUI_CTX *ctx, int id) {
    auto *td = data_of<K_GUI_TEXTAREA_DATA>(ctx, id, K_GUI_KIND_TEXTAREA);
    if (!td || !td->text) return;
    /* A plain memset of a buffer about to be freed may be optimised away. */
    OPENSSL_cleanse(td->text, td->capacity);
    // The whole capacity was cleared, not just the current length, since an earlier, longer text
    // may have left bytes behind the NUL. The buffer stays allocated and now reads as empty, so
    // the positions must return to 0 with it.
    td->length = td->caret = td->sel_anchor = td->sel_end = 0;
    td->scroll_x = 0;
    redraw(ctx);
}

int k_gui_checkbox_is_checked(K_GUI_CTX *ctx, int id) {
    auto *cd = data_of<K_GUI_CHECKBOX_DATA>(ctx, id, K_GUI_KIND_CHECKBOX);
    return cd ? cd->checked : 0;
}

void k_gui_checkbox_set_checked(K_GUI_CTX *ctx, int id, int checked) {
    auto *cd = data_of<K_GUI_CHECKBOX_DATA>(ctx, id, K_GUI_KIND_CHECKBOX);
    if (!cd) return;
    // Any non-zero argument is stored as 1, so k_gui_checkbox_is_checked gives 0 or 1 for a state
    // set here.
    cd->checked = checked != 0;
    redraw(ctx);
}

void k_gui_checkbox_set_label(K_GUI_CTX *ctx, int id, const char *text) {
    __k_assert(ctx, return);
    auto *cd = data_of<K_GUI_CHECKBOX_DATA>(ctx, id, K_GUI_KIND_CHECKBOX);
    if (!cd || !text) return;
    k_gui_copy_text(cd->label, sizeof cd->label, text);
    redraw(ctx);
}

// Returns NULL for a wrong widget, unlike the textarea and item getters with their empty string,
// so callers must test it. The pointer is to the widget's own label.
const char *k_gui_checkbox_get_label(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return nullptr);
    auto *cd = data_of<K_GUI_CHECKBOX_DATA>(ctx, id, K_GUI_KIND_CHECKBOX);
    return cd ? cd->label : nullptr;
}

/* ------------------------------------------------------------------------------------------ */
/* Scrollbar                                                                                   */

namespace {

// The last position is the one that shows the end of the content: total 100 and view 30 allow 0 to
// 70. Content shorter than the view leaves only 0.
double clamp_position(const K_GUI_SCROLLBAR_DATA *sb, double position) {
    const double top = std::max(0.0, sb->total - sb->view);
    if (!(position > 0)) return 0; /* NaN too */
    return std::min(position, top);
}

}  // namespace

double k_gui_scrollbar_get_position(K_GUI_CTX *ctx, int id) {
    auto *sb = data_of<K_GUI_SCROLLBAR_DATA>(ctx, id, K_GUI_KIND_SCROLLBAR);
    return sb ? sb->position : 0.0;
}

void k_gui_scrollbar_set_position(K_GUI_CTX *ctx, int id, double position) {
    auto *sb = data_of<K_GUI_SCROLLBAR_DATA>(ctx, id, K_GUI_KIND_SCROLLBAR);
    if (!sb) return;
    sb->position = clamp_position(sb, position);
    redraw(ctx);
}

void k_gui_scrollbar_set_size(K_GUI_CTX *ctx, int id, double total, double view) {
    auto *sb = data_of<K_GUI_SCROLLBAR_DATA>(ctx, id, K_GUI_KIND_SCROLLBAR);
    if (!sb) return;
    // Sizes of 0 or less, and NaN, become 1, which keeps both positive. The position is fitted
    // after both are stored: at 90 of 100 with view 10, shrinking the total to 50 pulls it back to
    // 40.
    sb->total = total > 0 ? total : 1.0;
    sb->view = view > 0 ? view : 1.0;
    sb->position = clamp_position(sb, sb->position);
    redraw(ctx);
}

// A second name for k_gui_scrollbar_set_size, with the same rules.
void k_gui_scrollbar_set_range(K_GUI_CTX *ctx, int id, double total, double view) {
    k_gui_scrollbar_set_size(ctx, id, total, view);
}

void k_gui_scrollbar_set_key_step(K_GUI_CTX *ctx, int id, double step) {
    auto *sb = data_of<K_GUI_SCROLLBAR_DATA>(ctx, id, K_GUI_KIND_SCROLLBAR);
    if (sb) sb->key_step = step > 0 ? step : 0.0;
}

/* ------------------------------------------------------------------------------------------ */
/* Listbox                                                                                     */

int _listbox_append(K_GUI_CTX *ctx, K_GUI_LISTBOX_DATA *ld, const char *text) {
    // Takes the listbox data directly, so code that already holds it can add many rows without a
    // lookup for each. The data must not be null.
    const int index = add_item(&ld->items, &ld->count, &ld->capacity, text);
    if (index >= 0) {
        // Forces the widest text to be measured again. A failed append changes nothing and keeps
        // the cached width.
        ld->widest_font = nullptr;
        redraw(ctx);
    }
    return index;
}

int k_gui_listbox_add_item(K_GUI_CTX *ctx, int id, const char *text) {
    auto *ld = data_of<K_GUI_LISTBOX_DATA>(ctx, id, K_GUI_KIND_LISTBOX);
    return ld ? _listbox_append(ctx, ld, text) : -1;
}

int k_gui_listbox_remove_item(K_GUI_CTX *ctx, int id, int index) {
    auto *ld = data_of<K_GUI_LISTBOX_DATA>(ctx, id, K_GUI_KIND_LISTBOX);
    if (!ld || !ld->items || !valid_index(ld->count, index)) return -1;
    // Selection is a flag inside the item, so it moves or disappears with it and no index needs
    // adjusting, unlike in the combobox.
    remove_item(ld->items, &ld->count, index);
    ld->first_visible = first_after_removal(ld->first_visible, ld->count);
    ld->widest_font = nullptr;
    redraw(ctx);
    return 0;
}

void k_gui_listbox_clear(K_GUI_CTX *ctx, int id) {
    auto *ld = data_of<K_GUI_LISTBOX_DATA>(ctx, id, K_GUI_KIND_LISTBOX);
    if (!ld) return;
    // The array stays allocated for refilling, and add_item resets a slot before reusing it. The
    // horizontal scroll goes back too, as the wide text it served is gone.
    ld->count = 0;
    ld->first_visible = 0;
    ld->hscroll = 0;
    ld->widest_font = nullptr;
    redraw(ctx);
}

int k_gui_listbox_get_count(K_GUI_CTX *ctx, int id) {
    auto *ld = data_of<K_GUI_LISTBOX_DATA>(ctx, id, K_GUI_KIND_LISTBOX);
    return ld ? static_cast<int>(ld->count) : 0;
}

// The pointer goes into the item array: a later addition may move the array, and a removal may
// shift another item's text into its place.
const char *k_gui_listbox_get_item(K_GUI_CTX *ctx, int id, int index) {
    auto *ld = data_of<K_GUI_LISTBOX_DATA>(ctx, id, K_GUI_KIND_LISTBOX);
    if (!ld || !ld->items || !valid_index(ld->count, index)) return "";
    return ld->items[index].text;
}

// Returns the lowest selected index; where several items are selected, test the others with
// k_gui_listbox_is_selected.
int k_gui_listbox_get_selected(K_GUI_CTX *ctx, int id) {
    auto *ld = data_of<K_GUI_LISTBOX_DATA>(ctx, id, K_GUI_KIND_LISTBOX);
    if (!ld || !ld->items) return -1;
    for (size_t i = 0; i < ld->count; i++) {
        if (ld->items[i].selected) return static_cast<int>(i);
    }
    return -1;
}

int k_gui_listbox_is_selected(K_GUI_CTX *ctx, int id, int index) {
    auto *ld = data_of<K_GUI_LISTBOX_DATA>(ctx, id, K_GUI_KIND_LISTBOX);
    if (!ld || !ld->items || !valid_index(ld->count, index)) return 0;
    return ld->items[index].selected != 0;
}

void k_gui_listbox_set_selected(K_GUI_CTX *ctx, int id, int index, int selected) {
    auto *ld = data_of<K_GUI_LISTBOX_DATA>(ctx, id, K_GUI_KIND_LISTBOX);
    if (!ld || !ld->items || !valid_index(ld->count, index)) return;
    // Single selection is kept by clearing the whole list before the new item is marked.
    // Deselecting touches only its own item, so it can leave nothing selected.
    if (ld->selection_mode == K_GUI_SELECT_SINGLE && selected) {
        for (size_t i = 0; i < ld->count; i++) ld->items[i].selected = 0;
    }
    ld->items[index].selected = selected != 0;
    redraw(ctx);
}

// The scroll is the index of the top item, not a distance in pixels; compare
// k_gui_listbox_get_hscroll.
int k_gui_listbox_get_scroll(K_GUI_CTX *ctx, int id) {
    auto *ld = data_of<K_GUI_LISTBOX_DATA>(ctx, id, K_GUI_KIND_LISTBOX);
    return ld ? ld->first_visible : 0;
}

void k_gui_listbox_set_scroll(K_GUI_CTX *ctx, int id, int index) {
    K_GUI_WIDGET *wgt = _widget_of_kind(ctx, id, K_GUI_KIND_LISTBOX);
    if (!wgt) return;
    auto *ld = static_cast<K_GUI_LISTBOX_DATA *>(wgt->data);
    /* The item height the painter will use, at least 1: the stored one may still be 0. */
    const float b = _listbox_item_height(ld, font_of(ctx, wgt), &ctx->style);
    // Only whole rows count, so the last item can be scrolled fully into view. Height 100 and
    // items of 22 give 4 rows; with 20 items the top row is at most 16. A list that fits is held
    // at 0.
    const long rows = std::max(0L, static_cast<long>(std::trunc(wgt->h / b)));
    const long top = std::max(0L, static_cast<long>(ld->count) - rows);
    ld->first_visible = static_cast<int>(std::clamp(static_cast<long>(index), 0L, top));
    redraw(ctx);
}

float k_gui_listbox_get_content_width(K_GUI_CTX *ctx, int id) {
    K_GUI_WIDGET *wgt = _widget_of_kind(ctx, id, K_GUI_KIND_LISTBOX);
    if (!wgt) return 0;
    const float widest = _listbox_widest_text(static_cast<K_GUI_LISTBOX_DATA *>(wgt->data), font_of(ctx, wgt));
    // The padding is added once for each side, but not for a list without any text width, which
    // reports 0.
    return widest > 0 ? widest + 2 * ctx->style.item_text_padding : 0.0f;
}

float k_gui_listbox_get_hscroll(K_GUI_CTX *ctx, int id) {
    auto *ld = data_of<K_GUI_LISTBOX_DATA>(ctx, id, K_GUI_KIND_LISTBOX);
    return ld ? ld->hscroll : 0.0f;
}

void k_gui_listbox_set_hscroll(K_GUI_CTX *ctx, int id, float offset) {
    auto *ld = data_of<K_GUI_LISTBOX_DATA>(ctx, id, K_GUI_KIND_LISTBOX);
    if (!ld) return;
    // Negative offsets and NaN become 0. There is no upper bound here, so a caller wanting one can
    // derive it from k_gui_listbox_get_content_width.
    ld->hscroll = offset > 0 ? offset : 0.0f;
    redraw(ctx);
}

/* ------------------------------------------------------------------------------------------ */
/* Splitpane                                                                                   */

float k_gui_splitpane_get_ratio(K_GUI_CTX *ctx, int id) {
    auto *sd = data_of<K_GUI_SPLITPANE_DATA>(ctx, id, K_GUI_KIND_SPLITPANE);
    // Half is the neutral answer for something that is not a splitpane.
    return sd ? sd->ratio : 0.5f;
}

void k_gui_splitpane_set_ratio(K_GUI_CTX *ctx, int id, float ratio) {
    auto *sd = data_of<K_GUI_SPLITPANE_DATA>(ctx, id, K_GUI_KIND_SPLITPANE);
    if (!sd) return;
    /* In this order a NaN ratio lands on the lowest. */
    sd->ratio = std::min(sd->max_ratio, std::max(sd->min_ratio, ratio));
    redraw(ctx);
}

void k_gui_splitpane_set_limits(K_GUI_CTX *ctx, int id, float lowest, float highest) {
    auto *sd = data_of<K_GUI_SPLITPANE_DATA>(ctx, id, K_GUI_KIND_SPLITPANE);
    if (!sd) return;
    // The upper limit wins when the two cross: 0.7 and 0.4 give 0.4 for both, and the ratio
    // follows to 0.4. The limits must be settled before the ratio is fitted to them.
    sd->max_ratio = std::min(1.0f, highest);
    sd->min_ratio = std::max(0.0f, lowest);
    if (sd->min_ratio > sd->max_ratio) sd->min_ratio = sd->max_ratio;
    if (sd->ratio < sd->min_ratio) sd->ratio = sd->min_ratio;
    if (sd->ratio > sd->max_ratio) sd->ratio = sd->max_ratio;
    redraw(ctx);
}

// A second name for k_gui_splitpane_set_limits.
void k_gui_splitpane_set_range(K_GUI_CTX *ctx, int id, float lowest, float highest) {
    k_gui_splitpane_set_limits(ctx, id, lowest, highest);
}

/* ------------------------------------------------------------------------------------------ */
/* Radiolist and combobox                                                                      */

int k_gui_radiolist_add_item(K_GUI_CTX *ctx, int id, const char *text) {
    auto *rd = data_of<K_GUI_RADIOLIST_DATA>(ctx, id, K_GUI_KIND_RADIOLIST);
    if (!rd) return -1;
    const int index = add_item(&rd->items, &rd->count, &rd->capacity, text);
    if (index >= 0) redraw(ctx);
    return index;
}

void k_gui_radiolist_clear(K_GUI_CTX *ctx, int id) {
    auto *rd = data_of<K_GUI_RADIOLIST_DATA>(ctx, id, K_GUI_KIND_RADIOLIST);
    if (!rd) return;
    rd->count = 0;
    // Selection here is an index beside the items, so it has to be dropped with them or it would
    // point past the end.
    rd->selected = -1;
    redraw(ctx);
}

int k_gui_radiolist_get_selected(K_GUI_CTX *ctx, int id) {
    auto *rd = data_of<K_GUI_RADIOLIST_DATA>(ctx, id, K_GUI_KIND_RADIOLIST);
    return rd ? rd->selected : -1;
}

void k_gui_radiolist_set_selected(K_GUI_CTX *ctx, int id, int index) {
    auto *rd = data_of<K_GUI_RADIOLIST_DATA>(ctx, id, K_GUI_KIND_RADIOLIST);
    // -1 is accepted and clears the selection; any other index outside the list is ignored and the
    // old selection stays.
    if (!rd || (index != -1 && !valid_index(rd->count, index))) return;
    rd->selected = index;
    redraw(ctx);
}

int k_gui_combobox_add_item(K_GUI_CTX *ctx, int id, const char *text) {
    auto *cd = data_of<K_GUI_COMBOBOX_DATA>(ctx, id, K_GUI_KIND_COMBOBOX);
    if (!cd) return -1;
    const int index = add_item(&cd->items, &cd->count, &cd->capacity, text);
    if (index >= 0) redraw(ctx);
    return index;
}

void k_gui_combobox_clear(K_GUI_CTX *ctx, int id) {
    auto *cd = data_of<K_GUI_COMBOBOX_DATA>(ctx, id, K_GUI_KIND_COMBOBOX);
    if (!cd) return;
    // Zeroes every allocated slot, not just the counted ones; the array itself is kept for
    // refilling.
    if (cd->items) memset(cd->items, 0, cd->capacity * sizeof *cd->items);
    cd->count = 0;
    cd->selected = -1;
    cd->open = 0;
    // The open state is held both in the widget and in the context, so the two are closed
    // together. Another combobox that is open is left alone.
    if (ctx->open_combobox == id) ctx->open_combobox = -1;
    cd->first_visible = 0;
    cd->hover_item = -1;
    redraw(ctx);
}

int k_gui_combobox_get_selected(K_GUI_CTX *ctx, int id) {
    auto *cd = data_of<K_GUI_COMBOBOX_DATA>(ctx, id, K_GUI_KIND_COMBOBOX);
    return cd ? cd->selected : -1;
}

const char *k_gui_combobox_get_item(K_GUI_CTX *ctx, int id, int index) {
    auto *cd = data_of<K_GUI_COMBOBOX_DATA>(ctx, id, K_GUI_KIND_COMBOBOX);
    if (!cd || !cd->items || !valid_index(cd->count, index)) return "";
    return cd->items[index].text;
}

int k_gui_combobox_get_count(K_GUI_CTX *ctx, int id) {
    auto *cd = data_of<K_GUI_COMBOBOX_DATA>(ctx, id, K_GUI_KIND_COMBOBOX);
    return cd ? static_cast<int>(cd->count) : 0;
}

int k_gui_combobox_remove_item(K_GUI_CTX *ctx, int id, int index) {
    auto *cd = data_of<K_GUI_COMBOBOX_DATA>(ctx, id, K_GUI_KIND_COMBOBOX);
    if (!cd || !cd->items || !valid_index(cd->count, index)) return -1;
    remove_item(cd->items, &cd->count, index);
    // Selection and hover are indexes and must follow their items: with item 4 selected, removing
    // item 2 makes it 3, and removing item 4 itself leaves -1. The first visible item is fitted to
    // the count that remove_item has already lowered.
    cd->selected = index_after_removal(cd->selected, index);
    cd->hover_item = index_after_removal(cd->hover_item, index);
    cd->first_visible = first_after_removal(cd->first_visible, cd->count);
    redraw(ctx);
    return 0;
}

void k_gui_combobox_set_selected(K_GUI_CTX *ctx, int id, int index) {
    auto *cd = data_of<K_GUI_COMBOBOX_DATA>(ctx, id, K_GUI_KIND_COMBOBOX);
    if (!cd || (index != -1 && !valid_index(cd->count, index))) return;
    cd->selected = index;
    redraw(ctx);
}

/* ------------------------------------------------------------------------------------------ */
/* Image and label                                                                             */

void k_gui_image_set_bitmap(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bitmap) {
    auto *im = data_of<K_GUI_IMAGE_DATA>(ctx, id, K_GUI_KIND_IMAGE);
    if (!im) return;
    // Only the pointer is stored; the bitmap it replaces is not destroyed here and remains its
    // owner's business.
    im->bitmap = bitmap;
    redraw(ctx);
}

const char *k_gui_label_get_text(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return nullptr);
    auto *lb = data_of<K_GUI_LABEL_DATA>(ctx, id, K_GUI_KIND_LABEL);
    return lb ? lb->text : nullptr;
}

void k_gui_label_set_text(K_GUI_CTX *ctx, int id, const char *text) {
    auto *lb = data_of<K_GUI_LABEL_DATA>(ctx, id, K_GUI_KIND_LABEL);
    if (!lb) return;
    k_gui_copy_text(lb->text, sizeof lb->text, text);
    // Done on the stored copy, so the caller's text is not altered. The returned length is not
    // needed, as it is not kept for a label.
    _drop_carriage_returns(lb->text);
    redraw(ctx);
}

void k_gui_label_set_link(K_GUI_CTX *ctx, int id, const char *link) {
    auto *lb = data_of<K_GUI_LABEL_DATA>(ctx, id, K_GUI_KIND_LABEL);
    if (!lb) return;
    k_gui_copy_text(lb->link, sizeof lb->link, link);
    redraw(ctx);
}

void k_gui_label_set_ellipsis(K_GUI_CTX *ctx, int id, int mode) {
    auto *lb = data_of<K_GUI_LABEL_DATA>(ctx, id, K_GUI_KIND_LABEL);
    if (!lb) return;
    // Any unknown mode falls back to cutting at the end, so the field holds one of the three known
    // modes after this call.
    lb->ellipsis = (mode == K_GUI_ELLIPSIS_START || mode == K_GUI_ELLIPSIS_PATH) ? mode : K_GUI_ELLIPSIS_END;
    redraw(ctx);
}

int k_gui_label_get_ellipsis(K_GUI_CTX *ctx, int id) {
    auto *lb = data_of<K_GUI_LABEL_DATA>(ctx, id, K_GUI_KIND_LABEL);
    return lb ? lb->ellipsis : 0;
}

int k_gui_label_fits(K_GUI_CTX *ctx, int id, float *width, float *height) {
    // Cleared before the first return, so a missing label, an empty text or a missing font reports
    // a size of 0 and counts as fitting.
    if (width) *width = 0;
    if (height) *height = 0;
    __k_assert(ctx, return 1);
    K_GUI_WIDGET *wgt = _widget_of_kind(ctx, id, K_GUI_KIND_LABEL);
    if (!wgt) return 1;
    const auto *lb = static_cast<const K_GUI_LABEL_DATA *>(wgt->data);
    const ALLEGRO_FONT *font = font_of(ctx, wgt);
    if (!lb->text[0] || !font) return 1;
    const float p = ctx->style.label_padding;
    const float line = static_cast<float>(al_get_font_line_height(font));
    float need_w = 0, need_h = 0;
    if (lb->align == K_GUI_ALIGN_BLOCK) {
        // Block text wraps to the label's own width, so only the height can fail to fit. The wrap
        // width is kept at 1 or more for labels narrower than their padding.
        need_w = wgt->w;
        need_h = _label_wrap_height(lb->text, font, std::max(1.0f, wgt->w - 2 * p)) + p;
    } else if (strchr(lb->text, '\n')) {
        char buf[K_GUI_TEXT_LINE_SIZE];
        float widest = 0;
        int lines = 0;
        // The counter is both the number of the line to fetch and, once a negative result ends the
        // loop, the number of lines measured.
        while (_text_line_n(lb->text, lines, buf) >= 0) {
            widest = std::max(widest, _text_width(font, buf));
            lines++;
        }
        need_w = widest + 2 * p;
        need_h = line * static_cast<float>(lines);
    } else {
        need_w = _text_width(font, lb->text) + 2 * p;
        need_h = line;
    }
    if (width) *width = need_w;
    if (height) *height = need_h;
    // Half a pixel of tolerance absorbs fractions in sizes and measurements: a need of 100.4 fits
    // a width of 100, 100.6 does not.
    return wgt->w + 0.5f >= need_w && wgt->h + 0.5f >= need_h;
}
