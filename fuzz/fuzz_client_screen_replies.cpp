/* The login and character creation screens' reply handlers on any message bytes. The input is a
   state byte (bits 0-1: the login screen's state, bit 2: its mode, bits 3-4: the stat roll's
   state) and the message's byte form. Whatever the server sends: no crash, at most 10 stats with
   terminated names, a map name that is never empty after an acceptance, and the screens end in
   states they know. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "login_screen.h"
#include "stat_roll_screen.h"

namespace {

ALLEGRO_FONT *g_font = nullptr;
LoginScreenState g_login;
StatRollScreenState g_roll;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_QUIET);
    if (!al_init() || !al_init_font_addon()) abort();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    g_font = al_create_builtin_font();
    if (!g_font) abort();
    client_config_defaults(&g_client_config);
    login_screen_init(&g_login, g_font, 1280, 800);
    stat_roll_screen_init(&g_roll, g_font, 1280, 800);
    if (!g_login.gui || !g_roll.gui) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int flags = data[0];
    g_login.state = flags & 3;
    g_login.mode = (flags >> 2) & 1;
    g_roll.state = 1 + ((flags >> 3) & 3);
    K_STR *bytes = nullptr;
    if (char_to_kstr_ex(reinterpret_cast<const char *>(data + 1), size - 1, &bytes) != TRUE) return 0;
    NETW_MSG *msg = make_msg_from_str(bytes);
    free_kstr(bytes);
    if (!msg) return 0;
    int type = 0;
    get_int_from_msg(msg, &type);
    const int handled = login_screen_handle_message(&g_login, type, msg);
    if (handled != 0 && handled != 1) __builtin_trap();
    if (g_login.state < 0 || g_login.state > 3) __builtin_trap();
    if (type == 81 && (!g_login.map_name[0] || !memchr(g_login.map_name, '\0', sizeof g_login.map_name)))
        __builtin_trap();
    delete_msg(&msg);

    /* The same bytes to the stat roll. */
    bytes = nullptr;
    if (char_to_kstr_ex(reinterpret_cast<const char *>(data + 1), size - 1, &bytes) != TRUE) return 0;
    msg = make_msg_from_str(bytes);
    free_kstr(bytes);
    if (!msg) return 0;
    get_int_from_msg(msg, &type);
    stat_roll_screen_handle_message(&g_roll, type, msg);
    if (g_roll.stat_count < 0 || g_roll.stat_count > STAT_ROLL_STATS_MAX) __builtin_trap();
    for (int i = 0; i < g_roll.stat_count; ++i)
        if (!memchr(g_roll.stats[i].name, '\0', sizeof g_roll.stats[i].name)) __builtin_trap();
    if (g_roll.state < 0 || g_roll.state > 4) __builtin_trap();
    /* Keep the next run's screens rebuilt as the handlers left them. */
    if (g_login.rebuild) login_screen_process_event(&g_login, nullptr);
    if (g_roll.rebuild) stat_roll_screen_process_event(&g_roll, nullptr);
    delete_msg(&msg);
    return 0;
}
