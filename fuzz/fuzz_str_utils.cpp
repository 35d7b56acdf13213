/* Fuzzes the text utilities that see outside text, and the hexadecimal codec. The input is a
   pattern up to the first line feed, a replacement up to the second, and the rest as the text
   (each a C string: it ends at its first zero byte). Checked: URL encoding decodes back and uses
   only the unreserved set; the UTF-8 test agrees with a byte-range reference; templates expand as
   a plain reading of the rule says; split and join round trip and agree with str_replace; hex
   text that decodes encodes back to its digits, and any bytes encode and decode back. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "k_hash.h"
#include "k_hex.h"
#include "k_str_utils.h"

namespace {

// The ranges are spelled out so that the answer does not depend on the locale, as isalnum would.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Returns the digit's value, or -1 for anything else; 0 is a valid digit, so callers test for a
// negative result.
int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the encoder's output by hand and compares it with the text, so the check leans on no
// library decoder. The strlen comparison also rules out a zero byte inside the output.
void check_url(const std::string &text) {
    K_STR *enc = k_str_url_encode(text.c_str());
    if (!enc || strlen(enc->data) != enc->written) __builtin_trap();
    std::string back;
    for (size_t i = 0; i < enc->written; ++i) {
        const unsigned char c = static_cast<unsigned char>(enc->data[i]);
        if (c == '%') {
            // Both digits must lie inside the written bytes; an escape at index 0 needs at least 3
            // of them.
            if (i + 2 >= enc->written) __builtin_trap();
            const char hi = enc->data[i + 1], lo = enc->data[i + 2];
            /* Upper-case digits only, and only for bytes that needed escaping. */
            if (hex_digit(hi) < 0 || hex_digit(lo) < 0 || (hi >= 'a' && hi <= 'f') || (lo >= 'a' && lo <= 'f'))
                __builtin_trap();
            // For "%20" this is 2 << 4 | 0 = 32, a space, which is not unreserved and so was
            // rightly escaped.
            const unsigned char b = static_cast<unsigned char>(hex_digit(hi) << 4 | hex_digit(lo));
            if (unreserved(b)) __builtin_trap();
            back += static_cast<char>(b);
            // Skips the two digits; the loop's own increment passes the percent sign.
            i += 2;
        } else {
            if (!unreserved(c)) __builtin_trap();
            back += static_cast<char>(c);
        }
    }
    if (back != text) __builtin_trap();
    free_kstr(enc);
}

/* Well-formed sequences by their byte ranges, as the Unicode standard tabulates them. */
bool utf8_reference(const unsigned char *s, size_t len) {
    size_t i = 0;
    // Tests the byte k places after the lead byte and is false past the end, so a truncated
    // sequence matches no branch and is rejected.
    auto in = [&](size_t k, unsigned lo, unsigned hi) { return i + k < len && s[i + k] >= lo && s[i + k] <= hi; };
    while (i < len) {
        // The second byte's range is narrower after four lead bytes: E0 and F0 exclude overlong
        // forms, ED the surrogates, F4 anything above U+10FFFF. Bytes 80 to C1 and F5 to FF cannot
        // start a sequence and reach the final branch.
        const unsigned c = s[i];
        if (c <= 0x7F) {
            i += 1;
        } else if (c >= 0xC2 && c <= 0xDF && in(1, 0x80, 0xBF)) {
            i += 2;
        } else if (c == 0xE0 && in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF)) {
            i += 3;
        } else if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF)) {
            i += 3;
        } else if (c == 0xED && in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF)) {
            i += 3;
        } else if (c == 0xF0 && in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF)) {
            i += 4;
        } else if (c >= 0xF1 && c <= 0xF3 && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF)) {
            i += 4;
        } else if (c == 0xF4 && in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF)) {
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Works on the raw input, zero bytes included. A start in the middle of a character leaves a stray
// continuation byte in front, which both sides must refuse.
void check_utf8(const uint8_t *data, size_t size) {
    /* Every start, so that the word-at-a-time scan meets each alignment. */
    for (size_t at = 0; at < size && at < 16; ++at)
        if ((k_str_is_valid_utf8(data + at, size - at) == TRUE) != utf8_reference(data + at, size - at))
            __builtin_trap();
}

// Predicts the expansion for a table that holds "who" and, unless key1 is empty, key1 with value1.
// An unknown or empty key leaves its placeholder as it stands.
std::string expand_reference(const std::string &text, const std::string &key1, const std::string &value1) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '{') {
            const size_t start = i + 2;
            size_t close = std::string::npos;
            // k is the key length being tried, and the first closing pair wins. In "{{who}}" start
            // is 2 and the pair is found at k = 3, so the scan resumes at 7. A key longer than
            // K_STR_TEMPLATE_KEY_MAX finds no close.
            for (size_t k = 0; k <= K_STR_TEMPLATE_KEY_MAX && start + k + 1 < text.size(); ++k) {
                if (text[start + k] == '}' && text[start + k + 1] == '}') {
                    close = k;
                    break;
                }
            }
            if (close != std::string::npos) {
                const std::string key = text.substr(start, close);
                if (!key.empty() && key == key1) out += value1;
                else if (key == "who") out += "{{who}}";  /* a value is not expanded again */
                else out += "{{" + key + "}}";
                i = start + close + 2;
                continue;
            }
        }
        // Without a close only one byte is copied, so the second brace is looked at again and may
        // itself open a placeholder.
        out += text[i++];
    }
    return out;
}

