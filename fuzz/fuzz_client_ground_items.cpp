/* Fuzzes MSG_GROUND_ITEMS through the real dispatch into the real ground item list, then builds
   the draw entries, loads the sprites their names ask for through the asset resolver (a scratch
   package holds a few) and draws every entry into a memory bitmap. The input is the message's
   fields, each an op byte: 0 an int (4 bytes), 1 a double (8 bytes), 2 a string (a length byte
   and that many bytes); an op byte of 3 ends the message, draws it and starts the next one, 4
   clears the sprite caches, 5 sets the hovered item id (4 bytes). Nothing may crash, leak or
   read past a name, and the list must hold at most 256 items with terminated names. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "asset_resolve.h"
#include "config.h"
#include "fuzz_scratch_dir.h"
#include "ground_item_render.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "msg_types.h"
#include "server_messages.h"

namespace {

struct Input {
    const uint8_t *p;
    size_t n;
    bool take(void *out, size_t k) {
        if (n < k) return false;
        memcpy(out, p, k);
        p += k;
        n -= k;
        return true;
    }
};

ALLEGRO_BITMAP *g_target = nullptr;
IsoDrawItem g_entries[GROUND_ITEM_MAX];

/* One facing of a 4 by 4 strip set below the scratch package. */
void put_strip(const std::string &dir, const std::string &prefix) {
    const std::string folder = "assets/" + dir;
    std::filesystem::create_directories(folder);
    ALLEGRO_BITMAP *b = al_create_bitmap(4, 4);
    al_set_target_bitmap(b);
    al_clear_to_color(al_map_rgb(200, 100, 50));
    al_save_bitmap((folder + "/" + prefix + "_n.png").c_str(), b);
    al_set_target_bitmap(g_target);
    al_destroy_bitmap(b);
    FILE *f = fopen((folder + "/" + prefix + "_n.txt").c_str(), "w");
    if (!f) abort();
    fputs("211282\n4 4 0\n2 4 0 0 100\n", f);
    fclose(f);
}

void check_and_draw(void) {
    int count = -1;
    const GroundItem *list = ground_item_render_get_list(&count);
    if (count < 0 || count > GROUND_ITEM_MAX) abort();
    for (int i = 0; i < count; ++i)
        if (!memchr(list[i].name, '\0', sizeof list[i].name) || list[i].active != 1) abort();
    const int n = ground_item_render_build_entries(g_entries, GROUND_ITEM_MAX);
    if (n < 0 || n > count) abort();
    al_set_target_bitmap(g_target);
    for (int i = 0; i < n; ++i)
        if (g_entries[i].draw) g_entries[i].draw(16, 16, 1.0f, 1.0f, g_entries[i].user_data);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_QUIET);
    if (!al_init() || !al_init_image_addon() || !al_init_primitives_addon()) abort();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    g_target = al_create_bitmap(32, 32);
    fuzzscratch::make("fuzz_client_ground_items");
    fuzzscratch::InRoot root;
    put_strip("items/generic-potion", "generic-potion");
    put_strip("potions/red", "red_ground");
    put_strip("scrolls/map", "map");
    client_config_defaults(&g_client_config);
    asset_resolve_init(nullptr);
    ground_item_render_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzscratch::InRoot root;
    Input in{data, size};
    const ServerMsgContext ctx = {};
    NETW_MSG *msg = nullptr;
    uint8_t op = 0;
    bool more = true;
    while (more) {
        if (create_msg(&msg) != TRUE) return 0;
        add_int_to_msg(msg, MSG_GROUND_ITEMS);
        more = false;
        while (in.take(&op, 1)) {
            if (op % 6 == 0) {
                int32_t v = 0;
                if (!in.take(&v, sizeof v)) break;
                add_int_to_msg(msg, v);
            } else if (op % 6 == 1) {
                double v = 0;
                if (!in.take(&v, sizeof v)) break;
                add_nb_to_msg(msg, v);
            } else if (op % 6 == 2) {
                uint8_t len = 0;
                if (!in.take(&len, 1) || in.n < len) break;
                add_bytes_to_msg(msg, reinterpret_cast<const char *>(in.p), len);
                in.p += len;
                in.n -= len;
            } else if (op % 6 == 3) {
                more = true;
                break;
            } else if (op % 6 == 4) {
                ground_item_render_clear_sprites();
            } else {
                int32_t id = 0;
                if (!in.take(&id, sizeof id)) break;
                ground_item_render_set_hover(id);
            }
        }
        dispatch_server_message(msg, &ctx);
        delete_msg(&msg);
        check_and_draw();
    }
    return 0;
}
