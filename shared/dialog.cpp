/* Dialog files and response conditions. */
#include "dialog.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "k_log.h"

// Turns JSON dialog files into fixed-size records in one process-wide table, and decides which
// responses a player may choose. A load walks a directory tree; each accepted file takes the next
// zeroed slot, is filled from top level to nodes to responses, and is then committed. Lookups hand
// out pointers into that table, so a clear or a fresh load wipes what earlier pointers refer to.
// Conditions are kept as text and parsed again at each check against the caller's DialogContext.
static DEF_TABLE dialog_table = DEF_TABLE_INIT_MAPPED(DialogDef, DIALOG_DEFS_MAX, DIALOG_DEFS_INDEX_BUCKETS);

/* Copies a string member only when it is a non-empty string. */
static void copy_if_set(const cJSON *obj, const char *key, char *dst, size_t size) {
    // An absent, non-string or empty member leaves dst as the zeroed slot had it, so a response
    // without a condition keeps "", which dialog_check_condition takes as true.
    const char *s = def_json_text(obj, key);
    if (s && s[0]) def_copy_text(dst, size, s);
}

static void fill_response(DialogResponse *r, const cJSON *obj) {
    def_json_string(obj, "keyword", r->keyword, sizeof r->keyword);
    def_json_string(obj, "text", r->text, sizeof r->text);
    // "goto" is read only when "goto_node" is missing or not a string; an empty "goto_node" still
    // counts as present.
    if (!def_json_string(obj, "goto_node", r->goto_node, sizeof r->goto_node))
        def_json_string(obj, "goto", r->goto_node, sizeof r->goto_node);
    copy_if_set(obj, "condition", r->condition, sizeof r->condition);
    copy_if_set(obj, "action", r->action, sizeof r->action);
}

static void fill_node(DialogNode *n, const cJSON *obj, const char *dialog_id) {
    def_json_string(obj, "id", n->id, sizeof n->id);
    def_json_string(obj, "text", n->text, sizeof n->text);
    copy_if_set(obj, "action", n->action, sizeof n->action);
    const cJSON *responses = def_json_array(obj, "responses");
    const int given = cJSON_GetArraySize(responses);
    if (given > DIALOG_RESPONSES_MAX)
        k_log(LOG_WARNING,
              "dialog %s node '%s' has %d responses but cap is %d — extras dropped (raise MAX_RESPONSES_PER_NODE)",
              dialog_id, n->id, given, DIALOG_RESPONSES_MAX);
    int seen = 0;
    const cJSON *e = NULL;
    cJSON_ArrayForEach(e, responses) {
        // Counts array elements, not stored responses, so an element that is not an object uses up
        // a place too. response_count therefore cannot pass the array's capacity.
        if (seen++ >= DIALOG_RESPONSES_MAX) break;
        if (cJSON_IsObject(e)) fill_response(&n->responses[n->response_count++], e);
    }
}

static void fill_dialog(DialogDef *d, const cJSON *doc) {
    def_json_string(doc, "npc", d->npc, sizeof d->npc);
    def_json_string(doc, "start_node", d->start_node, sizeof d->start_node);
    int seen = 0;
    const cJSON *e = NULL;
    cJSON_ArrayForEach(e, def_json_array(doc, "nodes")) {
        if (seen++ >= DIALOG_NODES_MAX) break;
        if (cJSON_IsObject(e)) fill_node(&d->nodes[d->node_count++], e, d->id);
    }
    // Has to follow the node loop, since the fallback is the id of the first stored node. A
    // start_node given in the file is kept even if no node has that id.
    if (!d->start_node[0] && d->node_count > 0) def_copy_text(d->start_node, sizeof d->start_node, d->nodes[0].id);
}

