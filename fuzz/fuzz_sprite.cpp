/* Fuzzes the strip description reader: the input's first byte picks one of three strip images
   (6 x 2, 1 x 1 and 12 x 3 pixels), the rest is the description. A facing that loads holds
   1..50 frames, each a sub-bitmap of the strip of the described size; one that fails is empty. */
#include <fcntl.h>
#include <unistd.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_files.h"
#include "sprite.h"

namespace {

// Set once in LLVMFuzzerInitialize, then shared by each run and by remove_dir at exit.
std::string g_dir;
std::string g_png[3];
AnimSet g_set;

// The files go first because rmdir takes only an empty directory; a d.txt that was never written
// just makes its unlink fail.
void remove_dir() {
    for (const std::string &p : g_png) unlink(p.c_str());
    unlink((g_dir + "/d.txt").c_str());
    rmdir(g_dir.c_str());
}

bool make_png(const std::string &path, int w, int h) {
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    if (!b) return false;
    // Clearing draws on the current target, so the bitmap becomes the target for that call; the
    // old target is back before the bitmap is destroyed.
    ALLEGRO_BITMAP *old = al_get_target_bitmap();
    al_set_target_bitmap(b);
    al_clear_to_color(al_map_rgb(200, 30, 90));
    al_set_target_bitmap(old);
    const bool ok = al_save_bitmap(path.c_str(), b);
    al_destroy_bitmap(b);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!al_init() || !al_init_image_addon()) abort();
    // Memory bitmaps need no display, and none is created here. The flag affects only bitmaps
    // created later, so it comes before make_png.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    char tmpl[] = "/tmp/fuzz_sprite_XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_dir = tmpl;
    const int sizes[3][2] = {{6, 2}, {1, 1}, {12, 3}};
    for (int i = 0; i < 3; ++i) {
        g_png[i] = g_dir + "/s" + std::to_string(i) + ".png";
        if (!make_png(g_png[i], sizes[i][0], sizes[i][1])) abort();
    }
    // Registered after the global strings were constructed, so the handler runs before their
    // destructors and can still read the paths.
    atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const std::string txt = g_dir + "/d.txt";
    if (!fuzz_write_file(txt, data + 1, size - 1)) return 0;
    // One byte carries both choices: the remainder is the facing, the quotient modulo 3 the image.
    // A byte equal to FACING_COUNT gives facing 0 and image 1.
    const unsigned dir = data[0] % FACING_COUNT;
    const std::string &png = g_png[(data[0] / FACING_COUNT) % 3];
    const int ok = sprite_load_direction(&g_set, dir, txt.c_str(), png.c_str());
    const int n = g_set.frame_count[dir];
    if (ok) {
        ALLEGRO_BITMAP *strip = g_set.strips[dir];
        if (!strip || n < 1 || n > SPRITE_MAX_FRAMES) __builtin_trap();
        // Integer division: 5 frames on the 12-pixel strip must each be 2 wide, with 2 pixels left
        // over.
        const int fw = al_get_bitmap_width(strip) / n, fh = al_get_bitmap_height(strip);
        for (int i = 0; i < SPRITE_MAX_FRAMES; ++i) {
            const AnimFrame &f = g_set.frames[dir][i];
            if (i < n && (!f.loaded || !f.bitmap || al_get_parent_bitmap(f.bitmap) != strip ||
                          al_get_bitmap_width(f.bitmap) != fw || al_get_bitmap_height(f.bitmap) != fh))
                __builtin_trap();
            if (i >= n && (f.loaded || f.bitmap)) __builtin_trap();
        }
    } else {
        if (g_set.strips[dir] || n != 0) __builtin_trap();
        for (const AnimFrame &f : g_set.frames[dir])
            if (f.loaded || f.bitmap) __builtin_trap();
    }
    // g_set outlives the run, so its bitmaps are released before the next input loads into it.
    sprite_free_animset(&g_set);
    return 0;
}
