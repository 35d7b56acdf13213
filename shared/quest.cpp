/* The quest log and its rules. */
#include "quest.h"

#include <climits>
#include <cstring>

#include "k_log.h"

// Indexed by QuestStatus, so the order must match the enum.
static const char *const kStatusWords[] = {"not_started", "active", "complete", "turned_in"};

const char *quest_status_name(int status) {
    return status >= 0 && status < 4 ? kStatusWords[status] : "unknown";
}

// Zero counts are what make the log empty.
void quest_log_init(QuestLog *log) {
    if (log) memset(log, 0, sizeof *log);
}

// Searches only the counted entries, with the count capped at the array size so that a larger
// value cannot read past the end. Callers must rule out NULL first.
static int entry_index(const QuestLog *log, const char *quest_id) {
    const int n = log->active_count < QUEST_LOG_ACTIVE_MAX ? log->active_count : QUEST_LOG_ACTIVE_MAX;
    for (int i = 0; i < n; ++i)
        if (strcmp(log->active[i].quest_id, quest_id) == 0) return i;
    return -1;
}

QuestLogEntry *quest_log_find(QuestLog *log, const char *quest_id) {
    if (!log || !quest_id) return NULL;
    const int i = entry_index(log, quest_id);
    return i >= 0 ? &log->active[i] : NULL;
}

// Lets the const queries share quest_log_find. The cast is harmless because nothing is written and
// the result is const again.
static const QuestLogEntry *find_entry(const QuestLog *log, const char *quest_id) {
    return quest_log_find(const_cast<QuestLog *>(log), quest_id);
}

int quest_is_active(const QuestLog *log, const char *quest_id) {
    const QuestLogEntry *e = find_entry(log, quest_id);
    return e && (e->status == QUEST_ACTIVE || e->status == QUEST_COMPLETE) ? 1 : 0;
}

int quest_is_complete(const QuestLog *log, const char *quest_id) {
    const QuestLogEntry *e = find_entry(log, quest_id);
    return e && e->status == QUEST_COMPLETE ? 1 : 0;
}

int quest_is_turned_in(const QuestLog *log, const char *quest_id) {
    if (!log || !quest_id) return 0;
    const int n = log->turned_in_count < QUEST_LOG_TURNED_IN_MAX ? log->turned_in_count : QUEST_LOG_TURNED_IN_MAX;
    for (int i = 0; i < n; ++i)
        if (strcmp(log->turned_in[i], quest_id) == 0) return 1;
    return 0;
}

// The definition is looked up before its repeatable and required_quest fields are read. A
// repeatable quest passes although it is in the handed-in list, but not while it is still in
// progress.
int quest_can_accept(const QuestLog *log, const char *quest_id) {
    if (!log || !quest_id) return 0;
    if (quest_is_active(log, quest_id)) return 0;
    const QuestDef *def = quest_def_find(quest_id);
    if (!def) return 0;
    if (quest_is_turned_in(log, quest_id) && !def->repeatable) return 0;
    if (def->required_quest[0] && !quest_is_turned_in(log, def->required_quest)) return 0;
    return log->active_count < QUEST_LOG_ACTIVE_MAX ? 1 : 0;
}

int quest_accept(QuestLog *log, const char *quest_id) {
    if (!quest_can_accept(log, quest_id)) return 0;
    // Cannot be NULL here, since quest_can_accept has just found the same id.
    const QuestDef *def = quest_def_find(quest_id);
    // Without a first stage there would be no stages[0] to start from, so such a quest is refused
    // before the log changes.
    if (def->stage_count < 1) return 0;
    // quest_can_accept has checked for a free place, which keeps this index inside the array.
    QuestLogEntry &e = log->active[log->active_count++];
    // Clears the place, so progress starts at 0.
    e = QuestLogEntry{};
    def_copy_text(e.quest_id, sizeof e.quest_id, quest_id);
    e.status = QUEST_ACTIVE;
    def_copy_text(e.stage_id, sizeof e.stage_id, def->stages[0].id);
    k_log(LOG_INFO, "quest: accepted '%s', stage '%s'", e.quest_id, e.stage_id);
    return 1;
}

int quest_add_progress(QuestLog *log, const char *quest_id, int amount) {
    QuestLogEntry *e = quest_log_find(log, quest_id);
    if (!e || e->status != QUEST_ACTIVE) return 0;
    // Added in 64 bits because the int sum could overflow: 2147483640 + 100 is stored as
    // 2147483647. A negative amount lowers the count.
    const long long sum = static_cast<long long>(e->progress) + amount;
    e->progress = sum > INT_MAX ? INT_MAX : sum < INT_MIN ? INT_MIN : static_cast<int>(sum);
    return e->progress;
}

