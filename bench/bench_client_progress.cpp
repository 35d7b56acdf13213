/* The quest markers of a frame: quest_ui_npc_marker for 200 NPCs over 500 quest definitions
   written (the table holds 256 of them, and the counter "defs" says so), against the same rule
   with the offers found in a std::unordered_multimap from giver id to its quests, built once
   beforehand, with the NPC ids as std::string keys made beforehand (no string is built per
   lookup). Same run, same log: 10 quests in progress (5 ready to hand in, 5 at a talk-to stage),
   20 handed in, a player level that some quests' minimum passes. 250 givers hold two quests each;
   the 200 NPCs asked are the first 200 of them. Both are timed in one benchmark: a frame's 200
   markers (in µs), both per frame ("ours_ns", "multimap_ns") and their ratio, the definitions
   loaded and the markers found, which the two must agree on. The definitions are JSON files
   written to a scratch folder, loaded through quest_defs_load, and removed. */
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_pair.h"
#include "k_log.h"
#include "quest.h"
#include "quest_def.h"
#include "quest_ui.h"

namespace {

constexpr int kQuests = 500;
constexpr int kGivers = 250;
constexpr int kNpcs = 200;
constexpr int kLevel = 12;

std::string npc_name(int i) { return "npc-" + std::to_string(i); }

/* 500 quest files in a scratch folder, loaded; the folder is removed again. */
struct QuestDefs {
    int loaded = 0;
    QuestDefs() {
        char tmpl[] = "/tmp/kestova-bench-quests-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        const std::string dir = tmpl;
        std::vector<std::string> files;
        for (int i = 0; i < kQuests; ++i) {
            const std::string id = "quest-" + std::to_string(i);
            const std::string giver = npc_name(i % kGivers);
            const std::string report = npc_name((i * 7 + 3) % kGivers);
            char json[1024];
            snprintf(json, sizeof json,
                     "{\"id\": \"%s\", \"display_name\": \"Quest %d\", \"giver_npc\": \"%s\", \"level_min\": %d,"
                     " %s \"rewards\": {\"xp\": 100, \"gold\": 10},"
                     " \"stages\": [{\"id\": \"hunt\", \"type\": \"kill\", \"target_id\": \"wolf\", \"required_count\": 3,"
                     " \"advances_to\": \"report\"}, {\"id\": \"report\", \"type\": \"talk_to\", \"target_id\": \"%s\","
                     " \"advances_to\": \"COMPLETE\"}]}",
                     id.c_str(), i, giver.c_str(), (i % 20) + 1,
                     i % 50 == 1 ? "\"required_quest\": \"quest-0\"," : "", report.c_str());
            const std::string path = dir + "/" + id + ".json";
            FILE *f = fopen(path.c_str(), "w");
            if (!f) abort();
            fputs(json, f);
            fclose(f);
            files.push_back(path);
        }
        set_log_level(LOG_QUIET);
        /* The table holds 256: the rest are refused with a warning. */
        loaded = quest_defs_load(dir.c_str());
        if (loaded < 200) abort();
        for (const std::string &p : files) unlink(p.c_str());
        rmdir(dir.c_str());
    }
};

/* The quest window's record with the log of the header: only the log and the level are read. */
QuestUiState make_state() {
    static QuestDefs defs;
    QuestUiState q{};
    q.log_window = q.offer_window = q.tracker_window = q.reward_window = -1;
    q.player_level = kLevel;
    quest_log_init(&q.log);
    for (int i = 0; i < 10; ++i) {
        const std::string id = quest_def_get(i * 19)->id;
        if (!quest_accept(&q.log, id.c_str())) abort();
        QuestLogEntry *e = quest_log_find(&q.log, id.c_str());
        if (i < 5) {
            e->status = QUEST_COMPLETE;
        } else {
            snprintf(e->stage_id, sizeof e->stage_id, "%s", "report");
        }
    }
    for (int i = 0; i < 20; ++i)
        snprintf(q.log.turned_in[q.log.turned_in_count++], DEF_ID_SIZE, "%s", quest_def_get(200 + i)->id);
    return q;
}

struct Index {
    std::unordered_multimap<std::string, const QuestDef *> by_giver;
    std::vector<std::string> npcs;
    Index() {
        const int n = quest_defs_count();
        for (int i = 0; i < n; ++i) {
            const QuestDef *def = quest_def_get(i);
            by_giver.emplace(def->giver_npc, def);
        }
        for (int i = 0; i < kNpcs; ++i) npcs.push_back(npc_name(i));
    }
};

/* quest_ui_npc_marker's rule with the offers looked up in the index. */
int reference_marker(const QuestUiState &q, const Index &index, const std::string &npc) {
    const QuestLog &log = q.log;
    for (int i = 0; i < log.active_count; ++i) {
        const QuestLogEntry &e = log.active[i];
        const QuestDef *def = quest_def_find(e.quest_id);
        if (!def) continue;
        if (e.status == QUEST_COMPLETE) {
            const char *at = def->turnin_npc[0] ? def->turnin_npc : def->giver_npc;
            if (npc == at) return QUEST_MARKER_TURN_IN;
        } else if (e.status == QUEST_ACTIVE) {
            const int s = quest_def_stage_index(def, e.stage_id);
            if (s >= 0) {
                const QuestStage &st = def->stages[s];
                if ((st.type == QUEST_OBJ_TALK_TO || st.type == QUEST_OBJ_REPORT) && npc == st.target_id)
                    return QUEST_MARKER_TURN_IN;
            }
        }
    }
    const auto range = index.by_giver.equal_range(npc);
    for (auto it = range.first; it != range.second; ++it) {
        const QuestDef *def = it->second;
        if (quest_is_active(&log, def->id)) continue;
        if (quest_is_turned_in(&log, def->id) && !def->repeatable) continue;
        if (def->required_quest[0] && !quest_is_turned_in(&log, def->required_quest)) continue;
        if (def->level_min > 0 && q.player_level > 0 && def->level_min > q.player_level) continue;
        return QUEST_MARKER_OFFER;
    }
    return QUEST_MARKER_NONE;
}

void BM_QuestMarkers200Npcs500Quests(benchmark::State &state) {
    const QuestUiState q = make_state();
    const Index index; /* the NPC ids are the same strings as the reference asks with */
    /* The two rules agree on every NPC, or the comparison means nothing. */
    for (const std::string &npc : index.npcs)
        if (reference_marker(q, index, npc) != quest_ui_npc_marker(&q, npc.c_str())) {
            state.SkipWithError("the reference and quest_ui_npc_marker disagree");
            return;
        }
    int found = 0, ref_found = 0;
    bench_pair(
        state, "multimap", 1,
        [&] {
            found = 0;
            for (const std::string &npc : index.npcs) found += quest_ui_npc_marker(&q, npc.c_str()) != QUEST_MARKER_NONE;
            benchmark::DoNotOptimize(found);
        },
        [&] {
            ref_found = 0;
            for (const std::string &npc : index.npcs) ref_found += reference_marker(q, index, npc) != QUEST_MARKER_NONE;
            benchmark::DoNotOptimize(ref_found);
        });
    state.counters["markers"] = found;
    state.counters["defs"] = quest_defs_count();
}
BENCHMARK(BM_QuestMarkers200Npcs500Quests)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
