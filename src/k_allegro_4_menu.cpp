/* Picture menus for programs on the Allegro-4 layer: a background and items placed at anchor
   points, described in an Allegro 5 configuration file, run as a modal loop that highlights the
   item under the pointer or chosen with the arrow keys and returns the one picked. */
#include <allegro5/allegro.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "k_allegro_4_internal.h"
#include "k_files.h"
#include "k_log.h"
#include "k_str_utils.h"

namespace {

#define QEL_WAIT_MS 10
#define QEL_HIGHLIGHT 0.35f /* the highlight adds this share of each colour to itself */

/* "x" and "y": C integers, clamped to an int; missing or unreadable: 0. */
int config_int(const ALLEGRO_CONFIG *cfg, const char *section, const char *key) {
    const char *v = al_get_config_value(cfg, section, key);
    if (!v) return 0;
    const long n = strtol(v, NULL, 10);
    return static_cast<int>(std::clamp<long>(n, INT_MIN, INT_MAX));
}

// Returns how far an item is shifted back from its anchor: 0 for none, 1 for half its size, 2 for
// its full size, as _qel_item_rect applies it. Case is ignored, and a missing or unknown word
// counts as 0. With far_name "right", "Right" gives 2 and "bottom" gives 0.
int config_align(const ALLEGRO_CONFIG *cfg, const char *section, const char *key, const char *far_name) {
    const char *v = al_get_config_value(cfg, section, key);
    if (!v) return 0;
    if (!strcasecmp(v, "center") || !strcasecmp(v, "centre") || !strcasecmp(v, "middle")) return 1;
    if (!strcasecmp(v, far_name)) return 2;
    return 0;
}

/* The image with its colours raised by 35 % of themselves, its alpha kept. */
BITMAP *make_highlight(BITMAP *image) {
    BITMAP *out = create_bitmap(image->w, image->h);
    if (!out) return NULL;
    _a4_flush_prims();
    // Allegro cannot draw from a locked bitmap, so an open pixel lock on the image has to be
    // closed before it serves as a source.
    _a4_unlock(image);
    ALLEGRO_STATE saved;
    // Target and blender are Allegro's own per-thread state; both are changed below and must be
    // put back for whatever the caller draws next.
    al_store_state(&saved, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(out->a4->bmp);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    // One and zero make this a plain copy, alpha included, onto the cleared bitmap. Blending here
    // would scale the colours of translucent pixels before the second pass adds to them.
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    al_draw_bitmap(image->a4->bmp, 0, 0, 0);
    // Colours are added while the alpha factors 0 and 1 keep the alpha already there. A channel of
    // 0.4 becomes 0.4 + 0.35 * 0.4 = 0.54; one of 0.8 would reach 1.08 and ends at full
    // brightness.
    al_set_separate_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ONE, ALLEGRO_ADD, ALLEGRO_ZERO, ALLEGRO_ONE);
    al_draw_tinted_bitmap(image->a4->bmp, al_map_rgba_f(QEL_HIGHLIGHT, QEL_HIGHLIGHT, QEL_HIGHLIGHT, 1), 0, 0, 0);
    al_restore_state(&saved);
    return out;
}

/* The pointer in target pixels: the target is shown stretched over the whole of `screen`. */
void pointer_in_target(const BITMAP *target, int sx, int sy, float *px, float *py) {
    // With a target 320 wide and a screen 640 wide, a pointer at 200 maps to 200 * 320 / 640 =
    // 100. Without a usable screen the coordinates pass through unscaled, which also avoids a
    // division by zero.
    if (screen && screen->w > 0 && screen->h > 0) {
        *px = static_cast<float>(sx) * static_cast<float>(target->w) / static_cast<float>(screen->w);
        *py = static_cast<float>(sy) * static_cast<float>(target->h) / static_cast<float>(screen->h);
    } else {
        *px = static_cast<float>(sx);
        *py = static_cast<float>(sy);
    }
}

void draw_menu(const QelMenu *menu, BITMAP *target) {
    const int manual = _a4_manual_flip_get();
    // Manual mode keeps the single blits from presenting a half-drawn menu when the target is
    // `screen`; the one _a4_present below shows the finished picture. The caller's mode is put
    // back at the end.
    _a4_manual_flip_set(1);
    if (menu->bg)
        stretch_blit(menu->bg, target, 0, 0, menu->bg->w, menu->bg->h, 0, 0, target->w, target->h);
    else
        clear_to_color(target, makecol(0, 0, 0));
    const int mode = _a4_drawing_mode_get();
    for (int i = 0; i < menu->count; i++) {
        const QEL_ITEM &item = menu->items[i];
        // The selected item falls back to its plain image when no highlight could be made, so it
        // stays visible.
        BITMAP *pic = i == menu->selected && item.highlight ? item.highlight : item.image;
        if (!pic) continue;
        const QEL_RECT r = _qel_item_rect(menu, i, target);
        // The scaled rectangle is fractional; position and size are each rounded to whole pixels
        // for the blit.
        masked_stretch_blit(pic, target, 0, 0, pic->w, pic->h, static_cast<int>(lroundf(r.x)), static_cast<int>(lroundf(r.y)),
                            static_cast<int>(lroundf(r.w)), static_cast<int>(lroundf(r.h)));
    }
    _a4_drawing_mode_set(mode);
    if (screen) {
        // A separate target is stretched over the whole screen. pointer_in_target is the inverse
        // of this mapping, so the two must change together.
        if (target != screen) stretch_blit(target, screen, 0, 0, target->w, target->h, 0, 0, screen->w, screen->h);
        _a4_present();
    }
    _a4_manual_flip_set(manual);
}

}  // namespace

