#include "localization.h"

#include <cjson/cJSON.h>
#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asset_resolver.h"
#include "def_table.h"
#include "k_file_ptr.h"
#include "k_log.h"

namespace {

struct LocState {
    char code[LOC_CODE_MAX];
    char rule[LOC_RULE_MAX];
    int nplurals;
    char font[LOC_FONT_MAX];
    HASH_TABLE *locale;
    HASH_TABLE *english;
    HASH_TABLE *extra;
    int initialised;
    size_t longest_key; /* of every table loaded: a longer text is no key, and is not hashed */
};

LocState g_loc = {"en", LOC_DEFAULT_RULE, LOC_DEFAULT_NPLURALS, "", nullptr, nullptr, nullptr, 0, 0};

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

/* Copies at most size - 1 bytes of src and never ends inside a UTF-8 sequence: a cut name stays
   drawable. A run of stray continuation bytes is not searched further back than one sequence. */
void copy_text(char *dest, size_t size, const char *src) {
    size_t len = strlen(src);
    if (len > size - 1) {
        len = size - 1;
        for (int back = 0; back < 3 && len > 0 && (static_cast<unsigned char>(src[len]) & 0xC0) == 0x80; back++) len--;
    }
    memmove(dest, src, len);
    dest[len] = '\0';
}

/* A locale code becomes part of a file path, so it is held to a plain alphabet. */
bool code_is_valid(const char *code) {
    if (!code || code[0] == '\0') return false;
    for (const char *c = code; *c; c++) {
        const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' ||
                        *c == '-';
        if (!ok) return false;
    }
    return true;
}

/* The whole file with a zero byte after it, or NULL when it cannot be opened or read or its size
   lies outside 1 .. LOC_FILE_MAX. A file that shrinks while read gives the bytes read. */
char *loc_read_file(const char *path, size_t *out_len) {
    K_FILE_PTR f(fopen(path, "rb"));
    if (!f) return NULL;
    if (fseek(f.get(), 0, SEEK_END) != 0) return NULL;
    const long size = ftell(f.get());
    if (size < 1 || size > LOC_FILE_MAX) return NULL;
    if (fseek(f.get(), 0, SEEK_SET) != 0) return NULL;
    char *buffer = NULL;
    K_ALLOC(buffer, char, static_cast<size_t>(size) + 1);
    __k_assert(buffer, return NULL);
    const size_t got = fread(buffer, 1, static_cast<size_t>(size), f.get());
    if (got == 0) {
        free(buffer);
        return NULL;
    }
    buffer[got] = '\0';
    *out_len = got;
    return buffer;
}

/* The parsed root object of a locale file; NULL (nothing logged) when it is no JSON object. The
   definition frame's parse holds the "C" numeric locale for this thread alone while it runs. */
JsonPtr parse_locale_text(const char *text, size_t len) {
    JsonPtr root(def_parse_json(text, len));
    if (root && !cJSON_IsObject(root.get())) root.reset();
    return root;
}

void apply_meta(const cJSON *meta) {
    const cJSON *font = cJSON_GetObjectItemCaseSensitive(meta, "font");
    if (cJSON_IsString(font) && font->valuestring) {
        if (strlen(font->valuestring) >= LOC_FONT_MAX)
            k_log(LOG_WARNING, "loc: font path longer than %d characters ignored", LOC_FONT_MAX - 1);
        else if (!asset_path_is_safe(font->valuestring))
            k_log(LOG_WARNING, "loc: unsafe font path '%s' ignored", font->valuestring);
        else
            snprintf(g_loc.font, sizeof g_loc.font, "%s", font->valuestring);
    }
    const cJSON *rule = cJSON_GetObjectItemCaseSensitive(meta, "plural_rule");
    if (cJSON_IsString(rule) && rule->valuestring) {
        if (strlen(rule->valuestring) >= LOC_RULE_MAX)
            k_log(LOG_WARNING, "loc: plural rule cut to %d characters", LOC_RULE_MAX - 1);
        snprintf(g_loc.rule, sizeof g_loc.rule, "%s", rule->valuestring);
    }
    const cJSON *nplurals = cJSON_GetObjectItemCaseSensitive(meta, "nplurals");
    const int forms = cJSON_IsNumber(nplurals) ? nplurals->valueint : 0;
    g_loc.nplurals = forms > 0 ? forms : LOC_DEFAULT_NPLURALS;
}

void reset_state(void) {
    if (g_loc.locale) destroy_ht(&g_loc.locale);
    if (g_loc.english) destroy_ht(&g_loc.english);
    if (g_loc.extra) destroy_ht(&g_loc.extra);
    snprintf(g_loc.code, sizeof g_loc.code, "%s", "en");
    g_loc.font[0] = '\0';
    snprintf(g_loc.rule, sizeof g_loc.rule, "%s", LOC_DEFAULT_RULE);
    g_loc.nplurals = LOC_DEFAULT_NPLURALS;
    g_loc.initialised = 0;
    g_loc.longest_key = 0;
}

/* One pass of recursive descent that evaluates as it parses; see plural_eval. */
class PluralParser {
public:
    PluralParser(const char *rule, int n) : p_(rule), n_(n) {}

