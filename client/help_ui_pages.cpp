/* The built-in help table: one page, "Gameplay", of the keys and mouse actions by category. The
   sentences are English; help_ui_text looks each up by its slug. A row that names a key command
   shows that command's keys as the key table has them (the player's binding, or the fixed keys);
   the others are gestures and combinations written out. */
#include "help_ui.h"
#include "key_commands.h"

namespace {

// Static read-only data built from the bottom up: row arrays are gathered into the category list,
// that list into a page, and help_ui_pages hands out the page array with its length. A table
// stores a pointer to the level below and the number of elements there, so the smaller arrays have
// to be defined first. HELP_COUNT works that number out from the array's type at compile time, so
// a row added to an array is counted with no other edit. Its argument must be a real array: a
// pointer would compile and give a wrong count.
#define HELP_COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// A row with two initialisers keeps the default command of -1, so its key text is shown as
// written. The third initialiser ties the row to a command: the Jump row follows the binding of
// SC_JUMP, while "WASD / Arrow keys" reads the same whatever the player binds.
const HelpEntry kMovement[] = {
    {"WASD / Arrow keys", "Move (8 directions)"},
    {"Space", "Jump", SC_JUMP},
    {"Left-click tile", "Walk to the clicked tile"},
    {"Space / Home", "Recentre the camera on your character", SC_RECENTER_CAMERA},
};
// The action sentence is also its own translation key: "Target the next nearby enemy" is looked up
// as target_the_next_nearby_enemy. Rewording a sentence therefore changes the key, and the new
// English text is shown until the translations have an entry under the new slug.
const HelpEntry kCombat[] = {
    {"F", "Attack the selected target, or the nearest enemy; talk to a friendly NPC", SC_MELEE_ATTACK},
    {"R", "Ranged attack, or switch between your melee and ranged weapon", SC_TOGGLE_WEAPON},
    {"Shift+Left-click", "Attack what you click, even a friendly NPC"},
    {"Shift+F / Shift+R", "Attack the target even when it is a friendly NPC"},
    {"Tab", "Target the next nearby enemy", SC_CYCLE_TARGET},
    {"Shift+Tab", "Target the next nearby NPC", SC_CYCLE_TARGET_BACK},
    {"1-9 / Click", "Use a hot bar slot; a spell is armed and cast at the next target"},
    {"Right-click target", "Examine the target"},
    {"Shift+1-9", "Use a hot bar slot on the selected target"},
    {"V", "Drink a health potion from your bag", SC_USE_HP_POTION},
    {"Shift+V", "Drink a mana potion from your bag", SC_USE_MANA_POTION},
    {"1-9 (AUTO slot)", "Switch auto-attack on or off from its hot bar slot"},
    {"Escape", "Cancel the cast, then the armed slot, auto-attack and the target", SC_CANCEL_TARGET},
};
// The trade row takes its number from the KEY_CMD_ names and the others from the SC_ names. Both
// go into the same int field and are told apart by value alone.
const HelpEntry kInteraction[] = {
    {"Left-click NPC", "Talk to the NPC"},
    {"Left-click enemy", "Attack the enemy"},
    {"Left-click player", "Walk to the player"},
    {"Shift+left-click", "Attack the clicked NPC or player"},
    {"E", "Interact with the nearest NPC, door, portal, stairs or chest", SC_INTERACT},
    {"Right-click entity", "Examine it"},
    {"Shift+right-click", "Open the context menu: party, friends, trade, whisper"},
    {"T", "Ask the selected player to trade", KEY_CMD_TRADE},
    {"G", "Invite the selected player to your party", SC_INVITE_TO_PARTY},
    {"Shift+G", "Leave your party", SC_LEAVE_PARTY},
};
// The Escape row here has no command, unlike the Escape row in kCombat: when SC_CANCEL_TARGET is
// rebound, the combat row changes and this one still reads Escape.
const HelpEntry kPanels[] = {
    {"I", "Open or close the character and inventory window", SC_INVENTORY},
    {"P", "Open or close the stat distribution window", SC_STAT_DISTRIBUTION},
    {"K", "Open or close the spellbook", SC_SPELLBOOK},
    {"L", "Open or close the skillbook", SC_SKILLBOOK},
    {"C", "Open or close the crafting window", SC_CRAFTING},
    {"J", "Open or close the quest log", SC_QUEST_LOG},
    {"O", "Open or close the friends list", SC_FRIENDS},
    {"M", "Show or hide the minimap", SC_MINIMAP},
    {"Shift+M", "Open World Map (Esc / close button to close)", SC_WORLD_MAP},
    {"+/-/0, Wheel", "World Map zoom in/out/reset; wheel zooms at cursor"},
    {"Drag (world map)", "Pan the world map (when zoomed in)"},
    {"H", "Show or hide the quest compass", SC_QUEST_COMPASS},
    {"Shift+B", "Show or hide the hot bar", SC_HOTBAR},
    {"U", "Show or hide your HP and mana frame", SC_PLAYER_HUD},
    {"N", "Show or hide the status effects column", SC_STATUS_EFFECTS},
    {"Y", "Show or hide the day and night wheel", SC_DAY_NIGHT_WHEEL},
    {"Enter", "Open the chat input"},
    {"Shift+Enter", "Show or hide the chat panel", SC_CHAT_PANEL},
    {"Escape", "Close topmost panel / exit confirmation"},
    {"Ctrl+M", "Open the moderation panel (moderators only)", SC_MOD_PANEL},
    {"F2", "Open the key bindings window", SC_SHORTCUTS},
    {"F10", "Toggle this Help dialog", SC_HELP},
};
const HelpEntry kCamera[] = {
    {"Mouse wheel", "Zoom the camera in or out"},
    {"Middle-click drag", "Move the camera freely (moderators)"},
    {"= / Page Up / Numpad +", "Zoom in", SC_ZOOM_IN},
    {"- / Page Down / Numpad -", "Zoom out", SC_ZOOM_OUT},
    {"+/-", "Zoom in or out"},
};
// None of these rows has a command, so the key column is literal text. The words in angle brackets
// stand for what the player types.
const HelpEntry kChat[] = {
    {"Enter", "Send the line you typed"},
    {"Escape (in chat)", "Leave the chat input without sending"},
    {"/say, /yell, /global", "Speak to those near you, to the zone or to everyone"},
    {"/tell <name> <msg>", "Whisper to player (also /t, /w, /whisper)"},
    {"/block <name>", "Hide a player's messages from you"},
    {"/unblock <name>", "Show a blocked player's messages again"},
    {"/blocklist", "List the players you have blocked"},
    {"/password <cur> <new>", "Change your account password"},
    {"Mouse wheel (chat area)", "Scroll back through the chat"},
    {"1-9 (NPC dialog)", "Pick an answer in an NPC dialog"},
};
const HelpEntry kTutorial[] = {
    {"Start", "A new character gets one hint at a time at the top of the screen"},
    {"Step 1 \u2014 Move", "Walk east to the practice yard"},
    {"Step 2 \u2014 Combat", "Target the Practice Dummy with Tab and attack it"},
    {"Step 3 \u2014 Inventory", "Open your inventory with I and find the Training Dagger"},
    {"Step 4 \u2014 Equip", "Equip the Training Dagger on the weapon slot"},
    {"Step 5 \u2014 Elder Marn", "Speak with Elder Marn across the plaza to accept your first quest"},
    {"Skip", "The Skip button ends the hints for good"},
    {"Alts", "Every character of your account follows the hints on its own"},
};
const HelpEntry kDebug[] = {
    {"B", "Switch smoothed terrain heights on or off", SC_SMOOTH_HEIGHT},
    {"F1", "Show or hide the tile picker", SC_TILE_PICKING},
    {"F4", "Show or hide the debug overlay", SC_DEBUG_OVERLAY},
    {"F8", "Show or hide the entity sprite overlay", SC_ENTITY_SPRITE},
    {"F9", "Flush and reload all sprite caches", SC_RELOAD_SPRITES},
};

// The pointer and the HELP_COUNT of a row must name the same array. With the count of kCombat (13)
// beside kMovement (4 rows), a reader would run nine rows past the end.
const HelpCategory kGameplay[] = {
    {"Movement", kMovement, HELP_COUNT(kMovement)},       {"Combat", kCombat, HELP_COUNT(kCombat)},
    {"Interaction", kInteraction, HELP_COUNT(kInteraction)}, {"UI Panels", kPanels, HELP_COUNT(kPanels)},
    {"Camera", kCamera, HELP_COUNT(kCamera)},             {"Chat", kChat, HELP_COUNT(kChat)},
    {"Tutorial", kTutorial, HELP_COUNT(kTutorial)},       {"Debug", kDebug, HELP_COUNT(kDebug)},
};

// A further page is one more initialiser here, and its number reaches callers through
// HELP_COUNT(kPages).
const HelpPage kPages[] = {{"Gameplay", nullptr, kGameplay, HELP_COUNT(kGameplay)}};

}  // namespace

// The table has static storage: the pointer stays valid for the whole run and must not be freed. A
// caller that doesn't need the count may pass NULL.
const HelpPage *help_ui_pages(int *out_count) {
    if (out_count) *out_count = HELP_COUNT(kPages);
    return kPages;
}
