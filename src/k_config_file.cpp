/*
 * Loads an INI-style file into a list of sections, each with a hash table of text values, looks
 * values up by position and writes the structure back to disk. Loading reads line by line: a
 * [name] line opens a new section, and a name=value line is filed in the current one, or in a
 * default section created before reading starts. Repeated section names give separate sections,
 * and repeated entry names are told apart by an occurrence number inside the table key, from 0
 * upward. The counting and lookup functions rebuild the same keys, so those numbers must stay free
 * of gaps. Values belong to the tables and end with the CONFIG_FILE.
 */
#include "k_config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "k_files.h"
#include "k_pcre.h"
#include "k_str.h"
#include "k_str_utils.h"

namespace {

// Gives the section destructor the void * form handed to list_push, so that the list can release
// its sections.
void free_section(void *section) { destroy_config_file_section(static_cast<CONFIG_FILE_SECTION *>(section)); }

/* A line as loader messages show it: up to its first '=' only, so that a value (a password, a
   key) never reaches the log. */
std::string shown(const char *line) {
    // The '=' itself is kept: "password=abc" is shown as "password=". A line without '=' is shown
    // whole.
    const char *eq = strchr(line, '=');
    return eq ? std::string(line, eq - line + 1) : std::string(line);
}

/* The table key of the n-th occurrence of name. */
std::string entry_key(const char *name, size_t n) { return std::string(name) + "=" + std::to_string(n); }

// isspace is undefined for negative values, which a plain char can hold for bytes above 127, hence
// the cast.
bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The outcomes of parse_value: null is a name with nothing after it, stored as a NULL pointer;
// text is a usable string, possibly empty; lone_quote makes the loader reject the line.
enum class Value { null, text, lone_quote };

/* The value rules: a trailing comment after '#' or ';' is dropped, a value may be enclosed in
   double or single quotes (the last quote of the line closes, the first of its kind opens). */
Value parse_value(const std::string &raw, std::string *out) {
    // Works in two passes: backwards to find the closing quote or the leftmost comment sign, then
    // forwards to find the opening quote. For "a#b" ; note with the double quotes in the file, the
    // first pass cuts at the quote after b, the second starts after the one before a, and the
    // result is a#b.
    const std::string t = trimmed(raw);
    if (t.empty()) return Value::null;
    size_t end = t.size();
    char quote = 0;
    // Going backwards, each comment sign only moves the cut further left, until a quote ends the
    // scan. A sign inside quotes therefore survives, while for the unquoted abc # x ; y the cut
    // ends up at '#', leaving abc.
    for (size_t i = t.size(); i-- > 0;) {
        if (t[i] == '#' || t[i] == ';') {
            end = i;
        } else if (t[i] == '"' || t[i] == '\'') {
            end = i;
            quote = t[i];
            break;
        }
    }
    const std::string left = t.substr(0, end);
    // Nothing is left when the value starts with a comment sign or is a single quote character
    // alone. An empty pair of quotes does not end here: its opening quote is still in left, so it
    // yields an empty text instead of null.
    if (trimmed(left).empty()) return Value::null;
    size_t stop = left.size();
    for (size_t j = 0; j < left.size(); ++j) {
        if (left[j] == '#' || left[j] == ';') {
            stop = j;
            break;
        }
        // Only the same kind of quote opens, so an apostrophe inside double quotes is ordinary
        // text.
        if (quote && left[j] == quote) {
            // Whatever precedes the opening quote is dropped. Blanks after the quote are kept and
            // those before the closing one are cut: two blanks, a and two blanks in quotes give
            // two blanks and a.
            std::string v = left.substr(j + 1);
            while (!v.empty() && is_space(v.back())) v.pop_back();
            *out = v;
            return Value::text;
        }
    }
    // A closing quote was found, but no partner of its kind before it or before a comment sign.
    if (quote) return Value::lone_quote;
    *out = trimmed(left.substr(0, stop));
    return out->empty() ? Value::null : Value::text;
}

CONFIG_FILE_SECTION *new_section() {
    CONFIG_FILE_SECTION *section = NULL;
    // The failure paths destroy half-built sections, so fields not set yet must read as NULL.
    K_ALLOC(section, CONFIG_FILE_SECTION, 1);
    return section;
}

/* Writes a value so that the loader reads it back as it is: quoted when it holds a comment
   sign or a quote, or begins with a blank. */
bool needs_quotes(const char *value) {
    // Only a leading blank is tested because the loader cuts trailing blanks even inside quotes. A
    // value that itself contains quotes may be wrapped as it is, since the outermost pair counts
    // when it is read.
    return is_space(value[0]) || strpbrk(value, "#;\"'") != NULL;
}

}  // namespace