    int conditional() {
        if (depth_ >= LOC_PLURAL_NEST_MAX) return 0;
        depth_++;
        const int condition = logical_or();
        int value = condition;
        skip_blanks();
        if (*p_ == '?') {
            p_++;
            const int when_true = conditional();
            skip_blanks();
            if (*p_ == ':') p_++;
            const int when_false = conditional();
            value = condition ? when_true : when_false;
        }
        depth_--;
        return value;
    }

private:
    void skip_blanks() {
        while (*p_ == ' ' || *p_ == '\t') p_++;
    }
    bool take(const char *op) {
        const size_t len = strlen(op);
        if (strncmp(p_, op, len) != 0) return false;
        p_ += len;
        return true;
    }

    /* Both operands are evaluated whatever the left one gave. */
    int logical_or() {
        int left = logical_and();
        for (;;) {
            skip_blanks();
            if (!take("||")) return left;
            const int right = logical_and();
            left = (left != 0 || right != 0) ? 1 : 0;
        }
    }
    int logical_and() {
        int left = equality();
        for (;;) {
            skip_blanks();
            if (!take("&&")) return left;
            const int right = equality();
            left = (left != 0 && right != 0) ? 1 : 0;
        }
    }
    int equality() {
        int left = relation();
        for (;;) {
            skip_blanks();
            if (take("==")) left = (left == relation()) ? 1 : 0;
            else if (take("!=")) left = (left != relation()) ? 1 : 0;
            else return left;
        }
    }
    int relation() {
        int left = remainder();
        for (;;) {
            skip_blanks();
            if (take("<=")) left = (left <= remainder()) ? 1 : 0;
            else if (take("<")) left = (left < remainder()) ? 1 : 0;
            else if (take(">=")) left = (left >= remainder()) ? 1 : 0;
            else if (take(">")) left = (left > remainder()) ? 1 : 0;
            else return left;
        }
    }
    int remainder() {
        int left = primary();
        for (;;) {
            skip_blanks();
            if (!take("%")) return left;
            const int right = primary();
            /* INT_MIN % -1 traps on x86; its true value is 0. */
            left = (right == 0 || right == -1) ? 0 : left % right;
        }
    }
    int primary() {
        skip_blanks();
        if (*p_ == '(') {
            p_++;
            const int value = conditional();
            skip_blanks();
            if (*p_ == ')') p_++;
            return value;
        }
        if (*p_ == '!') {
            if (depth_ >= LOC_PLURAL_NEST_MAX) return 0;
            p_++;
            depth_++;
            const int value = primary();
            depth_--;
            return value ? 0 : 1;
        }
        if (*p_ == 'n') {
            p_++;
            return n_;
        }
        if (*p_ >= '0' && *p_ <= '9') {
            long long value = 0;
            for (; *p_ >= '0' && *p_ <= '9'; p_++) value = std::min<long long>(value * 10 + (*p_ - '0'), INT_MAX);
            return static_cast<int>(value);
        }
        return 0;
    }

    const char *p_;
    const int n_;
    int depth_ = 0;
};

}  // namespace

int plural_eval(const char *rule, int n) {
    __k_assert(rule, return 0);
    return PluralParser(rule, n).conditional();
}

