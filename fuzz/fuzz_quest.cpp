/* Fuzzes the quest definition loader with the input as one quest file, then runs the quest log's
   rules over what loaded. A loaded record holds terminated texts and its limits: at most ten
   stages and reward items, counts and radii of at least 1, objectives in range. */
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "quest.h"

namespace {

// Set once at start-up, then used by each run and by the exit handler.
std::string g_dir;

// The file goes first, since rmdir removes only an empty directory.
void remove_dir() {
    unlink((g_dir + "/q.json").c_str());
    rmdir(g_dir.c_str());
}

void check(const QuestDef &q) {
    if (!fuzz_terminated(q.id) || !fuzz_terminated(q.display_name) || !fuzz_terminated(q.description) || !fuzz_terminated(q.giver_npc) ||
        !fuzz_terminated(q.turnin_npc) || !fuzz_terminated(q.required_quest))
        __builtin_trap();
    // These bounds must hold before the loops below use the counts as limits for indexing the
    // fixed-size arrays.
    if (q.stage_count < 0 || q.stage_count > QUEST_STAGES_MAX || q.reward_item_count < 0 ||
        q.reward_item_count > QUEST_REWARD_ITEMS_MAX || (q.repeatable != 0 && q.repeatable != 1))
        __builtin_trap();
    for (int i = 0; i < q.stage_count; ++i) {
        const QuestStage &s = q.stages[i];
        if (!fuzz_terminated(s.id) || !fuzz_terminated(s.description) || !fuzz_terminated(s.target_id) ||
            !fuzz_terminated(s.target_map) || !fuzz_terminated(s.advances_to))
            __builtin_trap();
        // The type test relies on the kill and escort objectives being the lowest and highest
        // values of the enumeration.
        if (s.type < QUEST_OBJ_KILL || s.type > QUEST_OBJ_ESCORT || s.required_count < 1 || s.target_radius < 1)
            __builtin_trap();
    }
    for (int i = 0; i < q.reward_item_count; ++i)
        if (!fuzz_terminated(q.reward_items[i].item_id) || q.reward_items[i].count < 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/fuzz_quest_XXXXXX";
    // mkdtemp writes the final name into its argument, so the template has to be a writable array.
    if (!mkdtemp(tmpl)) abort();
    g_dir = tmpl;
    atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!fuzz_write_file(g_dir + "/q.json", data, size)) return 0;
    const int n = quest_defs_load(g_dir.c_str());
    // The directory holds a single quest file, so a load yields one definition or none.
    if (n != quest_defs_count() || n < 0 || n > 1) __builtin_trap();
    if (n == 1) {
        const QuestDef *q = quest_def_get(0);
        check(*q);
        // A lookup by id must return the same record; an empty id is exempt.
        if (quest_def_find(q->id) != q && q->id[0]) __builtin_trap();
        // Static storage outlives the run, so the log is initialised again before each use.
        static QuestLog log;
        quest_log_init(&log);
        if (quest_accept(&log, q->id)) {
            // One round more than a quest can have stages, so progress and advancing are also
            // tried after the last stage. A stage needing more than 1000 takes several rounds.
            for (int i = 0; i < QUEST_STAGES_MAX + 1; ++i) {
                quest_add_progress(&log, q->id, 1000);
                quest_advance_stage(&log, q->id);
            }
            quest_turn_in(&log, q->id);
            // Just one quest was accepted, so the count is 1 while it stays active and 0 once
            // turned in.
            if (log.active_count < 0 || log.active_count > 1) __builtin_trap();
        }
    }
    // Comes after the last use of q, which points at a loaded definition, and leaves none behind
    // for the next input's count check.
    quest_defs_clear();
    return 0;
}