/* The per-file step of the tree walk: 1 when the file became a dialog. */
static int load_dialog_json(const char *path, const char *name, void *) {
    // The tree walk passes on every non-directory entry it visits, so other file types are dropped
    // here.
    if (!def_is_json_name(name)) return 0;
    // Tested before the file is read, so a full table costs no parsing.
    if (dialog_table.count >= dialog_table.capacity) {
        k_log(LOG_WARNING, "dialog_defs: max definitions reached (%d)", DIALOG_DEFS_MAX);
        return 0;
    }
    cJSON *doc = def_load_json_logged(path, "dialog_defs", __func__);
    if (!doc) return 0;
    // The text belongs to doc, so it must be copied or logged before cJSON_Delete.
    const char *id = def_json_text(doc, "id");
    int loaded = 0;
    if (!id) {
        k_log(LOG_WARNING, "dialog_defs: no 'id' in %s", path);
    } else if (def_table_has_id(&dialog_table, id)) {
        k_log(LOG_DEBUG, "dialog_defs: duplicate id '%s', skipping", id);
    } else {
        // The id is set before filling because fill_node names the dialog in its warning, and the
        // commit comes last because it counts and indexes the finished record.
        DialogDef *d = static_cast<DialogDef *>(def_table_next_slot(&dialog_table));
        def_copy_text(d->id, sizeof d->id, id);
        fill_dialog(d, doc);
        def_table_commit(&dialog_table);
        k_log(LOG_DEBUG, "dialog_defs: loaded '%s' (npc='%s', %d nodes, start='%s')", d->id, d->npc, d->node_count,
              d->start_node);
        loaded = 1;
    }
    cJSON_Delete(doc);
    return loaded;
}

// Adds to what is loaded without clearing, so several directories can be combined, and returns
// only the number this call added.
int dialog_defs_load_dir(const char *dir) {
    if (!dir) return 0;
    return def_walk_tree(dir, DEF_PATH_SIZE, load_dialog_json, NULL, NULL);
}

// A NULL dir leaves the table untouched, whereas a directory that cannot be opened still empties
// it and gives 0.
int dialog_defs_load(const char *dir) {
    if (!dir) return 0;
    def_table_clear(&dialog_table);
    dialog_defs_load_dir(dir);
    k_log(LOG_INFO, "dialog_defs: loaded %d dialog definitions from '%s' (recursive)", dialog_table.count, dir);
    return dialog_table.count;
}

const DialogDef *dialog_def_find(const char *id) {
    return static_cast<const DialogDef *>(def_table_find(&dialog_table, id));
}

int dialog_defs_count(void) {
    return dialog_table.count;
}

const DialogDef *dialog_def_get(int index) {
    return static_cast<const DialogDef *>(def_table_get(&dialog_table, index));
}

void dialog_defs_clear(void) {
    def_table_clear(&dialog_table);
}

// Bounds the loop by the array size, even if a record's count were larger.
static int node_count(const DialogDef *def) {
    return def->node_count < DIALOG_NODES_MAX ? def->node_count : DIALOG_NODES_MAX;
}

const DialogNode *dialog_find_node(const DialogDef *def, const char *node_id) {
    if (!def || !node_id) return NULL;
    for (int i = 0; i < node_count(def); ++i)
        if (strcmp(def->nodes[i].id, node_id) == 0) return &def->nodes[i];
    return NULL;
}

const DialogNode *dialog_start_node(const DialogDef *def) {
    return def ? dialog_find_node(def, def->start_node) : NULL;
}

/* ------------------------------------------------------------------------------------------ */
/* Conditions */

/* A decimal number as atoi reads it (white space, a sign, digits, 0 for none), but held at the
   int limits where atoi's result is undefined. */