constexpr size_t kMenuFileMax = 1 << 20; /* a menu file is a few lines */

// Item positions are given in background pixels and scaled by target size over background size, or
// left unscaled without a background. With a 320 pixel background on a 640 pixel target, a centred
// item at x 160 and 50 wide starts at (160 - 25) * 2 = 270 and is 100 wide. The index is not
// checked, so callers must keep it below count.
QEL_RECT _qel_item_rect(const QelMenu *menu, int index, const BITMAP *target) {
    const QEL_ITEM &item = menu->items[index];
    float sx = 1, sy = 1;
    if (menu->bg && menu->bg->w > 0 && menu->bg->h > 0) {
        sx = static_cast<float>(target->w) / static_cast<float>(menu->bg->w);
        sy = static_cast<float>(target->h) / static_cast<float>(menu->bg->h);
    }
    const int w = item.image ? item.image->w : 0, h = item.image ? item.image->h : 0;
    // Half the size is an integer division: an image 51 wide is moved left by 25. An item without
    // an image has size 0 and sits on its anchor.
    const int left = item.x - (item.h_align == 1 ? w / 2 : item.h_align == 2 ? w : 0);
    const int top = item.y - (item.v_align == 1 ? h / 2 : item.v_align == 2 ? h : 0);
    return {static_cast<float>(left) * sx, static_cast<float>(top) * sy, static_cast<float>(w) * sx,
            static_cast<float>(h) * sy};
}

// The left and top edges belong to an item, the right and bottom edges do not, so two touching
// items never both claim a point. Where items overlap, the lowest index is returned. Items without
// an image cannot be hit.
int _qel_hit(const QelMenu *menu, const BITMAP *target, float px, float py) {
    for (int i = 0; i < menu->count; i++) {
        if (!menu->items[i].image) continue;
        const QEL_RECT r = _qel_item_rect(menu, i, target);
        if (r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h) return i;
    }
    return -1;
}

