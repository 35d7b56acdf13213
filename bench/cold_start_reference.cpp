/* The reference of the client's cold-start benchmark: a bare Allegro program that does what the
   client's start-up must do at the least (the same add-ons, null-driver audio with 16 samples, a
   1280x800 OpenGL display, a TrueType font, two timers and an event queue), prints the time it
   took as "cold_start_ms=%.1f" and exits at once, as the client's --measure-cold-start does.

   Usage: kestova_cold_start_reference FONT...
   The fonts are tried in order, as the client tries its own (the benchmark passes the client's
   choices); none that loads ends the program with 1, naming them. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_audio.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char **argv) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (!al_install_system(ALLEGRO_VERSION_INT, atexit) || !al_init_image_addon() || !al_init_primitives_addon() ||
        !al_init_font_addon() || !al_init_ttf_addon() || !al_install_keyboard() || !al_install_mouse() ||
        !al_install_audio() || !al_init_acodec_addon() || !al_reserve_samples(16)) {
        fprintf(stderr, "cold_start_reference: Allegro start-up failed\n");
        return 1;
    }
    al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_RESIZABLE | ALLEGRO_OPENGL);
    ALLEGRO_DISPLAY *display = al_create_display(1280, 800);
    ALLEGRO_FONT *font = nullptr;
    for (int i = 1; i < argc && !font; ++i) font = al_load_ttf_font(argv[i], 18, 0);
    if (!font) {
        fprintf(stderr, "cold_start_reference: no font loads of the %d given:", argc - 1);
        for (int i = 1; i < argc; ++i) fprintf(stderr, " %s", argv[i]);
        fprintf(stderr, "\n");
        return 1;
    }
    ALLEGRO_TIMER *logic = al_create_timer(1.0 / 120), *redraw = al_create_timer(1.0 / 60);
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    if (!display || !logic || !redraw || !queue) {
        fprintf(stderr, "cold_start_reference: display, timers or queue failed\n");
        return 1;
    }
    al_register_event_source(queue, al_get_display_event_source(display));
    al_register_event_source(queue, al_get_keyboard_event_source());
    al_register_event_source(queue, al_get_mouse_event_source());
    al_register_event_source(queue, al_get_timer_event_source(logic));
    al_register_event_source(queue, al_get_timer_event_source(redraw));
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    printf("cold_start_ms=%.1f\n", (now.tv_sec - start.tv_sec) * 1000.0 + (now.tv_nsec - start.tv_nsec) / 1e6);
    fflush(stdout);
    exit(0);
}
