/* The Allegro-4 layer's menu loader on any bytes: never crashes, and every item it keeps has its
   alignments in range and a highlight exactly when it has a picture. Every "/" of the input
   becomes "_", so that the pictures and sounds a file names are looked up in the scratch folder
   only (which holds a.png and b.bmp), never in the rest of the file system. */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_scratch_dir.h"
#include "k_allegro_4.h"
#include "k_log.h"
#include "k_str_utils.h"

namespace {

void start(void) {
    static bool started = false;
    if (started) return;
    started = true;
    set_log_level(LOG_QUIET);
    if (allegro_init() != 0) abort();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    fuzzscratch::make("kestova-fuzz-a4-menu");
    fuzzscratch::InRoot in_root;
    BITMAP *b = create_bitmap(6, 4);
    putpixel(b, 1, 1, A4_MASK_COLOR);
    if (save_bitmap("a.png", b, NULL) != 0 || save_bitmap("b.bmp", b, NULL) != 0) abort();
    destroy_bitmap(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    start();
    std::vector<uint8_t> text(data, data + size);
    std::replace(text.begin(), text.end(), static_cast<uint8_t>('/'), static_cast<uint8_t>('_'));
    fuzzscratch::InRoot in_root;
    if (!fuzz_write_file("menu.cfg", text.data(), text.size())) abort();
    QelMenu *menu = qelLoadMenuFromFile("menu.cfg", "menu");
    if (!menu) {
        /* The file exists: a menu, maybe empty, unless it is not UTF-8 text. */
        if (k_str_is_valid_utf8(text.data(), text.size()) == TRUE) __builtin_trap();
        return 0;
    }
    if (menu->count < 0 || menu->selected != 0 || (menu->count > 0 && !menu->items)) __builtin_trap();
    for (int i = 0; i < menu->count; i++) {
        const QEL_ITEM &item = menu->items[i];
        if (item.h_align < 0 || item.h_align > 2 || item.v_align < 0 || item.v_align > 2) __builtin_trap();
        if (!item.image != !item.highlight) __builtin_trap();
        if (item.image && (item.highlight->w != item.image->w || item.highlight->h != item.image->h)) __builtin_trap();
        if (qelMenuGetItemBitmap(menu, i, 1) != item.highlight) __builtin_trap();
    }
    if (qelMenuGetItemBitmap(menu, menu->count, 0)) __builtin_trap();
    qelMenuDestroy(menu);
    return 0;
}