HASH_TABLE *loc_load_table(const char *name, int take_meta) {
    __k_assert(name, return NULL);
    if (!code_is_valid(name)) {
        k_log(LOG_WARNING, "loc: invalid locale name '%s'", name);
        return NULL;
    }
    char path[LOC_PATH_MAX];
    const int written = snprintf(path, sizeof path, LOC_DIR "%s.json", name);
    size_t len = 0;
    std::unique_ptr<char, FreeDeleter> text;
    if (written > 0 && static_cast<size_t>(written) < sizeof path) text.reset(loc_read_file(path, &len));
    if (!text) {
        k_log(LOG_ERR, "loc: cannot read %s", path);
        return NULL;
    }
    JsonPtr root = parse_locale_text(text.get(), len);
    text.reset();
    if (!root) {
        k_log(LOG_ERR, "loc: cannot parse %s", path);
        return NULL;
    }
    HASH_TABLE *table = new_ht(LOC_TABLE_BUCKETS);
    if (!table) return NULL;

    int count = 0;
    for (const cJSON *member = root->child; member; member = member->next) {
        if (!member->string) continue;
        if (strcmp(member->string, "_meta") == 0) {
            if (take_meta && cJSON_IsObject(member)) apply_meta(member);
            continue;
        }
        /* The table never holds the empty key, so it is not offered. A later duplicate replaces
           the earlier text, as the file's order says. */
        if (member->string[0] == '\0' || !cJSON_IsString(member) || !member->valuestring) continue;
        if (ht_put_string(table, member->string, member->valuestring)) {
            count++;
            g_loc.longest_key = std::max(g_loc.longest_key, strlen(member->string));
        }
    }
    k_log(LOG_INFO, "loc: loaded %d strings from %s", count, path);
    return table;
}

int loc_init(const char *code) {
    reset_state();
    const char *wanted = (code && code[0]) ? code : "en";
    if (!code_is_valid(wanted)) {
        k_log(LOG_WARNING, "loc: invalid locale code '%s', using English", wanted);
        wanted = "en";
    }
    copy_text(g_loc.code, sizeof g_loc.code, wanted);
    const bool is_english = strcmp(g_loc.code, "en") == 0;

    g_loc.english = loc_load_table("en", is_english ? TRUE : FALSE);
    if (!is_english) {
        g_loc.locale = loc_load_table(g_loc.code, TRUE);
        if (g_loc.locale) {
            g_loc.initialised = 1;
            return 0;
        }
        k_log(LOG_WARNING, "loc: locale '%s' unavailable, falling back to English", g_loc.code);
    }
    if (g_loc.english) {
        g_loc.initialised = 1;
        return 0;
    }
    return -1;
}

int loc_set_locale(const char *code) { return loc_init(code); }

int loc_load_extra(const char *name) {
    if (g_loc.extra) destroy_ht(&g_loc.extra);
    if (!name || name[0] == '\0') return -1;
    g_loc.extra = loc_load_table(name, FALSE);
    return g_loc.extra ? 0 : -1;
}

void loc_shutdown(void) { reset_state(); }

const char *loc_lookup(const char *key) {
    /* A server's text may be any size: one longer than every key is answered without reading it. */
    if (!key || strnlen(key, g_loc.longest_key + 1) > g_loc.longest_key) return NULL;
    HASH_TABLE *const tables[] = {g_loc.locale, g_loc.english, g_loc.extra};
    for (HASH_TABLE *table : tables) {
        char *text = NULL;
        if (table && ht_get_string(table, key, &text) && text) return text;
    }
    return NULL;
}

/* A text shown as it stands because no table has it: logged once at DEBUG when it has the form
   of a key (letters, digits, '_', '-' and inner dots), so that a missing key shows in the log
   while words and sentences passed through loc_get do not. */