// The named section holds "bg" and "item0", "item1" and so on, and each item value names a further
// section. With section "main" and item0 = play, the item's details are read from "main.play". The
// caller owns the result and releases it with qelMenuDestroy.
QelMenu *qelLoadMenuFromFile(const char *path, const char *section) {
    if (!path || !section) return NULL;
    /* Allegro's configuration reader loops for ever on some ill-formed UTF-8 in a section name:
       only well-formed text goes to it. */
    char *text = NULL;
    size_t len = 0;
    if (k_file_read_bounded(path, kMenuFileMax, &text, &len) != TRUE) {
        k_log(LOG_ERR, "could not load menu file %s", path);
        return NULL;
    }
    const int utf8 = k_str_is_valid_utf8(text, len);
    // This text served only for the UTF-8 check; Allegro's reader opens the path again itself.
    free(text);
    if (utf8 != TRUE) {
        k_log(LOG_ERR, "could not load menu file %s: it is not UTF-8 text", path);
        return NULL;
    }
    ALLEGRO_CONFIG *cfg = al_load_config_file(path);
    if (!cfg) {
        k_log(LOG_ERR, "could not load menu file %s", path);
        return NULL;
    }
    QelMenu *menu = NULL;
    // K_ALLOC has to return zeroed memory, because bg, items and count are set below only when
    // there is something to put in them.
    K_ALLOC(menu, QelMenu, 1);
    if (!menu) {
        al_destroy_config(cfg);
        return NULL;
    }
    if (const char *bg = al_get_config_value(cfg, section, "bg")) menu->bg = load_bitmap(bg, NULL);
    // Counting stops at the first gap: with item0, item1 and item3 the menu has two items.
    int count = 0;
    while (al_get_config_value(cfg, section, ("item" + std::to_string(count)).c_str())) count++;
    if (count > 0) {
        K_ALLOC(menu->items, QEL_ITEM, count);
        // The count is set only once the array exists, so a failed allocation leaves an empty
        // menu, which qelMenuRun refuses and qelMenuDestroy can still release.
        if (menu->items) menu->count = count;
    }
    for (int i = 0; i < menu->count; i++) {
        QEL_ITEM &item = menu->items[i];
        const std::string name = al_get_config_value(cfg, section, ("item" + std::to_string(i)).c_str());
        const std::string sec = std::string(section) + "." + name;
        item.x = config_int(cfg, sec.c_str(), "x");
        item.y = config_int(cfg, sec.c_str(), "y");
        item.h_align = config_align(cfg, sec.c_str(), "h_align", "right");
        item.v_align = config_align(cfg, sec.c_str(), "v_align", "bottom");
        // An image that cannot be loaded does not drop the item: it keeps its index, is neither
        // drawn nor hit, and can still be reached with the arrow keys.
        if (const char *image = al_get_config_value(cfg, sec.c_str(), "image")) item.image = load_bitmap(image, NULL);
        if (item.image) item.highlight = make_highlight(item.image);
        // load_sample gives NULL until install_sound has succeeded, so sound must be installed
        // before the menu is loaded for items to have sounds.
        if (const char *sound = al_get_config_value(cfg, sec.c_str(), "sound")) item.sound = load_sample(sound);
    }
    al_destroy_config(cfg);
    return menu;
}

