/* The HUD drawn from values as the server sends them: every line of the input is one operation,
   a letter and its fields (numbers through strtol and strtod, so "nan" and "inf" arrive too, the
   rest of the line as text), and afterwards one frame is drawn as the game loop draws it (the
   world texts, the GUI with the hot bar, the frames, the column, the wheel and the minimap, the
   status tooltip) into a memory bitmap. Operations:
     v hp max_hp mp max_mp st max_st     the local player's vitals (7)
     s harmful remaining stack key       a status effect on the local player (16 at most)
     t harmful remaining stack key       ... on the target (3000)
     n mp max_mp kind                    the target's mana and kind
     g eid                               the target (any id; -1 none)
     y flag                              the target is in the party
     l level xp xp_next rebirth          the level texts
     f x y z text                        a floating text
     b eid duration text                 a bubble over an entity
     a x y z duration text               a bubble at a point
     h slot kind name                    a hot-bar slot (any index)
     c slot seconds                      a cooldown
     e slot                              the armed slot
     m w h origin_cx origin_cy           minimap bounds
     k cx cy                             an explored chunk
     z steps                             zoom steps (positive in, negative out, 0 reset)
     o hour                              the hour of the day/night wheel
     p x y                               the pointer (the hovered effect's tooltip)
     x x y                               the local player's position
   Afterwards: every text of the two tables, every slot name and every label is terminated, at
   most 32 and 8 of them are active, the zoom lies within 1..8 and the hovered effect is a slot of
   the local player's. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "combat_hud.h"
#include "config.h"
#include "game_state.h"
#include "hotbar_ui.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_ops.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "lighting.h"
#include "minimap.h"
#include "state/entity_manager.h"

namespace {

constexpr int kLocal = 7, kTarget = 3000, kW = 1920, kH = 1080;

void spawn(int eid, float x, float y, int kind) {
    NETW_MSG *m = nullptr;
    create_msg(&m);
    for (int v : {eid, 0, 0, kind, 0}) add_int_to_msg(m, v);
    for (double v : {static_cast<double>(x), static_cast<double>(y), 0.0, 0.0, 0.0, 0.0}) add_nb_to_msg(m, v);
    for (const char *s : {"n", "", "", "n"}) add_strdup_to_msg(m, s);
    entity_manager_handle_spawn(m, 1.0);
    delete_msg(&m);
}

/* The fields of one line: numbers first, then the rest as text. */
struct Fields {
    const char *p;
    long i() {
        char *end = nullptr;
        const long v = strtol(p, &end, 10);
        p = end;
        return v;
    }
    double d() {
        char *end = nullptr;
        const double v = strtod(p, &end);
        p = end;
        return v;
    }
    int clamp_int() { return static_cast<int>(std::max(-2147483647L - 1, std::min(2147483647L, i()))); }
    const char *rest() {
        while (*p == ' ') ++p;
        return p;
    }
};

void add_status(ClientEntity *e, Fields &f) {
    if (!e || e->status_count >= ENTITY_STATUS_MAX) return;
    StatusEffectSlot &s = e->status[e->status_count++];
    s = StatusEffectSlot{};
    s.harmful = f.clamp_int();
    s.remaining_ms = s.duration_ms = f.clamp_int();
    s.stack = f.clamp_int();
    snprintf(s.key, sizeof s.key, "%s", f.rest());
}

