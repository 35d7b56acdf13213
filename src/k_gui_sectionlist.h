/* The section list composite of the GUI toolkit: a vertical stack of up to 16 collapsible
   sections in one window, each a header button followed by up to 128 member widgets that the
   list moves and hides. A click on a header collapses or expands its section. The program makes
   the member widgets and hands them over by id; the list keeps each member's offset below its
   section's content top and changes only the members' y and visibility. The caller owns the
   K_GUI_SECTIONLIST record and frees it with k_gui_sectionlist_destroy before the context; the
   headers and members belong to the context and stay there. Bad records and indexes give -1 or
   no change. Main thread only. */
#pragma once

#include "k_gui.h"

#define K_GUI_SECTIONLIST_MAX_SECTIONS 16
#define K_GUI_SECTIONLIST_MAX_MEMBERS 128
#define K_GUI_SECTIONLIST_NAME_SIZE 64 /* 63 bytes and a NUL */
#define K_GUI_SECTIONLIST_LABEL_SIZE (K_GUI_SECTIONLIST_NAME_SIZE + 2)

struct K_GUI_SECTIONLIST;
typedef void (*K_GUI_SECTIONLIST_FN)(int section, int collapsed, void *user_data, K_GUI_SECTIONLIST *list);

struct K_GUI_SECTION {
    char name[K_GUI_SECTIONLIST_NAME_SIZE];
    int header; /* button id */
    int members[K_GUI_SECTIONLIST_MAX_MEMBERS];
    float offsets[K_GUI_SECTIONLIST_MAX_MEMBERS]; /* y below the section's content top */
    int member_hidden[K_GUI_SECTIONLIST_MAX_MEMBERS];
    int member_count;
    int collapsed;
    float content_height;
};

struct K_GUI_SECTIONLIST {
    K_GUI_CTX *ctx;
    int window;
    float x, y, width, header_height, spacing;
    K_GUI_SECTION sections[K_GUI_SECTIONLIST_MAX_SECTIONS];
    int count;
    float first_inset; /* the first shown header starts this far right */
    int order[K_GUI_SECTIONLIST_MAX_SECTIONS];  /* display position -> section */
    int hidden[K_GUI_SECTIONLIST_MAX_SECTIONS]; /* per section */
    K_GUI_SECTIONLIST_FN on_toggle;
    void *user_data;
};

K_GUI_SECTIONLIST *k_gui_sectionlist_create(K_GUI_CTX *ctx, int window, float x, float y, float width,
                                            float header_height, float spacing, K_GUI_SECTIONLIST_FN fn,
                                            void *user_data); /* NULL without ctx */
int k_gui_sectionlist_add_section(K_GUI_SECTIONLIST *list, const char *name, float header_y,
                                  int collapsed); /* index; name 63 bytes; -1 for NULL or 16 sections */
/* Makes the widget a member at its current y below the section's content top; -1 for a bad
   section, a missing widget or header, or a full section (logged). */
int k_gui_sectionlist_add_widget(K_GUI_SECTIONLIST *list, int section, int widget_id);
void k_gui_sectionlist_set_member_offset(K_GUI_SECTIONLIST *list, int section, int widget_id, float offset);
void k_gui_sectionlist_set_member_hidden(K_GUI_SECTIONLIST *list, int section, int widget_id, int flag); /* hiding
                                                                                       hides the widget at once */
void k_gui_sectionlist_set_geometry(K_GUI_SECTIONLIST *list, float x, float y, float width, float header_height,
                                    float spacing); /* width, height when > 0, spacing when >= 0; no relayout */
void k_gui_sectionlist_set_first_inset(K_GUI_SECTIONLIST *list, float inset); /* negative: 0 */
void k_gui_sectionlist_relayout(K_GUI_SECTIONLIST *list);
/* The listed valid sections first (repeats ignored), then the others in index order. */
void k_gui_sectionlist_set_order(K_GUI_SECTIONLIST *list, const int *sections, int n);
int k_gui_sectionlist_get_order(K_GUI_SECTIONLIST *list, int position); /* section there, -1 */
void k_gui_sectionlist_set_hidden(K_GUI_SECTIONLIST *list, int section, int flag);
int k_gui_sectionlist_get_hidden(K_GUI_SECTIONLIST *list, int section); /* 0 for bad ones */
void k_gui_sectionlist_set_collapsed(K_GUI_SECTIONLIST *list, int section, int flag);
int k_gui_sectionlist_get_collapsed(K_GUI_SECTIONLIST *list, int section);
float k_gui_sectionlist_get_bottom(K_GUI_SECTIONLIST *list); /* where the laid-out list ends, one spacing below */
int k_gui_sectionlist_get_count(K_GUI_SECTIONLIST *list);
void k_gui_sectionlist_destroy(K_GUI_SECTIONLIST **list); /* frees, NULLs; the headers stay, callbacks cleared */

/* The routines behind the operations */
int k_gui_sectionlist_layout(K_GUI_SECTIONLIST *list); /* places headers and members; the section count */
void _sectionlist_header_clicked(int widget_id, void *list);

/* The name the layout goes by elsewhere; one implementation. */
inline int _sectionlist_layout(K_GUI_SECTIONLIST *list) { return k_gui_sectionlist_layout(list); }
