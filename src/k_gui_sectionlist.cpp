/* The section list composite: see k_gui_sectionlist.h. */
#include "k_gui_sectionlist.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "k_gui_ops.h"
#include "k_gui_values.h"

namespace {

// Stacks sections of widgets down one window and closes the gaps as sections collapse or hide.
// Program setters and header clicks change flags, order or offsets in the list record, and
// k_gui_sectionlist_layout turns that state into header and member positions, visibility and
// header labels. The order, hide and collapse setters lay out at once; geometry, inset and member
// changes wait for the next layout. Members are added while their widget stands at the intended
// place relative to its header, because the offset is measured there.
bool valid_section(const K_GUI_SECTIONLIST *list, int section) {
    return list && section >= 0 && section < list->count;
}

// The name holds at most 63 bytes, so sign, space, name and NUL take 66 bytes and fit the 67-byte
// buffer.
void header_label(const K_GUI_SECTION &s, char out[K_GUI_SECTIONLIST_LABEL_SIZE + 1]) {
    snprintf(out, K_GUI_SECTIONLIST_LABEL_SIZE + 1, "%s %s", s.collapsed ? "+" : "-", s.name);
}

// A linear search over the filled slots; an id added twice yields its first entry.
int member_index(const K_GUI_SECTION &s, int widget_id) {
    for (int i = 0; i < s.member_count; i++)
        if (s.members[i] == widget_id) return i;
    return -1;
}

}  // namespace

K_GUI_SECTIONLIST *k_gui_sectionlist_create(K_GUI_CTX *ctx, int window, float x, float y, float width,
                                            float header_height, float spacing, K_GUI_SECTIONLIST_FN fn,
                                            void *user_data) {
    if (!ctx) return nullptr;
    K_GUI_SECTIONLIST *sl = nullptr;
    if (!K_ALLOC(sl, K_GUI_SECTIONLIST, 1)) return nullptr;
    sl->ctx = ctx;
    sl->window = window;
    sl->x = x;
    sl->y = y;
    sl->width = width;
    sl->header_height = header_height;
    sl->spacing = spacing;
    sl->on_toggle = fn;
    sl->user_data = user_data;
    return sl;
}

int k_gui_sectionlist_add_section(K_GUI_SECTIONLIST *list, const char *name, float header_y, int collapsed) {
    if (!list || !name || list->count >= K_GUI_SECTIONLIST_MAX_SECTIONS) return -1;
    const int index = list->count;
    K_GUI_SECTION &s = list->sections[index];
    // Clears whatever an earlier failed attempt left in this slot, so member_count and
    // content_height start at zero.
    s = K_GUI_SECTION{};
    k_gui_copy_text(s.name, sizeof s.name, name);
    s.collapsed = collapsed ? 1 : 0;
    char label[K_GUI_SECTIONLIST_LABEL_SIZE + 1];
    header_label(s, label);
    // The button keeps the list's address as callback data, so the record must stay at this
    // address until k_gui_sectionlist_destroy. The header stands at header_y only until the next
    // layout.
    s.header = k_gui_add_button(list->ctx, list->window, label, list->x, header_y, list->width, list->header_height,
                                K_GUI_SHAPE_ROUNDED, _sectionlist_header_clicked, list);
    // The count rises only after the button exists, so a failure leaves the slot outside the list
    // and free for the next call.
    if (s.header < 0) return -1;
    list->order[index] = index;
    list->hidden[index] = 0;
    list->count++;
    return index;
}

int k_gui_sectionlist_add_widget(K_GUI_SECTIONLIST *list, int section, int widget_id) {
    if (!valid_section(list, section)) return -1;
    K_GUI_SECTION &s = list->sections[section];
    const K_GUI_WIDGET *wgt = k_gui_get_widget(list->ctx, widget_id);
    const K_GUI_WIDGET *header = k_gui_get_widget(list->ctx, s.header);
    if (!wgt || !header) return -1;
    if (s.member_count >= K_GUI_SECTIONLIST_MAX_MEMBERS) {
        k_log(LOG_ERR, "section %s is full (%d members), widget %d not added", s.name, s.member_count, widget_id);
        return -1;
    }
    // With a header at y 100, height 24 and spacing 4 the content top is 128; a widget at y 140
    // gets offset 12. Its height of 20 then makes content_height 32. The header's current y is
    // used, so after a geometry change relayout before adding.
    const float offset = wgt->y - (header->y + list->header_height + list->spacing);
    s.members[s.member_count] = widget_id;
    s.offsets[s.member_count] = offset;
    s.member_hidden[s.member_count] = 0;
    s.member_count++;
    s.content_height = std::max(s.content_height, offset + wgt->h);
    return 0;
}

