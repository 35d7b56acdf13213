/* Fuzzes the ignore-pattern matcher of the asset audit: the input up to its first newline is the
   pattern, the rest the path. Whatever the bytes, matching ends; a pattern without any special
   character matches exactly the path equal to it; a pattern never matches a path longer than it
   unless it holds a star. */
#include <cstdint>
#include <cstring>
#include <string>

#include "asset_audit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string in(reinterpret_cast<const char *>(data), size);
    const size_t nl = in.find('\n');
    const std::string pattern = in.substr(0, nl == std::string::npos ? in.size() : nl);
    const std::string path = nl == std::string::npos ? std::string() : in.substr(nl + 1);
    /* The matcher takes zero-terminated texts: cut both at an embedded zero. */
    const std::string p(pattern.c_str()), s(path.c_str());
    const int r = audit_glob_match(p.c_str(), s.c_str());
    if (r != 0 && r != 1) __builtin_trap();
    if (p.find_first_of("*?[\\") == std::string::npos && (r == 0) != (p == s)) __builtin_trap();
    if (p.find('*') == std::string::npos && s.size() > p.size() && r == 0) __builtin_trap();
    if (audit_glob_match(p.c_str(), NULL) == 0) __builtin_trap();
    return 0;
}
