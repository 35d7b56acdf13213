/* The asset audit: reference checks over every definition table and map chunk, and orphans. */
#include "asset_audit.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arrow.h"
#include "clothes.h"
#include "def_table.h"
#include "dialog.h"
#include "k_log.h"
#include "music_index.h"
#include "npc_def.h"
#include "particle_emitter_def.h"
#include "potion.h"
#include "quest_def.h"
#include "recipe.h"
#include "scroll.h"
#include "skill_def.h"
#include "spell.h"
#include "static_object_def.h"
#include "weapon.h"

/* ------------------------------------------------------------------------------------------ */
/* Report */

static const char *const kSeverityNames[] = {"INFO", "WARN", "ERROR"};
// Indexed by category value, so the order of these words must follow the category constants passed
// to audit_report_add. A new category needs its word at the matching place, or names after it
// shift.
static const char *const kCategoryNames[] = {
    "broken-ref",          "orphan",
    "missing-icon",        "duplicate",
    "placeholder",         "invalid-enum",
    "bad-descriptor",      "sound-missing",
    "sprite-missing",      "npc-dialog-missing",
    "quest-target-missing", "dialog-goto-missing",
    "dialog-action-quest-missing", "shop-item-missing",
    "spell-shop-missing",  "skill-shop-missing",
    "loot-table-missing",  "particle-emitter-missing",
    "map-object-missing",  "npc-ranged-arrow-missing",
    "npc-spell-missing",   "spawn-entity-missing",
    "recipe-ref-missing",
};

// The bound 3 is written out here, so it must change together with kSeverityNames. Any other value
// gives "?".
const char *audit_severity_name(int severity) {
    return severity >= 0 && severity < 3 ? kSeverityNames[severity] : "?";
}

const char *audit_category_name(int category) {
    const int n = static_cast<int>(sizeof kCategoryNames / sizeof kCategoryNames[0]);
    return category >= 0 && category < n ? kCategoryNames[category] : "?";
}

// Appends one finding and copies all four texts into the entry, so callers may pass temporaries.
// When memory runs out the finding is logged as lost and the report keeps what it already holds.
// The severity totals are not touched here; asset_audit_run counts them at the end.
void audit_report_add(AuditReport *report, int severity, int category, const char *kind, const char *subject,
                      const char *ref, const char *message) {
    if (!report) return;
    if (report->count >= report->capacity) {
        const int grown = report->capacity > 0 ? report->capacity * 2 : AUDIT_REPORT_FIRST_CAPACITY;
        // The result goes to p first, because a failed realloc leaves the old block valid and
        // report->entries must go on pointing to it. With no entries yet, realloc on NULL acts as
        // malloc.
        void *p = grown > report->capacity ? realloc(report->entries, sizeof(AuditEntry) * static_cast<size_t>(grown))
                                           : NULL;
        if (!p) {
            k_log(LOG_ERR, "audit: out of memory growing report");
            return;
        }
        report->entries = static_cast<AuditEntry *>(p);
        report->capacity = grown;
    }
    AuditEntry &e = report->entries[report->count++];
    // realloc does not clear the added memory, so the entry is reset before its fields are filled.
    e = AuditEntry{};
    e.severity = severity;
    e.category = category;
    def_copy_text(e.kind, sizeof e.kind, kind);
    def_copy_text(e.subject, sizeof e.subject, subject);
    def_copy_text(e.ref, sizeof e.ref, ref);
    def_copy_text(e.message, sizeof e.message, message);
}

// Writes one line of four columns. The return value is that of snprintf: the length the full line
// would need, which may be size or more when the text was cut. The widths are minimums, so a long
// path pushes the message to the right and is not shortened.
int audit_report_print(const AuditEntry *entry, char *buf, size_t size) {
    if (!entry || !buf || size == 0) return 0;
    // Findings without a file path carry an empty ref; their subject fills the column instead.
    const char *third = entry->ref[0] ? entry->ref : entry->subject;
    return snprintf(buf, size, "%-5s  %-12s  %-40s  %s", audit_severity_name(entry->severity), entry->kind, third,
                    entry->message);
}

// Resetting the whole struct after the free leaves no stale pointer or capacity, so the report can
// be filled again or freed twice.
void audit_report_free(AuditReport *report) {
    if (!report) return;
    free(report->entries);
    *report = AuditReport{};
}

/* ------------------------------------------------------------------------------------------ */
/* Matching */

/* One pattern element against one path character: 1 when it matches, with *len the element's
   length; 0 when it does not (an unterminated set matches nothing). */
static int match_element(const char *p, char c, size_t *len) {
    if (*p == '?') {
        *len = 1;
        // A slash is refused here and in sets, so only a literal or escaped slash in the pattern
        // can cross into the next path segment.
        return c != '/';
    }
    if (*p == '\\') {
        /* A backslash escapes the next character; at the very end it stands for itself. */
        *len = p[1] ? 2 : 1;
        return c == (p[1] ? p[1] : '\\');
    }
    if (*p != '[') {
        *len = 1;
        return c == *p;
    }
    size_t i = 1;
    const bool negate = p[i] == '!' || p[i] == '^';
    if (negate) ++i;
    bool hit = false;
    // Reads one member of the set and moves the index past it. A backslash makes the next
    // character plain, so an escaped ']' does not close the set. Members are returned unsigned so
    // that bytes above 127 compare in order.
    auto element = [&](size_t &at) -> unsigned char {
        if (p[at] == '\\' && p[at + 1]) ++at;
        return static_cast<unsigned char>(p[at++]);
    };
    while (p[i] != ']') {
        if (!p[i]) return 0; /* unterminated */
        const unsigned char lo = element(i);
        unsigned char hi = lo;
        // A '-' makes a range only when a member follows it. "[a-f]" covers a to f, while "[a-]"
        // holds just 'a' and '-'. A range written backwards, such as "[f-a]", matches no
        // character.
        if (p[i] == '-' && p[i + 1] && p[i + 1] != ']') {
            ++i;
            hi = element(i);
        }
        const unsigned char uc = static_cast<unsigned char>(c);
        if (uc >= lo && uc <= hi) hit = true;
    }
    *len = i + 1;
    // hit and negate must differ: "[abc]" needs a hit, "[!abc]" needs none. The scan goes on after
    // a hit because *len must cover the whole set up to its closing bracket.
    return c != '/' && hit != negate;
}

