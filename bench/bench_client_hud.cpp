/* The HUD's frame and its minimap, each against a bare reference in the same run (OpenGL under a
   DISPLAY, a 1920 x 1080 video bitmap, Allegro's built-in font; every frame ends with glFinish):
   - one HUD frame: the hot bar with nine icons and cooldown shades, the player and target frames,
     16 status effects in the column, the day/night wheel, the minimap over a 32 x 32 explored
     grid, 32 floating texts, 8 speech bubbles and a status tooltip, drawn as the game loop draws
     them (k_gui_draw, the world texts, the tooltip) against the same rectangles as one
     al_draw_prim over a vertex array (each explored chunk one quad) plus the same texts with
     al_draw_text (one call each, and all as one held batch); the ratio, and the frame against the
     1 ms the issue aims at;
   - the minimap alone with explored grids of 32², 256² and 1024² (two chunks in three explored, a
     fixed pattern) at zoom 1, against one al_draw_prim of the explored chunks' quads.
   GL benchmarks skip without a DISPLAY. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_check.h"
#include "asset_resolve.h"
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
#include "npc_def.h"
#include "potion.h"
#include "profile.h"
#include "skill_def.h"
#include "spell.h"
#include "state/entity_manager.h"
#include "weapon.h"

namespace {

constexpr int kW = 1920, kH = 1080, kLocal = 7, kTarget = 8, kEffects = 16, kFs = 18;

/* Two chunks in three explored, the same pattern for every grid. */
bool explored_pattern(int j, int i) { return (j * 7 + i * 13) % 3 != 0; }

