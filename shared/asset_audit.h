/* The asset audit, for the people who author game data: reloads every definition table from an
   assets directory, follows every reference a definition or a map chunk makes (sprite folders,
   sounds, icons, NPC, quest, dialog, skill, spell, item, emitter and static object ids), reports
   each broken one, and lists the files of the content folders that nothing references. Running it
   replaces whatever definition tables the process had loaded. Main thread only. */
#pragma once

#include <cstddef>

#define AUDIT_KIND_SIZE 32
#define AUDIT_SUBJECT_SIZE 128
#define AUDIT_REF_SIZE 256
#define AUDIT_MESSAGE_SIZE 384
#define AUDIT_REPORT_FIRST_CAPACITY 64
#define AUDIT_IGNORE_FILE ".auditignore"
#define AUDIT_IGNORE_PATTERNS_MAX 32
#define AUDIT_IGNORE_LINE_MAX 255

enum AuditSeverity { AUDIT_INFO = 0, AUDIT_WARN = 1, AUDIT_ERROR = 2 };

enum AuditCategory {
    AUDIT_BROKEN_REF = 0,
    AUDIT_ORPHAN = 1,
    AUDIT_MISSING_ICON = 2,
    AUDIT_DUPLICATE = 3,                 /* no check produces 3, 4 and 6 */
    AUDIT_PLACEHOLDER = 4,
    AUDIT_INVALID_ENUM = 5,
    AUDIT_BAD_DESCRIPTOR = 6,
    AUDIT_SOUND_MISSING = 7,
    AUDIT_SPRITE_MISSING = 8,
    AUDIT_NPC_DIALOG_MISSING = 9,
    AUDIT_QUEST_TARGET_MISSING = 10,
    AUDIT_DIALOG_GOTO_MISSING = 11,
    AUDIT_DIALOG_ACTION_QUEST_MISSING = 12,
    AUDIT_SHOP_ITEM_MISSING = 13,
    AUDIT_SPELL_SHOP_MISSING = 14,
    AUDIT_SKILL_SHOP_MISSING = 15,
    AUDIT_LOOT_TABLE_MISSING = 16,
    AUDIT_PARTICLE_EMITTER_MISSING = 17,
    AUDIT_MAP_OBJECT_MISSING = 18,
    AUDIT_NPC_RANGED_ARROW_MISSING = 19,
    AUDIT_NPC_SPELL_MISSING = 20,
    AUDIT_SPAWN_ENTITY_MISSING = 21,
    AUDIT_RECIPE_REF_MISSING = 22,
};

/* One finding. Texts are cut copies; NULL texts are empty. */
struct AuditEntry {
    int severity;                        /* AuditSeverity */
    int category;                        /* AuditCategory */
    char kind[AUDIT_KIND_SIZE];          /* content folder or table: "weapons" ... */
    char subject[AUDIT_SUBJECT_SIZE];    /* definition id, map name, track name or "orphan" */
    char ref[AUDIT_REF_SIZE];            /* the referenced path, relative to the assets, or empty */
    char message[AUDIT_MESSAGE_SIZE];
};

/* The findings of one run. Caller-owned; asset_audit_run fills it, audit_report_free releases
   its array. */
struct AuditReport {
    AuditEntry *entries;                 /* count entries, room for capacity */
    int count;
    int capacity;
    int error_count, warning_count, info_count;
};

/* 0 when the audit ran; -1 (report untouched) for a NULL argument, an empty directory string or
   one that is not a directory. The report is zeroed first: free it before reusing it. */
int asset_audit_run(const char *assets, AuditReport *report);
/* Appends a finding, growing the array (64 first, then doubling); a failed growth logs and drops
   the finding. NULL report: nothing. */
void audit_report_add(AuditReport *report, int severity, int category, const char *kind, const char *subject,
                      const char *ref, const char *message);
/* "%-5s  %-12s  %-40s  %s": severity, kind, ref (or subject when ref is empty), message, into buf
   (cut to size); the length the whole line has. 0 and nothing written for NULL arguments. */
int audit_report_print(const AuditEntry *entry, char *buf, size_t size);
void audit_report_free(AuditReport *report); /* frees the array, zeroes the counters; NULL: nothing */

const char *audit_severity_name(int severity); /* "INFO", "WARN", "ERROR"; "?" otherwise */
const char *audit_category_name(int category); /* "broken-ref" ... "recipe-ref-missing"; "?" otherwise */

/* Shell-style matching with '/' as a hard separator ('*', '?', '[...]' with '!' or '^' and
   ranges, '\' escapes), over the whole path: 0 on a match, 1 otherwise (NULL never matches). */
int audit_glob_match(const char *pattern, const char *path);