int audit_glob_match(const char *pattern, const char *path) {
    if (!pattern || !path) return 1;
    const char *p = pattern, *s = path;
    const char *star_p = NULL, *star_s = NULL;
    while (*s) {
        if (*p == '*') {
            while (*p == '*') ++p;
            // The star starts out taking nothing. star_p marks the pattern just after it and
            // star_s the first character it has not taken, which is where matching resumes after a
            // failure.
            star_p = p;
            star_s = s;
            continue;
        }
        size_t len = 0;
        if (*p && match_element(p, *s, &len)) {
            p += len;
            ++s;
            continue;
        }
        /* Let the last star take one more character; it never takes a '/', and the stars before it
           lie in earlier segments, which the slashes have fixed. */
        if (star_p && *star_s != '/') {
            // For "*.png" against "a.b.png" the star first takes "a", then '.' fits but 'p' fails
            // on 'b'. Matching restarts from star_s, one character further each time, until the
            // star holds "a.b" and the rest fits.
            s = ++star_s;
            p = star_p;
            continue;
        }
        return 1;
    }
    while (*p == '*') ++p;
    // The path is used up, so only stars, which may take nothing, can remain in the pattern.
    return *p ? 1 : 0;
}

/* ------------------------------------------------------------------------------------------ */
/* Reference set: the relative paths something uses */

