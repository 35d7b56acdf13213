/* The moderation windows' message handlers and the guide's file and link code on any bytes. The
   input's first byte picks what the rest is:
     0: a message byte form (its first int the type) for mod_ui_handle_message, with byte 1 the
        windows' state and the button pressed afterwards (bits 0-2: the Moderation, chat log and
        destination windows open; bit 3 a player row selected; bits 4-7: the action code sent
        afterwards, 0-15 mapped onto the codes of every window), then the filters refreshed and
        the pending action sent; the rest of the input is the message;
     1: a guide page's bytes, written to docs/player-guide.md in a scratch folder and loaded
        with guide_load in the open Guide window;
     2: "current page" NUL "link" for guide_link_resolve, the link's length the bytes left;
     3: a page's text for guide_rewrite_links.
   Whatever arrives: no crash, no leak, the held rows within their arrays with every text
   terminated, the five moderation windows and the two help windows only (no window added per
   input), a resolved link one of the four known pages, a rewritten page never longer than it
   was. */
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_client_gui.h"
#include "fuzz_scratch_dir.h"
#include "help_ui.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_ops.h"
#include "k_gui_views.h"
#include "k_log.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "mod_ui.h"
#include "msg_types.h"

namespace {

ALLEGRO_FONT *g_font = nullptr;
K_GUI_CTX *g_gui = nullptr;
NETWORK *g_net = nullptr;
ModUiState *g_mod = nullptr;
HelpUiState g_help;
int g_windows = 0;

/* The codes the bits 4-7 of byte 1 press. */
const int kCodes[16] = {MOD_ACT_NONE,        MOD_ACT_REFRESH_PLAYERS, MOD_ACT_MUTE,        MOD_ACT_BAN,
                        MOD_ACT_CHAT_LOGS,   MOD_ACT_LOG_NEXT,        MOD_ACT_LOG_PREV,    MOD_ACT_SPAWNS,
                        MOD_ACT_SPAWN_GO,    MOD_ACT_INVINCIBLE,      MOD_ACT_SPEED,       MOD_ACT_EDIT_PLAYER,
                        MOD_ACT_APPLY_STATS, MOD_ACT_GIVE,            MOD_ACT_REMOVE_SLOT, MOD_ACT_CLEAR_INVENTORY};

int window_count() { return static_cast<int>(g_gui->windows->nb_items); }

bool terminated(const char *s, size_t size) { return memchr(s, '\0', size) != nullptr; }

/* A broken rule: named on stderr, then the trap the fuzzer reports. */
#define REQUIRE(cond)                                                      \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "broken: %s (line %d)\n", #cond, __LINE__); \
            __builtin_trap();                                              \
        }                                                                  \
    } while (0)

void check_mod() {
    const ModUiState &m = *g_mod;
    REQUIRE(m.player_count >= 0 && m.player_count <= MOD_UI_PLAYERS_MAX);
    REQUIRE(m.player_row_count >= 0 && m.player_row_count <= MOD_UI_PLAYERS_MAX);
    REQUIRE(m.spawn_count >= 0 && m.spawn_count <= MOD_UI_SPAWNS_MAX);
    REQUIRE(m.spawn_row_count >= 0 && m.spawn_row_count <= MOD_UI_SPAWNS_MAX);
    REQUIRE(m.inv_count >= 0 && m.inv_count <= MOD_UI_INVENTORY_MAX);
    for (int i = 0; i < m.player_count; ++i)
        REQUIRE(terminated(m.players[i].name, sizeof m.players[i].name) &&
                terminated(m.players[i].map, sizeof m.players[i].map));
    for (int i = 0; i < m.spawn_count; ++i)
        REQUIRE(terminated(m.spawns[i].id, sizeof m.spawns[i].id) &&
                terminated(m.spawns[i].name, sizeof m.spawns[i].name));
    for (int i = 0; i < m.inv_count; ++i) REQUIRE(terminated(m.inv_rows[i].item_id, sizeof m.inv_rows[i].item_id));
    REQUIRE(terminated(m.edit_name, sizeof m.edit_name));
    REQUIRE(m.speed >= MOD_UI_SPEED_MIN && m.speed <= MOD_UI_SPEED_MAX);
    /* Every row shown stands for a held entry (the rows are refilled whenever the entries change). */
    if (m.open) {
        REQUIRE(m.player_row_count <= m.player_count);
        for (int r = 0; r < m.player_row_count; ++r) REQUIRE(m.player_rows[r] >= 0 && m.player_rows[r] < m.player_count);
    }
    if (m.open && m.spawns_open && !m.spawns_dirty) {
        REQUIRE(m.spawn_row_count <= m.spawn_count);
        for (int r = 0; r < m.spawn_row_count; ++r) REQUIRE(m.spawn_rows[r] >= 0 && m.spawn_rows[r] < m.spawn_count);
    }
}

