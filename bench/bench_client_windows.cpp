/* The character and inventory window's costs, each against the bare work it is made of, in the
   same run:
   - icon_cache_get hits over 200 icon paths (all loaded, 256 slots) against
     std::unordered_map<std::string, ALLEGRO_BITMAP *>::find with keys made beforehand (the
     strict reference: no std::string is built per lookup); goal 2x at most;
   - one rebuild of the window with 100 items in a bag of 100 (names wrapped, icons looked up,
     tooltips, the dialog and panels) against a bare loop adding the very widgets that rebuild
     made (kind, rectangle, text, bitmap, tooltip copied from it beforehand) to a window and
     removing it; the ratio, and the rebuild's time against a 16.7 ms frame.
   Allegro's built-in font and memory bitmaps; the icons are 36-pixel PNG files written to a
   scratch folder that the run works in; the item definitions are the package's. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "asset_resolve.h"
#include "clothes.h"
#include "config.h"
#include "icon_cache.h"
#include "inventory_ui.h"
#include "k_gui.h"
#include "k_gui_ops.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "msg_types.h"
#include "potion.h"
#include "server_view.h"
#include "weapon.h"

namespace {

constexpr int kIcons = 200;

/* The bag's own icons, written next to the 200. */
const char *const kBagIcons[] = {"icons/weapons/short-sword.png", "icons/potions/minor-health-potion.png",
                                 "icons/clothes/man/leather-cap.png"};

/* A scratch folder with assets/icons/bench/<n>.png and the bag's icons, the working folder while
   the run lasts. */
struct IconFolder {
    std::string dir, old_cwd;
    std::vector<std::string> paths, folders;
    void folder(const std::string &rel) {
        folders.push_back(rel);
        if (mkdir((dir + "/" + rel).c_str(), 0755) != 0) abort();
    }
    IconFolder() {
        if (!al_is_system_installed() && !al_init()) abort();
        if (!al_is_image_addon_initialized() && !al_init_image_addon()) abort();
        if (!al_is_font_addon_initialized() && !al_init_font_addon()) abort();
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        char tmpl[] = "/tmp/kestova-bench-icons-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        dir = tmpl;
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) abort();
        old_cwd = cwd;
        for (const char *sub : {"assets", "assets/icons", "assets/icons/bench", "assets/icons/weapons",
                                "assets/icons/potions", "assets/icons/clothes", "assets/icons/clothes/man"})
            folder(sub);
        ALLEGRO_BITMAP *b = al_create_bitmap(36, 36);
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
        al_set_target_bitmap(b);
        al_clear_to_color(al_map_rgb(200, 60, 40));
        al_restore_state(&state);
        for (int i = 0; i < kIcons; ++i) {
            paths.push_back("icons/bench/item-" + std::to_string(i) + ".png");
            if (!al_save_bitmap((dir + "/assets/" + paths.back()).c_str(), b)) abort();
        }
        for (const char *rel : kBagIcons)
            if (!al_save_bitmap((dir + "/assets/" + rel).c_str(), b)) abort();
        al_destroy_bitmap(b);
        if (chdir(dir.c_str()) != 0) abort();
        asset_resolve_init(nullptr);
    }
    ~IconFolder() {
        icon_cache_clear();
        if (chdir(old_cwd.c_str()) != 0) return;
        for (const std::string &p : paths) unlink((dir + "/assets/" + p).c_str());
        for (const char *rel : kBagIcons) unlink((dir + "/assets/" + rel).c_str());
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) rmdir((dir + "/" + *it).c_str());
        rmdir(dir.c_str());
    }
};

IconFolder &icons() {
    static IconFolder folder;
    return folder;
}