void fill_grid(MinimapState *mm, int n) {
    minimap_set_bounds(mm, n, n, 0, 0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (explored_pattern(j, i)) minimap_mark_explored(mm, j, i);
}

/* The explored chunks' quads at zoom 1 as one triangle list, as the reference draws them. */
void chunk_quads(const MinimapState *mm, float ox, float oy, std::vector<ALLEGRO_VERTEX> &out) {
    const ALLEGRO_COLOR c = al_map_rgba(55, 60, 70, 255);
    for (int i = 0; i < mm->grid_h; ++i)
        for (int j = 0; j < mm->grid_w; ++j) {
            if (!mm->explored[i * mm->grid_w + j]) continue;
            float p[4][2];
            const int corner[4][2] = {{j, i}, {j + 1, i}, {j + 1, i + 1}, {j, i + 1}};
            for (int k = 0; k < 4; ++k) {
                minimap_map_point(mm, 32.0f * static_cast<float>(corner[k][0]), 32.0f * static_cast<float>(corner[k][1]),
                                  &p[k][0], &p[k][1]);
                p[k][0] += ox, p[k][1] += oy;
            }
            for (int idx : {0, 1, 2, 0, 2, 3}) out.push_back({p[idx][0], p[idx][1], 0, 0, 0, c});
        }
}

void push_rect(std::vector<ALLEGRO_VERTEX> &out, float x, float y, float w, float h, ALLEGRO_COLOR c) {
    const float p[4][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    for (int idx : {0, 1, 2, 0, 2, 3}) out.push_back({p[idx][0], p[idx][1], 0, 0, 0, c});
}

struct Text {
    float x, y;
    std::string s;
};

struct Scene {
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_BITMAP *target = nullptr;
    ALLEGRO_FONT *font = nullptr;
    K_GUI_CTX *gui = nullptr;
    HotbarState hotbar{};
    CombatHudState hud{};
    MinimapState minimap{};
    void (*finish)() = nullptr;
    std::vector<ALLEGRO_VERTEX> reference;
    std::vector<Text> texts;

    Scene() {
        set_log_level(LOG_ERR);
        if (!getenv("DISPLAY") || !al_init() || !al_init_primitives_addon() || !al_init_font_addon() ||
            !al_init_image_addon())
            return;
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display = al_create_display(320, 200);
        if (!display) return;
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        target = al_create_bitmap(kW, kH);
        font = al_create_builtin_font();
        finish = reinterpret_cast<void (*)()>(al_get_opengl_proc_address("glFinish"));
        if (!target || !font || !finish) return;
        /* The package's definitions and icons, read from its folder. */
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd) || chdir(KESTOVA_PACKAGE_DIR) != 0) return;
        asset_resolve_init(nullptr);
        const std::string assets = std::string(KESTOVA_PACKAGE_DIR) + "/assets";
        spell_defs_load((assets + "/spells").c_str());
        potion_defs_load((assets + "/potions").c_str());
        skill_defs_load((assets + "/skills").c_str());
        weapon_defs_load((assets + "/weapons").c_str());
        npc_defs_load();
        client_config_defaults(&g_client_config);
        g_client_config.font_size = kFs;
        g_client_config.minimap_zoom = 1.0f;
        lighting_init();
        prepare_entities();
        gui = k_gui_new_ctx(font);
        k_gui_set_display_size(gui, kW, kH);
        hotbar_ui_init(&hotbar, gui, font, kW, kH);
        const struct {
            int kind;
            const char *name;
        } slots[HOTBAR_SLOTS] = {{HOTBAR_SPELL, "Fire/fireball"},      {HOTBAR_SPELL, HOTBAR_AUTO_ATTACK},
                                 {HOTBAR_ARROWS, "wooden-arrow"},      {HOTBAR_WEAPON, "short-sword"},
                                 {HOTBAR_POTION, "minor-health-potion"}, {HOTBAR_SCROLL, "scroll-of-fireball"},
                                 {HOTBAR_SKILL, "power-strike"},       {HOTBAR_WEAPON, "hand-axe"},
                                 {HOTBAR_POTION, "minor-mana-potion"}};
        for (int i = 0; i < HOTBAR_SLOTS; ++i) {
            hotbar_ui_set_slot(&hotbar, i, slots[i].kind, slots[i].name);
            hotbar_ui_set_cooldown(&hotbar, i, 0.2f + 0.1f * static_cast<float>(i));
        }
        hotbar_ui_set_selected(&hotbar, 0);
        hotbar_ui_update(&hotbar, 100, 0.0f);
        combat_hud_init(&hud, gui, font, kW, kH);
        combat_hud_set_level(&hud, 3, 150, 400);
        combat_hud_update(&hud, kLocal, kTarget);
        combat_hud_update(&hud, kLocal, kTarget);
        minimap_init(&minimap);
        minimap_show(&minimap, gui, kW, kH);
        fill_grid(&minimap, 32);
        minimap_set_view(&minimap, kLocal, kW, kH);
        prepare_texts();
        frame(); /* loads the icons, builds the minimap's ground */
        build_reference();
        if (chdir(cwd) != 0) return;
    }
    bool ok() const { return display && target && font && finish && gui; }

    /* The entity table as the frame needs it (other benchmarks of the program reset it). */
    static void prepare_entities() {
        entity_manager_init();
        entity_manager_register_local(kLocal, 40, 40, 0);
        ClientEntity *me = entity_manager_get(kLocal);
        me->hp = 70, me->max_hp = 100, me->mp = 30, me->max_mp = 60, me->st = 80, me->max_st = 100;
        me->status_count = 0;
        for (int k = 0; k < kEffects; ++k) {
            StatusEffectSlot &s = me->status[me->status_count++];
            s = StatusEffectSlot{};
            snprintf(s.key, sizeof s.key, "%s", k % 3 ? "haste_basic" : "poison_basic");
            s.harmful = k % 3 == 0, s.remaining_ms = s.duration_ms = 5000 + 1000 * k, s.stack = 1 + k % 3;
        }
        /* An NPC with mana as the target. */
        NETW_MSG *m = nullptr;
        create_msg(&m);
        for (int v : {kTarget, 0, 0, 2, 0}) add_int_to_msg(m, v);
        for (double v : {42.0, 40.0, 0.0, 0.0, 0.0, 0.0}) add_nb_to_msg(m, v);
        for (const std::string &s : {std::string("sage"), std::string(), std::string(), std::string("sage")})
            add_bytes_to_msg(m, s.data(), s.size());
        entity_manager_handle_spawn(m, 1.0);
        delete_msg(&m);
        if (ClientEntity *t = entity_manager_get(kTarget)) t->hp = 20, t->max_hp = 30, t->mp = 10, t->max_mp = 20;
    }
    void prepare_texts() {
        for (FloatingText &f : game_state_current()->texts.floating) f = FloatingText{};
        for (SpeechBubble &b : game_state_current()->texts.bubbles) b = SpeechBubble{};
        for (int k = 0; k < FLOATING_TEXT_SLOTS; ++k) {
            char t[16];
            snprintf(t, sizeof t, "-%d", 10 + k);
            combat_hud_add_floating_text(20.0f + static_cast<float>(k % 8), 10.0f + static_cast<float>(k / 8), 0, t, 255, 90,
                                         60);
            game_state_current()->texts.floating[k].age = 0.3f;
        }
        for (int k = 0; k < SPEECH_BUBBLE_SLOTS; ++k)
            combat_hud_say_at(10.0f + 3.0f * static_cast<float>(k), 20.0f, 0, "Well met, traveller!", 1e9f, 255, 255, 255);
        hud.hovered_status = 2;
        hud.mouse_x = 1500, hud.mouse_y = 300;
    }
    /* One HUD frame as the game loop draws it: the texts over the world, the GUI, the tooltip. */
    void frame() {
        al_set_target_bitmap(target);
        al_clear_to_color(al_map_rgb(30, 40, 30));
        combat_hud_draw_world_text(font, 0.0f, 33.0f, 16.5f, 1.0f);
        combat_hud_layout(&hud);
        k_gui_draw(gui);
        combat_hud_draw_status_tooltip(&hud);
        finish();
    }
    /* The same rectangles and texts, drawn bare. */
    void build_reference() {
        reference.clear(), texts.clear();
        const ALLEGRO_COLOR c = al_premul_rgba(40, 40, 60, 200);
        const float bx = kW / 2 - 400;
        for (int i = 0; i < HOTBAR_SLOTS; ++i) {
            const float x = bx + 90.0f * static_cast<float>(i) + 1;
            push_rect(reference, x, 5, 78, 122, c);            /* cell */
            push_rect(reference, x, 5, 78, 60, c);             /* shade */
            push_rect(reference, x + 15, 18, 48, 48, c);       /* icon */
            char n[4];
            snprintf(n, sizeof n, "%d", i + 1);
            texts.push_back({x + 2, 6, n});
            char label[HOTBAR_LABEL_SIZE];
            hotbar_ui_slot_label(&hotbar, i, label, sizeof label);
            texts.push_back({x + 40, 70, label});
        }
        const float px = kW - 236, py = 5;
        push_rect(reference, px, py, 220, 116, c);
        for (int k = 0; k < 4; ++k) {
            push_rect(reference, px + 4, py + 2 + 28.0f * static_cast<float>(k), 150, 24, c);
            texts.push_back({px + 110, py + 6 + 28.0f * static_cast<float>(k), "HP: 70/100"});
        }
        const float tx = (kW - 180) / 2, ty = 10;
        push_rect(reference, tx, ty, 180, 58, c);
        push_rect(reference, tx + 8, ty + 20, 164, 16, c);
        push_rect(reference, tx + 8, ty + 38, 164, 14, c);
        texts.push_back({tx + 90, ty + 2, "sage"});
        texts.push_back({tx + 90, ty + 20, "20/30"});
        texts.push_back({tx + 90, ty + 37, "MP 10/20"});
        for (int k = 0; k < kEffects; ++k) {
            push_rect(reference, px, 125 + 72.0f * static_cast<float>(k), 64, 64, c); /* icon */
            push_rect(reference, px + 20, 125 + 72.0f * static_cast<float>(k) + 54, 24, 9, c);
            texts.push_back({px + 32, 125 + 72.0f * static_cast<float>(k) + 54, "9s"});
            if (k % 3) texts.push_back({px + 56, 125 + 72.0f * static_cast<float>(k), "2"});
        }
        push_rect(reference, kW - 161, 125, 70, 70, c); /* wheel */
        texts.push_back({kW - 126, 192, "12:00"});
        const float mx = kW - 212, my = kH - 212;
        push_rect(reference, mx, my, 200, 200, c);
        chunk_quads(&minimap, mx, my, reference);
        for (int k = 0; k < 3; ++k) push_rect(reference, mx + 2, my + 2 + 22.0f * static_cast<float>(k), 20, 20, c);
        for (const FloatingText &f : game_state_current()->texts.floating) {
            texts.push_back({300 + 40.0f * (f.x - 20), 200 + 20.0f * (f.y - 10), f.text});
            texts.push_back({301 + 40.0f * (f.x - 20), 201 + 20.0f * (f.y - 10), f.text});
        }
        for (int k = 0; k < SPEECH_BUBBLE_SLOTS; ++k) {
            push_rect(reference, 100 + 100.0f * static_cast<float>(k), 500, 170, 18, c);
            texts.push_back({185 + 100.0f * static_cast<float>(k), 505, "Well met, traveller!"});
        }
        push_rect(reference, 1514, 314, 420, 40, c); /* the tooltip */
        texts.push_back({1520, 320, "Haste (x3)"});
        texts.push_back({1520, 328, "Movement speed increased by 50% for 8 seconds."});
    }
    void reference_frame(bool held) {
        al_set_target_bitmap(target);
        al_clear_to_color(al_map_rgb(30, 40, 30));
        al_draw_prim(reference.data(), nullptr, nullptr, 0, static_cast<int>(reference.size()), ALLEGRO_PRIM_TRIANGLE_LIST);
        const ALLEGRO_COLOR white = al_map_rgb(230, 230, 230);
        if (held) al_hold_bitmap_drawing(true);
        for (const Text &t : texts) al_draw_text(font, white, t.x, t.y, ALLEGRO_ALIGN_CENTRE, t.s.c_str());
        if (held) al_hold_bitmap_drawing(false);
        finish();
    }
};

