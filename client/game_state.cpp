/* The running game's record and the accessors through which the modules reach their part of it. */
#include "game_state.h"

namespace {

GameState *g_current = nullptr;

}  // namespace

void game_state_reset(GameState *game) {
    if (!game) return;
    world_state_reset(&game->world);
    action_state_reset(&game->action);
    game->overlay = LoadingOverlay{};
    game->buffer = WorldBuffer{nullptr, 0, 0, -1, -1};
    game->msaa = MsaaFbo{};
    game->taa = TaaState{};
    game->pvp_local_level = 0;
    game->reconnect = ReconnectState{};
    reconnect_reset(&game->reconnect);
    game->combat = CombatMsgState{};
    for (SpellEffectSlot &e : game->spell_effects) e = SpellEffectSlot{};
    game->snap = CameraSnap{0.0f, 0.0f, 0.0f, 0.0f, 0, 1};
    game->hits.count = 0;
    game->texts = CombatHudTexts{};
}

void game_state_enter(GameState *game) { g_current = game; }
GameState *game_state_current(void) { return g_current; }

WorldState *world_state_current(void) { return &g_current->world; }
LoadingOverlay *loading_overlay_current(void) { return &g_current->overlay; }
WorldBuffer *world_buffer_current(void) { return &g_current->buffer; }
MsaaFbo *msaa_fbo_current(void) { return g_current ? &g_current->msaa : nullptr; }
TaaState *taa_current(void) { return g_current ? &g_current->taa : nullptr; }
int *pvp_local_level_current(void) { return &g_current->pvp_local_level; }
CombatMsgState *combat_msg_current(void) { return &g_current->combat; }
SpellEffectSlot *spell_effects_current(void) { return g_current->spell_effects; }
CameraSnap *camera_snap_current(void) { return &g_current->snap; }
EntityHits *entity_hits_current(void) { return &g_current->hits; }
CombatHudTexts *combat_texts_current(void) { return &g_current->texts; }
