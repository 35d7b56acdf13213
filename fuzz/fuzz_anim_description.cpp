/* Fuzzes the animation library's frame description reader: the input is the description file of
   a 24 x 8 strip. A graphic that loads holds 1 .. (input size / 6) frames and its strip; each
   frame is then drawn and stepped through, whatever sizes and hotspots the description gave. One
   that fails leaves its slot empty. */
#include <unistd.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_files.h"
#include "k_animation.h"

namespace {

std::string g_dir;
ANIM_LIB *g_lib;
ALLEGRO_BITMAP *g_target;

void remove_dir() {
    unlink((g_dir + "/strip.png").c_str());
    unlink((g_dir + "/d.txt").c_str());
    rmdir(g_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!al_init() || !al_init_image_addon()) abort();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    char tmpl[] = "/tmp/fuzz_anim_description_XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_dir = tmpl;
    ALLEGRO_BITMAP *strip = al_create_bitmap(24, 8);
    g_target = al_create_bitmap(32, 32);
    if (!strip || !g_target) abort();
    al_set_target_bitmap(strip);
    al_clear_to_color(al_map_rgb(200, 30, 90));
    if (!al_save_bitmap((g_dir + "/strip.png").c_str(), strip)) abort();
    al_destroy_bitmap(strip);
    al_set_target_bitmap(g_target);
    g_lib = create_anim_library("fuzz", 1);
    if (!g_lib) abort();
    atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string txt = g_dir + "/d.txt";
    if (!fuzz_write_file(txt, data, size)) return 0;
    const int ok = add_bmp_to_lib(g_lib, 0, (g_dir + "/strip.png").c_str(), txt.c_str());
    const ANIM_GFX *gfx = g_lib->gfxs[0];
    if (!ok) {
        if (gfx) __builtin_trap();
        return 0;
    }
    if (!gfx || !gfx->bmp || !gfx->frames || gfx->nb_frames < 1 || gfx->nb_frames > size / ANIM_MIN_TRIPLE_BYTES)
        __builtin_trap();
    ANIM_DATA anim{};
    anim.lib = g_lib;
    for (unsigned i = 0; i < gfx->nb_frames && i < 64; i++) {
        if (draw_anim(&anim, 16, 16) != TRUE) __builtin_trap();
        const unsigned before = anim.frame;
        if (update_anim(&anim, gfx->frames[anim.frame].duration) != TRUE || anim.frame != before) __builtin_trap();
        if (update_anim(&anim, 1) != TRUE) __builtin_trap();
        if (gfx->nb_frames > 1 && anim.frame != (before + 1) % gfx->nb_frames) __builtin_trap();
    }
    delete_bmp_from_lib(g_lib, 0);
    return 0;
}
