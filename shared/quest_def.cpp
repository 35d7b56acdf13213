/* Quest definitions on the shared load frame. */
#include "quest_def.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "k_log.h"
#include "localization.h"

// The quest records live here. Their indexes serve as the links of the giver index, so both must
// describe the same load.
static DEF_TABLE quest_table = DEF_TABLE_INIT_MAPPED(QuestDef, QUEST_DEFS_MAX, QUEST_DEFS_INDEX_BUCKETS);

/* The givers' index over the table: for each giver id the first of its quests, and for each
   quest the next one of the same giver (-1 at the end). The ids are viewed in the records, which
   stay put until the next load or clear, and every load or clear marks the index stale. */
namespace {
struct GiverIndex {
    bool fresh = false;
    std::unordered_map<std::string_view, int> first;
    std::vector<int> next;
};
GiverIndex giver_index;

// Rebuilds the index on the first query after it was marked stale; later queries reuse it. The
// shared index is changed without a lock.
const GiverIndex &givers() {
    GiverIndex &g = giver_index;
    if (g.fresh) return g;
    g.first.clear();
    // Every quest starts as the end of a chain, and the old links are discarded.
    g.next.assign(static_cast<size_t>(quest_table.count), -1);
    /* Backwards, so that each giver's chain runs in table order. */
    for (int i = quest_table.count - 1; i >= 0; --i) {
        const QuestDef *q = static_cast<const QuestDef *>(def_table_get(&quest_table, i));
        // Quests without a giver join no chain and keep -1.
        if (!q->giver_npc[0]) continue;
        // If quests 0, 2 and 5 share a giver, 5 is added first, then 2 links to 5 and 0 links to
        // 2. The result is first = 0, next[0] = 2, next[2] = 5 and next[5] = -1.
        auto [at, added] = g.first.try_emplace(std::string_view(q->giver_npc), i);
        if (!added) {
            // The old head must be saved as the link before the new head replaces it.
            g.next[static_cast<size_t>(i)] = at->second;
            at->second = i;
        }
    }
    g.fresh = true;
    return g;
}
}  // namespace

// The position of a word is the objective type, both when parsing and when naming.
static const char *const kObjectiveWords[] = {"kill", "collect", "talk_to", "reach_location", "report", "dialog",
                                              "escort"};
static const int kObjectiveCount = static_cast<int>(sizeof kObjectiveWords / sizeof kObjectiveWords[0]);

const char *quest_objective_name(int type) {
    return type >= 0 && type < kObjectiveCount ? kObjectiveWords[type] : "unknown";
}

// NULL and unknown words count as kill; the comparison is case-sensitive.
int quest_objective_parse(const char *word) {
    if (!word) return QUEST_OBJ_KILL;
    for (int i = 0; i < kObjectiveCount; ++i)
        if (strcmp(word, kObjectiveWords[i]) == 0) return i;
    return QUEST_OBJ_KILL;
}

/* Replaces dst with the translation of the key formed from format and its texts, when the key
   fits its buffer and the localisation knows it. */
static void localise(char *dst, size_t size, const char *format, const char *a, const char *b = NULL) {
    char key[QUEST_LOC_KEY_SIZE];
    // b is passed even when the format has a single %s, since printf-style functions ignore
    // surplus arguments.
    const int n = snprintf(key, sizeof key, format, a, b);
    // snprintf returns the full length it needed, so a value of at least the buffer size means the
    // key was cut. A cut key could match another text, so dst stays as it is.
    if (n < 0 || static_cast<size_t>(n) >= sizeof key) return;
    loc_get_into(dst, size, key);
}

