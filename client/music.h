/* Music: one looping stream at a time with crossfades between tracks, taken through the asset
   resolver; volumes from the configuration. Main thread only. */
#pragma once

#define MUSIC_MENU_TRACK "musics/Menu.ogg"

void music_init(void);                         /* before the menu; volume from the configuration */
void music_shutdown(void);                     /* stops and frees the streams; nothing once shut down */
void music_start(const char *path, int loop);  /* plays a track when initialised and path not empty */
void music_apply_volume(void);                 /* master and music volume of g_client_config, at once */
