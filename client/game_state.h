/* The running game's records: what the game in play keeps from world entry to shutdown, in one
   record that the game loop's own (World, world_record.h) holds. The loop hands it down through
   the logic tick, the frame, the routing and the dispatch (ServerMsgContext); a module whose calls
   carry no record reaches its own part through the accessor its header declares, which
   game_state.cpp defines over the record entered here.
   Not here, because they are process-wide (made at start-up or kept for the whole run): the
   configuration (g_client_config), the session with the kept account name, password and map name
   (g_session), the chunk cache (the map renderer's record), the sprite and icon caches, the
   definition tables, the help, tutorial and moderation records, the server's rules
   (g_server_view), the render scale, the message sequence, and what the screens before the world
   use too: the link, the asset synchronisation and download cache, audio and profiling.
   Main thread only. */
#pragma once

#include "action_state.h"
#include "camera_snap.h"
#include "combat_hud.h"
#include "combat_messages.h"
#include "entity_draw.h"
#include "game_rules.h"
#include "ground_item_render.h"
#include "gui_persist.h"
#include "particles.h"
#include "reconnect.h"
#include "render/msaa_fbo.h"
#include "render/taa.h"
#include "sprite_cache.h"
#include "state/entity_motion.h"
#include "state/entity_table.h"
#include "target_select.h"
#include "ui_util.h"
#include "world_state.h"

struct GameState {
    EntityTableState entities; /* the entity table */
    EntityMotionState motion;  /* the local player's prediction and the motion statistics */
    WorldState world;       /* the current map's metadata and the world's change count */
    ActionState action;     /* the player's ongoing actions */
    LoadingOverlay overlay; /* the world-loading overlay */
    WorldBuffer buffer;     /* the frame's off-screen world buffer */
    MsaaFbo msaa;           /* its multisampled framebuffer */
    TaaState taa;           /* its anti-aliasing history and this frame's jitter */
    int pvp_local_level;    /* the local player's level as the PvP rule sees it, 0 none yet */
    ReconnectState reconnect; /* the watch on the link and the attempts after its loss */
    CombatMsgState combat;  /* projectiles in flight, the last PvP refusal, the death effect */
    SpellEffectSlot spell_effects[SPELL_EFFECT_SLOTS]; /* running spell animations */
    CameraSnap snap;        /* this frame's whole-pixel world offset */
    EntityHits hits;        /* where the last world pass drew each entity's body, for the pick */
    CombatHudTexts texts;   /* floating texts and speech bubbles over the world */
    ParticlesState particles; /* the particle system, its trails, chunk emitters and occlusion */
    TargetSelection target; /* the local player's selected entity */
    GroundItemRender ground_items; /* the items on the ground and their sprites */
    GuiDefaults window_defaults; /* each window's default place, for a layout reset */
    UiHiddenWindows hidden; /* the windows hidden under the world map */
};

/* Makes a record not in use that of a game not yet begun: every part its initial value. */
void game_state_reset(GameState *game);
/* The record the accessors reach from now on (world entry; a test's own); NULL: none (shutdown). */
void game_state_enter(GameState *game);
GameState *game_state_current(void); /* NULL outside a game */
