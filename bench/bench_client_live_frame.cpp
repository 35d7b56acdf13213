/* The live frame of run.sh's profiling run, drawn by the client's own code: the world entered as
   the game enters it (client_world_open: the base sprites, the windows and HUD, the village's
   metadata), every chunk of the village read from the generated package, and what the scripted
   server's living world sends at entry (bench/live_frame_crowd.py: the login's answer, the bag,
   the crowd of 200 or 500 players, NPCs and monsters, placed, equipped and dressed by the server's
   own code) handed to the client's dispatch. Then, as the game loop runs them, the logic ticks
   owed and world_frame, on a 1920 x 1080 OpenGL display (llvmpipe under Xvfb; skipped without a
   DISPLAY), once the loading overlay has closed. The view is the spawn's: the local player and
   the crowd stand still (the server's tick, which walks them, is not run).
   Counters per frame: draws (what OpenGL received, gl_draw_tap.h) and the profile's world_draws
   (terrain_draws of them) and hud_draws, counted by the frame's own code as in a profiling run;
   draws_vs_fewest, the draws against the smallest crowd's of the run; atlas_pages, the sprite
   atlas's pages in use. The reference, in interleaved rounds: the same frame recorded (its draws
   as OpenGL received them) and drawn again by the replay floor (bench/frame_replay.cpp, a child
   process on the same display); replay_p50_ms, ratio (our p50 over its p50) and replay_draws, the
   draws it merged the frame into. The time is our p50 frame. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_check.h"
#include "asset_resolve.h"
#include "config.h"
#include "game_state.h"
#include "ground_item_render.h"
#include "gl_draw_tap.h"
#include "icon_cache.h"
#include "k_gui.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "localization.h"
#include "msg_types.h"
#include "profile.h"
#include "render/map_renderer.h"
#include "render/sprite_atlas.h"
#include "render_scale.h"
#include "server_messages.h"
#include "session.h"
#include "sprite_cache.h"
#include "startup.h"
#include "world.h"
#include "world_frame.h"
#include "world_tick.h"

namespace {

constexpr int kViewW = 1920, kViewH = 1080;
constexpr int kWarmFrames = 30;          /* frames after the overlay closed: sprites touched, texts laid out */
constexpr int kWarmFramesBrief = 5;
constexpr double kOverlayWaitSec = 120.0; /* bound on the wait for the loading overlay to close */
constexpr size_t kFrameHeader = 8;        /* the wire frame's state word and length */

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint32_t be32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

/* What a program's output read whole; empty when it could not run. */
std::string run_output(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) out.clear();
    return out;
}

/* The program the game loop gets from main: the display with the client's options, its font, the
   timers and the queue. Made once per process, in a working folder of its own like run.sh's (the
   package's assets and guide, the package's configuration at 1920 x 1080), which the client writes
   its settings into when the world closes. */
struct Program {
    bool ok = false;
    std::string work, failure;
    WorldProgram program{};
    ClientConfig config{}; /* the package's, at the display's size */

