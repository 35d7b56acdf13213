/* Least form of the colour themes: the two names, and applying one leaves the toolkit's colours. */
#include "client_theme.h"

#include <cstring>

namespace {
const char *const theme_names[] = {"parchment", "classic"};
}

void client_theme_apply(K_GUI_CTX *ctx, const char *name) { (void)ctx, (void)name; }

int client_theme_count(void) { return 2; }

const char *client_theme_name(int index) { return index >= 0 && index < 2 ? theme_names[index] : nullptr; }

int client_theme_index(const char *name) { return name && strcmp(name, "classic") == 0 ? 1 : 0; }