void BM_IconCacheGetHits(benchmark::State &state) {
    IconFolder &f = icons();
    for (const std::string &p : f.paths)
        if (!icon_cache_get(p.c_str())) state.SkipWithError("an icon did not load");
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(icon_cache_get(f.paths[i].c_str()));
        if (++i == f.paths.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IconCacheGetHits);

void BM_IconCacheReferenceUnorderedMap(benchmark::State &state) {
    IconFolder &f = icons();
    std::unordered_map<std::string, ALLEGRO_BITMAP *> map;
    for (const std::string &p : f.paths) map.emplace(p, icon_cache_get(p.c_str()));
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(f.paths[i]);
        benchmark::DoNotOptimize(it);
        if (++i == f.paths.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IconCacheReferenceUnorderedMap);

/* ------------------------------------------------------------------ the rebuild */

struct Bag {
    ALLEGRO_FONT *font = nullptr;
    K_GUI_CTX *gui = nullptr;
    InventoryUiState inv{};
    Bag() {
        icons(); /* Allegro, the image addon and a working folder */
        set_log_level(LOG_QUIET);
        const std::string defs = std::string(KESTOVA_PACKAGE_DIR) + "/assets";
        weapon_defs_load((defs + "/weapons").c_str());
        clothes_defs_load((defs + "/clothes").c_str());
        potion_defs_load((defs + "/potions").c_str());
        client_config_defaults(&g_client_config);
        server_view_init(&g_server_view);
        font = al_create_builtin_font();
        gui = k_gui_new_ctx(font);
        if (!font || !gui) abort();
        inventory_ui_init(&inv, gui, font, 1920, 1080);
        /* 100 items of three kinds, as the server's bag message brings them. */
        NETW_MSG *m = nullptr;
        if (create_msg(&m) != TRUE) abort();
        add_int_to_msg(m, 100);
        add_int_to_msg(m, 100);
        static const char *const ids[] = {"short-sword", "minor-health-potion", "leather-cap"};
        static const int types[] = {ITEM_WEAPON, ITEM_POTION, ITEM_CLOTHES};
        for (int i = 0; i < 100; ++i) {
            add_int_to_msg(m, i);
            add_int_to_msg(m, types[i % 3]);
            add_strdup_to_msg(m, ids[i % 3]);
            add_int_to_msg(m, 1 + i % 7);
        }
        K_STR *bytes = make_str_from_msg(m);
        delete_msg(&m);
        NETW_MSG *back = make_msg_from_str(bytes);
        free_kstr(bytes);
        inventory_ui_handle_message(&inv, MSG_INVENTORY_SYNC, back);
        delete_msg(&back);
        inv.selected_slot = 1;
        inventory_ui_toggle(&inv);
    }
    ~Bag() {
        inventory_ui_free(&inv);
        k_gui_destroy_ctx(&gui);
        al_destroy_font(font);
    }
};

void BM_InventoryRebuild100Items(benchmark::State &state) {
    Bag bag;
    for (auto _ : state) inventory_ui_build(&bag.inv);
    state.counters["widgets"] =
        static_cast<double>(k_gui_get_window(bag.gui, bag.inv.window)->widgets->nb_items);
}
BENCHMARK(BM_InventoryRebuild100Items)->Unit(benchmark::kMicrosecond);

/* The widgets one rebuild made, to be made again by the bare loop. */
struct WidgetCopy {
    int type;
    float x, y, w, h;
    std::string text, tooltip;
    ALLEGRO_BITMAP *bitmap;
    double total, view;
    int enabled;
};

void noop_click(int, void *) {}
void noop_scroll(int, double, void *) {}

void BM_InventoryRebuildReferenceBareWidgets(benchmark::State &state) {
    Bag bag;
    const K_GUI_WINDOW *win = k_gui_get_window(bag.gui, bag.inv.window);
    const float wx = win->x, wy = win->y, ww = win->w, wh = win->h;
    const std::string title = win->title;
    std::vector<WidgetCopy> copies;
    list_foreach(node, win->widgets) {
        const K_GUI_WIDGET *w = static_cast<const K_GUI_WIDGET *>(node->ptr);
        WidgetCopy c{w->type, w->x, w->y, w->w, w->h, "", w->tooltip ? w->tooltip : "", nullptr, 1, 1, w->enabled};
        if (w->type == K_GUI_KIND_LABEL) c.text = static_cast<const K_GUI_LABEL_DATA *>(w->data)->text;
        if (w->type == K_GUI_KIND_BUTTON) c.text = static_cast<const K_GUI_BUTTON_DATA *>(w->data)->label;
        if (w->type == K_GUI_KIND_IMAGE) c.bitmap = static_cast<const K_GUI_IMAGE_DATA *>(w->data)->bitmap;
        if (w->type == K_GUI_KIND_SCROLLBAR) {
            c.total = static_cast<const K_GUI_SCROLLBAR_DATA *>(w->data)->total;
            c.view = static_cast<const K_GUI_SCROLLBAR_DATA *>(w->data)->view;
        }
        copies.push_back(c);
    }
    inventory_ui_free(&bag.inv); /* its windows go: the loop has the context to itself */
    for (auto _ : state) {
        const int id = k_gui_add_window(bag.gui, title.c_str(), wx, wy, ww, wh);
        for (const WidgetCopy &c : copies) {
            int w = -1;
            switch (c.type) {
                case K_GUI_KIND_LABEL:
                    w = k_gui_add_label(bag.gui, id, c.text.c_str(), c.x, c.y, c.w, c.h, K_GUI_ALIGN_CENTER);
                    break;
                case K_GUI_KIND_BUTTON:
                    w = k_gui_add_button(bag.gui, id, c.text.c_str(), c.x, c.y, c.w, c.h, K_GUI_SHAPE_SQUARE,
                                         noop_click, nullptr);
                    break;
                case K_GUI_KIND_IMAGE: w = k_gui_add_image(bag.gui, id, c.x, c.y, c.w, c.h, c.bitmap, 0); break;
                case K_GUI_KIND_SCROLLBAR:
                    w = k_gui_add_scrollbar(bag.gui, id, c.x, c.y, c.w, c.h, 1, 0, c.total, c.view, noop_scroll,
                                            nullptr);
                    break;
                default: break;
            }
            if (w >= 0 && !c.tooltip.empty()) k_gui_widget_set_tooltip(bag.gui, w, c.tooltip.c_str());
            if (w >= 0 && !c.enabled) k_gui_widget_set_enabled(bag.gui, w, 0);
        }
        k_gui_remove_window(bag.gui, id);
    }
    state.counters["widgets"] = static_cast<double>(copies.size());
}
BENCHMARK(BM_InventoryRebuildReferenceBareWidgets)->Unit(benchmark::kMicrosecond);

}  // namespace
