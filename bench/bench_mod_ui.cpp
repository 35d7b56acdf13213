/* The moderation window's list refills, each against a bare loop of the same rows, in the same
   run:
   - the 1,024-row player list refilled on a filter change (mod_ui_refresh_filters: the filter's
     hash, the clear, the match of every name, the row text formatted, the rows added) against
     k_gui_listbox_clear and k_gui_listbox_add_item of the same 1,024 texts made beforehand;
   - the 2,048-row destination list the same way against the same bare loop of its 2,048 names.
   The filter alternates between two texts that every row matches, so that every iteration
   refills all rows. Allegro's built-in font; the rows come through the server's messages. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "k_gui.h"
#include "k_gui_ops.h"
#include "k_log.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "mod_ui.h"
#include "msg_types.h"

namespace {

NETW_MSG *server_msg(const std::vector<int> &ints, const std::vector<std::string> &strs) {
    NETW_MSG *m = nullptr;
    if (create_msg(&m) != TRUE) abort();
    for (int v : ints) add_int_to_msg(m, v);
    for (const std::string &s : strs) add_strdup_to_msg(m, s.c_str());
    K_STR *bytes = make_str_from_msg(m);
    delete_msg(&m);
    NETW_MSG *back = make_msg_from_str(bytes);
    free_kstr(bytes);
    return back;
}

struct ModBench {
    ALLEGRO_FONT *font = nullptr;
    K_GUI_CTX *gui = nullptr;
    NETWORK *net = nullptr;
    std::unique_ptr<ModUiState> mod = std::make_unique<ModUiState>();
    std::vector<std::string> player_rows, spawn_rows;
    ModBench() {
        if (!al_is_system_installed() && !al_init()) abort();
        if (!al_is_font_addon_initialized() && !al_init_font_addon()) abort();
        set_log_level(LOG_QUIET);
        font = al_create_builtin_font();
        gui = k_gui_new_ctx(font);
        net = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        if (!font || !gui || !net) abort();
        mod_ui_init(mod.get(), gui);
        mod->moderator = 1;
        std::vector<int> ints{MOD_UI_PLAYERS_MAX};
        std::vector<std::string> strs;
        for (int i = 0; i < MOD_UI_PLAYERS_MAX; ++i) {
            ints.insert(ints.end(), {i * 3, i * 7, i % 5 == 0, i % 97 == 0});
            strs.push_back("Player" + std::to_string(i));
            strs.push_back("overworld-" + std::to_string(i % 9));
        }
        NETW_MSG *list = server_msg(ints, strs);
        mod_ui_handle_message(mod.get(), MSG_MOD_PLAYER_LIST, list);
        delete_msg(&list);
        ints = {0, 0, MOD_UI_SPAWNS_MAX};
        strs.clear();
        for (int i = 0; i < MOD_UI_SPAWNS_MAX; ++i) {
            ints.insert(ints.end(), {i, 1, 2, 3, 4});
            strs.push_back("spawn-" + std::to_string(i));
            strs.push_back("Destination " + std::to_string(i) + (i % 2 ? " cave" : " gate"));
            strs.push_back("overworld");
        }
        NETW_MSG *spawns = server_msg(ints, strs);
        mod_ui_handle_message(mod.get(), MSG_MOD_SPAWN_LIST, spawns);
        delete_msg(&spawns);
        mod_ui_toggle(mod.get());
        mod->pending_action = MOD_ACT_SPAWNS;
        mod_ui_send_pending(mod.get(), net);
        mod_ui_refresh_filters(mod.get());
        /* The rows as the refill makes them, for the reference. */
        const auto texts = [this](int list) {
            std::vector<std::string> out;
            const auto *d = static_cast<K_GUI_LISTBOX_DATA *>(k_gui_get_widget(gui, list)->data);
            for (size_t i = 0; i < d->count; ++i) out.emplace_back(d->items[i].text);
            return out;
        };
        player_rows = texts(mod->player_list);
        spawn_rows = texts(mod->spawn_list);
        if (player_rows.size() != MOD_UI_PLAYERS_MAX || spawn_rows.size() != MOD_UI_SPAWNS_MAX) abort();
    }
};

ModBench &bench() {
    static ModBench b;
    return b;
}

void refill(benchmark::State &state, int ModUiState::*filter, int ModUiState::*list, size_t rows) {
    ModBench &b = bench();
    static const char *const kTexts[] = {"", "e"}; /* every row holds an "e" */
    int i = 0;
    for (auto _ : state) {
        k_gui_textarea_set_text(b.gui, b.mod.get()->*filter, kTexts[++i & 1]);
        mod_ui_refresh_filters(b.mod.get());
    }
    const auto *d = static_cast<K_GUI_LISTBOX_DATA *>(k_gui_get_widget(b.gui, b.mod.get()->*list)->data);
    if (d->count != rows) state.SkipWithError("the refill did not keep every row");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
}

void bare(benchmark::State &state, int ModUiState::*list, const std::vector<std::string> &rows) {
    ModBench &b = bench();
    const int id = b.mod.get()->*list;
    for (auto _ : state) {
        k_gui_listbox_clear(b.gui, id);
        for (const std::string &r : rows) k_gui_listbox_add_item(b.gui, id, r.c_str());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}

void BM_ModPlayerListRefill1024(benchmark::State &state) {
    refill(state, &ModUiState::filter_field, &ModUiState::player_list, MOD_UI_PLAYERS_MAX);
}
BENCHMARK(BM_ModPlayerListRefill1024)->Unit(benchmark::kMicrosecond);

void BM_ModPlayerListReferenceBareAdd1024(benchmark::State &state) {
    bare(state, &ModUiState::player_list, bench().player_rows);
}
BENCHMARK(BM_ModPlayerListReferenceBareAdd1024)->Unit(benchmark::kMicrosecond);

void BM_ModDestinationListRefill2048(benchmark::State &state) {
    refill(state, &ModUiState::spawn_filter, &ModUiState::spawn_list, MOD_UI_SPAWNS_MAX);
}
BENCHMARK(BM_ModDestinationListRefill2048)->Unit(benchmark::kMicrosecond);

void BM_ModDestinationListReferenceBareAdd2048(benchmark::State &state) {
    bare(state, &ModUiState::spawn_list, bench().spawn_rows);
}
BENCHMARK(BM_ModDestinationListReferenceBareAdd2048)->Unit(benchmark::kMicrosecond);

}  // namespace
