/* NPC and enemy definitions on the shared load frame. */
#include "npc_def.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "asset_resolver.h"
#include "k_log.h"

// Loads creature definitions from JSON folders into npc_table and answers lookups by id or index.
// npc_defs_load empties the table and walks "enemies", then "npcs"; npc_defs_load_dir notes the
// friendly flag in npc_loading_friendly and walks one folder with npc_frame. That frame carries
// npc_accepts, which filters files by type, fill_npc, which copies one document into a record
// through the npc_read_ helpers, and describe_npc, which sums a record up as text. Table and flag
// are shared by the whole process, so one load must end before another starts.
static DEF_TABLE npc_table = DEF_TABLE_INIT_MAPPED(NpcDef, NPC_DEFS_MAX, NPC_DEFS_INDEX_BUCKETS);

/* The "equipped_clothes" keys, in clothes slot order. */
static const char *const npc_clothes_keys[NPC_CLOTHES_SLOTS] = {"head", "chest", "legs", "feet",
                                                                "gloves", "belt", "shield"};

/* Item kinds that share the asset folders with creatures; their files are not creatures. */
static const char *const npc_foreign_types[] = {"potion", "scroll", "weapon", "clothes", "arrow"};

// The match is exact and case-sensitive. A missing type gives FALSE, so a file without one still
// counts as a creature.
static int npc_foreign_type(const char *type) {
    if (!type) return FALSE;
    for (const char *t : npc_foreign_types)
        if (strcmp(type, t) == 0) return TRUE;
    return FALSE;
}

// Leaves both outputs as they were when a pointer is NULL or attack is below 1, so callers must
// set them beforehand.
void npc_damage_from_attack(int attack, int *damage_min, int *damage_max) {
    if (!damage_min || !damage_max || attack < 1) return;
    /* In 64 bits: attack * 5 overflows an int for any attack above INT_MAX / 5. */
    const int64_t a = attack;
    // Integer division would give 0 for attack 1 (3 / 4), so that case is set to 1. Attack 2 gives
    // 6 / 4 = 1 and attack 10 gives 30 / 4 = 7.
    const int64_t lo = a == 1 ? 1 : a * 3 / 4;
    // Attack 10 gives 50 / 4 = 12. Attack 2000000000 gives 2500000000, which is above INT_MAX and
    // is cut to 2147483647 when stored; lo never exceeds attack and needs no such limit.
    int64_t hi = a * 5 / 4;
    if (hi < lo) hi = lo;
    *damage_min = static_cast<int>(lo);
    *damage_max = static_cast<int>(hi > INT_MAX ? INT_MAX : hi);
}

/* The string elements of an array into a fixed list of ids; others passed over. */
static int npc_read_id_list(const cJSON *arr, char (*list)[DEF_ID_SIZE], int max) {
    int n = 0;
    const cJSON *el = NULL;
    // The macro treats a NULL array as an empty one, so a missing key ends in a count of 0.
    cJSON_ArrayForEach(el, arr) {
        if (n >= max) break;
        // Only a copied string moves n on, so the list has no gaps: ["a", 5, "b"] fills places 0
        // and 1 and returns 2.
        if (cJSON_IsString(el) && el->valuestring) def_copy_text(list[n++], DEF_ID_SIZE, el->valuestring);
    }
    return n;
}

// Expects n->ai to hold its default already, because a behavior object without "ai" is meant to
// keep it.
static void npc_read_behavior(NpcDef *n, const cJSON *behavior) {
    def_json_string(behavior, "ai", n->ai, sizeof(n->ai));
    def_json_bool(behavior, "can_use_ranged", &n->can_use_ranged);
    def_json_bool(behavior, "can_use_spells", &n->can_use_spells);
    def_json_float(behavior, "ranged_attack_weight", &n->ranged_attack_weight);
    def_json_float(behavior, "spell_attack_weight", &n->spell_attack_weight);
    def_json_float(behavior, "min_ranged_distance", &n->min_ranged_distance);
    def_json_float(behavior, "max_ranged_distance", &n->max_ranged_distance);
    n->ranged_attack_count = npc_read_id_list(def_json_array(behavior, "ranged_attacks"), n->ranged_attacks,
                                              NPC_RANGED_ATTACKS_MAX);
    n->spell_count = npc_read_id_list(def_json_array(behavior, "spells"), n->spells, NPC_SPELLS_MAX);
}