static void fill_stage(QuestStage *st, const cJSON *obj, const char *quest_id) {
    def_json_string(obj, "id", st->id, sizeof st->id);
    st->type = quest_objective_parse(def_json_text(obj, "type"));
    def_json_string(obj, "description", st->description, sizeof st->description);
    // Needs st->id, which is why the id is read first. Quest "wolves" with stage "hunt" gives the
    // key "quest.wolves.stage.hunt".
    localise(st->description, sizeof st->description, "quest.%s.stage.%s", quest_id, st->id);
    def_json_string(obj, "target_id", st->target_id, sizeof st->target_id);
    // A missing count stays 1, and a given count of 0 or less is raised to 1.
    st->required_count = 1;
    if (def_json_int(obj, "required_count", &st->required_count) && st->required_count < 1) st->required_count = 1;
    def_json_string(obj, "target_map", st->target_map, sizeof st->target_map);
    def_json_int(obj, "target_x", &st->target_x);
    def_json_int(obj, "target_y", &st->target_y);
    st->target_radius = QUEST_DEFAULT_RADIUS;
    // A radius below 1 falls back to the same default as a missing one.
    if (def_json_int(obj, "target_radius", &st->target_radius) && st->target_radius < 1)
        st->target_radius = QUEST_DEFAULT_RADIUS;
    def_json_string(obj, "advances_to", st->advances_to, sizeof st->advances_to);
}

/* The objects among the first max elements of an array, in order, to fn. */
template <typename Fn> static void first_objects(const cJSON *array, int max, Fn fn) {
    int seen = 0;
    const cJSON *e = NULL;
    cJSON_ArrayForEach(e, array) {
        // Elements that are not objects count towards max too: with max 2, the array [7, A, B]
        // passes on only A. As fn runs at most max times, callers can append to arrays of that
        // size without their own check.
        if (seen++ >= max) break;
        if (cJSON_IsObject(e)) fn(e);
    }
}

// Expects a record with its id set and the rest zeroed, because the stage and reward counts are
// incremented from their current values.
static void fill_quest(QuestDef *q, const cJSON *doc) {
    if (!def_json_string(doc, "display_name", q->display_name, sizeof q->display_name))
        def_copy_text(q->display_name, sizeof q->display_name, q->id);
    localise(q->display_name, sizeof q->display_name, "quest.%s.title", q->id);
    def_json_string(doc, "description", q->description, sizeof q->description);
    localise(q->description, sizeof q->description, "quest.%s.desc", q->id);
    def_json_string(doc, "giver_npc", q->giver_npc, sizeof q->giver_npc);
    // Reads the giver just stored, so the giver must come first. A quest that names no hand-in NPC
    // is handed in to its giver.
    if (!def_json_string(doc, "turnin_npc", q->turnin_npc, sizeof q->turnin_npc))
        def_copy_text(q->turnin_npc, sizeof q->turnin_npc, q->giver_npc);

    // The count rises as each stage's slot is taken, so stages keep the file's order without gaps.
    first_objects(def_json_array(doc, "stages"), QUEST_STAGES_MAX,
                  [q](const cJSON *e) { fill_stage(&q->stages[q->stage_count++], e, q->id); });

    const cJSON *rewards = def_json_object(doc, "rewards");
    def_json_int(rewards, "xp", &q->reward_xp);
    def_json_int(rewards, "gold", &q->reward_gold);
    first_objects(def_json_array(rewards, "items"), QUEST_REWARD_ITEMS_MAX, [q](const cJSON *e) {
        QuestRewardItem &it = q->reward_items[q->reward_item_count++];
        def_json_string(e, "item_id", it.item_id, sizeof it.item_id);
        def_json_int(e, "item_type", &it.item_type);
        it.count = 1;
        if (def_json_int(e, "count", &it.count) && it.count < 1) it.count = 1;
    });

    def_json_bool(doc, "repeatable", &q->repeatable);
    // "prerequisite" is an alternative key, read only when "required_quest" gives no text.
    if (!def_json_string(doc, "required_quest", q->required_quest, sizeof q->required_quest))
        def_json_string(doc, "prerequisite", q->required_quest, sizeof q->required_quest);
    def_json_int(doc, "level_min", &q->level_min);
}