Scene &scene() {
    static Scene s;
    return s;
}

void BM_HudFrame(benchmark::State &state) {
    Scene &s = scene();
    if (!s.ok()) {
        bench_no_display(state);
        return;
    }
    Scene::prepare_entities();
    s.prepare_texts();
    const int32_t d0 = g_draw_calls;
    for (auto _ : state) s.frame();
    state.counters["client_draws"] = benchmark::Counter(static_cast<double>(g_draw_calls - d0) / state.iterations());
}
BENCHMARK(BM_HudFrame)->Unit(benchmark::kMicrosecond);

void BM_HudFrameReferenceOnePrimPlusTexts(benchmark::State &state) {
    Scene &s = scene();
    if (!s.ok()) {
        bench_no_display(state);
        return;
    }
    const bool held = state.range(0) != 0;
    for (auto _ : state) s.reference_frame(held);
    state.counters["vertices"] = static_cast<double>(s.reference.size());
    state.counters["texts"] = static_cast<double>(s.texts.size());
}
/* held 0: one al_draw_text call each, as the GUI toolkit draws its labels (on Mesa's llvmpipe every
   texture draw that is not held costs about half a millisecond); held 1: all texts as one held
   batch, the floor. */
BENCHMARK(BM_HudFrameReferenceOnePrimPlusTexts)->Arg(0)->Arg(1)->ArgName("held")->Unit(benchmark::kMicrosecond);