// Accepts NULL and a section whose table was not created, which lets the loader use it on its
// error paths.
void destroy_config_file_section(CONFIG_FILE_SECTION *section) {
    if (!section) return;
    free(section->section_name);
    if (section->entries) destroy_ht(&section->entries);
    free(section);
}

// Frees the whole structure and sets the caller's pointer to NULL. Pointers obtained from
// get_config_section_value must not be used afterwards.
int destroy_config_file(CONFIG_FILE **cfg_file) {
    __k_assert(cfg_file && *cfg_file, return FALSE);
    free((*cfg_file)->filename);
    if ((*cfg_file)->sections) list_destroy(&(*cfg_file)->sections);
    free(*cfg_file);
    *cfg_file = NULL;
    return TRUE;
}

// *errors is only added to, so the caller sets it beforehand. NULL comes back when the file cannot
// be opened or the setup fails; a bad line is logged, counted and skipped, and the rest is still
// returned. A non-NULL result therefore does not mean an error-free file.
CONFIG_FILE *load_config_file(const char *filename, int *errors) {
    __k_assert(filename, return NULL);
    __k_assert(errors, return NULL);
    const int fd = open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        k_log(LOG_ERR, "Unable to open %s: %s", filename, strerror(errno));
        ++*errors;
        return NULL;
    }
    FILE *in = fdopen(fd, "r");
    if (!in) {
        k_log(LOG_ERR, "fdopen failed for %s (fd=%d): %s", filename, fd, strerror(errno));
        // The stream did not take over the descriptor, so it is closed here; after a successful
        // fdopen, fclose does that.
        close(fd);
        ++*errors;
        return NULL;
    }
    CONFIG_FILE *cfg = NULL;
    K_ALLOC(cfg, CONFIG_FILE, 1);
    // Common exit for setup failures: counts one error, frees whatever cfg holds so far and closes
    // the stream. Because cfg is captured by reference, it sees the fields filled in later.
    auto give_up = [&]() -> CONFIG_FILE * {
        ++*errors;
        if (cfg) {
            free(cfg->filename);
            if (cfg->sections) list_destroy(&cfg->sections);
            free(cfg);
        }
        fclose(in);
        return NULL;
    };
    if (!cfg) return give_up();
    cfg->filename = strdup(filename);
    if (!cfg->filename) {
        k_log(LOG_ERR, "couldn't strdup( %s )", filename);
        return give_up();
    }
    cfg->sections = new_generic_list(K_LIST_NO_LIMIT);
    if (!cfg->sections) return give_up();
    CONFIG_FILE_SECTION *default_section = new_section();
    if (!default_section) {
        k_log(LOG_ERR, "couldn't allocate default_section");
        return give_up();
    }
    default_section->section_name = strdup(CONFIG_FILE_DEFAULT_SECTION);
    if (!default_section->section_name) {
        k_log(LOG_ERR, "couldn't allocate default_section name");
        destroy_config_file_section(default_section);
        return give_up();
    }
    default_section->entries = new_ht(CONFIG_FILE_SECTION_BUCKETS);
    if (!default_section->entries) {
        k_log(LOG_ERR, "error creating hash table of size %d for default_section", CONFIG_FILE_SECTION_BUCKETS);
        destroy_config_file_section(default_section);
        return give_up();
    }
    // From a successful push on, the list owns the section and give_up releases it through the
    // list. Before that, each failure must destroy it separately. Being pushed first, it precedes
    // the sections read from the file.
    if (!list_push(cfg->sections, default_section, free_section)) {
        destroy_config_file_section(default_section);
        return give_up();
    }
    // The lazy first group stops at the first '=', so a=b=c splits into "a=" and "b=c". Names thus
    // cannot contain '=', which keeps the keys of entry_key unambiguous.
    K_PCRE *entry_re = kpcre_new("(.*?=)(.*)", 0);
    if (!entry_re) return give_up();

    /* Occurrences already stored per section and name: nothing is ever removed while loading. */
    std::unordered_map<const CONFIG_FILE_SECTION *, std::unordered_map<std::string, size_t>> counts;
    CONFIG_FILE_SECTION *current = NULL;
    char buffer[CONFIG_FILE_LINE_MAX];
    size_t line_no = 0;
    // A line longer than the buffer arrives in pieces, each handled and numbered as a line of its
    // own.
    while (fgets(buffer, sizeof buffer, in)) {
        ++line_no;
        /* Trailing blanks cut; `line` skips the leading ones, `buffer` keeps them for messages. */
        char *line = trim_nocopy(buffer);
        if (!line) continue;
        if (*line == '\0' || *line == '#' || *line == ';') continue;
        if (*line == '[') {
            char *close_br = strchr(line + 1, ']');
            if (!close_br) {
                k_log(LOG_ERR, "coulnd't find end of section at line %zu of %s (string:%s)", line_no, filename,
                      shown(buffer).c_str());
                ++*errors;
                continue;
            }
            // Blanks around the name are cut, and text after the bracket is ignored.
            const std::string name = trimmed(std::string(line + 1, close_br - line - 1));
            if (name.empty()) {
                k_log(LOG_ERR, "section without name at line %zu", line_no);
                ++*errors;
                continue;
            }
            CONFIG_FILE_SECTION *section = new_section();
            if (!section) continue;
            section->section_name = strdup(name.c_str());
            if (!section->section_name) {
                k_log(LOG_ERR, "couldn't duplicate %s", name.c_str());
                ++*errors;
                destroy_config_file_section(section);
                // With current at NULL, the entries that follow go to the default section and not
                // to the one before this heading.
                current = NULL;
                continue;
            }
            section->entries = new_ht(CONFIG_FILE_SECTION_BUCKETS);
            if (!section->entries || !list_push(cfg->sections, section, free_section)) {
                k_log(LOG_ERR, "error creating [%s] hash table of size %d", name.c_str(), CONFIG_FILE_SECTION_BUCKETS);
                ++*errors;
                destroy_config_file_section(section);
                current = NULL;
                continue;
            }
            // A repeated heading makes a second section of the same name, reached through
            // section_position 1, and does not extend the first.
            current = section;
            continue;
        }
        if (!current) {
            k_log(LOG_DEBUG, "No section, setting __DEFAULT__ starting line %zu of %s (string:%s)", line_no, filename,
                  shown(line).c_str());
            current = default_section;
        }
        if (!kpcre_match_capture(line, entry_re)) {
            k_log(LOG_ERR, "couldn't find entry separator '=' at line %zu of %s (string:%s)", line_no, filename,
                  shown(line).c_str());
            ++*errors;
            continue;
        }
        // Three means the whole match plus the two groups.
        if (entry_re->captured != 3) {
            k_log(LOG_ERR, "Invalid split count at line %zu of %s (string:%s, count:%d)", line_no, filename,
                  shown(line).c_str(), entry_re->captured);
            ++*errors;
            continue;
        }
        std::string name_part = entry_re->match_list[1];
        // The first group ends with '=', so back() is valid; turning that sign into a blank lets
        // trimmed remove it along with blanks before it.
        name_part.back() = ' ';
        const std::string name = trimmed(name_part);
        if (name.empty()) {
            k_log(LOG_ERR, "couldn't find entry name at line %zu of %s (string:%s)", line_no, filename,
                  shown(buffer).c_str());
            ++*errors;
            continue;
        }
        std::string value;
        const Value kind = parse_value(entry_re->match_list[2], &value);
        if (kind == Value::lone_quote) {
            k_log(LOG_ERR, "Only one delimiter found at line %zu of %s (string:%s)", line_no, filename,
                  shown(buffer).c_str());
            ++*errors;
            continue;
        }
        char *copy = NULL;
        if (kind == Value::text) {
            copy = strdup(value.c_str());
            if (!copy) {
                k_log(LOG_ERR, "allocation failed at line %zu of %s", line_no, filename);
                ++*errors;
                continue;
            }
        }
        // Starts at 0 for a new name in this section and grows only after a successful put. Two
        // port lines become "port=0" and "port=1", and a failed put leaves no hole that would stop
        // the counting function early.
        size_t &n = counts[current][name];
        // A NULL copy is stored too, so a name without a value still counts as an occurrence. Once
        // stored, the copy is the table's to release with free; on failure it is still owned here.
        if (ht_put_ptr(current->entries, entry_key(name.c_str(), n).c_str(), copy, free, NULL)) {
            ++n;
        } else {
            free(copy);
            ++*errors;
        }
    }
    kpcre_delete(&entry_re);
    // fgets returns NULL both at the end and on a read error; feof tells them apart. The sections
    // read so far are returned in either case.
    if (!feof(in)) {
        k_log(LOG_ERR, "couldn't read EOF for %s", filename);
        ++*errors;
    }
    fclose(in);
    return cfg;
}

