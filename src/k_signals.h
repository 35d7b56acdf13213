/* The crash logger: once installed, a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
   SIGABRT) writes the kind of fault and a walk of the faulting thread's stack to the log's
   descriptor, each frame as a ready-to-run addr2line command (run in the module's folder), and
   the process then ends by the signal's default action. Stands in for the Windows unhandled-
   exception filter with sigaction on an alternate stack. The handler is async-signal-safe: it
   formats by hand and writes with write(2), never through the logger or stdio. */
#pragma once

#include <signal.h>

#include <cstdint>

#define K_SIGNALS_MAX_FRAMES 32       /* frames logged per crash */
#define K_SIGNALS_ALT_STACK_SIZE 65536 /* the handler's own stack, so that an overflow can be logged */

typedef void (*K_SIGNALS_HANDLER)(int, siginfo_t *, void *);

K_SIGNALS_HANDLER k_signals_install(void); /* installs k_signals_handler for the six signals; returns the
                                              SIGSEGV handler installed before (NULL: the default) */
void k_signals_handler(int sig, siginfo_t *info, void *ucontext); /* logs, then the default action ends the process */
void _k_signals_walk_stack(uintptr_t pc);                         /* frame 0 at pc, then its callers */
void _k_signals_log_frame(int n, uintptr_t pc, int adjust);       /* one "#n module+0x.. : addr2line ..." line */
const char *k_signals_kind(int sig, int code, int overflow);      /* "Error: EXCEPTION_..." text of a fault */
