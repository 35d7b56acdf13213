/* Least form of the screens before the world: the main menu's loop alone. A close request or
   Escape ends the program with exit code 0; so does leaving the menu, until the connection step
   exists. */
#include "screens.h"

#include "k_log.h"
#include "render_scale.h"

int screens_run(ClientScreens *s) {
    __k_assert(s && s->queue && s->menu, return 1);
    bool redraw = true;
    for (;;) {
        ALLEGRO_EVENT event;
        al_wait_for_event(s->queue, &event);
        mouse_event_unscale(&event);
        if (event.type == ALLEGRO_EVENT_DISPLAY_CLOSE ||
            (event.type == ALLEGRO_EVENT_KEY_DOWN && event.keyboard.keycode == ALLEGRO_KEY_ESCAPE))
            break;
        if (event.type == ALLEGRO_EVENT_DISPLAY_RESIZE) {
            al_acknowledge_resize(event.display.source);
            render_scale_update(s->display, &s->virtual_w, &s->virtual_h);
            render_scale_apply(s->display);
        }
        main_menu_process_event(s->menu, &event);
        if (main_menu_result(s->menu) != MAIN_MENU_NONE) break;
        if (event.type == ALLEGRO_EVENT_TIMER && event.timer.source == s->redraw_timer) redraw = true;
        if (redraw && al_is_event_queue_empty(s->queue)) {
            main_menu_draw(s->menu);
            al_flip_display();
            redraw = false;
        }
    }
    al_stop_timer(s->logic_timer);
    al_stop_timer(s->redraw_timer);
    main_menu_free(s->menu);
    return 0;
}
