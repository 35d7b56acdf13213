/* The check of a chat text and of a chat channel number, shared by the client's chat window and
   the server. Not a filter: the words of a text are not examined. */
#pragma once

#define CHAT_TEXT_MAX 256     /* longest valid text, in bytes */
#define CHAT_CHANNEL_COUNT 5  /* Local, Zone, Global, Whisper, System: channels 0 to 4 */

const char *chat_validate(const char *text); /* NULL when valid; "Message is empty" for NULL or "",
                                                "Message too long" above 256 bytes (constant texts) */
int chat_channel_valid(int channel);         /* 1 for 0..4, else 0 */