    Program() {
        set_log_level(LOG_ERR);
        if (!getenv("DISPLAY") || !*getenv("DISPLAY")) return;
        if (!al_init() || !al_init_image_addon() || !al_init_primitives_addon() || !al_init_font_addon() ||
            !al_init_ttf_addon() || !al_install_keyboard() || !al_install_mouse()) {
            failure = "Allegro did not start";
            return;
        }
        char tmpl[] = "/tmp/kestova_bench_live_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        work = tmpl;
        const std::string package = KESTOVA_PACKAGE_DIR;
        if (symlink((package + "/assets").c_str(), (work + "/assets").c_str()) != 0 ||
            symlink((package + "/docs").c_str(), (work + "/docs").c_str()) != 0 || mkdir((work + "/config").c_str(), 0755) != 0) {
            failure = "no working folder";
            return;
        }
        {
            std::ifstream in(package + "/config/client.default.json", std::ios::binary);
            std::ofstream out(work + "/" CLIENT_CONFIG_PATH, std::ios::binary);
            out << in.rdbuf();
        }
        Cwd here(work);
        client_config_defaults(&g_client_config);
        client_config_load(&g_client_config, CLIENT_CONFIG_PATH);
        g_client_config.fullscreen = g_client_config.maximized = 0;
        g_client_config.screen_w = kViewW, g_client_config.screen_h = kViewH;
        config = g_client_config;
        loc_init(g_client_config.active_locale);
        const bool msaa = g_client_config.render_msaa_samples > 0;
        al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_RESIZABLE | ALLEGRO_OPENGL);
        al_set_new_display_option(ALLEGRO_SAMPLE_BUFFERS, msaa ? 1 : 0, ALLEGRO_SUGGEST);
        al_set_new_display_option(ALLEGRO_SAMPLES, msaa ? g_client_config.render_msaa_samples : 0, ALLEGRO_SUGGEST);
        program.display = al_create_display(kViewW, kViewH);
        if (!program.display) return;
        render_scale_update(program.display, &program.virtual_w, &program.virtual_h);
        program.font = client_load_ui_font(g_client_config.font_size);
        program.queue = al_create_event_queue();
        program.logic_timer = al_create_timer(1.0 / g_client_config.logic_fps);
        program.redraw_timer = al_create_timer(1.0 / g_client_config.draw_fps);
        if (!program.font || !program.queue || !program.logic_timer || !program.redraw_timer) {
            failure = "no font, timer or event queue";
            return;
        }
        ok = true;
    }
    ~Program() {
        std::error_code ignored; /* the links to the package are removed, not what they point at */
        if (!work.empty()) std::filesystem::remove_all(work, ignored);
    }

    /* The working folder while this lives. */
    struct Cwd {
        char old[4096] = "";
        explicit Cwd(const std::string &to) {
            if (!getcwd(old, sizeof old) || chdir(to.c_str()) != 0) old[0] = 0;
        }
        ~Cwd() {
            if (old[0] && chdir(old) != 0) k_log(LOG_ERR, "bench: cannot go back to %s", old);
        }
    };
};

Program &program() {
    static Program p;
    return p;
}

/* The world of one benchmark run: entered, filled and closed again, so that the benchmarks of the
   program that run before and after it meet the client's state as they left it. */
struct LiveWorld {
    std::unique_ptr<World> w{new World{}};
    GameState *before = game_state_current(); /* the game other benchmarks left entered, entered again */
    const ClientConfig config_before = g_client_config; /* and their configuration, put back */
    bool open = false;
    std::string failure;