static void npc_read_stats(NpcDef *n, const cJSON *doc, const cJSON *stats) {
    def_json_float(stats, "speed", &n->speed);
    def_json_float(stats, "aggro_range", &n->aggro_range);
    def_json_float(stats, "leash_radius", &n->leash_radius);
    float radius = 0.0f;
    // Read into a local first, so that a zero or negative radius in the file leaves the record's
    // value alone.
    if (def_json_float(stats, "body_radius", &radius) && radius > 0.0f) n->body_radius = radius;
    def_json_float(stats, "range", &n->range);
    // "hp" and "hp_max" fill the same field, and the later read wins: hp 30 with hp_max 50 gives
    // 50, while hp 30 alone gives 30. Swapping the two reads would turn that round.
    def_json_int(stats, "hp", &n->hp_max);
    // The level stands at the top of the document, not inside "stats". A level that could be read
    // is kept as written; the 1 is only for a file that gives none.
    if (!def_json_int(doc, "level", &n->level) && n->level < 1) n->level = 1;
    def_json_int(stats, "hp_max", &n->hp_max);
    def_json_int(stats, "attack", &n->attack);
    def_json_int(stats, "damage_min", &n->damage_min);
    def_json_int(stats, "damage_max", &n->damage_max);
    def_json_int(stats, "defense", &n->defense);
    def_json_int(stats, "xp_reward", &n->xp_reward);
    def_json_int(stats, "gold_min", &n->gold_min);
    def_json_int(stats, "gold_max", &n->gold_max);
    // Must come after the reads of attack and both bounds. One bound of 1 or more in the file is
    // enough to switch the derivation off; with attack 10 and neither bound given, the range
    // becomes 7 to 12.
    if (n->damage_min < 1 && n->damage_max < 1 && n->attack > 0)
        npc_damage_from_attack(n->attack, &n->damage_min, &n->damage_max);
}

static void npc_read_drops(NpcDef *n, const cJSON *table) {
    /* Only the first NPC_DROPS_MAX positions are looked at, whatever they hold. */
    const int size = cJSON_GetArraySize(table);
    // The limit on i also bounds drop_count, which can grow by one per position at most. A missing
    // table has size 0 and skips the loop.
    for (int i = 0; i < size && i < NPC_DROPS_MAX; ++i) {
        const cJSON *el = cJSON_GetArrayItem(table, i);
        int rate = 0;
        const char *item = def_json_text(el, "item_id");
        // An entry needs both an item and a rate. It is checked before a slot is taken, so a
        // skipped entry leaves no hole in drops, though it does use up one of the positions looked
        // at.
        if (!item || !def_json_int(el, "drop_rate", &rate)) continue;
        NpcDrop &d = n->drops[n->drop_count++];
        def_copy_text(d.item_id, sizeof(d.item_id), item);
        d.drop_rate = rate;
    }
}

/* Spell and skill offers: one per element, whatever it holds. */
template <typename Offer, size_t N>
static int npc_read_offers(const cJSON *arr, const char *id_key, Offer (&offers)[N],
                           char (Offer::*id)[DEF_ID_SIZE]) {
    // N comes from the array that is passed in, so the limit follows the record's own size. The
    // member pointer id tells which field takes the text under id_key, which lets one body serve
    // both spell_id and skill_id.
    int count = 0;
    const cJSON *el = NULL;
    cJSON_ArrayForEach(el, arr) {
        if (count >= static_cast<int>(N)) break;
        Offer &o = offers[count++];
        def_json_string(el, id_key, o.*id, DEF_ID_SIZE);
        def_json_int(el, "price", &o.price);
        def_json_int(el, "level_required", &o.level_required);
    }
    return count;
}

static void npc_read_shops(NpcDef *n, const cJSON *doc) {
    const cJSON *el = NULL;
    if (const cJSON *shop = def_json_object(doc, "shop")) {
        n->has_shop = 1;
        // The default goes in before the read, which replaces it only when the file has a value.
        // The item_type and stock defaults below work the same way.
        n->buy_rate = NPC_DEFAULT_BUY_RATE;
        def_json_float(shop, "buy_rate", &n->buy_rate);
        cJSON_ArrayForEach(el, def_json_array(shop, "items")) {
            // Checked before the slot is taken, so shop_item_count stops at NPC_SHOP_ITEMS_MAX and
            // the write stays inside the array.
            if (n->shop_item_count >= NPC_SHOP_ITEMS_MAX) break;
            NpcShopItem &s = n->shop_items[n->shop_item_count++];
            def_json_string(el, "item_id", s.item_id, sizeof(s.item_id));
            s.item_type = NPC_DEFAULT_SHOP_ITEM_TYPE;
            def_json_int(el, "item_type", &s.item_type);
            def_json_int(el, "price", &s.price);
            s.stock = NPC_DEFAULT_STOCK;
            def_json_int(el, "stock", &s.stock);
        }
    }
    if (const cJSON *shop = def_json_object(doc, "spell_shop")) {
        // Set by the presence of the object alone: a spell_shop without a "spells" list still
        // counts as a shop, with 0 offers. The skill shop follows the same rule.
        n->has_spell_shop = 1;
        n->spell_offer_count = npc_read_offers(def_json_array(shop, "spells"), "spell_id", n->spell_offers,
                                               &NpcSpellOffer::spell_id);
    }
    if (const cJSON *shop = def_json_object(doc, "skill_shop")) {
        n->has_skill_shop = 1;
        n->skill_offer_count = npc_read_offers(def_json_array(shop, "skills"), "skill_id", n->skill_offers,
                                               &NpcSkillOffer::skill_id);
    }
}