// Blocks until an item is picked and returns its index, or -1 for Escape, a closed display or an
// unusable menu. The selection stays in the menu, so a later run starts on the item chosen last.
int qelMenuRun(QelMenu *menu, BITMAP *target) {
    if (!menu || !target || !target->a4 || menu->count < 1 || !menu->items) return -1;
    const int was_shown = _a4_mouse_shown_get();
    _a4_set_cursor(1);
    // Waits for held buttons and keys to be released, so that the press that led here does not
    // also pick an item. What was buffered meanwhile is then thrown away.
    while (!_a4_close_pressed() && (_a4_mouse_buttons() || _a4_key_held(ALLEGRO_KEY_ESCAPE) ||
                                    _a4_key_held(ALLEGRO_KEY_ENTER) || _a4_key_held(ALLEGRO_KEY_SPACE)))
        rest(QEL_WAIT_MS);
    clear_keybuf();
    _a4_clear_click();
    if (menu->selected < 0 || menu->selected >= menu->count) menu->selected = 0;

    // A value apart from both -1, which means cancelled, and the item indexes from 0 up.
    const int none = -2;
    int result = none;
    // The pointer changes the selection only when it has moved since the last pass. Otherwise a
    // pointer resting on an item would undo each arrow key at once.
    int last_x = a4_load(mouse_x), last_y = a4_load(mouse_y);
    while (result == none) {
        if (_a4_close_pressed()) {
            result = -1;
            break;
        }
        const int mx = a4_load(mouse_x), my = a4_load(mouse_y);
        if (mx != last_x || my != last_y) {
            float px, py;
            pointer_in_target(target, mx, my, &px, &py);
            const int hit = _qel_hit(menu, target, px, py);
            if (hit >= 0) menu->selected = hit;
            last_x = mx;
            last_y = my;
        }
        int entry;
        // The buffer is emptied in each pass, even after a deciding key, so the last such key
        // counts: Enter followed by Escape within one pass gives -1.
        while (_a4_take_key(&entry)) {
            // The key code is in the bits above the low eight of a buffered entry.
            switch (entry >> 8) {
            case ALLEGRO_KEY_UP:
                // Adding count keeps the left side of % from going negative: with 4 items, up from
                // item 0 gives (0 - 1 + 4) % 4 = 3.
                menu->selected = (menu->selected - 1 + menu->count) % menu->count;
                break;
            case ALLEGRO_KEY_DOWN:
                menu->selected = (menu->selected + 1) % menu->count;
                break;
            case ALLEGRO_KEY_ENTER:
            case ALLEGRO_KEY_SPACE:
            case ALLEGRO_KEY_PAD_ENTER:
                result = menu->selected;
                break;
            case ALLEGRO_KEY_ESCAPE:
                result = -1;
                break;
            default:
                break;
            }
        }
        int cx, cy;
        // The position is that of the press, not of the pointer now, so a quick click followed by
        // a movement still picks the item clicked. A click beside the items is dropped.
        if (_a4_take_click(&cx, &cy)) {
            float px, py;
            pointer_in_target(target, cx, cy, &px, &py);
            const int hit = _qel_hit(menu, target, px, py);
            if (hit >= 0) {
                menu->selected = result = hit;
                while (!_a4_close_pressed() && (_a4_mouse_buttons() & 1)) rest(QEL_WAIT_MS);
            }
        }
        // Also reached in the pass that decides the result, so the picked item is shown
        // highlighted before the function returns.
        draw_menu(menu, target);
        rest(QEL_WAIT_MS);
    }
    // Full volume, centre pan, normal speed, played once. The sample belongs to the menu, and
    // destroying the menu at once cuts the sound short.
    if (result >= 0 && menu->items[result].sound) play_sample(menu->items[result].sound, 255, 128, 1000, 0);
    while (!_a4_close_pressed() && _a4_key_held(ALLEGRO_KEY_ESCAPE)) rest(QEL_WAIT_MS);
    clear_keybuf();
    if (!was_shown) _a4_set_cursor(0);
    return result;
}

// Exactly 1 selects the highlight; other values give the plain image. The bitmap stays the menu's
// property and is gone after qelMenuDestroy. NULL also means that the item has no such picture.
BITMAP *qelMenuGetItemBitmap(QelMenu *menu, int index, int highlighted) {
    if (!menu || !menu->items || index < 0 || index >= menu->count) return NULL;
    return highlighted == 1 ? menu->items[index].highlight : menu->items[index].image;
}

// Releases what the loader created, including the item sounds, so none of them may be destroyed
// separately. The caller's own pointer is not cleared.
void qelMenuDestroy(QelMenu *menu) {
    if (!menu) return;
    for (int i = 0; i < menu->count; i++) {
        destroy_bitmap(menu->items[i].image);
        destroy_bitmap(menu->items[i].highlight);
        destroy_sample(menu->items[i].sound);
    }
    K_FREE(menu->items);
    destroy_bitmap(menu->bg);
    free(menu);
}