int write_config_file(CONFIG_FILE *cfg_file, const char *filename) {
    __k_assert(cfg_file, return FALSE);
    __k_assert(filename, return FALSE);
    /* Refused before anything is written: the file on disk stays as it was. */
    if (!cfg_file->sections) {
        k_log(LOG_ERR, "No config file for %s", "cfg_file");
        return FALSE;
    }
    // The complete text is built in memory first, so running out of memory leaves the file on disk
    // untouched.
    K_STR *text = new_kstr(CONFIG_FILE_LINE_MAX);
    if (!text) return FALSE;
    const char *last_header = NULL;
    list_foreach(snode, cfg_file->sections) {
        CONFIG_FILE_SECTION *section = static_cast<CONFIG_FILE_SECTION *>(snode->ptr);
        HASH_TABLE *table = section->entries;
        if (!table) {
            k_log(LOG_ERR, "Error in ht_foreach, %s is NULL", "__section->entries");
            continue;
        }
        // The loop below walks the bucket lists directly, which fits only this table mode.
        if (table->mode != HASH_CLASSIC) {
            k_log(LOG_ERR, "Error in ht_foreach( %s , %s ) unsupportted mode %d", "entry", "__section->entries",
                  (int)table->mode);
            continue;
        }
        // Entries come out in bucket order, not in the order they were read or added.
        for (size_t b = 0; b < table->size; ++b) {
            list_foreach(enode, table->hash_table[b]) {
                const HASH_NODE *entry = static_cast<const HASH_NODE *>(enode->ptr);
                const char *value = static_cast<const char *>(entry->data.ptr);
                if (!value) continue;
                // The heading is written only once a value needs it, so a section with no values
                // leaves no trace in the output.
                if (!last_header || strcmp(last_header, section->section_name) != 0) {
                    if (!kstrprintf_cat_ex(&text, "[%s]\n", section->section_name)) goto no_memory;
                    last_header = section->section_name;
                }
                /* The file shows the name followed by its occurrence number. */
                const char *eq = strrchr(entry->key, '=');
                // The key is split at its last '=': "port=0" with the value 80 gives name_len 4
                // and number "0", written as port0=80. The precision of %.*s must be an int, hence
                // the cast.
                const int name_len = static_cast<int>(eq ? eq - entry->key : strlen(entry->key));
                const char *number = eq ? eq + 1 : "";
                const bool quoted = needs_quotes(value);
                if (!kstrprintf_cat_ex(&text, quoted ? "%.*s%s=\"%s\"\n" : "%.*s%s=%s\n", name_len, entry->key, number,
                                       value))
                    goto no_memory;
            }
        }
    }
    {
        const int rc = k_file_replace(filename, text->data, text->written, 0600);
        // Saved at once, because free_kstr and logging may change errno before the message is
        // built.
        const int err = errno;
        free_kstr(text);
        if (rc == K_FILE_REPLACE_NO_TEMP) {
            k_log(LOG_ERR, "Unable to open '%s' for writing (0600): %s", filename, strerror(err));
            return FALSE;
        }
        if (rc != K_FILE_REPLACED) {
            k_log(LOG_ERR, "Unable to write '%s': %s", filename, strerror(err));
            return FALSE;
        }
        return TRUE;
    }
no_memory:
    free_kstr(text);
    return FALSE;
}

