/* The hot bar: nine slots of spells, skills and items (or the auto-attack entry) at the top of
   the screen, with their icons, labels, cooldowns, the selected ("armed") slot and the slot
   assignment waiting to be sent to the server. One record owned by the game loop, handed to the
   windows that assign slots and to the message dispatch. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstddef>
#include <cstdint>

#include "hud_panel.h"
#include "k_gui.h"
#include "k_network.h"

#define HOTBAR_SLOTS 9
#define HOTBAR_NAME_SIZE 64
#define HOTBAR_AUTO_ATTACK "auto_attack" /* the spell name of the auto-attack toggle */
#define HOTBAR_KIND_MAX 6        /* a kind above this has no icon, no label and the spell colour */
#define HOTBAR_SLOT_PITCH 90     /* a slot is 80 wide, then a 10-pixel gap */
#define HOTBAR_SLOT_W 80
#define HOTBAR_LABEL_SIZE 24     /* a slot's label: "%.20s" of a display name */
#define HOTBAR_SHOWN_LABEL_SIZE (2 * HOTBAR_LABEL_SIZE) /* the label in its two lines */
#define HOTBAR_TOOLTIP_SIZE 120  /* a slot's tooltip, 119 characters */

enum HotbarSlotKind {
    HOTBAR_EMPTY = 0,
    HOTBAR_SPELL = 1,
    HOTBAR_ARROWS = 2,
    HOTBAR_WEAPON = 3,
    HOTBAR_POTION = 4,
    HOTBAR_SCROLL = 5,
    HOTBAR_SKILL = 6,
};

/* One slot; a kind other than 0 with an empty name counts as empty. */
struct HotbarSlot {
    int32_t kind; /* HotbarSlotKind */
    char name[HOTBAR_NAME_SIZE];
};

struct HotbarState {
    K_GUI_CTX *ctx;      /* not owned */
    ALLEGRO_FONT *font;  /* not owned */
    int display_w, display_h;
    int window;          /* -1 while none exists */
    HotbarSlot slots[HOTBAR_SLOTS];
    float cooldown[HOTBAR_SLOTS]; /* seconds left; 0 ready */
    int selected;        /* armed slot 0..8, -1 none */
    int auto_attack_on;
    int number_label[HOTBAR_SLOTS], icon_image[HOTBAR_SLOTS], name_label[HOTBAR_SLOTS]; /* widget ids, -1 */
    ALLEGRO_BITMAP *icon[HOTBAR_SLOTS];                 /* borrowed from the icon cache */
    char icon_key[HOTBAR_SLOTS][HOTBAR_NAME_SIZE];      /* the name each icon was made for */
    int dirty;           /* rebuild at the next update */
    int assign_pending, assign_slot; /* an assignment waits to be sent, and its slot */
    int shown_mana, mana;
    int visible;         /* 1 at start */
};

void hotbar_ui_init(HotbarState *state, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int display_w, int display_h);
void hotbar_ui_update(HotbarState *state, int mana, float dt); /* once per drawn frame */
void hotbar_ui_resize(HotbarState *state, int display_w, int display_h);
void hotbar_ui_close(HotbarState *state);
void hotbar_ui_toggle(HotbarState *state);           /* flips visible and the window's open bit */
int hotbar_ui_refresh_if_dirty(HotbarState *state);  /* 0 */
/* Stores the slot (name cut to 63 bytes; NULL gives an empty name) and marks it for sending;
   an index outside 0..8 is ignored. */
void hotbar_ui_set_slot(HotbarState *state, int index, int kind, const char *name);
/* The slot record; a shared empty record for a NULL state or an index outside 0..8. */
const HotbarSlot *hotbar_ui_get_slot(const HotbarState *state, int index);
void hotbar_ui_set_cooldown(HotbarState *state, int index, float seconds);
void hotbar_ui_set_selected(HotbarState *state, int index); /* -1 none */
void hotbar_ui_set_auto_attack(HotbarState *state, int on);
int hotbar_ui_assign_pending(const HotbarState *state); /* 0 for NULL */
void hotbar_ui_take_assign(HotbarState *state, int *out_slot); /* out may be NULL */
/* The slot under a screen point (virtual pixels) or -1; -1 without a context or window. The gaps
   between slots hit nothing; the bottom edge (window y + 124) still hits; the window's open state
   is not tested. */
int hotbar_ui_slot_at(const HotbarState *state, float x, float y);

/* The game loop's half of an assignment: with a pending one, takes it and, with a connection and
   a slot of 0 or more, queues MSG_HOTBAR_ASSIGN (slot, kind, name as the slot now stands). Without
   a connection the assignment is dropped. 1 when a message was queued. */
int hotbar_ui_send_assign(HotbarState *state, NETWORK *connection);

/* The window and its contents (also used by the tests and benchmarks). */
void hotbar_ui_build(HotbarState *state);   /* replaces the window (removing the old one) at its place */
void hotbar_ui_refresh(HotbarState *state); /* every slot's label text, icon and tooltips */
ALLEGRO_BITMAP *hotbar_ui_slot_icon(HotbarState *state, int index); /* from the icon cache, remembered per name */
void hotbar_ui_slot_label(const HotbarState *state, int index, char *out, size_t size); /* "" for an empty slot */
/* The label as the slot shows it: the cell's room holds two lines of the UI font, so a label that
   needs more is broken and shortened the way the bag's cell names are (ui_util_wrap_name). */
void hotbar_ui_shown_label(const HotbarState *state, int index, char *out, size_t size);
void hotbar_ui_slot_tooltip(const HotbarState *state, int index, char *out, size_t size);
/* The custom widget's draw hook: backgrounds, frames and cooldown shades of the nine cells. */
void hotbar_ui_draw(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user_data);
/* The share of a cell the cooldown shade covers, 0 to 1: the seconds left over a spell's cooldown,
   else the seconds left themselves (a skill stays fully shaded until its last second). */
float hotbar_ui_shade_fraction(const HotbarState *state, int index);