void k_gui_sectionlist_set_member_offset(K_GUI_SECTIONLIST *list, int section, int widget_id, float offset) {
    if (!valid_section(list, section)) return;
    K_GUI_SECTION &s = list->sections[section];
    const int i = member_index(s, widget_id);
    if (i >= 0) s.offsets[i] = offset;
}

// Hiding acts at once but leaves the gap; showing the widget again and resizing the section both
// wait for the next layout, which also respects the collapsed flag.
void k_gui_sectionlist_set_member_hidden(K_GUI_SECTIONLIST *list, int section, int widget_id, int flag) {
    if (!valid_section(list, section)) return;
    K_GUI_SECTION &s = list->sections[section];
    const int i = member_index(s, widget_id);
    if (i < 0) return;
    s.member_hidden[i] = flag ? 1 : 0;
    if (flag) k_gui_widget_set_visible(list->ctx, widget_id, 0);
}

void k_gui_sectionlist_set_geometry(K_GUI_SECTIONLIST *list, float x, float y, float width, float header_height,
                                    float spacing) {
    if (!list) return;
    list->x = x;
    list->y = y;
    if (width > 0) list->width = width;
    if (header_height > 0) list->header_height = header_height;
    if (spacing >= 0) list->spacing = spacing;
}

void k_gui_sectionlist_set_first_inset(K_GUI_SECTIONLIST *list, float inset) {
    if (list) list->first_inset = std::max(0.0f, inset);
}

void k_gui_sectionlist_relayout(K_GUI_SECTIONLIST *list) { k_gui_sectionlist_layout(list); }

void k_gui_sectionlist_set_order(K_GUI_SECTIONLIST *list, const int *sections, int n) {
    if (!list) return;
    // Marking placed sections makes each one enter order once, so at cannot pass count. With four
    // sections, the input 2, 2, 9, 0 gives 2, 0, 1, 3; a NULL input restores index order.
    bool placed[K_GUI_SECTIONLIST_MAX_SECTIONS] = {};
    int at = 0;
    for (int i = 0; sections && i < n; i++) {
        const int s = sections[i];
        if (!valid_section(list, s) || placed[s]) continue;
        placed[s] = true;
        list->order[at++] = s;
    }
    for (int s = 0; s < list->count; s++)
        if (!placed[s]) list->order[at++] = s;
    k_gui_sectionlist_layout(list);
}

int k_gui_sectionlist_get_order(K_GUI_SECTIONLIST *list, int position) {
    return list && position >= 0 && position < list->count ? list->order[position] : -1;
}

// The collapsed flag is left alone, so a section shown again comes back open or closed as it was.
void k_gui_sectionlist_set_hidden(K_GUI_SECTIONLIST *list, int section, int flag) {
    if (!valid_section(list, section)) return;
    list->hidden[section] = flag ? 1 : 0;
    k_gui_sectionlist_layout(list);
}

int k_gui_sectionlist_get_hidden(K_GUI_SECTIONLIST *list, int section) {
    return valid_section(list, section) ? list->hidden[section] : 0;
}

// Unlike a header click, this does not call on_toggle, so a program may call it from its own
// toggle handler without recursion.
void k_gui_sectionlist_set_collapsed(K_GUI_SECTIONLIST *list, int section, int flag) {
    if (!valid_section(list, section)) return;
    list->sections[section].collapsed = flag ? 1 : 0;
    k_gui_sectionlist_layout(list);
}

int k_gui_sectionlist_get_collapsed(K_GUI_SECTIONLIST *list, int section) {
    return valid_section(list, section) ? list->sections[section].collapsed : 0;
}