static void npc_read_waypoints(NpcDef *n, const cJSON *doc, const cJSON *behavior) {
    /* The top-level key wins whenever it is there, even when it is no array. */
    const cJSON *list = def_json_has(doc, "patrol_waypoints") ? def_json_array(doc, "patrol_waypoints")
                                                               : def_json_array(behavior, "patrol_waypoints");
    const cJSON *el = NULL;
    cJSON_ArrayForEach(el, list) {
        if (n->waypoint_count >= NPC_WAYPOINTS_MAX) break;
        int tx = 0, ty = 0;
        // Both coordinates are read into locals first, so a point with only one of them is dropped
        // whole and takes no slot.
        if (!def_json_int(el, "tx", &tx) || !def_json_int(el, "ty", &ty)) continue;
        n->waypoints[n->waypoint_count].tx = tx;
        n->waypoints[n->waypoint_count].ty = ty;
        n->waypoint_count++;
    }
}

static void npc_read_actions_and_sounds(NpcDef *n, const cJSON *doc) {
    const cJSON *el = NULL;
    // The macro also walks the members of an object; el->string is then the member's key, which
    // becomes the action's name. Members past NPC_ACTIONS_MAX kept ones are left out.
    cJSON_ArrayForEach(el, def_json_object(doc, "actions")) {
        if (n->action_count >= NPC_ACTIONS_MAX) break;
        if (!cJSON_IsObject(el)) continue;
        NpcAction &a = n->actions[n->action_count++];
        def_copy_text(a.name, sizeof(a.name), el->string);
        def_json_string(el, "anim", a.anim, sizeof(a.anim));
        // An action that names no multiplier runs at 1, not at the 0 of an empty record.
        a.speed_multiplier = 1.0f;
        def_json_float(el, "speed_multiplier", &a.speed_multiplier);
        def_json_int(el, "damage_frame", &a.damage_frame);
        def_json_int(el, "despawn_after_ms", &a.despawn_after_ms);
    }
    cJSON_ArrayForEach(el, def_json_object(doc, "sounds")) {
        if (n->sound_count >= NPC_SOUNDS_MAX) break;
        if (!cJSON_IsString(el) || !el->valuestring) continue;
        NpcSound &s = n->sounds[n->sound_count++];
        def_copy_text(s.name, sizeof(s.name), el->string);
        def_copy_text(s.path, sizeof(s.path), el->valuestring);
    }
}

static void npc_read_emitters(NpcDef *n, const cJSON *doc) {
    const cJSON *el = NULL;
    cJSON_ArrayForEach(el, def_json_array(doc, "particle_emitters")) {
        if (n->particle_emitter_count >= NPC_EMITTERS_MAX) {
            DEF_FRAME_LOG(LOG_WARNING, "load_npc_json", "npc_defs: '%s' has more than %d particle_emitters — extras ignored",
                          n->id, NPC_EMITTERS_MAX);
            return;
        }
        // Empty texts and other values take no slot, so eight usable names fit even with such
        // entries between them.
        if (cJSON_IsString(el) && el->valuestring && el->valuestring[0])
            def_copy_text(n->particle_emitters[n->particle_emitter_count++], DEF_ID_SIZE, el->valuestring);
    }
}

/* The folder being loaded: "npcs" holds friendly creatures, "enemies" the others. */
static int npc_loading_friendly = 0;