// Without a table the text must come back unchanged; with one, the result must equal
// expand_reference.
void check_template(const std::string &text, const std::string &key, const std::string &value) {
    K_STR *plain = k_str_expand_template(text.c_str(), nullptr);
    if (!plain || plain->written != text.size() || text != plain->data) __builtin_trap();
    free_kstr(plain);

    HASH_TABLE *table = new_ht(16);
    if (!table) return;
    ht_put_string(table, "who", "{{who}}");
    // An input key of "who" must not replace the fixed entry, so it is left out here and passed to
    // the reference as empty.
    if (!key.empty() && key != "who") ht_put_string(table, key.c_str(), value.c_str());
    const std::string want = expand_reference(text, key == "who" ? "" : key, value);
    K_STR *out = k_str_expand_template(text.c_str(), table);
    if (!out || out->written != want.size() || memcmp(out->data, want.data(), want.size()) != 0) __builtin_trap();
    free_kstr(out);
    destroy_ht(&table);
}

// Needs a non-empty delimiter: strstr finds an empty one in every token, so the last check could
// not hold.
void check_split(const std::string &text, const std::string &delim, const std::string &replacement) {
    if (delim.empty()) return;
    // The 1 keeps empty tokens, which the round trip needs: "a,,b" split at "," must give "a", ""
    // and "b" to join back whole.
    char **kept = split(text.c_str(), delim.c_str(), 1);
    if (!kept) __builtin_trap();
    char *joined = join(kept, delim.c_str());
    if (!joined || text != joined) __builtin_trap();
    free(joined);
    // Joining the same pieces with the replacement is the model for str_replace: "a,,b" with "-"
    // gives "a--b".
    char *replaced_ref = join(kept, replacement.c_str());
    char *replaced = str_replace(text.c_str(), delim.c_str(), replacement.c_str());
    if (!replaced_ref || !replaced || strcmp(replaced, replaced_ref) != 0) __builtin_trap();
    free(replaced);
    free(replaced_ref);
    free_split_result(&kept);

    // With 0 empty tokens are dropped, so each one left must have content and hold no delimiter.
    // Text made only of delimiters must still give a list, not null.
    char **tokens = split(text.c_str(), delim.c_str(), 0);
    if (!tokens) __builtin_trap();
    for (char **t = tokens; *t; ++t)
        if (!**t || strstr(*t, delim.c_str())) __builtin_trap();
    free_split_result(&tokens);
}

void check_hex(const std::string &text, const uint8_t *data, size_t size) {
    size_t n = 0;
    unsigned char *bytes = k_hex_decode(text.c_str(), &n);
    // Collects the text without whitespace and in lower case, the form the encoder must reproduce:
    // "4 A" becomes "4a". Other characters are kept too, but then all_digits is false.
    std::string digits;
    bool all_digits = true;
    for (unsigned char c : text) {
        if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
        if (hex_digit(c) < 0) all_digits = false;
        digits += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    // Empty or blank text counts as decodable, so the decoder must return a buffer with n = 0
    // rather than null.
    const bool decodable = all_digits && digits.size() % 2 == 0;
    if (decodable != (bytes != nullptr)) __builtin_trap();
    if (bytes) {
        if (n != digits.size() / 2 || bytes[n] != 0) __builtin_trap();
        K_STR *enc = k_hex_encode(bytes, n);
        if (!enc || enc->written != digits.size() || digits != enc->data) __builtin_trap();
        free_kstr(enc);
        // The extra byte keeps the request above zero when n is 0, where malloc may return null.
        unsigned char *direct = static_cast<unsigned char *>(malloc(n + 1));
        if (direct) {
            // Gets digits rather than text, so this decoder is tried only on input without
            // whitespace.
            if (!k_hex_decode_to(direct, n, digits.c_str(), n) || memcmp(direct, bytes, n) != 0) __builtin_trap();
            free(direct);
        }
        free(bytes);
    }
    /* Any bytes, both encoders. */
    K_STR *enc = k_hex_encode(data, size);
    if (!enc || enc->written != 2 * size) __builtin_trap();
    // Two digits per byte plus one: 3 input bytes give a buffer of 7.
    std::string buf(2 * size + 1, '\0');
    // For empty input the return value is not checked.
    if (k_hex_encode_to(buf.data(), buf.size(), data, size) != 2 * size && size != 0) __builtin_trap();
    if (size && memcmp(buf.data(), enc->data, 2 * size) != 0) __builtin_trap();
    unsigned char *back = k_hex_decode(enc->data, &n);
    if (!back || n != size || (size && memcmp(back, data, size) != 0)) __builtin_trap();
    free(back);
    free_kstr(enc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *p = reinterpret_cast<const char *>(data);
    const char *end = p + size;
    // Cuts the field at its line feed or first zero byte. The line feeds are searched separately
    // below, so a zero byte shortens its own field without moving the next one.
    auto next_line = [&](const char *from) -> std::string {
        const char *nl = static_cast<const char *>(memchr(from, '\n', static_cast<size_t>(end - from)));
        const char *stop = nl ? nl : end;
        return std::string(from, strnlen(from, static_cast<size_t>(stop - from)));
    };
    const std::string pattern = next_line(p);
    const char *after1 = static_cast<const char *>(memchr(p, '\n', size));
    // A missing line feed puts the next field at the end, so it is empty: "ab" is all pattern,
    // while "a\nb\nc" starts its fields at 0, 2 and 4.
    const char *second = after1 ? after1 + 1 : end;
    const std::string replacement = next_line(second);
    const char *after2 = static_cast<const char *>(memchr(second, '\n', static_cast<size_t>(end - second)));
    const char *third = after2 ? after2 + 1 : end;
    const std::string text(third, strnlen(third, static_cast<size_t>(end - third)));

    check_url(text);
    check_utf8(data, size);
    check_template(text, pattern, replacement);
    check_split(text, pattern, replacement);
    check_hex(text, data, size);
    return 0;
}
