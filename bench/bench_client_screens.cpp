/* The screens before the world, each against the bare work it is made of, in the same run:
   - the intro's word wrap (intro_draw_wrapped) over a 4 KB body against al_get_text_width over
     the same words, one call each, nothing drawn: what the wrap adds to measuring;
   - one pass of the login loop's work with 64 messages for the world held back (the drain
     passes them on, the screen draws) against a pass that only draws. Both draw into a memory
     bitmap with Allegro's built-in font. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "asset_fetch.h"
#include "config.h"
#include "intro_screen.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "login_screen.h"
#include "screens.h"

namespace {

struct Canvas {
    ALLEGRO_FONT *font = nullptr;
    ALLEGRO_BITMAP *target = nullptr;
    Canvas() {
        if (!al_is_system_installed() && !al_init()) abort();
        if (!al_is_font_addon_initialized() && !al_init_font_addon()) abort();
        if (!al_is_primitives_addon_initialized() && !al_init_primitives_addon()) abort();
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        font = al_create_builtin_font();
        target = al_create_bitmap(1280, 800);
        if (!font || !target) abort();
        al_set_target_bitmap(target);
    }
    ~Canvas() {
        al_destroy_bitmap(target);
        al_destroy_font(font);
    }
};

std::string story_body() {
    static const char *const words[] = {"the", "road", "north", "was", "closed", "by", "snow,", "and", "Kestova's",
                                        "harbour", "waited", "for", "ships", "that", "never", "came."};
    std::string body;
    for (size_t i = 0; body.size() < 4000; ++i) {
        body += words[(i * 7) % 16];
        body += (i % 40 == 39) ? "\n" : " ";
    }
    return body;
}

std::vector<std::string> words_of(const std::string &text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\n') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

void nothing_drawn(const char *, float, float, void *user) { ++*static_cast<int *>(user); }

void BM_IntroWrap4K(benchmark::State &state) {
    Canvas canvas;
    const std::string body = story_body();
    int lines = 0;
    for (auto _ : state) {
        intro_wrap_text(canvas.font, body.c_str(), 0, 0, 896, 12, nothing_drawn, &lines);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_IntroWrap4K);

/* The reference: only measuring each word once. */
void BM_IntroWrap4K_TextWidthOfTheWords(benchmark::State &state) {
    Canvas canvas;
    const std::string body = story_body();
    const std::vector<std::string> words = words_of(body);
    for (auto _ : state) {
        int total = 0;
        for (const std::string &w : words) total += al_get_text_width(canvas.font, w.c_str());
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_IntroWrap4K_TextWidthOfTheWords);

/* The drawn wrap, for the record (the glyphs dominate). */
void BM_IntroDrawWrapped4K(benchmark::State &state) {
    Canvas canvas;
    const std::string body = story_body();
    for (auto _ : state) intro_draw_wrapped(canvas.font, al_map_rgb(220, 220, 220), body.c_str(), 192, 200, 896, 12);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_IntroDrawWrapped4K);

K_STR *world_message(int i) {
    NETW_MSG *msg = nullptr;
    if (create_msg(&msg) != TRUE) abort();
    add_int_to_msg(msg, 100 + (i % 50)); /* types the login screen does not know */
    add_int_to_msg(msg, i);
    add_strdup_to_msg(msg, "entity update");
    K_STR *bytes = make_str_from_msg(msg);
    delete_msg(&msg);
    if (!bytes) abort();
    return bytes;
}

int login_handle(void *screen, int type, NETW_MSG *msg) {
    return login_screen_handle_message(static_cast<LoginScreenState *>(screen), type, msg);
}

void BM_LoginPass64HeldBack(benchmark::State &state) {
    const int level = get_log_level();
    set_log_level(LOG_QUIET);
    Canvas canvas;
    client_config_defaults(&g_client_config);
    LoginScreenState ls;
    login_screen_init(&ls, canvas.font, 1280, 800);
    for (int i = 0; i < 64; ++i) asset_fetch_defer(world_message(i), 100);
    for (auto _ : state) {
        login_screen_process_event(&ls, nullptr);
        screens_drain(nullptr, login_handle, nullptr, &ls);
        login_screen_draw(&ls, 1280, 800);
    }
    if (asset_fetch_deferred_count() != 64) state.SkipWithError("messages were lost");
    while (K_STR *raw = asset_fetch_take_deferred()) free_kstr(raw);
    login_screen_free(&ls);
    set_log_level(level);
}
BENCHMARK(BM_LoginPass64HeldBack);

/* The reference: the same screen, only drawn. */
void BM_LoginPassDrawOnly(benchmark::State &state) {
    const int level = get_log_level();
    set_log_level(LOG_QUIET);
    Canvas canvas;
    client_config_defaults(&g_client_config);
    LoginScreenState ls;
    login_screen_init(&ls, canvas.font, 1280, 800);
    for (auto _ : state) login_screen_draw(&ls, 1280, 800);
    login_screen_free(&ls);
    set_log_level(level);
}
BENCHMARK(BM_LoginPassDrawOnly);

}  // namespace
