/*
 * Checks a chat text's length in bytes and a channel number's range.
 */
#include "chat_check.h"

#include <cstring>

const char *chat_validate(const char *text) {
    if (!text || !text[0]) return "Message is empty";
    if (strnlen(text, CHAT_TEXT_MAX + 1) > CHAT_TEXT_MAX) return "Message too long";
    return nullptr;
}

int chat_channel_valid(int channel) {
    // The cast turns negative channels into large numbers, so they fail too.
    return static_cast<unsigned int>(channel) < CHAT_CHANNEL_COUNT ? 1 : 0;
}
