/* Fuzzes the definition loaders with JSON text from files: the input is written once as a file of
   each kind's folder (weapons, clothes one level down, arrows, potions, scrolls, NPCs, spells one
   level down, skills, recipes, particle emitters, static objects), as a playable type's
   "type.json", as the music index and as the animated tiles file, and every loader reads its copy.
   Every record that loads must have terminated texts and its counts and enumerations in range, a
   second load of an item file gives the same record, and an emitter or a music index saved and
   read back is the same. */
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "animated_tiles.h"
#include "arrow.h"
#include "asset_resolver.h"
#include "attributes.h"
#include "clothes.h"
#include "fuzz_files.h"
#include "music_index.h"
#include "npc_def.h"
#include "particle_emitter_def.h"
#include "player_type.h"
#include "potion.h"
#include "recipe.h"
#include "scroll.h"
#include "skill_def.h"
#include "spell.h"
#include "static_object_def.h"
#include "weapon.h"

namespace {

// The scratch folder's path, set once in LLVMFuzzerInitialize and without a trailing slash, so
// every use joins with "/". It must be set before the resolver or any check runs.
std::string g_root;

// Paths are relative to g_root. Each folder named here must also be in kDirs, or the write fails
// and the input is dropped before any loader runs.
const char *const kFiles[] = {"weapons/x.json",          "clothes/man/x.json",       "arrows/x.json",
                              "potions/x.json",          "scrolls/x.json",           "npcs/x.json",
                              "spells/fire/x.json",      "skills/x.json",            "recipes/x.json",
                              "particles/x.json",        "objects/static/props/x.json", "players/hero/type.json",
                              "musics/music_index.json", "tiles/animated_tiles.json"};
// A parent must stand before its children, because mkdir makes one level at a time; remove_tree
// relies on the same order read backwards.
const char *const kDirs[] = {"weapons", "clothes", "clothes/man", "arrows", "potions", "scrolls", "npcs", "spells",
                             "spells/fire", "skills", "recipes", "particles", "objects", "objects/static",
                             "objects/static/props", "players", "players/hero", "musics", "tiles"};
// Files the checks themselves save in the root. One missing from this list would stay behind and
// keep the last rmdir from removing the root.
const char *const kWritten[] = {"saved_emitter.json", "saved_index.json"};

// Gives NULL rather than a cut path. snprintf returns the length it wanted without the terminator,
// so n equal to size is already too long: a 26-character root with "weapons" gives 26 + 1 + 7 = 34
// and needs a buffer of at least 35.
char *resolve(const char *name, char *out, size_t size) {
    const int n = snprintf(out, size, "%s/%s", g_root.c_str(), name);
    return n >= 0 && static_cast<size_t>(n) < size ? out : nullptr;
}

// rmdir removes only empty folders, so files go first, then folders, then the root. Results are
// ignored because a saved file exists only if some input got as far as saving it.
void remove_tree() {
    for (const char *f : kFiles) unlink((g_root + "/" + f).c_str());
    for (const char *f : kWritten) unlink((g_root + "/" + f).c_str());
    // The test compares before it decrements, so with 19 folders the body sees 18 down to 0 and
    // the unsigned index is never used after wrapping. Going backwards removes "clothes/man"
    // before "clothes".
    for (size_t i = sizeof(kDirs) / sizeof(kDirs[0]); i-- > 0;) rmdir((g_root + "/" + kDirs[i]).c_str());
    rmdir(g_root.c_str());
}

bool flag(int v) { return v == 0 || v == 1; }
// Taking the array by reference keeps its length in the type, so the loop covers exactly
// ATTR_COUNT values and an array of another length does not compile.
bool requirements_ok(const int (&r)[ATTR_COUNT]) {
    for (int v : r)
        if (v < 0) return false;
    return true;
}

void check(const WeaponDef &w) {
    // The type is bounded by the first and last named weapon, so a type added after WEAPON_SPEAR
    // would trap here until the bound moves. The speed test is written as a negated "greater than"
    // so that NaN fails too; "<= 0" would let it pass.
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
    // As with the attack speed, the negated comparison rejects a NaN cooldown as well as zero and
    // negative ones.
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
    // Each kind's folder holds a single file, so a loader can report only 0 or 1 records.
    if (n < 0 || n > 1) __builtin_trap();
    // A refused file must leave no record behind, not even one from the previous input, and must
    // be refused again on the second load.
    if (n == 0) {
        if (get(0)) __builtin_trap();
        if (load(dir.c_str()) != 0) __builtin_trap();
        return;
    }
    // The record is copied out because the second load may reuse the storage get(0) points to.
    // memcpy takes every byte, padding included, which the memcmp below compares.
    Def first;
    memcpy(&first, get(0), sizeof first);
    check(first);
    // Pointers are compared, not contents: the lookup must return the stored record itself.
    // Records with an empty id are exempt.
    if (find(first.id) != get(0) && first.id[0]) __builtin_trap();
    // The whole record is compared, so bytes after a text's terminator or in padding count too: a
    // loader that left them unset could fail here even with equal fields.
    if (load(dir.c_str()) != 1 || memcmp(&first, get(0), sizeof first) != 0) __builtin_trap();
}

void check_npcs() {
    for (int i = 0; i < npc_defs_count(); ++i) {
        const NpcDef &n = *npc_def_get(i);
        if (!fuzz_terminated(n.id) || !fuzz_terminated(n.display_name) || !fuzz_terminated(n.sprite_base) || !fuzz_terminated(n.ai))
            __builtin_trap();
        // These bounds come before the loops below, which index the record's fixed arrays by the
        // same counts.
        if (n.ranged_attack_count < 0 || n.ranged_attack_count > NPC_RANGED_ATTACKS_MAX || n.spell_count < 0 ||
            n.spell_count > NPC_SPELLS_MAX || n.drop_count < 0 || n.drop_count > NPC_DROPS_MAX ||
            n.shop_item_count < 0 || n.shop_item_count > NPC_SHOP_ITEMS_MAX || n.spell_offer_count < 0 ||
            n.spell_offer_count > NPC_SPELL_OFFERS_MAX || n.skill_offer_count < 0 ||
            n.skill_offer_count > NPC_SKILL_OFFERS_MAX || n.waypoint_count < 0 || n.waypoint_count > NPC_WAYPOINTS_MAX ||
            n.action_count < 0 || n.action_count > NPC_ACTIONS_MAX || n.sound_count < 0 ||
            n.sound_count > NPC_SOUNDS_MAX || n.particle_emitter_count < 0 || n.particle_emitter_count > NPC_EMITTERS_MAX)
            __builtin_trap();
        for (int k = 0; k < n.action_count; ++k)
            if (!fuzz_terminated(n.actions[k].name) || !fuzz_terminated(n.actions[k].anim)) __builtin_trap();
        for (int k = 0; k < n.sound_count; ++k)
            if (!fuzz_terminated(n.sounds[k].path)) __builtin_trap();
        /* An empty id is loaded, as for every kind on the frame, but no lookup names it. */
        if (n.id[0] && npc_def_find(n.id) == nullptr) __builtin_trap();
    }
}

void check_spells_and_skills() {
    for (int i = 0; i < spell_defs_count(); ++i) {
        const SpellDef &s = *spell_def_get(i);
        if (!fuzz_terminated(s.id) || !fuzz_terminated(s.description) || !(s.range > 0.0f)) __builtin_trap();
        // A speed is demanded only of projectiles; other spells may carry any value there.
        if (s.is_projectile != 0 && !(s.projectile_speed > 0.0f)) __builtin_trap();
        // The effect's fields are checked only when the flag is set: it then needs a key and a
        // stack limit of at least 1.
        if (s.has_status_effect && (s.status_effect.key[0] == '\0' || s.status_effect.stack_limit < 1)) __builtin_trap();
        for (int a = 0; a < ATTR_COUNT; ++a)
            if (s.requirements[a] < 0) __builtin_trap();
    }
    for (int i = 0; i < skill_defs_count(); ++i) {
        const SkillDef &k = *skill_def_get(i);
        if (!fuzz_terminated(k.name) || !fuzz_terminated(k.description) || !fuzz_terminated(k.icon_id) || k.skill_type < 0 ||
            k.skill_type > 1)
            __builtin_trap();
    }
}

void check_recipes() {
    for (int i = 0; i < recipe_defs_count(); ++i) {
        const RecipeDef &r = *recipe_def_get(i);
        if (r.input_count < 1 || r.input_count > RECIPE_INPUTS_MAX || r.output_type == ITEM_NONE ||
            r.output_item_id[0] == '\0' || r.output_count < 1 || !fuzz_terminated(r.display_name) || !fuzz_terminated(r.category))
            __builtin_trap();
        for (int k = 0; k < r.input_count; ++k)
            if (r.inputs[k].count < 1 || r.inputs[k].item_id[0] == '\0') __builtin_trap();
        /* The craft on an empty bag can only refuse, and leaves the bag as it was. */
        Inventory bag, before;
        inventory_init(&bag);
        before = bag;
        char msg[32];
        // The expected answer is fixed only for recipes whose required level is at most the 1000
        // passed in. One requiring 1001 may be refused for another reason, so its result is not
        // judged.
        if (recipe_craft_check(&r, nullptr, &bag, 1000, nullptr, msg, sizeof msg) != RECIPE_CRAFT_MISSING_MATERIALS &&
            r.level_required <= 1000)
            __builtin_trap();
        if (memcmp(&bag, &before, sizeof bag) != 0) __builtin_trap();
    }
}

void check_emitters() {
    for (int i = 0; i < particle_emitter_defs_count(); ++i) {
        const ParticleEmitterDef &d = *particle_emitter_def_get(i);
        if (d.id[0] == '\0' || !fuzz_terminated(d.display_name)) __builtin_trap();
        const std::string path = g_root + "/saved_emitter.json";
        if (particle_emitter_def_save(&d, path.c_str()) != 0) __builtin_trap();
        ParticleEmitterDef back;
        if (particle_emitter_def_load(&back, path.c_str()) != 0) __builtin_trap();
        // The mode is compared with what its own name maps back to, so a value that does not
        // survive the trip through its name is no failure. The rate is compared only when finite,
        // since NaN never equals itself and JSON has no number for infinity.
        if (strcmp(back.id, d.id) != 0 || strcmp(back.display_name, d.display_name) != 0 ||
            back.max_particles != d.max_particles || back.lifetime_max != d.lifetime_max ||
            back.particle_mode != particle_mode_from_name(particle_mode_name(d.particle_mode)) ||
            (std::isfinite(d.emit_rate) && back.emit_rate != d.emit_rate))
            __builtin_trap();
    }
}

void check_static_objects() {
    for (int i = 0; i < static_object_defs_count(); ++i) {
        const StaticObjectDef &o = *static_object_def_get(i);
        // A wall must cover exactly one footprint cell; other objects may have from one up to the
        // maximum.
        if (o.footprint_count < 1 || o.footprint_count > STATIC_OBJECT_FOOTPRINT_MAX || (o.is_wall && o.footprint_count != 1) ||
            !fuzz_terminated(o.display_name) || !fuzz_terminated(o.sprite_path))
            __builtin_trap();
    }
}

void check_types() {
    PlayerTypeDef *list = player_type_scan();
    if (!list) __builtin_trap();
    // The name has to be that of the folder, "hero", whatever the JSON says, and the display name
    // may not be empty even when the file gives none.
    if (player_type_count(list) != 1 || strcmp(list[0].name, "hero") != 0 || list[0].display_name[0] == '\0' ||
        !fuzz_terminated(list[0].display_name))
        __builtin_trap();
    player_type_scan_free(list);
}

void check_music(const std::string &path) {
    MusicIndex idx;
    // The result is ignored on purpose: after a refused file too, the index must be usable, with
    // at least one track and an id 0 whose asset is empty.
    music_index_load(path.c_str(), &idx);
    if (idx.count < 1 || idx.count > MUSIC_INDEX_TRACKS_MAX) __builtin_trap();
    const int zero = music_index_find(&idx, 0);
    if (zero < 0 || idx.tracks[zero].asset[0] != '\0') __builtin_trap();
    // Finding each id at its own position also proves the ids unique: if tracks 1 and 3 shared an
    // id, the lookup would give one position for both and one of them would trap.
    for (int i = 0; i < idx.count; ++i)
        if (music_index_find(&idx, idx.tracks[i].id) != i || !fuzz_terminated(idx.tracks[i].name)) __builtin_trap();
    const std::string saved = g_root + "/saved_index.json";
    if (music_index_save(saved.c_str(), &idx) != 1) __builtin_trap();
    MusicIndex back;
    // Unlike the first load, this one must succeed, because the file was written by
    // music_index_save. Tracks must also come back in the same order.
    if (music_index_load(saved.c_str(), &back) != 1 || back.count != idx.count) __builtin_trap();
    for (int i = 0; i < idx.count; ++i)
        if (back.tracks[i].id != idx.tracks[i].id || strcmp(back.tracks[i].name, idx.tracks[i].name) != 0 ||
            strcmp(back.tracks[i].asset, idx.tracks[i].asset) != 0)
            __builtin_trap();
}

void check_tiles() {
    for (int i = 0; i < animated_tiles_count(); ++i) {
        const AnimatedTileDef &t = *animated_tiles_get(i);
        if (t.frame_count < 1 || t.frame_count > ANIMATED_TILE_FRAMES_MAX || t.frame_ms < ANIMATED_TILE_FRAME_MS_MIN ||
            !fuzz_terminated(t.asset))
            __builtin_trap();
    }
    if (animated_tiles_count() > ANIMATED_TILES_MAX) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/fuzz_item_defs.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_root = tmpl;
    for (const char *d : kDirs)
        if (mkdir((g_root + "/" + d).c_str(), 0700) != 0) abort();
    // Must be installed before the first input: several loaders below are called without a path
    // and depend on it to reach the scratch tree.
    asset_path_set_resolver(resolve);
    // Registered after g_root was constructed, so it runs before that string is destroyed. A trap
    // ends the process without running it, and the folder then stays on disk.
    atexit(remove_tree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // If one write fails the input is dropped, since a loader could otherwise read a file left by
    // an earlier input.
    for (const char *f : kFiles)
        if (!fuzz_write_file(g_root + "/" + f, data, size)) return 0;
    load_and_check<WeaponDef>("weapons", weapon_defs_load, weapon_def_get, weapon_def_find);
    load_and_check<ClothesDef>("clothes", clothes_defs_load, clothes_def_get, clothes_def_find);
    load_and_check<ArrowDef>("arrows", arrow_defs_load, arrow_def_get, arrow_def_find);
    load_and_check<PotionDef>("potions", potion_defs_load, potion_def_get, potion_def_find);
    load_and_check<ScrollDef>("scrolls", scroll_defs_load, scroll_def_get, scroll_def_find);

    npc_defs_load();
    check_npcs();
    spell_defs_load((g_root + "/spells").c_str());
    skill_defs_load((g_root + "/skills").c_str());
    check_spells_and_skills();
    // The kinds with a clear function are emptied first, so the records checked come from this
    // input whether or not the load itself empties the list.
    recipe_defs_clear();
    recipe_defs_load((g_root + "/recipes").c_str());
    check_recipes();
    particle_emitter_defs_clear();
    particle_emitter_defs_load_assets();
    check_emitters();
    static_object_defs_clear();
    static_object_defs_load_assets();
    check_static_objects();
    /* A type folder qualifies by its type.json alone, whatever the file holds. */
    check_types();
    check_music(g_root + "/musics/music_index.json");
    // The result is not needed: check_tiles accepts an empty list and judges only the tiles that
    // were kept.
    animated_tiles_load((g_root + "/tiles/animated_tiles.json").c_str());
    check_tiles();
    return 0;
}
