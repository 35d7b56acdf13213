/* The progress windows' message handlers (crafting, chest loot, quests, spellbook, skillbook, the
   spell and skill shops) through the client's dispatch, on any fields, with the windows in any
   state. The input is three state bytes, then the message's fields:
     byte 0: bit 0 the crafting window open, bit 1 the Quest Log open, bit 2 the spellbook open,
             bit 3 the skillbook open, bit 4 the send pass's event a key press (E) instead of a
             timer tick, bit 5 Craft pressed on the selected recipe, bit 6 the shown quest or
             skill offer accepted, bit 7 Buy pressed in both shops on their selected entry;
     byte 1: the selection (mod each window's count; 255 none), also the gold and level the
             client program writes into the shops;
     byte 2: the message type, an index into the table below (the handlers of this issue and the
             chest loot reader of 211);
   then fields, each an op byte: 0 an int (4 bytes), 1 a double (8 bytes), 2 a string (a length
   byte and that many bytes), 3 a small int (one signed byte, so counts and indices meet the
   bounds often). The message goes to dispatch_server_message with the real windows in the
   context; then the send pass runs as the game loop runs it. Whatever the server sends: no
   crash, no leak, every id and text terminated, every count and selection inside its list, and
   the context's window count bounded. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "chat_ui.h"
#include "chest_loot_ui.h"
#include "config.h"
#include "crafting_ui.h"
#include "hotbar_ui.h"
#include "inventory_ui.h"
#include "k_gui.h"
#include "k_log.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "msg_types.h"
#include "quest_ui.h"
#include "server_messages.h"
#include "skill_shop_ui.h"
#include "skillbook_ui.h"
#include "spell_shop_ui.h"
#include "spellbook_ui.h"
#include "world_windows.h"

namespace {

const int kTypes[] = {MSG_SPELLBOOK_SYNC,     MSG_QUEST_SYNC,         MSG_QUEST_OFFER,       MSG_QUEST_PROGRESS,
                      MSG_QUEST_COMPLETE,     MSG_QUEST_TURNIN_ACK,   MSG_SPELL_SHOP_OPEN,   MSG_SPELL_SHOP_BUY_ACK,
                      MSG_SKILL_SHOP_OPEN,    MSG_SKILL_SHOP_BUY_ACK, MSG_CHEST_LOOT,        MSG_SKILL_LEARN_RESULT,
                      MSG_SKILLBOOK_SYNC,     MSG_SKILL_TRAINER_OFFER, MSG_CRAFT_RESULT,     MSG_CRAFT_SYNC};
constexpr int kTypeCount = static_cast<int>(sizeof kTypes / sizeof kTypes[0]);

struct Input {
    const uint8_t *p;
    size_t n;
    bool take(void *out, size_t k) {
        if (n < k) return false;
        memcpy(out, p, k);
        p += k;
        n -= k;
        return true;
    }
};

ALLEGRO_FONT *g_font = nullptr;
K_GUI_CTX *g_gui = nullptr;
NETWORK *g_net = nullptr;
WorldWindows g_windows; /* the dispatch finds the windows in their places */
InventoryUiState &g_inv = g_windows.inventory;
HotbarState &g_hotbar = g_windows.hotbar;
ChatUiState &g_chat = g_windows.chat;
CraftingUiState &g_craft = g_windows.crafting;
ChestLootUiState &g_loot = g_windows.chest_loot;
QuestUiState &g_quests = g_windows.quests;
SpellbookUiState &g_spells = g_windows.spellbook;
SkillbookUiState &g_skills = g_windows.skillbook;
SpellShopUiState &g_spell_shop = g_windows.spell_shop;
SkillShopUiState &g_skill_shop = g_windows.skill_shop;
int g_windows_at_start = 0;

int window_count() { return static_cast<int>(g_gui->windows->nb_items); }

void drain_sent() {
    while (g_net->send_buf && g_net->send_buf->nb_items > 0) {
        K_STR *raw = list_shift(g_net->send_buf, K_STR);
        free_kstr(raw);
    }
}

bool terminated(const char *s, size_t size) { return memchr(s, '\0', size) != nullptr; }
#define CHECK_TERMINATED(field) \
    if (!terminated(field, sizeof field)) __builtin_trap()
#define CHECK_RANGE(v, lo, hi) \
    if ((v) < (lo) || (v) > (hi)) __builtin_trap()

template <typename Shop>
void check_shop(const Shop &s) {
    CHECK_RANGE(s.count, 0, TRAINER_SHOP_ENTRIES_MAX);
    CHECK_RANGE(s.selected, -1, s.count - 1);
    CHECK_RANGE(s.buy_index, -1, s.count - 1);
    CHECK_RANGE(s.bought_index, -1, TRAINER_SHOP_ENTRIES_MAX - 1);
    if (!s.open && s.window >= 0) __builtin_trap();
    for (int i = 0; i < s.count; ++i) {
        CHECK_TERMINATED(s.entries[i].id);
        CHECK_TERMINATED(s.entries[i].name);
        CHECK_TERMINATED(s.entries[i].description);
    }
}

