/* Wildcard matching and the number conversions on outside text: the first line is a pattern,
   the rest a text. Never crashes or runs away; a case-exact match is also a case-blind one
   (without classes); a
   text matches itself escaped; the int conversion agrees with strtoll over the same range. */
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "k_log.h"
#include "k_str.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = (set_log_level(LOG_QUIET), true);
    (void)quiet;
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t nl = input.find('\n');
    const std::string pattern = input.substr(0, nl).c_str();
    const std::string text = nl == std::string::npos ? std::string() : std::string(input.c_str() + std::min(nl + 1, input.size()));
    const int exact = k_str_wildcard_match(text.c_str(), pattern.c_str());
    const int blind = k_str_wildcard_match_nocase(text.c_str(), pattern.c_str());
    if (exact < -2 || exact > 1 || blind < -2 || blind > 1) __builtin_trap();
    /* Range ends are folded one by one, so a class may mean other characters without case. */
    if (exact == 1 && blind != 1 && pattern.find('[') == std::string::npos) __builtin_trap();
    std::string escaped;
    for (char c : text) {
        escaped += '\\';
        escaped += c;
    }
    if (k_str_wildcard_match(text.c_str(), escaped.c_str()) != 1) __builtin_trap();

    int value = 0;
    if (str_to_int_ex(input.c_str(), 0, std::min<size_t>(size, 40), &value, 10)) {
        const std::string range = input.substr(0, std::min<size_t>(size, 40)).c_str();
        errno = 0;
        char *end = nullptr;
        const long long want = strtoll(range.c_str(), &end, 10);
        if (errno || want != value || (*end && *end != '\n')) __builtin_trap();
    }
    long lv = 0;
    long long llv = 0;
    (void)str_to_long_ex(input.c_str(), 0, std::min<size_t>(size, 40), &lv, 0);
    (void)str_to_long_long_ex(input.c_str(), 0, std::min<size_t>(size, 40), &llv, 16);
    (void)k_str_natural_compare_ex(pattern.data(), pattern.size(), text.data(), text.size());
    return 0;
}
