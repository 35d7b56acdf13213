/* Fuzzes the item definition loaders with JSON text from files: the input is written once as a
   file of each kind's folder (weapons, clothes one level down, arrows, potions, scrolls) and each
   folder is loaded. Every record that loads must have terminated texts and its enumerations in
   range, and a second load of the same file gives the same record. */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arrow.h"
#include "attributes.h"
#include "clothes.h"
#include "fuzz_files.h"
#include "potion.h"
#include "scroll.h"
#include "weapon.h"

namespace {

std::string g_root;

const char *const kFiles[] = {"weapons/x.json", "clothes/man/x.json", "arrows/x.json", "potions/x.json",
                              "scrolls/x.json"};

void remove_tree() {
    for (const char *f : kFiles) unlink((g_root + "/" + f).c_str());
    for (const char *d : {"weapons", "clothes/man", "clothes", "arrows", "potions", "scrolls", ""})
        rmdir((g_root + "/" + d).c_str());
}

bool flag(int v) { return v == 0 || v == 1; }
bool requirements_ok(const int (&r)[ATTR_COUNT]) {
    for (int v : r)
        if (v < 0) return false;
    return true;
}

void check(const WeaponDef &w) {
    if (!fuzz_terminated(w.id) || !fuzz_terminated(w.display_name) || !fuzz_terminated(w.sprite_base) ||
        !fuzz_terminated(w.sound_attack) || !fuzz_terminated(w.sound_hit) || w.weapon_type < WEAPON_SWORD ||
        w.weapon_type > WEAPON_SPEAR || !flag(w.tradeable) || !flag(w.droppable) || w.level_required < 0 ||
        !requirements_ok(w.requirements) || !(w.attack_speed > 0.0f))
        __builtin_trap();
}

void check(const ClothesDef &c) {
    if (!fuzz_terminated(c.id) || !fuzz_terminated(c.display_name) || !fuzz_terminated(c.sprite_base) ||
        c.slot < 0 || c.slot >= CLOTHES_SLOT_COUNT || !flag(c.tradeable) || !flag(c.droppable) ||
        c.level_required < 0 || !requirements_ok(c.requirements))
        __builtin_trap();
}

void check(const ArrowDef &a) {
    if (!fuzz_terminated(a.id) || !fuzz_terminated(a.display_name) || a.arrow_type < 0 ||
        a.arrow_type >= ARROW_TYPE_COUNT || a.element < 0 || a.element >= DMG_TYPE_COUNT || !flag(a.tradeable) ||
        !flag(a.droppable) || !flag(a.tip_anchor))
        __builtin_trap();
}

void check(const PotionDef &p) {
    if (!fuzz_terminated(p.id) || !fuzz_terminated(p.display_name) || !fuzz_terminated(p.description) ||
        !fuzz_terminated(p.weapon_class) || p.potion_type < 0 || p.potion_type >= POTION_TYPE_COUNT ||
        !(p.cooldown_sec > 0.0f) || !flag(p.tradeable) || !flag(p.droppable) || p.level_required < 0)
        __builtin_trap();
}

void check(const ScrollDef &s) {
    if (!fuzz_terminated(s.id) || !fuzz_terminated(s.display_name) || !fuzz_terminated(s.description) ||
        !fuzz_terminated(s.target) || s.scroll_type < 0 || s.scroll_type >= SCROLL_TYPE_COUNT || !flag(s.tradeable) ||
        !flag(s.droppable) || s.required_level < 0)
        __builtin_trap();
}

/* Loads the kind's folder twice; whatever loaded is checked and must load the same both times. */
template <typename Def>
void load_and_check(const char *folder, int (*load)(const char *), const Def *(*get)(int),
                    const Def *(*find)(const char *)) {
    const std::string dir = g_root + "/" + folder;
    const int n = load(dir.c_str());
    if (n < 0 || n > 1) __builtin_trap();
    if (n == 0) {
        if (get(0)) __builtin_trap();
        if (load(dir.c_str()) != 0) __builtin_trap();
        return;
    }
    Def first;
    memcpy(&first, get(0), sizeof first);
    check(first);
    if (find(first.id) != get(0) && first.id[0]) __builtin_trap();
    if (load(dir.c_str()) != 1 || memcmp(&first, get(0), sizeof first) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/fuzz_item_defs.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_root = tmpl;
    for (const char *d : {"weapons", "clothes", "clothes/man", "arrows", "potions", "scrolls"})
        if (mkdir((g_root + "/" + d).c_str(), 0700) != 0) abort();
    atexit(remove_tree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (const char *f : kFiles)
        if (!fuzz_write_file(g_root + "/" + f, data, size)) return 0;
    load_and_check<WeaponDef>("weapons", weapon_defs_load, weapon_def_get, weapon_def_find);
    load_and_check<ClothesDef>("clothes", clothes_defs_load, clothes_def_get, clothes_def_find);
    load_and_check<ArrowDef>("arrows", arrow_defs_load, arrow_def_get, arrow_def_find);
    load_and_check<PotionDef>("potions", potion_defs_load, potion_def_get, potion_def_find);
    load_and_check<ScrollDef>("scrolls", scroll_defs_load, scroll_def_get, scroll_def_find);
    return 0;
}