static void fill_npc(void *record, const cJSON *doc) {
    NpcDef *n = static_cast<NpcDef *>(record);
    // Comes first because the choice of localisation key below depends on it. The record must
    // arrive with its id set and its counters at 0, since the helpers append from those counters
    // and do not reset them.
    n->friendly = npc_loading_friendly ? 1 : 0;
    if (!def_json_string(doc, "display_name", n->display_name, sizeof(n->display_name)))
        def_copy_text(n->display_name, sizeof(n->display_name), n->id);
    // The id fills the pattern: a friendly creature "guard" is looked up as npc.guard.name, a
    // hostile one as enemy.guard.name. The name from the file, or the id, must already be in
    // place.
    def_localise(n->display_name, sizeof(n->display_name), n->friendly ? "npc.%s.name" : "enemy.%s.name", n->id);

    /* "sprite_path" is the older key, read only when "sprite_base" is not there at all. */
    if (def_json_has(doc, "sprite_base"))
        def_json_string(doc, "sprite_base", n->sprite_base, sizeof(n->sprite_base));
    else
        def_json_string(doc, "sprite_path", n->sprite_base, sizeof(n->sprite_base));
    def_json_string(doc, "dialog", n->dialog, sizeof(n->dialog));
    const char *weapon = def_json_text(doc, "equipped_weapon");
    if (weapon && weapon[0]) def_copy_text(n->equipped_weapon, sizeof(n->equipped_weapon), weapon);
    if (const cJSON *clothes = def_json_object(doc, "equipped_clothes")) {
        for (int slot = 0; slot < NPC_CLOTHES_SLOTS; ++slot) {
            const char *c = def_json_text(clothes, npc_clothes_keys[slot]);
            if (c && c[0]) def_copy_text(n->equipped_clothes[slot], DEF_ID_SIZE, c);
        }
    }

    // Set before "behavior" is read, so it holds both for files without that object and for those
    // whose object has no "ai".
    def_copy_text(n->ai, sizeof(n->ai), NPC_DEFAULT_AI);
    const cJSON *behavior = def_json_object(doc, "behavior");
    if (behavior) npc_read_behavior(n, behavior);
    if (const cJSON *stats = def_json_object(doc, "stats")) npc_read_stats(n, doc, stats);
    npc_read_drops(n, def_json_array(doc, "drop_table"));
    npc_read_shops(n, doc);
    npc_read_waypoints(n, doc, behavior);
    npc_read_actions_and_sounds(n, doc);
    npc_read_emitters(n, doc);
}

// Anything but the listed item words passes. A new item kind kept in these folders needs its word
// in npc_foreign_types, or its files would be loaded as creatures.
static int npc_accepts(const char *type) { return !npc_foreign_type(type); }

// snprintf cuts the text to size. A typical result is "enemy, hp=40, atk=6, stationary".
static void describe_npc(const void *record, char *detail, size_t size) {
    const NpcDef *n = static_cast<const NpcDef *>(record);
    snprintf(detail, size, "%s, hp=%d, atk=%d, %s", n->friendly ? "friendly" : "enemy", n->hp_max, n->attack, n->ai);
}

static const DEF_FILE_FRAME npc_frame = {&npc_table,   "npc_defs",  "npc_defs_load_dir", "load_npc_json", "",
                                         LOG_DEBUG,    1,           DEF_WALK_FLAT,       npc_accepts,     fill_npc,
                                         describe_npc};

int npc_defs_load_dir(const char *dir, int friendly) {
    if (!dir) return 0;
    // fill_npc receives only the record and the document, so the folder's flag reaches it through
    // this static; it must be set before the walk starts.
    npc_loading_friendly = friendly;
    // The cast only fits the frame to the walker's parameter. npc_frame is a const object, so
    // nothing may write through that pointer.
    const int loaded = def_walk_json_dir(dir, def_frame_load_file, const_cast<DEF_FILE_FRAME *>(&npc_frame));
    // A negative result is turned into 0, which keeps it from lowering a sum of loaded records.
    if (loaded < 0) {
        k_log(LOG_DEBUG, "npc_defs_load_dir: cannot open directory '%s'", dir);
        return 0;
    }
    return loaded;
}

int npc_defs_load_enemies_dir(const char *dir) { return npc_defs_load_dir(dir, 0); }

int npc_defs_load_npcs_dir(const char *dir) { return npc_defs_load_dir(dir, 1); }

int npc_defs_load(void) {
    // Both loads below add to the table, so it has to be emptied first. Pointers obtained from
    // npc_def_find or npc_def_get before this call must not be used after it.
    def_table_clear(&npc_table);
    const int enemies = asset_load_dir("enemies", npc_defs_load_enemies_dir);
    const int npcs = asset_load_dir("npcs", npc_defs_load_npcs_dir);
    const int total = enemies + npcs;
    k_log(LOG_INFO, "npc_defs: loaded %d definitions (%d enemies, %d NPCs)", total, enemies, npcs);
    return total;
}

const NpcDef *npc_def_find(const char *id) { return static_cast<const NpcDef *>(def_table_find(&npc_table, id)); }

int npc_defs_count(void) { return npc_table.count; }

// Indexes run from 0 to npc_defs_count() - 1, so a loop over that range visits the whole table.
const NpcDef *npc_def_get(int index) { return static_cast<const NpcDef *>(def_table_get(&npc_table, index)); }

void npc_defs_clear(void) { def_table_clear(&npc_table); }