/* The per-file step of the tree walk: 1 when the file became a record. */
static int load_quest_json(const char *path, const char *name, void *) {
    if (!def_is_json_name(name)) return 0;
    // Checked before the file is parsed, so a full table costs no JSON work and no slot past its
    // capacity is requested.
    if (quest_table.count >= quest_table.capacity) {
        k_log(LOG_WARNING, "quest_defs: max definitions reached (%d)", QUEST_DEFS_MAX);
        return 0;
    }
    cJSON *doc = def_load_json_logged(path, "quest_defs", __func__);
    if (!doc) return 0;
    const char *id = def_json_text(doc, "id");
    int loaded = 0;
    if (!id) {
        k_log(LOG_WARNING, "quest_defs: no 'id' in %s", path);
    } else if (def_table_has_id(&quest_table, id)) {
        k_log(LOG_DEBUG, "quest_defs: duplicate id '%s', skipping", id);
    } else {
        // The slot is filled first and committed last, so the record joins the table only when
        // complete.
        QuestDef *q = static_cast<QuestDef *>(def_table_next_slot(&quest_table));
        // Must precede fill_quest, which builds fallbacks and localisation keys from the id.
        def_copy_text(q->id, sizeof q->id, id);
        fill_quest(q, doc);
        def_table_commit(&quest_table);
        k_log(LOG_DEBUG, "quest_defs: loaded '%s' (%s, %d stages, giver='%s')", q->id, q->display_name,
              q->stage_count, q->giver_npc);
        loaded = 1;
    }
    // Reached on all three branches, and only after the last use of id, which was read from this
    // document.
    cJSON_Delete(doc);
    return loaded;
}

// Adds to what is already loaded, so several directories can be combined. An id seen earlier wins
// over a later duplicate.
int quest_defs_load_dir(const char *dir) {
    if (!dir) return 0;
    // New records would be absent from the old links, so the index is marked stale before the
    // walk.
    giver_index.fresh = false;
    return def_walk_tree(dir, DEF_PATH_SIZE, load_quest_json, NULL, NULL);
}

int quest_defs_load(const char *dir) {
    if (!dir) return 0;
    // Emptying the table ends the life of the giver texts that the index views, so the index must
    // be marked stale along with it.
    def_table_clear(&quest_table);
    giver_index.fresh = false;
    quest_defs_load_dir(dir);
    k_log(LOG_INFO, "quest_defs: loaded %d quest definitions from '%s' (recursive)", quest_table.count, dir);
    return quest_table.count;
}

const QuestDef *quest_def_find(const char *id) {
    return static_cast<const QuestDef *>(def_table_find(&quest_table, id));
}

int quest_defs_count(void) {
    return quest_table.count;
}

const QuestDef *quest_def_get(int index) {
    return static_cast<const QuestDef *>(def_table_get(&quest_table, index));
}

void quest_defs_clear(void) {
    def_table_clear(&quest_table);
    giver_index.fresh = false;
}

// Stage ids are matched exactly and the first match wins. The second bound keeps the search inside
// the stages array.
int quest_def_stage_index(const QuestDef *def, const char *stage_id) {
    if (!def || !stage_id) return -1;
    for (int i = 0; i < def->stage_count && i < QUEST_STAGES_MAX; ++i)
        if (strcmp(def->stages[i].id, stage_id) == 0) return i;
    return -1;
}

// Gives the lowest table index among the giver's quests, or -1 for none. The view of npc_id is
// used only for this lookup and not kept.
int quest_def_first_of_giver(const char *npc_id) {
    if (!npc_id || !npc_id[0]) return -1;
    const GiverIndex &g = givers();
    const auto at = g.first.find(std::string_view(npc_id));
    return at == g.first.end() ? -1 : at->second;
}

// Continues a walk begun with quest_def_first_of_giver until it returns -1. Indexes are valid only
// until the next load or clear.
int quest_def_next_of_giver(int index) {
    const GiverIndex &g = givers();
    // The sign is tested first, because -1 converted to size_t would become a huge number.
    return index >= 0 && static_cast<size_t>(index) < g.next.size() ? g.next[static_cast<size_t>(index)] : -1;
}
