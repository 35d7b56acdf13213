/* Small helpers on Allegro 5's own events, for programs that read the event queue themselves:
   a one-line text entry fed by key-character events. */
#pragma once

#include <allegro5/allegro.h>

/* Edits str by one ALLEGRO_EVENT_KEY_CHAR event: a character of 32 or more is appended (as UTF-8),
   backspace removes the last code point. TRUE when the event was such a key (even a backspace on
   an empty string), FALSE for any other key or event (and for a NULL string, logged). */
int get_keyboard(ALLEGRO_USTR *str, ALLEGRO_EVENT event);