namespace {

// Multiplies by 33 and mixes in one byte at a time, wrapping at 32 bits. "a" gives 5381 * 33 =
// 177573, XOR 97 = 177604, which is slot 1476 of the first 4096.
uint32_t path_hash(const char *s) {
    uint32_t h = 5381;
    for (; *s; ++s) h = (h * 33) ^ static_cast<unsigned char>(*s);
    return h;
}

// A hash set of paths relative to the asset folder, with open addressing and an empty slot as
// nullptr. The set owns its strings and frees them in the destructor, so it must not be copied:
// two sets would free the same pointers. Entries are never removed, which is what lets a probe
// stop at the first empty slot.
struct RefSet {
    std::vector<char *> slots = std::vector<char *>(4096, nullptr);
    size_t count = 0;
    ~RefSet() {
        for (char *s : slots) free(s);
    }
    // Gives the slot that holds the path, or the empty slot where it would go. Stepping wraps
    // around at the end. The loop ends only because a table is never full, a rule that add keeps
    // by growing first.
    size_t find(const std::vector<char *> &table, const char *path) const {
        size_t i = path_hash(path) % table.size();
        while (table[i] && strcmp(table[i], path) != 0) i = (i + 1) % table.size();
        return i;
    }
    // Moves the string pointers into a table of twice the size. Each must be placed anew, as its
    // slot depends on the table size. If the allocation throws, the old table is still intact and
    // false is returned.
    bool grow() {
        std::vector<char *> bigger;
        try {
            bigger.assign(slots.size() * 2, nullptr);
        } catch (...) {
            return false;
        }
        for (char *s : slots)
            if (s) bigger[find(bigger, s)] = s;
        // After the swap, bigger holds the old array. Its end frees just that array, not the
        // strings, which now belong to slots.
        slots.swap(bigger);
        return true;
    }
    void add(const char *path) {
        // Grows at three quarters full: with 4096 slots that is at 3072 paths, and the table
        // becomes 8192. If growing fails the path is not recorded, so orphan_check may later
        // report its file.
        if (count * 4 >= slots.size() * 3 && !grow()) {
            k_log(LOG_ERR, "audit: refset OOM");
            return;
        }
        const size_t i = find(slots, path);
        if (slots[i]) return;
        // A copy is stored because callers pass the text of temporary strings.
        slots[i] = strdup(path);
        if (!slots[i]) {
            k_log(LOG_ERR, "audit: refset OOM");
            return;
        }
        ++count;
    }
    bool contains(const char *path) const { return slots[find(slots, path)] != nullptr; }
};

/* ------------------------------------------------------------------------------------------ */
/* The run */

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Cuts the result at 1023 characters, which applies to the paths built with it as well as to
// messages.
std::string format(const char *fmt, ...) {
    char buf[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// The size test must come first, since s.size() - n would wrap around for a string shorter than
// the tail.
bool ends_with(const std::string &s, const char *tail) {
    const size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The eight facing suffixes of strip files, as in "axe_walk_ne.png".
const char *const kFacingWords[] = {"n", "ne", "e", "se", "s", "sw", "w", "nw"};

// The state one run shares between its steps. Checks add used paths to refs and findings to the
// report; the orphan walk then reads refs and ignore. All paths handed to its methods are relative
// to assets. The report belongs to the caller, while refs and ignore go away with the struct.
struct Audit {
    std::string assets;
    AuditReport *report;
    RefSet refs;
    std::vector<std::string> ignore;

    std::string full(const std::string &rel) const { return assets + "/" + rel; }
    bool is_dir(const std::string &rel) const {
        struct stat st;
        // stat follows symbolic links, so a link to a folder counts as one. A path that cannot be
        // examined counts as absent.
        return stat(full(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    bool is_file(const std::string &rel) const {
        struct stat st;
        return stat(full(rel).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    void mark(const std::string &rel) { refs.add(rel.c_str()); }
    void add(int severity, int category, const char *kind, const char *subject, const std::string &ref,
             const std::string &message) {
        audit_report_add(report, severity, category, kind, subject, ref.c_str(), message.c_str());
    }
    void error(int category, const char *kind, const char *subject, const std::string &ref, const std::string &msg) {
        add(AUDIT_ERROR, category, kind, subject, ref, msg);
    }

    /* The names of a folder's entries (no "." or ".."), or false when it cannot be listed. */
    bool entries(const std::string &rel, std::vector<std::string> *names) const {
        DIR *d = opendir(full(rel).c_str());
        if (!d) return false;
        // Names are appended in the order readdir gives them, which is not sorted; a caller that
        // needs a steady order must sort.
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
        closedir(d);
        return true;
    }
    void mark_entries(const std::string &rel) {
        std::vector<std::string> names;
        if (entries(rel, &names))
            for (const std::string &n : names) mark(rel + "/" + n);
    }

    // Requires a folder with at least one PNG directly inside. Every entry is marked as used
    // whatever its type, so other files kept beside the frames are not reported as orphans. A
    // missing folder gives one finding and stops there, so the same cause is not also reported as
    // zero PNGs.
    void sprite_folder(const char *kind, const char *subject, const std::string &p) {
        if (!is_dir(p)) {
            error(AUDIT_SPRITE_MISSING, kind, subject, p,
                  format("sprite dir '%s' missing — gen-ground-sprites or content fix", p.c_str()));
            return;
        }
        std::vector<std::string> names;
        bool png = false;
        // A folder that exists but cannot be listed leaves names empty and is reported as having
        // no PNG.
        if (entries(p, &names))
            for (const std::string &n : names) png = png || ends_with(n, ".png");
        if (!png) error(AUDIT_SPRITE_MISSING, kind, subject, p, format("sprite dir '%s' has zero .png files", p.c_str()));
        for (const std::string &n : names) mark(p + "/" + n);
    }
    void sound(const char *kind, const char *subject, const char *s) {
        // An empty field means no sound and is no finding. Otherwise the text is taken as a path
        // below the asset folder.
        if (!s || !s[0]) return;
        if (is_file(s))
            mark(s);
        else
            error(AUDIT_SOUND_MISSING, kind, subject, s,
                  format("sound file '%s' missing — fix the path or add the .ogg", s));
    }
    // Marks the path before testing it, which does no harm when the file is absent, since the
    // orphan walk looks up only files it finds. A missing icon is just an INFO finding here,
    // whereas check_spells_skills reports a missing skill icon as an ERROR.
    void icon(const char *kind, const char *folder, const char *id) {
        const std::string path = format("icons/%s/%s.png", folder, id);
        mark(path);
        if (!is_file(path))
            add(AUDIT_INFO, AUDIT_MISSING_ICON, kind, id, path,
                format("icon '%s' missing — run `python3 generate_icons.py` or add the PNG", path.c_str()));
    }
    // One strip in any facing is enough; the other facings are not required. For prefix "robe" it
    // looks for "robe_walk_n.png" and so on, and with bare set also for "robe_n.png".
    bool strips(const std::string &dir, const std::string &prefix, bool bare) const {
        for (const char *f : kFacingWords) {
            if (is_file(format("%s/%s_walk_%s.png", dir.c_str(), prefix.c_str(), f))) return true;
            if (bare && is_file(format("%s/%s_%s.png", dir.c_str(), prefix.c_str(), f))) return true;
        }
        return false;
    }
};

// Defines what counts as an item for quest, shop, drop and recipe checks. A new kind of item table
// must be added here, or every reference to its items is reported as missing.
bool item_exists(const char *id) {
    return weapon_def_find(id) || clothes_def_find(id) || potion_def_find(id) || scroll_def_find(id) ||
           arrow_def_find(id);
}

// A text without a slash is returned whole: "weapons/axe" gives "axe", and "axe" stays "axe".
std::string last_component(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* Tree walk into the reference set: every ".json" file below a folder. */
int mark_json(const char *path, const char *name, void *user) {
    Audit *a = static_cast<Audit *>(user);
    const size_t n = strlen(name);
    // Dropping the asset folder and its slash leaves the form that refs stores: with assets
    // "data", five characters go and "data/npcs/bob.json" becomes "npcs/bob.json". The walk must
    // therefore start from a path made by full().
    if (n >= 5 && strcmp(name + n - 5, ".json") == 0) a->mark(path + a->assets.size() + 1);
    return 0;
}

// Replaces the contents of the process-wide tables, so record pointers taken before an audit must
// not be relied on afterwards. All tables are loaded before any check starts, because the checks
// refer to one another's records: quests name NPCs, NPCs name dialogs and spells, dialogs name
// quests.
void reload_tables(const std::string &assets) {
    const auto at = [&](const char *rel) { return assets + "/" + rel; };
    weapon_defs_load(at("weapons").c_str());
    clothes_defs_load(at("clothes").c_str());
    potion_defs_load(at("potions").c_str());
    scroll_defs_load(at("scrolls").c_str());
    spell_defs_load(at("spells").c_str());
    skill_defs_load(at("skills").c_str());
    arrow_defs_load(at("ammo/arrows").c_str());
    quest_defs_load(at("quests").c_str());
    dialog_defs_load(at("dialogs").c_str());
    // Enemies and friendly NPCs share one table filled by two loads, so it is emptied once before
    // both. A clear between them would lose the enemies.
    npc_defs_clear();
    npc_defs_load_dir(at("enemies").c_str(), 0);
    npc_defs_load_dir(at("npcs").c_str(), 1);
    /* These three add to their tables: empty them first. */
    particle_emitter_defs_clear();
    particle_emitter_defs_load(at("particles").c_str());
    static_object_defs_clear();
    static_object_defs_load(at("objects/static").c_str());
    recipe_defs_clear();
    recipe_defs_load(at("recipes").c_str());
}

void read_ignore(Audit &a) {
    FILE *f = fopen(format("%s/%s", a.assets.c_str(), AUDIT_IGNORE_FILE).c_str(), "r");
    // The ignore file is optional; without it no orphan is hidden.
    if (!f) return;
    char line[AUDIT_IGNORE_LINE_MAX + 1];
    // Stops at the pattern limit and leaves further lines unread. A line longer than the buffer
    // comes back from fgets in pieces, and each piece is handled as a line of its own.
    while (a.ignore.size() < AUDIT_IGNORE_PATTERNS_MAX && fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        while (n > 0 && strchr("\t\n\r ", line[n - 1])) line[--n] = '\0';
        // Blank lines and lines that start with '#' are not patterns. Only trailing blanks were
        // trimmed, so a '#' after a leading space does not make a comment.
        if (n == 0 || line[0] == '#') continue;
        a.ignore.push_back(line);
    }
    fclose(f);
}

void check_weapons(Audit &a) {
    for (int i = 0; i < weapon_defs_count(); ++i) {
        const WeaponDef *w = weapon_def_get(i);
        // A weapon without sprite_base skips the sprite checks but still has its sounds and icon
        // checked.
        if (w->sprite_base[0]) {
            a.sprite_folder("weapons", w->id, w->sprite_base);
            const std::string prefix = last_component(w->sprite_base);
            // The folder is tested again because sprite_folder has already reported a missing one.
            // For "weapons/axe" the prefix is "axe", so a file such as
            // "weapons/axe/axe_walk_n.png" must exist; other PNGs in the folder do not satisfy
            // this check.
            if (a.is_dir(w->sprite_base) && !a.strips(w->sprite_base, prefix, false))
                a.error(AUDIT_SPRITE_MISSING, "weapons", w->id, w->sprite_base,
                        format("no '%s_walk_*.png' strips in '%s' — held weapon would render invisible (file prefix "
                               "must match sprite_base's basename)",
                               prefix.c_str(), w->sprite_base));
        }
        a.sound("weapons", w->id, w->sound_attack);
        a.sound("weapons", w->id, w->sound_hit);
        a.icon("weapons", "weapons", w->id);
        a.mark(format("weapons/%s.json", w->id));
    }
}

void check_clothes(Audit &a) {
    for (int i = 0; i < clothes_defs_count(); ++i) {
        const ClothesDef *c = clothes_def_get(i);
        // Set when either body has a sprite folder for the item. Having one for just the man or
        // just the woman is accepted; only the lack of both is reported after the loop.
        bool any_folder = false;
        for (const char *body : {"man", "woman"}) {
            const std::string folder = format("clothes/%s/%s", body, c->id);
            if (a.is_dir(folder)) {
                any_folder = true;
                a.mark_entries(folder);
            }
            const std::string file = format("clothes/%s/%s.json", body, c->id);
            // The remaining checks apply only to a body that has its own JSON file, so an item
            // made for one body is not faulted for the other.
            if (!a.is_file(file)) continue;
            a.mark(file);
            const std::string icon = format("icons/clothes/%s/%s.png", body, c->id);
            a.mark(icon);
            if (!a.is_file(icon))
                a.add(AUDIT_INFO, AUDIT_MISSING_ICON, "clothes", c->id, icon,
                      format("icon '%s' missing — run `python3 generate_icons.py`", icon.c_str()));
            // Strips carry the last part of sprite_base as prefix, or the id when that field is
            // empty. With id "red_robe" and prefix "robe", the folders "clothes/man/robe" and
            // "clothes/man/red_robe" are tried in turn, both for files that start with "robe_".
            const std::string prefix = c->sprite_base[0] ? last_component(c->sprite_base) : std::string(c->id);
            const std::string by_prefix = format("clothes/%s/%s", body, prefix.c_str());
            if (!a.strips(by_prefix, prefix, true) && !a.strips(format("clothes/%s/%s", body, c->id), prefix, true))
                a.error(AUDIT_SPRITE_MISSING, "clothes", c->id, by_prefix,
                        format("no '%.48s_walk_*.png' (or bare '%.48s_*.png') strips under clothes/%.8s/{%.48s,%.48s}/ "
                               "— worn item would render the base-cloth fallback on its layer",
                               prefix.c_str(), prefix.c_str(), body, prefix.c_str(), c->id));
        }
        if (!any_folder)
            a.error(AUDIT_SPRITE_MISSING, "clothes", c->id, "",
                    format("no sprite directory under clothes/{man,woman}/%s/", c->id));
    }
}

// Potions and scrolls each need a sprite folder named after their id. The arrow definitions are
// handled in check_spells_skills.
void check_potions_scrolls_arrows(Audit &a) {
    for (int i = 0; i < potion_defs_count(); ++i) {
        const PotionDef *p = potion_def_get(i);
        a.sprite_folder("potions", p->id, format("potions/%s", p->id));
        a.icon("potions", "potions", p->id);
        a.mark(format("potions/%s.json", p->id));
    }
    for (int i = 0; i < scroll_defs_count(); ++i) {
        const ScrollDef *s = scroll_def_get(i);
        a.sprite_folder("scrolls", s->id, format("scrolls/%s", s->id));
        a.icon("scrolls", "scrolls", s->id);
        a.mark(format("scrolls/%s.json", s->id));
        // The scroll type decides which table the target is looked up in. Targets of other types
        // are not checked.
        if (s->scroll_type == SCROLL_LEARN_SPELL && !spell_def_find(s->target))
            a.error(AUDIT_BROKEN_REF, "scrolls", s->id, "",
                    format("scroll target spell '%s' not found — fix target or add the spell", s->target));
        if (s->scroll_type == SCROLL_LEARN_SKILL && !skill_def_find(s->target))
            a.error(AUDIT_BROKEN_REF, "scrolls", s->id, "",
                    format("scroll target skill '%s' not found — fix target or add the skill", s->target));
    }
}

void check_spells_skills(Audit &a) {
    for (int i = 0; i < spell_defs_count(); ++i) {
        const SpellDef *sp = spell_def_get(i);
        // Spell ids take the form "School/name", and the id doubles as a path. "Fire/bolt" leads
        // to the folder "spells/Fire/bolt", the image "bolt.png" inside it and the definition
        // "spells/Fire/bolt.json".
        const char *slash = strchr(sp->id, '/');
        if (!slash) {
            a.error(AUDIT_INVALID_ENUM, "spells", sp->id, "", format("spell id '%s' missing 'School/' prefix", sp->id));
            // Nothing of such a spell gets marked in this pass, so its files may also turn up as
            // orphans.
            continue;
        }
        const std::string folder = format("spells/%s", sp->id);
        if (a.is_dir(folder))
            a.mark_entries(folder);
        else
            a.error(AUDIT_SPRITE_MISSING, "spells", sp->id, folder,
                    format("spell sprite dir '%s' missing", folder.c_str()));
        a.mark(format("spells/%s/%s.png", sp->id, slash + 1));
        a.sound("spells", sp->id, sp->sound_cast);
        a.sound("spells", sp->id, sp->sound_impact);
        a.mark(format("spells/%s.json", sp->id));
        a.icon("spells", "spells", sp->id);
        if (!sp->has_status_effect) continue;
        const StatusEffect &fx = sp->status_effect;
        if (fx.key[0]) {
            // The precision takes at most STATUS_KEY_SIZE characters, so a key with no terminator
            // within that length is not read past it.
            const std::string icon = format("icons/status/%.*s.png", STATUS_KEY_SIZE, fx.key);
            // Several spells may share a status key. The first one marks the icon, and that mark
            // then keeps the rest from reporting the same missing file again.
            if (!a.refs.contains(icon.c_str())) {
                a.mark(icon);
                if (!a.is_file(icon))
                    a.add(AUDIT_INFO, AUDIT_MISSING_ICON, "spells", sp->id, icon,
                          format("status icon '%s' missing — run `python3 generate_icons.py`", icon.c_str()));
            }
        }
        if (fx.particle_emitter_id[0] && !particle_emitter_def_find(fx.particle_emitter_id))
            a.error(AUDIT_PARTICLE_EMITTER_MISSING, "spells", sp->id, "",
                    format("status_effect.particle_emitter_id '%s' has no matching assets/particles/<stem>.json",
                           fx.particle_emitter_id));
    }
    for (int i = 0; i < skill_defs_count(); ++i) {
        const SkillDef *sk = skill_def_get(i);
        const std::string icon = format("icons/skills/%s.png", sk->id);
        a.mark(icon);
        // Reported directly and not through icon(), because a missing skill icon has the severity
        // ERROR.
        if (!a.is_file(icon))
            a.error(AUDIT_MISSING_ICON, "skills", sk->id, icon,
                    format("skill icon '%s' missing — run `python3 generate_icons.py` or add the PNG", icon.c_str()));
        a.sound("skills", sk->id, sk->sound_activate);
        a.sound("skills", sk->id, sk->sound_impact);
    }
    // Arrows need no sprite folder here: just an icon, looked up under "icons/ammo/arrows", and
    // their definition file.
    for (int i = 0; i < arrow_defs_count(); ++i) {
        const ArrowDef *r = arrow_def_get(i);
        a.icon("arrows", "ammo/arrows", r->id);
        a.mark(format("ammo/arrows/%s.json", r->id));
    }
}

void check_quests(Audit &a) {
    for (int i = 0; i < quest_defs_count(); ++i) {
        const QuestDef *q = quest_def_get(i);
        a.mark(format("quests/%s.json", q->id));
        // Giver, turn-in NPC and prerequisite are optional; an empty field means none and is
        // skipped.
        if (q->giver_npc[0] && !npc_def_find(q->giver_npc))
            a.error(AUDIT_BROKEN_REF, "quests", q->id, "", format("giver_npc '%s' not found in NPC defs", q->giver_npc));
        if (q->turnin_npc[0] && !npc_def_find(q->turnin_npc))
            a.error(AUDIT_BROKEN_REF, "quests", q->id, "",
                    format("turnin_npc '%s' not found in NPC defs", q->turnin_npc));
        if (q->required_quest[0] && !quest_def_find(q->required_quest))
            a.error(AUDIT_BROKEN_REF, "quests", q->id, "",
                    format("prerequisite quest '%s' not found", q->required_quest));
        for (int s = 0; s < q->stage_count; ++s) {
            const QuestStage &st = q->stages[s];
            // A stage that asks the player to reach a location is left out because its target is
            // looked up in no table here.
            if (!st.target_id[0] || st.type == QUEST_OBJ_REACH_LOCATION) continue;
            // Collect stages name an item; every other remaining stage type is taken to name an
            // NPC or enemy. A new objective type with another kind of target needs its own case,
            // or it will be reported as missing.
            const bool found = st.type == QUEST_OBJ_COLLECT ? item_exists(st.target_id) : npc_def_find(st.target_id) != NULL;
            if (!found)
                a.error(AUDIT_QUEST_TARGET_MISSING, "quests", q->id, "",
                        format("stage '%s' (%s) target_id '%s' not found", st.id, quest_objective_name(st.type),
                               st.target_id));
        }
        for (int k = 0; k < q->reward_item_count; ++k) {
            const char *id = q->reward_items[k].item_id;
            // Gold is a reward without an item definition, so it is let through by name.
            if (strcmp(id, "gold") != 0 && !item_exists(id))
                a.error(AUDIT_BROKEN_REF, "quests", q->id, "",
                        format("reward item '%s' not found in any item def table", id));
        }
    }
}

void check_dialogs(Audit &a) {
    for (int i = 0; i < dialog_defs_count(); ++i) {
        const DialogDef *d = dialog_def_get(i);
        a.mark(format("dialogs/%s.json", d->id));
        for (int n = 0; n < d->node_count; ++n) {
            const DialogNode &node = d->nodes[n];
            for (int r = 0; r < node.response_count; ++r) {
                const DialogResponse &resp = node.responses[r];
                // An empty goto and the DIALOG_END word name no node; any other word must be a
                // node of this same dialog.
                if (resp.goto_node[0] && strcmp(resp.goto_node, DIALOG_END) != 0 &&
                    !dialog_find_node(d, resp.goto_node))
                    a.error(AUDIT_DIALOG_GOTO_MISSING, "dialogs", d->id, "",
                            format("node '%s' response '%s' goto '%s' not found", node.id, resp.keyword,
                                   resp.goto_node));
                // Actions have the form "verb:argument", split at the first colon.
                // "start_quest:wolves" gives the verb "start_quest" and the argument "wolves".
                // Without a colon, or with nothing after it, there is no reference to check, and
                // verbs not listed below pass unchecked.
                const char *colon = strchr(resp.action, ':');
                if (!colon || !colon[1]) continue;
                const std::string verb(resp.action, static_cast<size_t>(colon - resp.action));
                const char *arg = colon + 1;
                if ((verb == "start_quest" || verb == "give_quest" || verb == "complete_quest") && !quest_def_find(arg))
                    a.error(AUDIT_DIALOG_ACTION_QUEST_MISSING, "dialogs", d->id, "",
                            format("action '%s' references unknown quest '%s'", verb.c_str(), arg));
                if ((verb == "learn_skill" || verb == "learn_skill_offer") && !skill_def_find(arg))
                    a.error(AUDIT_BROKEN_REF, "dialogs", d->id, "",
                            format("action '%s' references unknown skill '%s'", verb.c_str(), arg));
                if (verb == "learn_recipe" && !recipe_def_find(arg))
                    a.error(AUDIT_BROKEN_REF, "dialogs", d->id, "",
                            format("action 'learn_recipe' references unknown recipe '%s'", arg));
            }
        }
    }
}

void check_npcs(Audit &a) {
    for (int i = 0; i < npc_defs_count(); ++i) {
        const NpcDef *n = npc_def_get(i);
        // The friendly flag picks both the kind shown in findings and the folder of the definition
        // file, so it has to agree with the folder the record was loaded from.
        const char *kind = n->friendly ? "npcs" : "enemies";
        a.mark(format("%s/%s.json", kind, n->id));
        if (n->sprite_base[0]) a.sprite_folder(kind, n->id, n->sprite_base);
        if (n->dialog[0] && !dialog_def_find(n->dialog))
            a.error(AUDIT_NPC_DIALOG_MISSING, kind, n->id, "",
                    format("dialog '%s' not found — fix the field or add the dialog JSON", n->dialog));
        if (n->equipped_weapon[0] && !weapon_def_find(n->equipped_weapon))
            a.error(AUDIT_BROKEN_REF, kind, n->id, "",
                    format("equipped_weapon '%s' not in weapon defs", n->equipped_weapon));
        // Slots have fixed positions and an empty one means nothing worn, so the index in the
        // message tells which slot is wrong.
        for (int s = 0; s < NPC_CLOTHES_SLOTS; ++s)
            if (n->equipped_clothes[s][0] && !clothes_def_find(n->equipped_clothes[s]))
                a.error(AUDIT_BROKEN_REF, kind, n->id, "",
                        format("equipped_clothes[%d]='%s' not in clothes defs", s, n->equipped_clothes[s]));
        // Unlike the offers and drops below, shop entries are not tested for an empty id before
        // the lookup.
        for (int k = 0; k < n->shop_item_count; ++k)
            if (!item_exists(n->shop_items[k].item_id))
                a.error(AUDIT_SHOP_ITEM_MISSING, kind, n->id, "",
                        format("shop item '%s' not found in any item def table", n->shop_items[k].item_id));
        for (int k = 0; k < n->spell_offer_count; ++k)
            if (n->spell_offers[k].spell_id[0] && !spell_def_find(n->spell_offers[k].spell_id))
                a.error(AUDIT_SPELL_SHOP_MISSING, kind, n->id, "",
                        format("spell_shop spell '%s' not found", n->spell_offers[k].spell_id));
        for (int k = 0; k < n->skill_offer_count; ++k)
            if (n->skill_offers[k].skill_id[0] && !skill_def_find(n->skill_offers[k].skill_id))
                a.error(AUDIT_SKILL_SHOP_MISSING, kind, n->id, "",
                        format("skill_shop skill '%s' not found", n->skill_offers[k].skill_id));
        for (int k = 0; k < n->drop_count; ++k)
            if (n->drops[k].item_id[0] && !item_exists(n->drops[k].item_id))
                a.error(AUDIT_LOOT_TABLE_MISSING, kind, n->id, "",
                        format("drop_table item '%s' not found in any item def table", n->drops[k].item_id));
        for (int k = 0; k < n->sound_count; ++k) a.sound(kind, n->id, n->sounds[k].path);
        // These entries are arrow ids, not weapon ids; the bow or other weapon is covered by
        // equipped_weapon.
        for (int k = 0; k < n->ranged_attack_count; ++k)
            if (n->ranged_attacks[k][0] && !arrow_def_find(n->ranged_attacks[k]))
                a.error(AUDIT_NPC_RANGED_ARROW_MISSING, kind, n->id, "",
                        format("ranged_attacks[%d] '%s' has no matching arrow_def", k, n->ranged_attacks[k]));
        for (int k = 0; k < n->particle_emitter_count; ++k)
            if (n->particle_emitters[k][0] && !particle_emitter_def_find(n->particle_emitters[k]))
                a.error(AUDIT_PARTICLE_EMITTER_MISSING, kind, n->id, "",
                        format("particle_emitters[%d] '%s' has no matching assets/particles/<stem>.json", k,
                               n->particle_emitters[k]));
        for (int k = 0; k < n->spell_count; ++k)
            if (n->spells[k][0] && !spell_def_find(n->spells[k]))
                a.error(AUDIT_NPC_SPELL_MISSING, kind, n->id, "",
                        format("spells[%d] '%s' has no matching spell_def", k, n->spells[k]));
    }
}

void check_music(Audit &a) {
    // Kept on the heap, so the whole index does not take up stack space, and released on return.
    const std::unique_ptr<MusicIndex> held = std::make_unique<MusicIndex>(); /* zeroed: no tracks */
    MusicIndex &idx = *held;
    music_index_load(a.full(MUSIC_INDEX_FILE).c_str(), &idx);
    a.mark(MUSIC_INDEX_FILE);
    // The second bound keeps the loop inside the tracks array even if count should be larger.
    for (int i = 0; i < idx.count && i < MUSIC_INDEX_TRACKS_MAX; ++i) {
        const MusicTrack &t = idx.tracks[i];
        // A track without an asset is skipped, since it refers to no file.
        if (!t.asset[0]) continue;
        if (a.is_file(t.asset))
            a.mark(t.asset);
        else
            a.error(AUDIT_BROKEN_REF, "musics", t.name, t.asset,
                    format("music track id %d ('%s') asset '%s' missing", t.id, t.name, t.asset));
    }
}

void check_recipes(Audit &a) {
    // Marks recipe files from the tree itself, so the marks do not depend on a recipe's id
    // matching its file name.
    def_walk_tree(a.full("recipes").c_str(), 2048, mark_json, &a, NULL);
    for (int i = 0; i < recipe_defs_count(); ++i) {
        const RecipeDef *r = recipe_def_get(i);
        // Inputs and output go through item_exists, and empty ids are passed over. The second
        // bound keeps the index within the inputs array.
        for (int k = 0; k < r->input_count && k < RECIPE_INPUTS_MAX; ++k)
            if (r->inputs[k].item_id[0] && !item_exists(r->inputs[k].item_id))
                a.error(AUDIT_RECIPE_REF_MISSING, "recipes", r->id, "",
                        format("input item '%s' not found in any item def table", r->inputs[k].item_id));
        if (r->output_item_id[0] && !item_exists(r->output_item_id))
            a.error(AUDIT_RECIPE_REF_MISSING, "recipes", r->id, "",
                    format("output item '%s' not found in any item def table", r->output_item_id));
    }
}

/* Map chunk files: map objects whose sprites are not on disk. */
void check_maps(Audit &a) {
    std::vector<std::string> maps;
    if (!a.entries("maps", &maps)) return;
    // Folder order varies between file systems; sorting maps and then their files keeps the order
    // of findings the same from run to run.
    std::sort(maps.begin(), maps.end());
    for (const std::string &m : maps) {
        if (m[0] == '.') continue;
        std::vector<std::string> files;
        // A plain file lying among the map folders cannot be listed and is passed over.
        if (!a.entries("maps/" + m, &files)) continue;
        std::sort(files.begin(), files.end());
        for (const std::string &f : files) {
            const size_t dot = f.find('.'), us = f.find('_');
            // Lets through only chunk files: a ".json" name with an underscore before its first
            // dot. "3_12.json" passes, with the underscore at 1 and the dot at 4. "notes.json" has
            // no underscore and "a.b_c.json" has it too late, so both are skipped.
            if (f.size() <= 5 || !ends_with(f, ".json") || f == "map.json" || us == std::string::npos || us > dot) continue;
            const std::string rel = format("maps/%.255s/%.255s", m.c_str(), f.c_str());
            cJSON *doc = def_load_json(a.full(rel).c_str(), NULL);
            // A chunk that did not load adds no finding to the report.
            if (!doc) continue;
            const cJSON *e = NULL;
            cJSON_ArrayForEach(e, def_json_array(doc, "static_objects")) {
                const char *object = def_json_text(e, "object_id");
                if (!object || !object[0]) continue;
                // The -1 values are what the message shows when the chunk gives no coordinates;
                // the check itself does not use them.
                int tx = -1, ty = -1;
                def_json_int(e, "tile_x", &tx);
                def_json_int(e, "tile_y", &ty);
                const char *dir = def_json_text(e, "iso_dir");
                const std::string iso = dir ? dir : "";
                const StaticObjectDef *def = static_object_def_find(object);
                if (!def) {
                    a.error(AUDIT_MAP_OBJECT_MISSING, "maps", m.c_str(), rel,
                            format("static_objects object_id '%s' at tile (%d,%d) has no matching "
                                   "assets/objects/static/<Dir>/%s.json",
                                   object, tx, ty, object));
                    continue;
                }
                // A definition without a sprite path asks for no image, so there is nothing to
                // look for.
                if (!def->sprite_path[0]) continue;
                // Either the image for the facing or the plain one is enough. For "objects/tree"
                // with iso_dir "ne" these are "objects/tree_ne.png" and "objects/tree.png".
                // Without iso_dir both names are the same.
                const std::string facing = iso.empty() ? format("%s.png", def->sprite_path)
                                                       : format("%s_%s.png", def->sprite_path, iso.c_str());
                if (!a.is_file(facing) && !a.is_file(format("%s.png", def->sprite_path)))
                    a.error(AUDIT_MAP_OBJECT_MISSING, "maps", m.c_str(), rel,
                            format("static_objects object_id '%.32s' iso_dir '%.6s' at tile (%d,%d): neither %.110s.png "
                                   "nor %.110s.png exists",
                                   object, iso.c_str(), tx, ty,
                                   facing.substr(0, facing.size() - 4).c_str(), def->sprite_path));
            }
            cJSON_ArrayForEach(e, def_json_array(doc, "map_objects")) {
                const char *sprite = def_json_text(e, "sprite_path");
                if (!sprite || !sprite[0]) continue;
                int type = 0, tx = -1, ty = -1;
                def_json_int(e, "type", &type);
                def_json_int(e, "tile_x", &tx);
                def_json_int(e, "tile_y", &ty);
                const char *dir = def_json_text(e, "iso_dir");
                const std::string iso = dir ? dir : "";
                std::vector<std::string> candidates;
                // Types 0 and 4 use images with an open or closed state. For "objects/door" facing
                // "ne" the candidates are "objects/door_closed_ne.png", "objects/door_open_ne.png"
                // and "objects/door_closed.png"; a bare "objects/door.png" does not count. An
                // entry without a type also comes this way, as type starts at 0.
                if (type == 0 || type == 4) {
                    if (!iso.empty()) {
                        candidates.push_back(format("%s_closed_%s.png", sprite, iso.c_str()));
                        candidates.push_back(format("%s_open_%s.png", sprite, iso.c_str()));
                    }
                    candidates.push_back(format("%s_closed.png", sprite));
                } else {
                    if (!iso.empty()) candidates.push_back(format("%s_%s.png", sprite, iso.c_str()));
                    candidates.push_back(format("%s.png", sprite));
                }
                bool found = false;
                // One existing candidate is enough, so an object with a closed image and no open
                // one passes.
                for (const std::string &c : candidates) found = found || a.is_file(c);
                if (!found)
                    a.error(AUDIT_MAP_OBJECT_MISSING, "maps", m.c_str(), rel,
                            format("map_objects type=%d sprite_path '%s' iso_dir '%s' at tile (%d,%d): no matching "
                                   "PNG on disk",
                                   type, sprite, iso.c_str(), tx, ty));
            }
            cJSON_ArrayForEach(e, def_json_array(doc, "spawn_points")) {
                const char *type = def_json_text(e, "type");
                // Other spawn types name no entity and are skipped. Enemies and NPCs live in the
                // same table, so one lookup serves both words, and an "npc" spawn that names an
                // enemy is accepted.
                if (!type || (strcmp(type, "enemy") != 0 && strcmp(type, "npc") != 0)) continue;
                const char *entity = def_json_text(e, "entity_id");
                // A missing or empty entity_id falls through to the finding, where it is shown as
                // "(empty)".
                if (entity && entity[0] && npc_def_find(entity)) continue;
                int tx = -1, ty = -1;
                def_json_int(e, "tile_x", &tx);
                def_json_int(e, "tile_y", &ty);
                a.error(AUDIT_SPAWN_ENTITY_MISSING, "maps", m.c_str(), rel,
                        format("spawn_points type '%.8s' entity_id '%.64s' at tile (%d,%d) has no matching enemy/NPC def "
                               "— silently-empty spawn",
                               type, entity && entity[0] ? entity : "(empty)", tx, ty));
            }
            // The continue statements after loading belong to the inner loops, so each loaded
            // document reaches this call.
            cJSON_Delete(doc);
        }
    }
}

/* Orphans: every regular file of a content folder that nothing marked and no pattern hides. */
int orphan_check(const char *path, const char *, void *user) {
    Audit *a = static_cast<Audit *>(user);
    struct stat st;
    // Folders and files that cannot be examined are passed over, not reported.
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    // Must yield the same relative form that the checks put into refs. An extra "./" or a doubled
    // slash would make a used file look unused.
    const char *rel = path + a->assets.size() + 1;
    if (a->refs.contains(rel)) return 0;
    for (const std::string &p : a->ignore)
        if (audit_glob_match(p.c_str(), rel) == 0) return 0;
    // The text up to the first slash becomes the kind of the finding, so "weapons/axe/x.png" is
    // listed under "weapons".
    const std::string folder(rel, strcspn(rel, "/"));
    a->add(AUDIT_WARN, AUDIT_ORPHAN, folder.c_str(), "orphan", rel,
           "no loader references this file — delete it or wire it up");
    return 0;
}

}  // namespace

// Runs the whole audit in a fixed order: load tables, mark files, check references, then look for
// orphans. Bad arguments or a path that is no folder return -1 and leave the report as it was.
// After that the report is reset without freeing old entries, so a used one must go through
// audit_report_free first. A completed run returns 0 even when it found errors; the caller has to
// read the counts.
int asset_audit_run(const char *assets, AuditReport *report) {
    __k_assert(assets, return -1);
    __k_assert(report, return -1);
    if (!assets[0]) return -1;
    struct stat st;
    if (stat(assets, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    *report = AuditReport{};

    Audit a;
    a.assets = assets;
    a.report = report;
    reload_tables(a.assets);
    read_ignore(a);

    // Marks every JSON file of these folders, so a file whose id differs from its name is not
    // called an orphan. Spells and clothes are left out of the list: their files are marked only
    // through a loaded record, so one that yields no record can appear as an orphan.
    for (const char *folder : {"weapons", "potions", "scrolls", "ammo/arrows", "quests", "dialogs", "enemies", "npcs"})
        def_walk_tree(a.full(folder).c_str(), 2048, mark_json, &a, NULL);
    std::vector<std::string> skill_dirs;
    // Skill definitions are marked only below the subfolders of "skills"; hidden names and plain
    // files at the top level are passed over.
    if (a.entries("skills", &skill_dirs))
        for (const std::string &s : skill_dirs)
            if (s[0] != '.' && s.size() <= 199 && a.is_dir("skills/" + s))
                def_walk_tree(a.full("skills/" + s).c_str(), 2048, mark_json, &a, NULL);

    // The order among these checks sets the order of findings. All of them must come before the
    // orphan walk, as each may still mark files.
    check_weapons(a);
    check_clothes(a);
    check_potions_scrolls_arrows(a);
    check_spells_skills(a);
    check_quests(a);
    check_dialogs(a);
    check_npcs(a);
    check_music(a);
    check_maps(a);
    check_recipes(a);

    // Has to run last, when refs is complete; any file marked later would already have been
    // reported. Folders outside this list, such as "icons", "skills", "recipes" and "maps", are
    // not searched for unused files.
    for (const char *folder : {"weapons", "clothes", "potions", "scrolls", "spells", "ammo", "quests", "dialogs",
                               "enemies", "npcs", "sounds"})
        def_walk_tree(a.full(folder).c_str(), 2048, orphan_check, &a, NULL);

    // Counts what is stored in the report, orphans included. Findings dropped for lack of memory
    // are not part of the totals.
    for (int i = 0; i < report->count; ++i) {
        const int s = report->entries[i].severity;
        report->error_count += s == AUDIT_ERROR;
        report->warning_count += s == AUDIT_WARN;
        report->info_count += s == AUDIT_INFO;
    }
    return 0;
}