static int read_number(const char *s) {
    // strtol itself stops at the limits of long, so the two tests below also cover longer digit
    // strings. Reading ends at the first non-digit: "12abc" gives 12.
    const long v = strtol(s, NULL, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

/* One term without '&': [!]type:name[:argument]. */
static bool check_term(std::string term, const DialogContext *ctx) {
    bool negate = false;
    if (!term.empty() && term[0] == '!') {
        negate = true;
        term.erase(0, 1);
    }
    const size_t colon = term.find(':');
    // Without a colon there is nothing to test: "foo" is false and "!foo" true.
    if (colon == std::string::npos) return negate;
    const std::string type = term.substr(0, std::min<size_t>(colon, DIALOG_WORD_MAX));
    const std::string rest = term.substr(colon + 1);
    const size_t second = rest.find(':');
    const std::string name = rest.substr(0, std::min<size_t>(second, DIALOG_WORD_MAX));
    // A trailing colon gives no argument, so "has_item:key:" equals "has_item:key". For
    // "!has_item:potion:3" with two potions, 2 >= 3 is false and the negation makes the term true.
    const bool has_arg = second != std::string::npos && second + 1 < rest.size();
    const std::string arg = has_arg ? rest.substr(second + 1, DIALOG_WORD_MAX) : std::string();

    QuestLog *log = ctx->quests;
    const char *n = name.c_str();
    bool known = true, result = false;
    if (type == "quest_active") {
        result = log && quest_is_active(log, n);
    } else if (type == "quest_complete") {
        result = log && quest_is_complete(log, n);
    } else if (type == "quest_turned_in") {
        result = log && quest_is_turned_in(log, n);
    } else if (type == "quest_stage" && has_arg) {
        const QuestLogEntry *e = log ? quest_log_find(log, n) : NULL;
        result = e && arg == e->stage_id;
    } else if (type == "quest_objective_ge" && has_arg) {
        const QuestLogEntry *e = log ? quest_log_find(log, n) : NULL;
        result = e && e->progress >= read_number(arg.c_str());
    } else if (type == "has_item") {
        result = ctx->bag && inventory_count(ctx->bag, n) >= (has_arg ? read_number(arg.c_str()) : 1);
    } else if (type == "level_ge") {
        // The number stands in the name's place: "level_ge:5" holds at level 7.
        result = ctx->level >= read_number(n);
    } else if (type == "has_quest" && has_arg) {
        if (arg == "active")
            result = log && quest_is_active(log, n);
        else if (arg == "complete")
            result = log && quest_is_complete(log, n);
        else if (arg == "turned_in")
            result = log && quest_is_turned_in(log, n);
    } else {
        // Also reached by quest_stage, quest_objective_ge and has_quest when their argument is
        // missing. The result stays false, so a negated unknown term holds.
        known = false;
    }
    if (!known) k_log(LOG_DEBUG, "dialog_check_condition: unknown condition type '%s'", type.c_str());
    return negate ? !result : result;
}

int dialog_check_condition(const char *condition, const DialogContext *ctx) {
    // Comes before the ctx test, so an empty condition holds even without a context.
    if (!condition || !condition[0]) return 1;
    if (!ctx) return 0;
    /* Terms left to right, as a chain of "left & rest" where each side is a condition of its own
       (an empty one holds): the first false one decides. A loop, not recursion, so that no text
       can run the stack out.
       The text is measured once: a search from each term to the end would make a long chain
       quadratic. */
    const std::string_view text(condition);
    size_t at = 0;
    for (;;) {
        const size_t amp = text.find('&', at);
        // The last term runs to the end of the text; after a closing '&' nothing is left, which
        // holds.
        if (amp == std::string_view::npos)
            return at == text.size() || check_term(std::string(text.substr(at)), ctx) ? 1 : 0;
        const size_t len = std::min<size_t>(amp - at, DIALOG_TERM_MAX);
        if (len > 0 && !check_term(std::string(text.substr(at, len)), ctx)) return 0;
        // Steps past the whole term, even where len was cut. In "level_ge:5&&has_item:key" the
        // first '&' is at 10, the empty term at 11 is passed over, and the last term starts at 12.
        at = amp + 1;
    }
}

int dialog_filter_responses(const DialogNode *node, const DialogContext *ctx, int *indices, int size) {
    if (!indices || size <= 0 || !node || node->response_count <= 0) return 0;
    const int n = node->response_count < DIALOG_RESPONSES_MAX ? node->response_count : DIALOG_RESPONSES_MAX;
    int written = 0;
    // Writes positions in node->responses, in order: if the second of three fails, indices gets 0
    // and 2 and the result is 2.
    for (int i = 0; i < n && written < size; ++i)
        if (dialog_check_condition(node->responses[i].condition, ctx)) indices[written++] = i;
    return written;
}
