/* The running game's record and the accessors through which the modules reach their part of it. */
#include "game_state.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <type_traits>

namespace {

GameState *g_current = nullptr;

}  // namespace

/* Every part is plain data: a reset makes the record anew in place (no copy of it on the stack),
   then gives the parts whose start is not all zeros their initial values. */
static_assert(std::is_trivially_destructible_v<GameState>);

void game_state_reset(GameState *game) {
    if (!game) return;
    std::destroy_at(game);
    std::construct_at(game);
    world_state_reset(&game->world);
    action_state_reset(&game->action);
    game->buffer = WorldBuffer{nullptr, 0, 0, -1, -1};
    reconnect_reset(&game->reconnect);
    game->snap.still = 1;
    game->target.eid = -1;
    std::fill(std::begin(game->entities.id_map), std::end(game->entities.id_map), -1);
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
ParticlesState *particles_current(void) { return &g_current->particles; }
EntityTableState *entity_table_current(void) { return &g_current->entities; }
EntityMotionState *entity_motion_current(void) { return &g_current->motion; }
TargetSelection *target_select_current(void) { return &g_current->target; }
UiHiddenWindows *ui_util_hidden_current(void) { return &g_current->hidden; }
GroundItemRender *ground_item_render_current(void) { return &g_current->ground_items; }
GuiDefaults *client_gui_defaults_current(void) { return &g_current->window_defaults; }