/* The definition and the current stage of an active entry, or false. */
static bool current_stage(const QuestLog *log, const char *quest_id, const QuestLogEntry **entry,
                          const QuestStage **stage) {
    const QuestLogEntry *e = find_entry(log, quest_id);
    if (!e || e->status != QUEST_ACTIVE) return false;
    const QuestDef *def = quest_def_find(quest_id);
    // Accepts a NULL def and gives -1, so an entry whose definition is no longer loaded ends here,
    // before def is dereferenced.
    const int i = quest_def_stage_index(def, e->stage_id);
    if (i < 0) return false;
    *entry = e;
    *stage = &def->stages[i];
    return true;
}

int quest_stage_done(const QuestLog *log, const char *quest_id) {
    const QuestLogEntry *e = NULL;
    const QuestStage *st = NULL;
    if (!current_stage(log, quest_id, &e, &st)) return 0;
    // Kill and collect stages compare with the required count: with 5 required, 4 is not done and
    // 5 is. The other types are done at any progress above 0, whatever their required count.
    if (st->type == QUEST_OBJ_KILL || st->type == QUEST_OBJ_COLLECT) return e->progress >= st->required_count;
    return e->progress > 0 ? 1 : 0;
}

int quest_advance_stage(QuestLog *log, const char *quest_id) {
    const QuestLogEntry *found = NULL;
    const QuestStage *st = NULL;
    if (!current_stage(log, quest_id, &found, &st) || !quest_stage_done(log, quest_id)) return 0;
    // The log came in as non-const, so writing through the found entry is allowed.
    QuestLogEntry *e = const_cast<QuestLogEntry *>(found);
    // The reserved word ends the quest instead of naming a stage. The entry stays in the log as
    // complete until quest_turn_in removes it.
    if (strcmp(st->advances_to, QUEST_STAGE_COMPLETE) == 0) {
        e->status = QUEST_COMPLETE;
        k_log(LOG_INFO, "quest: '%s' all objectives complete, ready for turn-in", e->quest_id);
    } else {
        def_copy_text(e->stage_id, sizeof e->stage_id, st->advances_to);
        // The count belongs to one stage, so any surplus from the finished stage is dropped.
        e->progress = 0;
        k_log(LOG_INFO, "quest: '%s' advanced to stage '%s'", e->quest_id, e->stage_id);
    }
    return 1;
}

/* Removes entry i; the later ones move up and the freed last place is zeroed. */
static void remove_entry(QuestLog *log, int i) {
    const int n = log->active_count < QUEST_LOG_ACTIVE_MAX ? log->active_count : QUEST_LOG_ACTIVE_MAX;
    // With n = 5 and i = 1, entries 2 to 4 move to 1 to 3 and place 4 is cleared. For the last
    // entry the size is 0 and nothing moves.
    memmove(&log->active[i], &log->active[i + 1], sizeof(QuestLogEntry) * static_cast<size_t>(n - i - 1));
    log->active_count = n - 1;
    log->active[n - 1] = QuestLogEntry{};
}

int quest_turn_in(QuestLog *log, const char *quest_id) {
    if (!log || !quest_id) return 0;
    const int i = entry_index(log, quest_id);
    if (i < 0 || log->active[i].status != QUEST_COMPLETE) return 0;
    // An id already listed is not added again, so a repeatable quest takes one place however often
    // it is handed in.
    if (!quest_is_turned_in(log, quest_id) && log->turned_in_count < QUEST_LOG_TURNED_IN_MAX)
        def_copy_text(log->turned_in[log->turned_in_count++], DEF_ID_SIZE, quest_id);
    // Logged before the removal, which overwrites or clears this entry.
    k_log(LOG_INFO, "quest: '%s' turned in", log->active[i].quest_id);
    remove_entry(log, i);
    return 1;
}

// Works for an active or a complete quest and leaves the handed-in list alone, so the quest is not
// recorded as done.
int quest_abandon(QuestLog *log, const char *quest_id) {
    if (!log || !quest_id) return 0;
    const int i = entry_index(log, quest_id);
    if (i < 0) return 0;
    k_log(LOG_INFO, "quest: '%s' abandoned", log->active[i].quest_id);
    remove_entry(log, i);
    return 1;
}