static const char *shown_as_key(const char *key) {
    if (k_log_global_level.load(std::memory_order_relaxed) < LOG_DEBUG) return key; /* the lookups' cost */
    /* The span first: a text that is no key ends it early, however long the text. */
    const size_t n = strspn(key, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-");
    const bool key_like = key[n] == '\0' && n > 2 && key[0] != '.' && key[n - 1] != '.' && memchr(key, '.', n);
    /* Keys may come from a server (a dialog's, an item's): their own memory, apart from the
       program's once-only texts; a text longer than a once-only text is no key anyone wrote. */
    if (key_like && n <= K_LOG_ONCE_TEXT_MAX)
        K_LOG_ONCE_PER(LOG_DEBUG, "[text] key without text", key, "[text] key without text: %s", key);
    return key;
}

const char *loc_get(const char *key) {
    if (!key) return "";
    const char *text = loc_lookup(key);
    return text ? text : shown_as_key(key);
}

const char *loc_get_or(const char *key, const char *english) {
    if (g_loc.initialised && key) {
        const char *text = loc_lookup(key);
        if (text) return text;
    }
    if (english) return english;
    return key ? shown_as_key(key) : "";
}

int loc_get_into(char *dest, size_t size, const char *key) {
    if (!dest || size == 0 || !key) return FALSE;
    const char *text = loc_lookup(key);
    if (!text) return FALSE;
    copy_text(dest, size, text);
    return TRUE;
}

int loc_plural_index(int count) {
    if (g_loc.rule[0] == '\0') return count == 1 ? 0 : 1;
    const int value = plural_eval(g_loc.rule, count);
    if (value < 0) return 0;
    if (value >= g_loc.nplurals) return g_loc.nplurals - 1;
    return value;
}

const char *loc_get_plural(const char *key, int count) {
    if (!key) return "";
    char form_key[LOC_PLURAL_KEY_MAX];
    const int written = snprintf(form_key, sizeof form_key, "%s.%d", key, loc_plural_index(count));
    /* A cut form key could name another key; such a long key has no forms. */
    if (written > 0 && static_cast<size_t>(written) < sizeof form_key) {
        const char *text = loc_lookup(form_key);
        if (text) return text;
    }
    const char *text = loc_lookup(key);
    return text ? text : shown_as_key(key);
}

const char *loc_get_locale(void) { return g_loc.code; }

const char *loc_get_font(void) { return g_loc.font; }

int loc_list_locales(char (*codes)[LOC_CODE_MAX], char (*names)[LOC_LANG_NAME_MAX], int max) {
    __k_assert(codes, return 0);
    __k_assert(names, return 0);
    if (max <= 0) return 0;

    /* File systems return entries in hash order; byte order makes the list the same everywhere. */
    std::vector<std::string> entries;
    DIR *dir = opendir(LOC_DIR);
    if (!dir) return 0;
    try {
        for (const dirent *entry = readdir(dir); entry; entry = readdir(dir)) entries.emplace_back(entry->d_name);
    } catch (...) {
        closedir(dir);
        k_log(LOG_ERR, "loc: out of memory listing %s", LOC_DIR);
        return 0;
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end());

    static const char suffix[] = ".json";
    const size_t suffix_len = sizeof suffix - 1;
    int count = 0;
    for (const std::string &file : entries) {
        if (count >= max) break;
        if (file.size() <= suffix_len || file.compare(file.size() - suffix_len, suffix_len, suffix) != 0) continue;
        if (file.compare(0, 6, "editor") == 0) continue;
        const std::string code = file.substr(0, file.size() - suffix_len);
        if (code.size() >= LOC_CODE_MAX || !code_is_valid(code.c_str())) continue;

        copy_text(codes[count], LOC_CODE_MAX, code.c_str());
        copy_text(names[count], LOC_LANG_NAME_MAX, code.c_str());

        char path[300];
        snprintf(path, sizeof path, LOC_DIR "%s", file.c_str());
        size_t len = 0;
        std::unique_ptr<char, FreeDeleter> text(loc_read_file(path, &len));
        if (text) {
            JsonPtr root = parse_locale_text(text.get(), len);
            const cJSON *meta = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "_meta") : nullptr;
            const cJSON *lang = cJSON_IsObject(meta) ? cJSON_GetObjectItemCaseSensitive(meta, "lang_name") : nullptr;
            if (cJSON_IsString(lang) && lang->valuestring && lang->valuestring[0])
                copy_text(names[count], LOC_LANG_NAME_MAX, lang->valuestring);
        }
        count++;
    }
    return count;
}