// A NULL section_name counts every section, including the default one: a file with the single
// heading [a] gives 2.
size_t get_nb_config_file_sections(CONFIG_FILE *cfg_file, const char *section_name) {
    __k_assert(cfg_file, return 0);
    __k_assert(cfg_file->sections, return 0);
    size_t n = 0;
    list_foreach(node, cfg_file->sections) {
        const CONFIG_FILE_SECTION *section = static_cast<const CONFIG_FILE_SECTION *>(node->ptr);
        if (!section_name || strcmp(section->section_name, section_name) == 0) ++n;
    }
    return n;
}

namespace {

/* The section_position-th section named section_name, or NULL. */
CONFIG_FILE_SECTION *find_section(CONFIG_FILE *cfg_file, const char *section_name, size_t section_position) {
    // Counts matching names only, from 0. With [db], [web], [db], position 1 of db is the third of
    // them. The comparison is case-sensitive.
    size_t seen = 0;
    list_foreach(node, cfg_file->sections) {
        CONFIG_FILE_SECTION *section = static_cast<CONFIG_FILE_SECTION *>(node->ptr);
        if (strcmp(section->section_name, section_name) != 0) continue;
        if (seen++ == section_position) return section;
    }
    return NULL;
}

}  // namespace

// Probes name=0, name=1 and so on until a key is missing, which relies on the gapless numbering
// made while loading. An unknown section gives 0.
size_t get_nb_config_file_sections_entries(CONFIG_FILE *cfg_file, const char *section_name, size_t section_position,
                                           const char *entry_name) {
    __k_assert(cfg_file, return 0);
    __k_assert(cfg_file->sections, return 0);
    __k_assert(section_name, return 0);
    __k_assert(entry_name, return 0);
    CONFIG_FILE_SECTION *section = find_section(cfg_file, section_name, section_position);
    if (!section || !section->entries) return 0;
    size_t n = 0;
    while (ht_get_node(section->entries, entry_key(entry_name, n).c_str())) ++n;
    return n;
}

