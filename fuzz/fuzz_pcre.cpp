/* The regular expression wrapper on outside patterns: the first line is the pattern, the rest
   the subject. Never crashes; a capture agrees with a plain match, and its list holds `captured`
   texts; a global replacement of every match by itself gives the subject back. */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "k_log.h"
#include "k_pcre.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = (set_log_level(LOG_QUIET), true);
    (void)quiet;
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t nl = input.find('\n');
    const std::string pattern = input.substr(0, nl).c_str();
    const std::string subject = nl == std::string::npos ? std::string() : std::string(input.c_str() + std::min(nl + 1, input.size()));
    K_PCRE *re = kpcre_new(pattern.c_str(), 0);
    if (!re) return 0;
    const int matched = kpcre_match(subject.c_str(), re);
    const int captured = kpcre_match_capture(subject.c_str(), re);
    if (matched != captured) __builtin_trap();
    if (captured) {
        if (re->captured < 1 || !re->match_list) __builtin_trap();
        for (int i = 0; i < re->captured; ++i) (void)strlen(re->match_list[i]);
    }
    K_STR *same = kpcre_replace(re, subject.data(), subject.size(), "$0");
    if (same && std::string(same->data, same->written) != subject) __builtin_trap();
    free_kstr_nolog(&same);
    K_STR *wide = kpcre_replace(re, subject.data(), subject.size(), "<$0$0$0$0$0$0$0$0$0$0$0$0$0$0$0$0>");
    free_kstr_nolog(&wide);
    kpcre_delete(&re);
    return 0;
}
