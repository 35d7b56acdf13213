/* The hot bar: nine slots of spells, skills and items at the top of the screen, each with its
   icon, label and cooldown. The game loop owns the record and hands its address to the windows
   that put entries into slots and to the message dispatch. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "k_gui.h"

#define HOTBAR_SLOTS 9
#define HOTBAR_NAME_SIZE 64 /* a slot's name, 63 characters at most */

/* What a slot holds. A slot whose kind is not empty but whose name is empty counts as empty. */
enum HotbarSlotKind {
    HOTBAR_SLOT_EMPTY = 0,
    HOTBAR_SLOT_SPELL = 1, /* the name "auto_attack" is the auto-attack toggle */
    HOTBAR_SLOT_ARROWS = 2,
    HOTBAR_SLOT_WEAPON = 3,
    HOTBAR_SLOT_POTION = 4,
    HOTBAR_SLOT_SCROLL = 5,
    HOTBAR_SLOT_SKILL = 6,
};

struct HotbarSlot {
    int kind;                     /* HotbarSlotKind */
    char name[HOTBAR_NAME_SIZE];  /* definition id, or "auto_attack" */
};

/* The hot bar's record; the game loop owns it, the GUI context owns the window. */
struct HotbarState {
    K_GUI_CTX *ctx;       /* borrowed */
    ALLEGRO_FONT *font;   /* borrowed */
    int display_w, display_h;
    int window;           /* window id, -1 none */
    HotbarSlot slots[HOTBAR_SLOTS];
    float cooldown[HOTBAR_SLOTS]; /* seconds left; 0 ready */
    int selected;         /* the armed slot 0-8, -1 none */
    int auto_attack_on;
    int number_label[HOTBAR_SLOTS], icon_image[HOTBAR_SLOTS], name_label[HOTBAR_SLOTS]; /* -1 none */
    ALLEGRO_BITMAP *icon[HOTBAR_SLOTS];                 /* borrowed from the icon cache */
    char icon_key[HOTBAR_SLOTS][HOTBAR_NAME_SIZE];      /* the name each icon was made for */
    int dirty;            /* rebuild at the next update */
    int assign_pending;   /* a slot assignment waits to be sent */
    int assign_slot;
    int shown_mana, mana;
    int visible;
};

/* The slot's record; a shared empty record (kind 0, empty name) for a NULL hot bar or a slot
   outside 0-8. */
const HotbarSlot *hotbar_ui_get_slot(const HotbarState *hotbar, int slot);
/* Puts the kind and the name (cut to 63 characters; NULL or "" empty) into slot 0-8 and marks
   the assignment pending for that slot; other slot numbers are ignored. */
void hotbar_ui_set_slot(HotbarState *hotbar, int slot, int kind, const char *name);