void set_open(int window, int *open, bool on) {
    if ((*open != 0) == on) return;
    *open = on;
    if (on)
        k_gui_open_window(g_gui, window);
    else
        k_gui_close_window(g_gui, window);
}

void fuzz_message(const uint8_t *data, size_t size) {
    if (size < 1) return;
    const int state = data[0];
    if (((state & 1) != 0) != (g_mod->open != 0)) mod_ui_toggle(g_mod);
    set_open(g_mod->log_window, &g_mod->log_open, state & 2);
    const int spawns_were_open = g_mod->spawns_open;
    set_open(g_mod->spawn_window, &g_mod->spawns_open, state & 4);
    if (g_mod->spawns_open && !spawns_were_open) g_mod->spawns_dirty = 1; /* as the Spawns button does */
    K_STR *bytes = nullptr;
    if (char_to_kstr_ex(reinterpret_cast<const char *>(data + 1), size - 1, &bytes) != TRUE) return;
    NETW_MSG *msg = make_msg_from_str(bytes);
    free_kstr(bytes);
    if (msg) {
        int type = 0;
        get_int_from_msg(msg, &type);
        mod_ui_handle_message(g_mod, type, msg);
        delete_msg(&msg);
    }
    check_mod();
    k_gui_listbox_set_selected(g_gui, g_mod->player_list, (state & 8) ? 0 : -1, 1);
    k_gui_listbox_set_selected(g_gui, g_mod->spawn_list, (state & 8) ? 0 : -1, 1);
    k_gui_listbox_set_selected(g_gui, g_mod->inv_list, (state & 8) ? 0 : -1, 1);
    mod_ui_refresh_filters(g_mod);
    g_mod->pending_action = kCodes[state >> 4];
    mod_ui_send_pending(g_mod, g_net);
    fuzz_drain_sent(g_net);
    check_mod();
}

void fuzz_guide_page(const uint8_t *data, size_t size) {
    fuzzscratch::InRoot root;
    FILE *f = fopen("docs/player-guide.md", "wb");
    if (!f) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    if (fclose(f) != 0) abort();
    g_help.current_page[0] = '\0';
    const int loaded = guide_load(&g_help, "player-guide.md");
    if (loaded != (size > 0 ? 1 : 0)) __builtin_trap();
    if (loaded && strcmp(g_help.current_page, "player-guide.md") != 0) __builtin_trap();
    const char *shown = k_gui_markdownview_get_text(g_gui, g_help.guide_view);
    if (!shown || (loaded && strlen(shown) > size)) __builtin_trap(); /* else the missing-page text */
}

void fuzz_link(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    const void *nul = memchr(bytes, '\0', size);
    const size_t cut = nul ? static_cast<size_t>(static_cast<const char *>(nul) - bytes) : size;
    const std::string current(bytes, cut);
    const char *link = nul ? bytes + cut + 1 : bytes + size;
    const size_t link_len = nul ? size - cut - 1 : 0;
    /* The link is not terminated: only link_len bytes of it may be read. */
    std::unique_ptr<char[]> exact(new char[link_len ? link_len : 1]);
    if (link_len) memcpy(exact.get(), link, link_len);
    char out[HELP_UI_PAGE_NAME];
    if (guide_link_resolve(current.c_str(), exact.get(), link_len, out)) {
        static const char *const kKnown[] = {"player-guide.md", "player-guide.fr.md", "keybindings.md", "STORY.md"};
        bool known = false;
        for (const char *k : kKnown) known = known || strcmp(out, k) == 0;
        if (!known) __builtin_trap();
    }
}

void fuzz_rewrite(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    char *out = guide_rewrite_links("player-guide.md", text.c_str());
    if (!out || strlen(out) > text.size()) __builtin_trap();
    free(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_font = fuzz_client_font();
    g_gui = k_gui_new_ctx(g_font);
    g_net = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
    if (!g_gui || !g_net) abort();
    k_gui_set_display_size(g_gui, 1280, 800);
    fuzzscratch::make("kestova-fuzz-mod-help");
    {
        fuzzscratch::InRoot root;
        if (mkdir("docs", 0755) != 0) abort();
    }
    g_mod = new ModUiState;
    mod_ui_init(g_mod, g_gui);
    g_mod->moderator = 1;
    help_ui_init(&g_help, g_gui, 1280, 800);
    help_ui_toggle(&g_help);
    g_help.guide_visible = 1;
    help_ui_build_guide(&g_help);
    if (g_help.guide_view < 0) abort();
    g_windows = window_count();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    switch (data[0] & 3) {
    case 0: fuzz_message(data + 1, size - 1); break;
    case 1: fuzz_guide_page(data + 1, size - 1); break;
    case 2: fuzz_link(data + 1, size - 1); break;
    default: fuzz_rewrite(data + 1, size - 1); break;
    }
    if (window_count() != g_windows) __builtin_trap();
    return 0;
}
