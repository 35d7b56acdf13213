#include "sound_settings.h"

#include <cstring>

#include "asset_resolve.h"
#include "config.h"
#include "def_table.h"
#include "k_log.h"

namespace {
SoundSettings g_settings = {0.7f, 0.7f, 0.7f};
}  // namespace

int sound_path_candidates(const char *path, char (*out)[SFX_RESOLVED_PATH_SIZE]) {
    if (!path || !path[0] || !out) return 0;
    int n = 0;
    if (asset_resolve_file(path, out[n], SFX_RESOLVED_PATH_SIZE)) ++n;
    /* A path that did not resolve is opened as given only when the gate that refuses names
       leaving the asset tree lets it through: sound paths come from definitions and the server. */
    if (asset_path_is_safe(path) && strlen(path) < SFX_RESOLVED_PATH_SIZE && (n == 0 || strcmp(out[0], path) != 0))
        def_copy_text(out[n++], SFX_RESOLVED_PATH_SIZE, path);
    return n;
}

const SoundSettings *sound_settings_get(void) {
    g_settings.master = static_cast<float>(g_client_config.master_volume);
    g_settings.music = static_cast<float>(g_client_config.music_volume);
    g_settings.sfx = static_cast<float>(g_client_config.sfx_volume);
    return &g_settings;
}

void sound_settings_load(void) {
    const SoundSettings *s = sound_settings_get();
    k_log(LOG_INFO, "sound_settings: forwarding to g_client_config (master=%.2f music=%.2f sfx=%.2f)", s->master,
          s->music, s->sfx);
}

int sound_settings_save(void) {
    g_client_config.master_volume = g_settings.master;
    g_client_config.music_volume = g_settings.music;
    g_client_config.sfx_volume = g_settings.sfx;
    return client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
}

