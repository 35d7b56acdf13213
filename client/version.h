/* The product's name and version and the network protocol version it speaks, as shown by
   "--version", the start-up log line and the About dialog, and sent in the handshake. */
#pragma once

#include "msg_types.h" /* PROTOCOL_VERSION */

#define CLIENT_PRODUCT_NAME "Kestova RPG"
#define CLIENT_VERSION "1.0.0"
