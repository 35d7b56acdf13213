/* Player classes and the scan of playable types. */
#include "player_type.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asset_resolver.h"
#include "k_log.h"

#define PLAYER_TYPE_DIR_PATH_SIZE 512   /* the resolved "players" */
#define PLAYER_TYPE_SUBDIR_PATH_SIZE 1024
#define PLAYER_TYPE_FILE_PATH_SIZE 768
#define PLAYER_TYPE_DIR_PART_MAX 500    /* longest "players" path joined with a type name */
#define PLAYER_TYPE_ENTRY_NAME_MAX 255

struct ClassRow {
    const char *word;
    int base_value;
};
static const ClassRow class_rows[] = {{"hybrid", 24}, {"warrior", 22}, {"archer", 28}, {"mage", 26}};
static const int class_count = static_cast<int>(sizeof(class_rows) / sizeof(class_rows[0]));

const char *player_class_name(int value) {
    return value > 0 && value < class_count ? class_rows[value].word : class_rows[PLAYER_CLASS_HYBRID].word;
}

int player_class_from_name(const char *word) {
    if (!word) return PLAYER_CLASS_HYBRID;
    for (int i = 0; i < class_count; ++i)
        if (strcmp(word, class_rows[i].word) == 0) return i;
    return PLAYER_CLASS_HYBRID;
}

int player_class_base_value(const char *word) { return class_rows[player_class_from_name(word)].base_value; }

/* A type's folder holds at least one PNG strip (name longer than four, ending in ".png") or a
   type.json, in the cache's part of it or the package's. */
static bool qualifies(const char *dir) {
    char **names = def_list_dir_sorted(dir, NULL);
    if (!names) return false;
    bool found = false;
    for (char **p = names; *p && !found; ++p) {
        const size_t len = strlen(*p);
        found = (len > 4 && strcmp(*p + len - 4, ".png") == 0) || strcmp(*p, PLAYER_TYPE_FILE) == 0;
    }
    def_free_dir_list(&names);
    return found;
}

static void read_display_name(PlayerTypeDef *t, const char *subdir) {
    char path[PLAYER_TYPE_FILE_PATH_SIZE];
    if (!asset_path_in_folder(subdir, PLAYER_TYPE_FILE, path, sizeof(path))) {
        k_log(LOG_WARNING, "player_type_scan: path too long, %s/" PLAYER_TYPE_FILE " not read", subdir);
        return;
    }
    cJSON *doc = def_load_json(path, NULL);
    if (!doc) return; /* missing, empty, too large or not JSON: the name stays */
    const char *shown = def_json_text(doc, "display_name");
    if (shown && shown[0]) def_copy_text(t->display_name, sizeof(t->display_name), shown);
    cJSON_Delete(doc);
}

PlayerTypeDef *player_type_scan(void) {
    char dir[PLAYER_TYPE_DIR_PATH_SIZE];
    const char *resolved = asset_path_resolve(def_kind_info(DEF_KIND_PLAYER_TYPE)->source, dir, sizeof(dir));
    char **names = resolved ? def_list_dir_sorted(dir, NULL) : NULL;
    if (!names) {
        k_log(LOG_WARNING, "player_type_scan: no player-type directory (%s)", resolved ? dir : "unresolved");
        PlayerTypeDef *empty = NULL;
        K_ALLOC(empty, PlayerTypeDef, 1);
        return empty;
    }
    std::vector<PlayerTypeDef> found;
    for (char **p = names; *p && found.size() < PLAYER_TYPES_MAX; ++p) {
        if ((*p)[0] == '.') continue;
        /* A cut path would name another folder. */
        if (strlen(dir) > PLAYER_TYPE_DIR_PART_MAX || strlen(*p) > PLAYER_TYPE_ENTRY_NAME_MAX) {
            k_log(LOG_WARNING, "player_type_scan: path too long, skipped: %s/%s", dir, *p);
            continue;
        }
        char subdir[PLAYER_TYPE_SUBDIR_PATH_SIZE];
        asset_path_in_folder(dir, *p, subdir, sizeof(subdir)); /* fits: both parts are bounded above */
        if (!qualifies(subdir)) continue;
        PlayerTypeDef t;
        memset(&t, 0, sizeof(t));
        def_copy_text(t.name, sizeof(t.name), *p);
        def_copy_text(t.display_name, sizeof(t.display_name), *p);
        read_display_name(&t, subdir);
        found.push_back(t);
    }
    def_free_dir_list(&names);
    /* The listing is sorted already; names cut to 63 bytes are sorted again in their cut form. */
    std::stable_sort(found.begin(), found.end(),
                     [](const PlayerTypeDef &a, const PlayerTypeDef &b) { return strcmp(a.name, b.name) < 0; });
    PlayerTypeDef *result = NULL;
    K_ALLOC(result, PlayerTypeDef, found.size() + 1);
    if (!result) return NULL;
    std::copy(found.begin(), found.end(), result);
    k_log(LOG_INFO, "player_type_scan: found %d player types", static_cast<int>(found.size()));
    return result;
}

int player_type_count(const PlayerTypeDef *list) {
    if (!list) return 0;
    int n = 0;
    while (list[n].name[0]) ++n;
    return n;
}

void player_type_scan_free(PlayerTypeDef *list) { K_FREE(list); }
