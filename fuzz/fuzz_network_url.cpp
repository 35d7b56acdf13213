/* Fuzzes the URL record functions, the allocation-free URL and head scanners and the request
   field helpers on one input: the text is parsed, built, normalised and resolved against its own
   second half; the bytes are split as a URL, read as a response head, resolved as a redirect,
   searched for a URL and weighed as a path that may climb above the root. The scanners must keep
   their records within bounds, and whatever they call valid must split again. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "k_hash.h"
#include "k_network_http.h"
#include "k_network_url.h"
#include "k_url_scan.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void free_str(K_STR *s) {
    if (s) free_kstr(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string text(bytes.c_str());  // up to the first zero byte
    const std::string first = text.substr(0, text.size() / 2), second = text.substr(text.size() / 2);

    K_URL *u = k_url_parse(text.c_str());
    check(u != nullptr && u->scheme && u->host && u->path && u->nb_params <= K_URL_MAX_PARAMS);
    free_str(k_url_build(u));
    K_STR *norm = k_url_normalize(u);
    check(norm != nullptr && strstr(norm->data, "://") != nullptr);
    free_str(norm);
    k_url_free(&u);
    free_str(k_url_resolve(first.c_str(), second.c_str()));
    K_STR *dec = k_url_decode(text.c_str());
    check(dec != nullptr && dec->written <= text.size());
    free_str(dec);

    /* A path climbs above the root by no more ".." segments than it has bytes: below as many
       segments as that it never does; after one that climbs at once it always does. */
    k_url_path_climbs(bytes.data(), size);
    std::string deep;
    for (size_t i = 0; i <= size; i++) deep += "/s";
    check(k_url_path_climbs((deep + "/" + bytes).data(), deep.size() + 1 + size) == 0);
    check(k_url_path_climbs(("/../" + bytes).data(), 4 + size) == 1);

    K_URL_PARTS parts;
    if (k_url_split(bytes.data(), size, &parts)) {
        const size_t hl = strnlen(parts.host, sizeof parts.host);
        check(hl >= 1 && hl <= K_URL_HOST_MAX && parts.target[0] == '/' && parts.port > 0);
        check(strnlen(parts.target, sizeof parts.target) <= K_URL_TARGET_MAX);
    }
    K_HTTP_RESPONSE_HEAD head;
    if (k_http_response_head_parse(data, size, &head)) {
        check(head.header_length <= size && head.header_length <= K_HTTP_HEAD_SCAN_MAX);
        check(head.status >= 0 && head.status <= 999 && head.content_length >= -1);
        check(strnlen(head.location, sizeof head.location) <= K_HTTP_LOCATION_MAX);
    }
    char out[2048];
    const size_t half = size / 2;
    if (k_http_redirect_resolve(bytes.data(), half, bytes.data() + half, size - half, out, sizeof out))
        check(k_url_split(out, strlen(out), &parts) == 1);
    char found[256];
    if (k_text_find_url(data, size, found, sizeof found)) check(k_url_split(found, strlen(found), &parts) == 1);

    NETW_HTTP_INFO info = netw_extract_http_info(text.c_str());
    if (info.body) check(strlen(info.body) <= info.content_length);
    netw_http_info_free(info);
    char target[64];
    netw_get_url_from_http_request(text.c_str(), target, sizeof target);
    check(strlen(target) < sizeof target);
    check(netw_guess_http_content_type(text.c_str()) != nullptr);
    HASH_TABLE *post = netw_parse_post_data(text.c_str());
    check(post != nullptr);
    destroy_ht(&post);
    return 0;
}
