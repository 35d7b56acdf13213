/* The fifteen combat and progress handlers on messages rebuilt from text: the first
   line names the handler (its number modulo 15, in the order of combat_messages.h), every later
   line is one field: "i <int>", "d <double>" or "s <text>" (other lines are skipped), added to the
   message in that order. Each input runs against a fresh world: the local player 7, a monster
   3000 and a player 8, a hot bar with a skill slot. Afterwards the projectile table must hold
   only flights that end (finite durations above 0), terminated visuals, and the entities their
   terminated names. */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "action_state.h"
#include "game_state.h"
#include "combat_messages.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "sfx.h"
#include "state/entity_manager.h"
#include "target_select.h"

namespace {

using Handler = void (*)(NETW_MSG *, const CombatMsgContext *);
const Handler kHandlers[] = {
    combat_msg_attack_result,   combat_msg_entity_vitals,      combat_msg_spell_effect,  combat_msg_cast_start,
    combat_msg_projectile_spawn, combat_msg_projectile_hit,    combat_msg_projectile_miss, combat_msg_xp_gain,
    combat_msg_stat_assign_result, combat_msg_stats_sync,      combat_msg_kill_reward,   combat_msg_rebirth_result,
    combat_msg_skill_use_result, combat_msg_skill_cooldown,    combat_msg_pvp_denied,
};
static_assert(sizeof kHandlers / sizeof kHandlers[0] == 15, "the fifteen handlers");

void spawn(int eid, float x, float y, int kind) {
    NETW_MSG *m = nullptr;
    create_msg(&m);
    for (int v : {eid, 0, 0, kind, 0}) add_int_to_msg(m, v);
    for (double v : {static_cast<double>(x), static_cast<double>(y), 0.0, 0.0, 0.0, 0.0}) add_nb_to_msg(m, v);
    for (const char *s : {"n", "", "", "n"}) add_strdup_to_msg(m, s);
    entity_manager_handle_spawn(m, 1.0);
    delete_msg(&m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        set_log_level(LOG_QUIET);
        sfx_init();
        return true;
    }();
    (void)ready;
    static InventoryUiState inventory;
    static StatUiState stats;
    static CombatHudState hud;
    static HotbarState hotbar;
    static QuestUiState quests;
    static ChatUiState chat;
    inventory = {}, stats = {}, hud = {}, quests = {}, chat = {};
    hotbar_ui_init(&hotbar, nullptr, nullptr, 1920, 1080);
    hotbar_ui_set_slot(&hotbar, 2, HOTBAR_SKILL, "power-strike");
    entity_manager_init();
    entity_manager_register_local(7, 10, 10, 0);
    spawn(3000, 12, 10, 1);
    spawn(8, 9, 11, 0);
    target_select_init();
    projectiles_clear();
    action_state_reset(&game_state_current()->action);

    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t pos = 0;
    auto next_line = [&](std::string *line) {
        if (pos >= text.size()) return false;
        const size_t end = text.find('\n', pos);
        *line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        return true;
    };
    std::string line;
    if (!next_line(&line)) return 0;
    const unsigned handler = static_cast<unsigned>(strtoul(line.c_str(), nullptr, 10)) % 15;
    NETW_MSG *msg = nullptr;
    if (create_msg(&msg) != TRUE) return 0;
    while (next_line(&line)) {
        if (line.size() < 2 || line[1] != ' ') continue;
        const char *v = line.c_str() + 2;
        if (line[0] == 'i') add_int_to_msg(msg, static_cast<int>(strtol(v, nullptr, 10)));
        else if (line[0] == 'd') add_nb_to_msg(msg, strtod(v, nullptr));
        else if (line[0] == 's') add_bytes_to_msg(msg, v, line.size() - 2);
    }
    CombatMsgContext ctx{&inventory, &stats, &hud, &hotbar, &quests, &chat, 7, 100.0, &game_state_current()->action};
    kHandlers[handler](msg, &ctx);
    delete_msg(&msg);

    for (const ClientProjectile &p : game_state_current()->combat.projectiles) {
        if (!p.active) continue;
        if (!std::isfinite(p.duration) || !(p.duration > 0.0f)) __builtin_trap();
        if (!memchr(p.visual, '\0', sizeof p.visual)) __builtin_trap();
    }
    int32_t count = 0;
    const ClientEntity *all = entity_manager_get_all(&count);
    for (int i = 0; all && i < count; ++i)
        if (all[i].in_use && !memchr(all[i].name, '\0', sizeof all[i].name)) __builtin_trap();
    entity_manager_shutdown();
    return 0;
}
