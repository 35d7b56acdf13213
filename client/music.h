/* Music: one looping stream at a time with crossfades between tracks (fade the old one out, a
   short silence, fade the new one in), taken through the asset resolver; a track not on disk yet
   is remembered and started once the asset fetcher stores a file. Volumes from the configuration.
   Main thread only. */
#pragma once

#include <allegro5/allegro_audio.h>

#include <cstdint>

#define MUSIC_MENU_TRACK "musics/Menu.ogg"
#define MUSIC_NAME_SIZE 256
#define MUSIC_STREAM_BUFFERS 4
#define MUSIC_STREAM_SAMPLES 2048

enum MusicPhase { MUSIC_STOPPED = 0, MUSIC_PLAYING = 1, MUSIC_FADING_OUT = 2, MUSIC_SILENCE = 3, MUSIC_FADING_IN = 4 };

/* The player's one process-wide record; the streams are its own. */
struct MusicState {
    ALLEGRO_AUDIO_STREAM *current; /* the playing stream, NULL when none */
    ALLEGRO_AUDIO_STREAM *next;    /* the stream being faded in, NULL when none */
    char current_name[MUSIC_NAME_SIZE];
    char next_name[MUSIC_NAME_SIZE];
    float volume;                  /* the music gain; 1.0 before music_init */
    int32_t state;                 /* MusicPhase */
    double fade_elapsed;           /* ms in the current fade or silence */
    int32_t initialised;
    char pending_name[MUSIC_NAME_SIZE]; /* asked for, file not there yet; empty when none */
    int32_t pending_loop;
    int32_t pending_crossfade;     /* 1 when asked for by music_crossfade_to */
    int32_t pending_generation;    /* the asset generation when it was asked for */
};
extern MusicState g_music;

void music_init(void);                         /* before the menu; volume from the configuration */
void music_shutdown(void);                     /* stops and frees the streams; nothing once shut down */
void music_start(const char *path, int loop);  /* plays a track when initialised and path not empty */
void music_play(const char *path, int loop);   /* at once, replacing what plays */
void music_crossfade_to(const char *path);     /* fade out, silence, fade in (looping) */
void music_tick(double dt_ms);                 /* once per logic tick */
void music_apply_volume(void);                 /* master and music volume of g_client_config, at once */
void music_set_volume(float v);                /* held to 0..1 */
void music_stop(void);                         /* both streams and the pending track dropped */
int music_is_playing(void);
const char *music_current_name(void);          /* NULL when none */