// The result points into the table: the caller must not free it, and it lives no longer than the
// configuration. NULL stands for a missing entry as well as for one without a value;
// get_nb_config_file_sections_entries tells the two apart.
char *get_config_section_value(CONFIG_FILE *cfg_file, const char *section_name, size_t section_position,
                               const char *entry_name, size_t entry_position) {
    __k_assert(cfg_file, return NULL);
    __k_assert(cfg_file->sections, return NULL);
    __k_assert(section_name, return NULL);
    __k_assert(entry_name, return NULL);
    // No name can have more occurrences than there are sections, so such a position is refused
    // without a search and logged only at debug level.
    if (section_position >= cfg_file->sections->nb_items) {
        k_log(LOG_DEBUG, "section_position (%zu) is higher than the number of item in list (%zu)", section_position,
              cfg_file->sections->nb_items);
        return NULL;
    }
    CONFIG_FILE_SECTION *section = find_section(cfg_file, section_name, section_position);
    if (!section || !section->entries) {
        k_log(LOG_ERR, "section %s not found", section_name);
        return NULL;
    }
    HASH_NODE *node = ht_get_node(section->entries, entry_key(entry_name, entry_position).c_str());
    if (!node || node->type != HASH_PTR) return NULL;
    return static_cast<char *>(node->data.ptr);
}