void check() {
    /* Crafting. */
    CHECK_RANGE(g_craft.known.count, 0, KNOWN_RECIPES_MAX);
    for (int i = 0; i < g_craft.known.count; ++i) CHECK_TERMINATED(g_craft.known.ids[i]);
    CHECK_RANGE(g_craft.selected, -1, g_craft.known.count - 1);
    CHECK_TERMINATED(g_craft.status);
    CHECK_TERMINATED(g_craft.craft_id);
    /* Chest loot. */
    CHECK_RANGE(g_loot.item_count, 0, CHEST_LOOT_MAX_LINES);
    for (int i = 0; i < g_loot.item_count; ++i) CHECK_TERMINATED(g_loot.items[i].id);
    if (g_loot.bag_full != 0 && g_loot.bag_full != 1) __builtin_trap();
    /* Quests. */
    const QuestLog &log = g_quests.log;
    CHECK_RANGE(log.active_count, 0, QUEST_LOG_ACTIVE_MAX);
    CHECK_RANGE(log.turned_in_count, 0, QUEST_LOG_TURNED_IN_MAX);
    for (int i = 0; i < log.active_count; ++i) {
        CHECK_TERMINATED(log.active[i].quest_id);
        CHECK_TERMINATED(log.active[i].stage_id);
    }
    for (int i = 0; i < log.turned_in_count; ++i) CHECK_TERMINATED(log.turned_in[i]);
    CHECK_RANGE(g_quests.selected, -1, log.active_count - 1);
    CHECK_TERMINATED(g_quests.offer_id);
    CHECK_TERMINATED(g_quests.offer_title);
    CHECK_TERMINATED(g_quests.offer_desc);
    CHECK_TERMINATED(g_quests.reward_quest_id);
    CHECK_RANGE(g_quests.offer_state, QUEST_OFFER_NONE, QUEST_OFFER_ACCEPTED);
    /* Spellbook and hot bar. */
    CHECK_RANGE(g_spells.known.count, 0, KNOWN_SPELLS_MAX);
    for (int i = 0; i < g_spells.known.count; ++i) CHECK_TERMINATED(g_spells.known.ids[i]);
    CHECK_RANGE(g_spells.selected, -1, g_spells.known.count - 1);
    for (const HotbarSlot &s : g_hotbar.slots) CHECK_TERMINATED(s.name);
    /* Skillbook. */
    CHECK_RANGE(g_skills.known.count, 0, KNOWN_SKILLS_MAX);
    for (int i = 0; i < g_skills.known.count; ++i) CHECK_TERMINATED(g_skills.known.ids[i]);
    int shown[KNOWN_SKILLS_MAX];
    CHECK_RANGE(g_skills.selected, -1, skillbook_ui_filter(&g_skills, shown) - 1);
    CHECK_RANGE(g_skills.tab, SKILLBOOK_TAB_ACTIVE, SKILLBOOK_TAB_PASSIVE);
    CHECK_RANGE(g_skills.offer_state, SKILL_OFFER_NONE, SKILL_OFFER_LEARN);
    CHECK_TERMINATED(g_skills.offer_id);
    CHECK_TERMINATED(g_skills.offer_name);
    CHECK_TERMINATED(g_skills.offer_desc);
    CHECK_TERMINATED(g_skills.offer_modifier);
    /* The shops. */
    check_shop(g_spell_shop);
    check_shop(g_skill_shop);
    /* Crafting 1, chest loot 1, quests 4 (log, offer, tracker, reward), spellbook 1, skillbook 2
       (book and offer), the two shops 1 each: 11 beyond those at the start (the tracker's frame
       among them). */
    if (window_count() > g_windows_at_start + 11) __builtin_trap();
}