/* The clear and the finish alone: what every frame above pays before it draws anything. */
void BM_HudFrameFloorClearOnly(benchmark::State &state) {
    Scene &s = scene();
    if (!s.ok()) {
        bench_no_display(state);
        return;
    }
    for (auto _ : state) {
        al_set_target_bitmap(s.target);
        al_clear_to_color(al_map_rgb(30, 40, 30));
        s.finish();
    }
}
BENCHMARK(BM_HudFrameFloorClearOnly)->Unit(benchmark::kMicrosecond);

void BM_MinimapGrid(benchmark::State &state) {
    Scene &s = scene();
    if (!s.ok()) {
        bench_no_display(state);
        return;
    }
    Scene::prepare_entities();
    MinimapState mm{};
    minimap_init(&mm);
    fill_grid(&mm, static_cast<int>(state.range(0)));
    minimap_set_view(&mm, kLocal, kW, kH);
    al_set_target_bitmap(s.target);
    minimap_draw_at(&mm, kW - 212, kH - 212); /* the runs, built once after the marks */
    for (auto _ : state) {
        al_set_target_bitmap(s.target);
        al_clear_to_color(al_map_rgb(30, 40, 30));
        minimap_draw_at(&mm, kW - 212, kH - 212);
        s.finish();
    }
    minimap_free(&mm);
}
BENCHMARK(BM_MinimapGrid)->Arg(32)->Arg(256)->Arg(1024)->ArgName("grid")->Unit(benchmark::kMicrosecond);

void BM_MinimapGridReferenceOnePrim(benchmark::State &state) {
    Scene &s = scene();
    if (!s.ok()) {
        bench_no_display(state);
        return;
    }
    MinimapState mm{};
    minimap_init(&mm);
    fill_grid(&mm, static_cast<int>(state.range(0)));
    std::vector<ALLEGRO_VERTEX> quads;
    chunk_quads(&mm, kW - 212, kH - 212, quads);
    for (auto _ : state) {
        al_set_target_bitmap(s.target);
        al_clear_to_color(al_map_rgb(30, 40, 30));
        al_draw_prim(quads.data(), nullptr, nullptr, 0, static_cast<int>(quads.size()), ALLEGRO_PRIM_TRIANGLE_LIST);
        s.finish();
    }
    state.counters["vertices"] = static_cast<double>(quads.size());
    minimap_free(&mm);
}
BENCHMARK(BM_MinimapGridReferenceOnePrim)->Arg(32)->Arg(256)->Arg(1024)->ArgName("grid")->Unit(benchmark::kMicrosecond);

}  // namespace
