/* Least form of the main menu until its windows exist: it keeps the host and port, owns an empty
   GUI context and draws the loading screen's backdrop. */
#include "main_menu.h"

#include <cstring>

#include "def_table.h"
#include "k_gui_canvas.h"
#include "loading_screen.h"

// Fills the menu record from the client configuration and creates the GUI context that
// main_menu_free later destroys. Without a font there is no context, and main_menu_draw then draws
// nothing. The getters accept a null menu and answer with defaults, and events change nothing, so
// the result keeps the zero set at initialisation.
void main_menu_init(MainMenuState *menu, ALLEGRO_FONT *font, int width, int height) {
    if (!menu) return;
    memset(menu, 0, sizeof *menu);
    menu->font = font;
    def_copy_text(menu->host, sizeof menu->host, g_client_config.server_host);
    menu->port = g_client_config.server_port;
    menu->display_w = width;
    menu->display_h = height;
    menu->gui = font ? k_gui_new_ctx(font) : nullptr;
    if (menu->gui) k_gui_set_display_size(menu->gui, static_cast<float>(width), static_cast<float>(height));
    about_ui_init(&menu->about, menu->gui);
}

void main_menu_process_event(MainMenuState *menu, ALLEGRO_EVENT *event) { (void)menu, (void)event; }

int main_menu_result(const MainMenuState *menu) { return menu ? menu->result : MAIN_MENU_NONE; }

const char *main_menu_host(const MainMenuState *menu) { return menu ? menu->host : g_client_config.server_host; }

int main_menu_port(const MainMenuState *menu) { return menu ? menu->port : MAIN_MENU_DEFAULT_PORT; }

void main_menu_draw(MainMenuState *menu) {
    if (!menu || !menu->gui) return;
    loading_screen_draw(menu->font, menu->display_w, menu->display_h, nullptr, 0, 0);
}

void main_menu_free(MainMenuState *menu) {
    if (!menu) return;
    // The about window was initialised with this GUI context, so it is released while the context
    // still exists.
    about_ui_free(&menu->about);
    if (menu->gui) k_gui_destroy_ctx(&menu->gui);
}
