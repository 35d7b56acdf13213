/* What the sound effects and the music share: the three volumes of the configuration, and how a
   sound's relative asset path becomes the files it is opened from. Main thread only. */
#pragma once

#define SFX_RESOLVED_PATH_SIZE 512

/* A copy of the three volumes of g_client_config (0..1), refreshed on every read. */
struct SoundSettings {
    float master, music, sfx;
};

const SoundSettings *sound_settings_get(void); /* refreshed from g_client_config */
void sound_settings_load(void);                /* the same refresh, with its INFO line */
int sound_settings_save(void);                 /* back into g_client_config and "config/client.json";
                                                  client_config_save's result */

/* The files a sound is opened from, in order: the resolved file, then the path as given when the
   resolver's gate (asset_path_is_safe) allows it. The number written to out (0 to 2). */
int sound_path_candidates(const char *path, char (*out)[SFX_RESOLVED_PATH_SIZE]);
