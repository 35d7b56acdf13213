/* Just enough of the DNS message format (RFC 1035) for a tiny name server that answers every
   name with one IPv4 address: read the ID, name and type of a query's first question, and write
   the reply that answers it with one A record. Pure functions: no state, no allocation, no log.
   Not a resolver and not a general message parser: compressed names in a question are refused. */
#pragma once

#include <cstddef>
#include <cstdint>

#define K_DNS_HEADER_SIZE 12   /* ID, flags, QDCOUNT, ANCOUNT, NSCOUNT, ARCOUNT */
#define K_DNS_MAX_LABEL 63     /* a length byte above this is a pointer or reserved */
#define K_DNS_QUESTION_TAIL 4  /* QTYPE and QCLASS after the name */
#define K_DNS_A_ANSWER_SIZE 16 /* pointer, TYPE, CLASS, TTL, RDLENGTH, four address bytes */
#define K_DNS_TYPE_A 1
#define K_DNS_CLASS_IN 1

/* 0 with the query's ID, its first question's name (labels joined by dots, A-Z made lower
   case, zero-terminated; must fit name_size) and QTYPE, each in host order and each optional
   (NULL); -1 for a message that is too short, has no question or a malformed name. */
int k_dns_parse_query(const unsigned char *msg, size_t len, uint16_t *id, char *name, size_t name_size,
                      uint16_t *qtype);

/* Writes into out the reply to query: its header and first question, then one A answer with
   ttl and ipv4 (four bytes as they lie in memory: pass the address in network order), whatever
   type was asked. The reply's length (question end + 16), or -1 when the query is malformed or
   out is too small. */
int k_dns_build_a_reply(const unsigned char *query, size_t query_len, uint32_t ipv4, uint32_t ttl,
                        unsigned char *out, size_t out_size);
