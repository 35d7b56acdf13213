/* The bindable game actions: a fixed table of 56 actions, each with a display name, a group and
   a factory key, and the player's bindings of them, kept in "config/shortcuts.cfg". The game loop
   asks whether a key press triggers an action; the key-binding window lists, rebinds and restores.
   Key codes and modifier bits are Allegro's. Main thread only. */
#pragma once

#include <allegro5/allegro.h>

#include <cstddef>
#include <cstdint>

#define SHORTCUT_ACTION_COUNT 56
#define SHORTCUT_GROUP_COUNT 7
#define SHORTCUT_MOD_MASK 7 /* Shift 1, Ctrl 2, Alt 4; other modifier bits never count */
#define SHORTCUT_FILE_PATH "config/shortcuts.cfg"
#define SHORTCUT_FILE_VERSION 1
#define SHORTCUT_LINE_MAX 256 /* bytes read per line of the file */

enum ShortcutAction {
    SC_MOVE_UP = 0, SC_MOVE_DOWN, SC_MOVE_LEFT, SC_MOVE_RIGHT, SC_MOVE_UP_LEFT, SC_MOVE_UP_RIGHT,
    SC_MOVE_DOWN_LEFT, SC_MOVE_DOWN_RIGHT, SC_JUMP, SC_RECENTER_CAMERA,
    SC_MELEE_ATTACK = 10, SC_TOGGLE_WEAPON, SC_CYCLE_TARGET, SC_CYCLE_TARGET_BACK, SC_USE_HP_POTION,
    SC_USE_MANA_POTION, SC_CANCEL_TARGET,
    SC_HOTBAR_1 = 17, /* .. SC_HOTBAR_1 + 8 */
    SC_INVENTORY = 26, SC_STAT_DISTRIBUTION, SC_SPELLBOOK, SC_SKILLBOOK, SC_QUEST_LOG, SC_CHAT, SC_SHORTCUTS,
    SC_HELP, SC_CLOSE_ESCAPE, SC_INTERACT, SC_ZOOM_IN, SC_ZOOM_OUT, SC_SMOOTH_HEIGHT, SC_TILE_PICKING,
    SC_ENTITY_SPRITE, SC_RELOAD_SPRITES, SC_MOD_PANEL, SC_MINIMAP, SC_WORLD_MAP, SC_FRIENDS, SC_DEBUG_OVERLAY,
    SC_QUEST_COMPASS, SC_HOTBAR, SC_STATUS_EFFECTS, SC_DAY_NIGHT_WHEEL, SC_PLAYER_HUD, SC_CHAT_PANEL,
    SC_INVITE_TO_PARTY, SC_LEAVE_PARTY, SC_CRAFTING = 55,
};

enum ShortcutGroup { SCG_MOVEMENT = 0, SCG_COMBAT, SCG_HOTBAR, SCG_UI_PANELS, SCG_CAMERA, SCG_DEBUG, SCG_MODERATOR };

struct ShortcutBinding {
    int32_t key;  /* Allegro key code, 0 unbound */
    int32_t mods; /* modifier bits */
};

struct ShortcutTable {
    ShortcutBinding bindings[SHORTCUT_ACTION_COUNT];
    ShortcutBinding defaults[SHORTCUT_ACTION_COUNT]; /* the factory bindings */
    int32_t is_moderator; /* the key-binding window shows the Moderator group */
};

void shortcut_manager_init(ShortcutTable *table); /* the factory keys in bindings and defaults */
void shortcut_manager_set_moderator(ShortcutTable *table, int flag);
/* 1 when the event is a key press of the action's bound key with exactly its Shift, Ctrl and Alt. */
int shortcut_manager_match(const ShortcutTable *table, int action, const ALLEGRO_EVENT *event);
/* Stores {key, mods & 7}; 0 with the other action in *conflict (may be NULL) when one already has
   that key and those modifiers, changing nothing; 0 for a NULL table or an action outside 0..55. */
int shortcut_manager_bind(ShortcutTable *table, int action, int key, int mods, int *conflict);
void shortcut_manager_restore_defaults(ShortcutTable *table);
/* "Ctrl+Shift+Alt+" prefixes and the key's name as a player reads it (key_combo_text); "unbound";
   "???" for an unknown action or a key code that has no name. */
void shortcut_manager_key_text(const ShortcutTable *table, int action, char *buffer, size_t size);
const char *shortcut_manager_action_name(int action); /* "???" outside 0..55 */
int shortcut_manager_action_group(int action);         /* 0 outside 0..55 */
const char *shortcut_manager_group_name(int group);    /* "???" outside 0..6 */
int shortcut_manager_group_actions(int group, int *out_actions, int max); /* in action order */
/* The file: a comment, "version 1", then "<action> <key> <mods>" per action. 1 on success; a
   failure is logged. Loading a missing, stale or unreadable file (not text, no version line)
   changes nothing, and a stale or unreadable one is kept as "<path>.bad"; lines that are not three
   integers, or name no action or a key code outside Allegro's, are dropped with one warning. */
int shortcut_manager_save(const ShortcutTable *table, const char *path);
int shortcut_manager_load(ShortcutTable *table, const char *path);
