/* The crash logger: once installed, a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
   SIGABRT) writes the kind of fault and a walk of the faulting thread's stack to the log's
   descriptor, each frame as a ready-to-run addr2line command (run in the module's folder), and
   the process then ends by the signal's default action. Stands in for the Windows unhandled-
   exception filter with sigaction on an alternate stack. The handler is async-signal-safe: it
   formats by hand and writes with write(2), never through the logger or stdio.
   Also the stop request: SIGTERM, SIGINT and SIGHUP ask the program to end the way its own exit
   does instead of at once. */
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

/* The stop request. Once installed, the first of SIGTERM, SIGINT and SIGHUP is only recorded (an
   atomic store, all the handler does); the program's loops read k_signals_stop_requested and
   leave by their normal exit. A second one (the same or another) ends the process at once by the
   first one's default action: the status is the one the first asked for. When
   the program then ends, by exit or by returning from main, a handler at exit installed with the
   stop handlers (and so run after every exit handler registered later) ends it by the same
   signal's default action: the exit status says which signal it was (128 + its number to a
   shell). A signal the process inherited as ignored (nohup, a background job) stays ignored.
   Interrupted system calls are restarted. */
int k_signals_stop_install(void);   /* TRUE when each signal not inherited as ignored has the handler */
int k_signals_stop_requested(void); /* the number of the first stop signal received, 0 before any */
/* Ends the process now, without the handlers at exit (for an end that must not wait on a call
   that does not return): the buffered output written, then the first stop signal's default
   action when one was received, else _exit(status). */
[[noreturn]] void k_signals_stop_end(int status);