int pick(int selection, int count) { return selection == 255 || count <= 0 ? -1 : selection % count; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_QUIET);
    if (!al_init() || !al_init_font_addon()) abort();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    g_font = al_create_builtin_font();
    if (!g_font) abort();
    client_config_defaults(&g_client_config);
    g_gui = k_gui_new_ctx(g_font);
    g_net = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
    if (!g_gui || !g_net) abort();
    inventory_ui_init(&g_inv, g_gui, g_font, 1280, 800);
    inventory_ui_set_hotbar(&g_inv, &g_hotbar);
    g_windows_at_start = window_count();
    crafting_ui_init(&g_craft, g_gui, g_font, 1280, 800);
    crafting_ui_set_inventory(&g_craft, &g_inv.bag);
    chest_loot_ui_init(&g_loot, g_gui, g_font, 1280, 800);
    quest_ui_init(&g_quests, g_gui, g_font, 1280, 800);
    spellbook_ui_init(&g_spells, g_gui, g_font, 1280, 800);
    spellbook_ui_set_hotbar(&g_spells, &g_hotbar);
    skillbook_ui_init(&g_skills, g_gui, g_font, 1280, 800);
    skillbook_ui_set_hotbar(&g_skills, &g_hotbar);
    skillbook_ui_set_chat(&g_skills, &g_chat);
    spell_shop_ui_init(&g_spell_shop, g_gui, g_font, 1280, 800);
    skill_shop_ui_init(&g_skill_shop, g_gui, g_font, 1280, 800);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    uint8_t state[3];
    if (!in.take(state, sizeof state)) return 0;
    const int flags = state[0], selection = state[1];
    if (((flags & 1) != 0) != (crafting_ui_is_open(&g_craft) != 0)) crafting_ui_toggle(&g_craft);
    if (((flags & 2) != 0) != (g_quests.log_open != 0)) quest_ui_toggle(&g_quests);
    if (((flags & 4) != 0) != (g_spells.open != 0)) spellbook_ui_toggle(&g_spells);
    if (((flags & 8) != 0) != (g_skills.open != 0)) skillbook_ui_toggle(&g_skills);

    NETW_MSG *msg = nullptr;
    if (create_msg(&msg) != TRUE) return 0;
    add_int_to_msg(msg, kTypes[state[2] % kTypeCount]);
    uint8_t op = 0;
    while (in.take(&op, 1)) {
        switch (op % 4) {
            case 0: {
                int32_t v = 0;
                if (in.take(&v, sizeof v)) add_int_to_msg(msg, v);
                break;
            }
            case 1: {
                double v = 0;
                if (in.take(&v, sizeof v)) add_nb_to_msg(msg, v);
                break;
            }
            case 2: {
                uint8_t len = 0;
                if (!in.take(&len, 1)) break;
                const size_t k = len < in.n ? len : in.n;
                add_bytes_to_msg(msg, in.p, k);
                in.p += k;
                in.n -= k;
                break;
            }
            default: {
                int8_t v = 0;
                if (in.take(&v, 1)) add_int_to_msg(msg, v);
                break;
            }
        }
    }
    ServerMsgContext ctx{};
    ctx.connection = g_net;
    ctx.now = 1000.0;
    ctx.local_eid = 1;
    ctx.windows = &g_windows;
    dispatch_server_message(msg, &ctx);
    delete_msg(&msg);

    /* The player's requests, as the buttons set them. */
    if (flags & 0x20) {
        g_craft.selected = pick(selection, g_craft.known.count);
        if (g_craft.selected >= 0) {
            g_craft.craft_req = 1;
            strcpy(g_craft.craft_id, g_craft.known.ids[g_craft.selected]);
        }
    }
    if (flags & 0x40) {
        if (g_quests.offer_state == QUEST_OFFER_SHOWN) g_quests.offer_state = QUEST_OFFER_ACCEPTED;
        if (g_skills.offer_state == SKILL_OFFER_SHOWN) g_skills.offer_state = SKILL_OFFER_LEARN;
    }
    if (flags & 0x80) {
        if (g_spell_shop.open) g_spell_shop.buy_index = pick(selection, g_spell_shop.count);
        if (g_skill_shop.open) g_skill_shop.buy_index = pick(selection, g_skill_shop.count);
    }

    /* The send pass, as the game loop runs it after the events. */
    ALLEGRO_EVENT ev{};
    if (flags & 0x10) {
        ev.type = ALLEGRO_EVENT_KEY_DOWN;
        ev.keyboard.keycode = ALLEGRO_KEY_E;
    } else {
        ev.type = ALLEGRO_EVENT_TIMER;
    }
    chest_loot_ui_process_event(&g_loot, &ev);
    spell_shop_ui_process_event(&g_spell_shop, &ev);
    skill_shop_ui_process_event(&g_skill_shop, &ev);
    skillbook_ui_process_event(&g_skills, &ev, g_net);
    crafting_ui_process_event(&g_craft, &ev, g_net);
    quest_ui_send_pending(&g_quests, &ev, g_net);
    spellbook_ui_process_event(&g_spells, &ev);
    g_spell_shop.gold = g_skill_shop.gold = selection * 10;
    g_spell_shop.player_level = g_skill_shop.player_level = selection % 60;
    spell_shop_ui_send_pending(&g_spell_shop, g_net);
    skill_shop_ui_send_pending(&g_skill_shop, g_net);
    quest_ui_tick(&g_quests);
    quest_ui_set_player_level(&g_quests, selection % 60);
    (void)quest_ui_npc_marker(&g_quests, "npc_elder");
    drain_sent();
    check();
    return 0;
}