    LiveWorld(Program &p, int crowd) {
        const std::string sent = run_output("python3 '" KESTOVA_SOURCE_DIR "/bench/live_frame_crowd.py' '" +
                                            std::string(KESTOVA_PACKAGE_DIR) + "/assets' " + std::to_string(crowd));
        std::vector<std::string> payloads;
        for (size_t at = 0; at + kFrameHeader <= sent.size();) {
            const uint32_t len = be32(reinterpret_cast<const unsigned char *>(sent.data()) + at + 4);
            if (at + kFrameHeader + len > sent.size()) break;
            payloads.emplace_back(sent, at + kFrameHeader, len);
            at += kFrameHeader + len;
        }
        /* The login's answer names the local entity and the map, read as the client reads it. */
        int local_eid = -1;
        std::string map;
        K_STR *ack_raw = nullptr;
        if (!payloads.empty()) char_to_kstr_ex(payloads[0].data(), payloads[0].size(), &ack_raw);
        if (NETW_MSG *ack = ack_raw ? make_msg_adopting_str(&ack_raw) : nullptr) {
            int type = -1, eid = -1;
            char *name = nullptr;
            if (get_int_from_msg(ack, &type) && type == MSG_LOGIN_ACK && get_int_from_msg(ack, &eid) &&
                get_str_from_msg(ack, &name) && name)
                local_eid = eid, map = name;
            free(name);
            delete_msg(&ack);
        }
        if (local_eid < 0 || map.empty()) {
            failure = "the scripted server's entry messages could not be made (bench/live_frame_crowd.py)";
            return;
        }

        /* Nothing of another benchmark's display or asset folder is kept (the caches are cleared
           inside a game, as the client clears them). */
        game_state_reset(&w->game);
        game_state_enter(&w->game);
        g_client_config = p.config;
        sprite_caches_clear();
        map_renderer_clear_sprite_cache();
        ground_item_render_clear_sprites();
        sprite_atlas_free();
        icon_cache_clear();
        asset_resolve_init(nullptr);
        client_install_render_hooks();
        int flags = ALLEGRO_VIDEO_BITMAP | ALLEGRO_MIN_LINEAR;
        if (g_client_config.render_taa) flags |= ALLEGRO_MAG_LINEAR;
        al_set_new_bitmap_flags(flags);
        al_set_target_backbuffer(p.program.display);
        client_session_reset(&g_session);
        snprintf(g_session.account, sizeof g_session.account, "knight");
        client_session_set_map(&g_session, map.c_str());
        g_session.local_eid = local_eid;
        if (!client_world_open(w.get(), &p.program)) {
            failure = "the world could not be entered";
            return;
        }
        open = true;

        const MapMeta &m = w->game.world.map_meta;
        const std::string dir = std::string(g_session.asset_root) + "/maps/" + map;
        for (int cy = m.origin_cy; cy < m.origin_cy + m.chunk_grid_h; ++cy)
            for (int cx = m.origin_cx; cx < m.origin_cx + m.chunk_grid_w; ++cx)
                map_renderer_load_chunk_local(dir.c_str(), cx, cy);
        ServerMsgContext ctx{};
        ctx.clock = w->clock;
        ctx.now = k_gui_now();
        ctx.local_eid = local_eid;
        ctx.windows = &w->win;
        ctx.game = &w->game;
        for (size_t i = 1; i < payloads.size(); ++i) {
            K_STR *raw = nullptr;
            char_to_kstr_ex(payloads[i].data(), payloads[i].size(), &raw);
            dispatch_raw_server_message(&raw, &ctx);
        }

        /* The world as the player meets it: chunks parsed, the overlay gone, sprites loaded. */
        const double deadline = seconds_now() + kOverlayWaitSec;
        while (w->game.overlay.active && seconds_now() < deadline) frame();
        if (w->game.overlay.active) {
            failure = "the loading overlay was still open after the wait's bound";
            return;
        }
        for (int i = 0; i < bench_brief_or(kWarmFramesBrief, kWarmFrames); ++i) frame();
    }
    ~LiveWorld() {
        if (open) client_world_close(w.get());
        game_state_enter(before);
        g_client_config = config_before;
        g_profile.enabled = 0;
        g_profile_acc = ProfileAccumulators{};
    }

    double next_tick = 0;

    /* The logic ticks the game loop's timer owes by now (particles, effects, lighting, windows),
       then the frame. */
    void frame() {
        const double now = k_gui_now(), tick = 1.0 / g_client_config.logic_fps;
        if (next_tick <= 0) next_tick = now;
        for (; next_tick <= now; next_tick += tick) world_logic_tick(w.get(), next_tick);
        /* The profile's per-frame counters, filled by the frame's own code: on for the frame only,
           with nothing recorded (no samples, no screenshot). */
        g_profile.enabled = 1;
        g_profile_acc = ProfileAccumulators{};
        world_frame(w.get());
        g_profile.enabled = 0;
    }
};

double median_ms(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2] * 1e3;
}

/* The replay floor of the frame recorded in path, run for frames frames: its p50 in ms and the
   draws a frame it merged into; false when it did not run. */