bool terminated(const char *s, size_t n) { return memchr(s, '\0', n) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static ALLEGRO_FONT *font = nullptr;
    static ALLEGRO_BITMAP *canvas = nullptr;
    static char scratch[] = "/tmp/fuzz_client_hud.XXXXXX";
    static char home[4096];
    static bool ready = [] {
        set_log_level(LOG_QUIET);
        /* A zoom step saves config/client.json: into a scratch folder of the run's own, entered
           only for the zoom steps (libFuzzer reads its corpus relative to the folder it started in). */
        if (!mkdtemp(scratch) || !getcwd(home, sizeof home)) return false;
        if (!al_init() || !al_init_font_addon() || !al_init_primitives_addon()) return false;
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        font = al_create_builtin_font();
        canvas = al_create_bitmap(kW, kH); /* the whole screen: the software rasteriser asserts on shapes it must clip at a small target's edge */
        return font && canvas;
    }();
    if (!ready) return 0;
    client_config_defaults(&g_client_config);
    g_client_config.minimap_zoom = 1.0f;
    lighting_init();
    entity_manager_init();
    entity_manager_register_local(kLocal, 10, 10, 0);
    spawn(kTarget, 12, 10, 1);
    for (FloatingText &t : game_state_current()->texts.floating) t = FloatingText{};
    for (SpeechBubble &b : game_state_current()->texts.bubbles) b = SpeechBubble{};
    K_GUI_CTX *gui = k_gui_new_ctx(font);
    if (!gui) return 0;
    k_gui_set_display_size(gui, kW, kH);
    HotbarState hotbar;
    CombatHudState hud;
    MinimapState mm;
    hotbar_ui_init(&hotbar, gui, font, kW, kH);
    combat_hud_init(&hud, gui, font, kW, kH);
    minimap_init(&mm);
    minimap_show(&mm, gui, kW, kH);
    minimap_set_bounds(&mm, 4, 4, 0, 0);
    int target = kTarget, zoom_steps = 0;

    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (line.size() < 2) continue;
        Fields f{line.c_str() + 1};
        ClientEntity *me = entity_manager_get(kLocal);
        switch (line[0]) {
            case 'v':
                if (me) {
                    me->hp = f.clamp_int(), me->max_hp = f.clamp_int(), me->mp = f.clamp_int();
                    me->max_mp = f.clamp_int(), me->st = f.clamp_int(), me->max_st = f.clamp_int();
                }
                break;
            case 's': add_status(me, f); break;
            case 't': add_status(entity_manager_get(kTarget), f); break;
            case 'n':
                if (ClientEntity *t = entity_manager_get(kTarget)) t->mp = f.clamp_int(), t->max_mp = f.clamp_int(), t->kind = f.clamp_int();
                break;
            case 'g': target = f.clamp_int(); break;
            case 'y': combat_hud_set_target_in_party(&hud, f.clamp_int()); break;
            case 'l': {
                const int level = f.clamp_int(), xp = f.clamp_int(), next = f.clamp_int();
                combat_hud_set_level(&hud, level, xp, next);
                combat_hud_set_rebirth(&hud, f.clamp_int());
                break;
            }
            case 'f': {
                const float x = static_cast<float>(f.d()), y = static_cast<float>(f.d()), z = static_cast<float>(f.d());
                combat_hud_add_floating_text(x, y, z, f.rest(), 255, 100, 50);
                break;
            }
            case 'b': {
                const int eid = f.clamp_int();
                const float duration = static_cast<float>(f.d());
                combat_hud_say(eid, f.rest(), duration, 255, 255, 255);
                break;
            }
            case 'a': {
                const float x = static_cast<float>(f.d()), y = static_cast<float>(f.d()), z = static_cast<float>(f.d());
                const float duration = static_cast<float>(f.d());
                combat_hud_say_at(x, y, z, f.rest(), duration, 200, 200, 255);
                break;
            }
            case 'h': {
                const int slot = f.clamp_int(), kind = f.clamp_int();
                hotbar_ui_set_slot(&hotbar, slot, kind, f.rest());
                break;
            }
            case 'c': {
                const int slot = f.clamp_int();
                hotbar_ui_set_cooldown(&hotbar, slot, static_cast<float>(f.d()));
                break;
            }
            case 'e': hotbar_ui_set_selected(&hotbar, f.clamp_int()); break;
            case 'm': {
                const int w = f.clamp_int(), h = f.clamp_int(), ox = f.clamp_int(), oy = f.clamp_int();
                minimap_set_bounds(&mm, std::min(w, 64), std::min(h, 64), ox, oy); /* the 1024 cap is tested elsewhere */
                break;
            }
            case 'k': {
                const int cx = f.clamp_int();
                minimap_mark_explored(&mm, cx, f.clamp_int());
                break;
            }
            case 'z': zoom_steps = f.clamp_int() % 16; break;
            case 'o': lighting_set_hour(static_cast<float>(f.d())); break;
            case 'p': {
                const int x = f.clamp_int();
                combat_hud_set_mouse(&hud, kLocal, x, f.clamp_int());
                break;
            }
            case 'x':
                if (me) me->x = static_cast<float>(f.d()), me->y = static_cast<float>(f.d());
                break;
            default: break;
        }
    }
    if (chdir(scratch) == 0) {
        if (zoom_steps == 0) minimap_zoom_reset(&mm);
        for (int k = 0; k < zoom_steps; ++k) minimap_zoom_in(&mm);
        for (int k = 0; k > zoom_steps; --k) minimap_zoom_out(&mm);
        if (chdir(home) != 0) __builtin_trap();
    }

    /* One frame as the loop draws it. */
    al_set_target_bitmap(canvas);
    hotbar_ui_update(&hotbar, entity_manager_get(kLocal) ? entity_manager_get(kLocal)->mp : 0, 0.25f);
    combat_hud_update(&hud, kLocal, target);
    combat_hud_update(&hud, kLocal, target);
    combat_hud_layout(&hud);
    minimap_set_view(&mm, kLocal, kW, kH);
    combat_hud_draw_world_text(font, 0.5f, 33.0f, 16.5f, 1.0f);
    k_gui_draw(gui);
    combat_hud_draw_status_tooltip(&hud);
    al_set_target_bitmap(nullptr);

    for (const FloatingText &t : game_state_current()->texts.floating)
        if (!terminated(t.text, sizeof t.text)) __builtin_trap();
    for (const SpeechBubble &b : game_state_current()->texts.bubbles)
        if (!terminated(b.text, sizeof b.text)) __builtin_trap();
    for (const HotbarSlot &s : hotbar.slots)
        if (!terminated(s.name, sizeof s.name)) __builtin_trap();
    for (int i = 0; i < HOTBAR_SLOTS; ++i) {
        char label[HOTBAR_LABEL_SIZE], tip[HOTBAR_TOOLTIP_SIZE];
        hotbar_ui_slot_label(&hotbar, i, label, sizeof label);
        hotbar_ui_slot_tooltip(&hotbar, i, tip, sizeof tip);
        if (!terminated(label, sizeof label) || !terminated(tip, sizeof tip)) __builtin_trap();
    }
    if (!(mm.zoom >= MINIMAP_ZOOM_MIN && mm.zoom <= MINIMAP_ZOOM_MAX)) __builtin_trap();
    const ClientEntity *me = entity_manager_get(kLocal);
    if (hud.hovered_status >= 0 && (!me || hud.hovered_status >= me->status_count)) __builtin_trap();

    minimap_free(&mm);
    combat_hud_close(&hud);
    hotbar_ui_close(&hotbar);
    k_gui_destroy_ctx(&gui);
    entity_manager_shutdown();
    return 0;
}