// Repeats the layout's sums without moving anything. From y 10 with header 24, spacing 4 and
// content 32, an open section ends at 74 and a collapsed one at 38. Index order serves, since the
// sum does not depend on display order. The content heights are those last stored by a layout or
// an added widget.
float k_gui_sectionlist_get_bottom(K_GUI_SECTIONLIST *list) {
    if (!list) return 0;
    float y = list->y;
    for (int s = 0; s < list->count; s++) {
        if (list->hidden[s]) continue;
        y += list->header_height + list->spacing;
        if (!list->sections[s].collapsed) y += list->sections[s].content_height + list->spacing;
    }
    return y;
}

int k_gui_sectionlist_get_count(K_GUI_SECTIONLIST *list) { return list ? list->count : 0; }

void k_gui_sectionlist_destroy(K_GUI_SECTIONLIST **list) {
    if (!list || !*list) return;
    /* The headers stay in the context and would call back into the freed record. */
    for (int s = 0; s < (*list)->count; s++) {
        auto *bd = _widget_kind_data<K_GUI_BUTTON_DATA>((*list)->ctx, (*list)->sections[s].header, K_GUI_KIND_BUTTON);
        // Only a callback still bound to this list is cleared; a button that was given other
        // callback data keeps it.
        if (bd && bd->on_click_data == *list) {
            bd->on_click = nullptr;
            bd->on_click_data = nullptr;
        }
    }
    free(*list);
    *list = nullptr;
}

int k_gui_sectionlist_layout(K_GUI_SECTIONLIST *list) {
    if (!list) return 0;
    K_GUI_CTX *ctx = list->ctx;
    float y = list->y;
    bool first = true;
    for (int pos = 0; pos < list->count; pos++) {
        const int si = list->order[pos];
        if (!valid_section(list, si)) continue;
        K_GUI_SECTION &s = list->sections[si];
        // Skipping before first is cleared passes the inset on to the first section that is shown,
        // and y stays put so no gap remains.
        if (list->hidden[si]) {
            k_gui_widget_set_visible(ctx, s.header, 0);
            for (int m = 0; m < s.member_count; m++) k_gui_widget_set_visible(ctx, s.members[m], 0);
            continue;
        }
        const float inset = first ? list->first_inset : 0;
        first = false;
        k_gui_widget_set_visible(ctx, s.header, 1);
        // The inset moves the left edge and narrows the header equally, keeping the right edge: x
        // 10, width 200 and inset 30 give x 40, width 170, both ending at 210.
        k_gui_widget_set_rect(ctx, s.header, list->x + inset, y, list->width - inset, list->header_height);
        y += list->header_height + list->spacing;
        // Measured for collapsed sections too, so content_height is current when one opens. Hidden
        // members do not count, and a member whose widget is gone is passed over.
        float content = 0;
        for (int m = 0; m < s.member_count; m++) {
            const K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, s.members[m]);
            if (wgt && !s.member_hidden[m]) content = std::max(content, s.offsets[m] + wgt->h);
        }
        s.content_height = content;
        for (int m = 0; m < s.member_count; m++) {
            const K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, s.members[m]);
            if (!wgt) continue;
            const bool shown = !s.collapsed && !s.member_hidden[m];
            k_gui_widget_set_visible(ctx, s.members[m], shown ? 1 : 0);
            // Here y is the content top, just below the header and its spacing. Only the vertical
            // position changes; x and size are written back as read.
            if (shown) k_gui_widget_set_rect(ctx, s.members[m], wgt->x, s.offsets[m] + y, wgt->w, wgt->h);
        }
        char label[K_GUI_SECTIONLIST_LABEL_SIZE + 1];
        header_label(s, label);
        // Every change of the collapsed flag after creation passes through here, which keeps the
        // sign in the label in step with it.
        k_gui_button_set_label(ctx, s.header, label);
        if (!s.collapsed) y += content + list->spacing;
    }
    return list->count;
}

void _sectionlist_header_clicked(int widget_id, void *data) {
    auto *list = static_cast<K_GUI_SECTIONLIST *>(data);
    if (!list) return;
    for (int s = 0; s < list->count; s++) {
        if (list->sections[s].header != widget_id) continue;
        // The flag flips and the layout runs before on_toggle, so the callback sees the new state
        // and final positions. The loop returns straight after it and does not touch the record
        // again.
        list->sections[s].collapsed = !list->sections[s].collapsed;
        k_gui_sectionlist_layout(list);
        if (list->on_toggle) list->on_toggle(s, list->sections[s].collapsed, list->user_data, list);
        return;
    }
}