bool replay_floor(const std::string &path, int frames, double *p50_ms, double *draws) {
    const std::string out = run_output("'" KESTOVA_FRAME_REPLAY "' '" + path + "' --frames " + std::to_string(frames));
    const char *line = strstr(out.c_str(), "[replay] ");
    if (!line) return false;
    const char *d = strstr(line, "draws/frame="), *p = strstr(line, "p50=");
    if (!d || !p) return false;
    *draws = atof(d + strlen("draws/frame="));
    *p50_ms = atof(p + strlen("p50="));
    return true;
}

void BM_LiveFrame(benchmark::State &state) {
    Program &p = program();
    if (!p.ok) {
        if (p.failure.empty())
            bench_no_display(state);
        else
            state.SkipWithError(p.failure.c_str());
        return;
    }
    const int crowd = static_cast<int>(state.range(0));
    Program::Cwd here(p.work);
    LiveWorld live(p, crowd);
    if (!live.failure.empty()) {
        state.SkipWithError(live.failure.c_str());
        return;
    }
    const std::string recorded = p.work + "/frame.kfrm";
    /* Interleaved rounds, the side that goes first alternating: ours a round of frames, then the
       replay floor as many (its own run: it times its frames from flip to flip). */
    const int rounds = bench_brief_or(1, 3), round = bench_brief_or(5, 100);
    std::vector<double> ours, replay;
    double replay_draws = 0, draws = 0, world_draws = 0, cb_draws = 0, hud_draws = 0;
    int frames = 0;
    bool replay_ok = true;
    /* One frame recorded before the timed ones: reading its textures back is no frame's cost. */
    const bool recorded_ok = gl_draw_tap_record_begin(recorded.c_str(), kViewW, kViewH) != 0;
    live.frame();
    auto replay_round = [&] {
        double ms = 0, d = 0;
        if (!recorded_ok || !replay_floor(recorded, round, &ms, &d)) return false;
        replay.push_back(ms), replay_draws = d;
        return true;
    };
    auto our_round = [&] {
        for (int i = 0; i < round; ++i, ++frames) {
            const int64_t before = gl_draw_tap_count();
            const double start = seconds_now();
            live.frame();
            ours.push_back(seconds_now() - start);
            draws += static_cast<double>(gl_draw_tap_count() - before);
            world_draws += g_profile_acc.world_draws, cb_draws += g_profile_acc.world_cb_draws;
            hud_draws += g_profile_acc.hud_draws;
        }
    };
    /* One iteration holds every round; its time is our p50 frame. */
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) our_round();
            replay_ok = replay_round() && replay_ok;
            if (r % 2 != 0) our_round();
        }
        state.SetIterationTime(median_ms(ours) / 1e3);
    }
    if (frames <= 0) return;
    state.counters["draws"] = draws / frames;
    state.counters["world_draws"] = world_draws / frames;
    state.counters["terrain_draws"] = (world_draws - cb_draws) / frames;
    state.counters["hud_draws"] = hud_draws / frames;
    /* The draws against those of the smallest crowd measured before in this process: how the
       frame's draws grow with the crowd. */
    static double first_draws = 0;
    static int first_crowd = 0;
    if (first_crowd == 0 || crowd < first_crowd) first_crowd = crowd, first_draws = draws / frames;
    if (crowd != first_crowd && first_draws > 0) state.counters["draws_vs_fewest"] = draws / frames / first_draws;
    state.counters["p50_ms"] = median_ms(ours);
    int pages = 0;
    sprite_atlas_stats(&pages, nullptr, nullptr);
    state.counters["atlas_pages"] = pages;
    if (!recorded_ok || !replay_ok || replay.empty()) {
        state.SkipWithError("the replay floor did not run on the recorded frame");
        return;
    }
    std::sort(replay.begin(), replay.end());
    const double replay_p50 = replay[replay.size() / 2];
    state.counters["replay_p50_ms"] = replay_p50;
    state.counters["replay_draws"] = replay_draws;
    state.counters["ratio"] = replay_p50 > 0 ? median_ms(ours) / replay_p50 : 0;
}

BENCHMARK(BM_LiveFrame)->Arg(200)->Arg(500)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
