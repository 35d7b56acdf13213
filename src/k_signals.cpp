#include "k_signals.h"

#include <link.h>
#include <limits.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "k_log.h"

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};
const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop handler stores without a lock");

/* The process ended now by sig's default action (sig unblocked first: a handler runs with its
   own signal blocked). Async-signal-safe. */
[[noreturn]] void end_by(int sig) {
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, NULL);
    raise(sig);
    _exit(128 + sig); /* not reached: the default action of the three ends the process */
}

/* The first stop signal is recorded; another one (the same or another) ends the process at once
   by the first one's default action, so the status says what the first asked for. */
void stop_handler(int sig) {
    int first = 0;
    if (g_stop_signal.compare_exchange_strong(first, sig)) return;
    end_by(first);
}

/* At exit after a stop request: the buffered output written, then the signal's default action. */
void end_by_stop_signal(void) {
    const int sig = g_stop_signal.load();
    if (sig == 0) return;
    fflush(NULL);
    end_by(sig);
}

/* Async-signal-safe line building: a fixed buffer, hand-made hexadecimal and decimal. */
struct Line {
    char buf[PATH_MAX * 2 + 128];
    size_t len = 0;
    void text(const char *s) {
        while (*s && len < sizeof buf - 2) buf[len++] = *s++;
    }
    void dec(long v) {
        char tmp[24];
        int n = 0;
        unsigned long u = v < 0 ? static_cast<unsigned long>(-(v + 1)) + 1 : static_cast<unsigned long>(v);
        do {
            tmp[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0) tmp[n++] = '-';
        while (n > 0 && len < sizeof buf - 2) buf[len++] = tmp[--n];
    }
    void hex(uint64_t v, int width) {
        char tmp[17];
        int n = 0;
        do {
            tmp[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        while (n < width) tmp[n++] = '0';
        text("0x");
        while (n > 0 && len < sizeof buf - 2) buf[len++] = tmp[--n];
    }
    /* Written to the log's descriptor (standard error when the log has no file). */
    void emit() {
        buf[len++] = '\n';
        FILE *f = get_log_file();
        const int fd = f ? fileno(f) : STDERR_FILENO;
        size_t done = 0;
        while (done < len) {
            const ssize_t w = write(fd, buf + done, len - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        len = 0;
    }
};

/* The loaded object holding an address, found through the program headers. */
struct ModuleLookup {
    uintptr_t pc;
    bool found;
    uintptr_t base;
    const char *name;
};

int find_module(struct dl_phdr_info *info, size_t, void *data) {
    ModuleLookup *m = static_cast<ModuleLookup *>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (m->pc >= start && m->pc < start + ph.p_memsz) {
            m->found = true;
            m->base = info->dlpi_addr;
            m->name = info->dlpi_name;
            return 1;
        }
    }
    return 0;
}

/* The program's own path, read once at install: the main program has no name in its headers. */
char program_path[PATH_MAX];

/* Frames of the unwinder, from the interrupted one (the signal frame, whose ip is the exact pc)
   to its callers. */
struct Walk {
    uintptr_t pc;
    bool past_signal;
    int logged;
};

_Unwind_Reason_Code walk_frame(struct _Unwind_Context *ctx, void *data) {
    Walk *w = static_cast<Walk *>(data);
    int before = 0;
    const uintptr_t ip = _Unwind_GetIPInfo(ctx, &before);
    if (!w->past_signal) {
        /* The interrupted frame is the one the unwinder marks as stopped before its instruction. */
        if (before) w->past_signal = true;
        return _URC_NO_REASON;
    }
    if (ip == 0 || w->logged >= K_SIGNALS_MAX_FRAMES) return _URC_END_OF_STACK;
    _k_signals_log_frame(w->logged++, ip, 1);
    return _URC_NO_REASON;
}

}  // namespace

const char *k_signals_kind(int sig, int code, int overflow) {
    switch (sig) {
    case SIGSEGV:
        return overflow ? "Error: EXCEPTION_STACK_OVERFLOW" : "Error: EXCEPTION_ACCESS_VIOLATION";
    case SIGBUS:
        return code == BUS_ADRALN ? "Error: EXCEPTION_DATATYPE_MISALIGNMENT" : "Error: EXCEPTION_IN_PAGE_ERROR";
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return "Error: EXCEPTION_INT_DIVIDE_BY_ZERO";
        case FPE_INTOVF: return "Error: EXCEPTION_INT_OVERFLOW";
        case FPE_FLTDIV: return "Error: EXCEPTION_FLT_DIVIDE_BY_ZERO";
        case FPE_FLTOVF: return "Error: EXCEPTION_FLT_OVERFLOW";
        case FPE_FLTUND: return "Error: EXCEPTION_FLT_UNDERFLOW";
        case FPE_FLTRES: return "Error: EXCEPTION_FLT_INEXACT_RESULT";
        case FPE_FLTINV: return "Error: EXCEPTION_FLT_INVALID_OPERATION";
        case FPE_FLTSUB: return "Error: EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
        default: return "Error: Unrecognized Exception";
        }
    case SIGILL:
        return code == ILL_PRVOPC || code == ILL_PRVREG ? "Error: EXCEPTION_PRIV_INSTRUCTION"
                                                        : "Error: EXCEPTION_ILLEGAL_INSTRUCTION";
    case SIGTRAP:
        return code == TRAP_TRACE ? "Error: EXCEPTION_SINGLE_STEP" : "Error: EXCEPTION_BREAKPOINT";
    default:
        return "Error: Unrecognized Exception";
    }
}

void _k_signals_log_frame(int n, uintptr_t pc, int adjust) {
    Line line;
    ModuleLookup m{pc, false, 0, NULL};
    dl_iterate_phdr(find_module, &m);
    if (!m.found) {
        line.text("#");
        line.dec(n);
        line.text(" ");
        line.hex(pc, 16);
        line.text(" : in no module");
        line.emit();
        return;
    }
    const char *path = (m.name && m.name[0]) ? m.name : program_path;
    const size_t path_len = strlen(path);
    if (path_len == 0 || path_len >= PATH_MAX) {
        line.text("#");
        line.dec(n);
        line.text(" module@");
        line.hex(m.base, 16);
        line.text("+");
        line.hex(pc - m.base, 0);
        line.text(" : module name unavailable");
        line.emit();
        return;
    }
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    /* addr2line takes addresses relative to the object's link-time base, which the load bias
       maps away; a return address is moved back into its call instruction. */
    const uintptr_t offset = pc - m.base;
    const uintptr_t symbolizer = (adjust && pc != m.base) ? offset - 1 : offset;
    line.text("#");
    line.dec(n);
    line.text(" ");
    line.text(name);
    line.text("+");
    line.hex(offset, 0);
    line.text(" : addr2line -f -p -e ");
    line.text(name);
    line.text(" ");
    line.hex(symbolizer, 0);
    line.emit();
}

void _k_signals_walk_stack(uintptr_t pc) {
    _k_signals_log_frame(0, pc, 0);
    Walk w{pc, false, 1};
    _Unwind_Backtrace(walk_frame, &w);
}

void k_signals_handler(int sig, siginfo_t *info, void *ucontext) {
    const ucontext_t *uc = static_cast<const ucontext_t *>(ucontext);
    const uintptr_t pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    const uintptr_t sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    /* A fault a little below the stack pointer is a push or call into the guard page. */
    const uintptr_t fault = reinterpret_cast<uintptr_t>(info->si_addr);
    const bool overflow = sig == SIGSEGV && fault <= sp + 4096 && fault + 65536 >= sp;
    Line line;
    line.text(k_signals_kind(sig, info->si_code, overflow));
    line.emit();
    if (overflow) {
        _k_signals_log_frame(0, pc, 0);
    } else {
        _k_signals_walk_stack(pc);
    }
    /* The default action ends the process: a fault comes back on return, a raised or trapping
       signal is delivered again as soon as the handler returns. */
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, NULL);
    if (sig != SIGSEGV && sig != SIGBUS && sig != SIGILL && sig != SIGFPE) raise(sig);
    else if (info->si_code <= 0) raise(sig); /* sent by kill or raise, not a fault */
}

K_SIGNALS_HANDLER k_signals_install(void) {
    const ssize_t n = readlink("/proc/self/exe", program_path, sizeof program_path - 1);
    program_path[n > 0 ? n : 0] = 0;
    /* The unwinder loads its support on first use; do that now, not inside a crash. */
    Walk warm{0, true, K_SIGNALS_MAX_FRAMES};
    _Unwind_Backtrace(walk_frame, &warm);
    static char *alt_stack = static_cast<char *>(malloc(K_SIGNALS_ALT_STACK_SIZE));
    if (alt_stack) {
        stack_t ss;
        ss.ss_sp = alt_stack;
        ss.ss_size = K_SIGNALS_ALT_STACK_SIZE;
        ss.ss_flags = 0;
        if (sigaltstack(&ss, NULL) != 0) k_log(LOG_ERR, "sigaltstack failed: %s", strerror(errno));
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = k_signals_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    K_SIGNALS_HANDLER previous = NULL;
    for (int sig : kSignals) {
        struct sigaction old;
        if (sigaction(sig, &sa, &old) != 0) {
            k_log(LOG_ERR, "sigaction(%d) failed: %s", sig, strerror(errno));
            continue;
        }
        if (sig == SIGSEGV && (old.sa_flags & SA_SIGINFO)) previous = old.sa_sigaction;
        else if (sig == SIGSEGV && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN)
            previous = reinterpret_cast<K_SIGNALS_HANDLER>(reinterpret_cast<void *>(old.sa_handler));
    }
    return previous;
}

int k_signals_stop_install(void) {
    static bool at_exit = false;
    if (!at_exit) {
        if (atexit(end_by_stop_signal) != 0) {
            k_log(LOG_ERR, "k_signals_stop_install: cannot register the handler at exit");
            return FALSE;
        }
        at_exit = true;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = stop_handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    int ok = TRUE;
    for (int sig : kStopSignals) {
        struct sigaction old;
        if (sigaction(sig, NULL, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
        if (sigaction(sig, &sa, NULL) != 0) {
            k_log(LOG_ERR, "k_signals_stop_install: sigaction(%d) failed: %s", sig, strerror(errno));
            ok = FALSE;
        }
    }
    return ok;
}

int k_signals_stop_requested(void) { return g_stop_signal.load(); }

void k_signals_stop_end(int status) {
    fflush(NULL);
    if (const int sig = g_stop_signal.load()) end_by(sig);
    _exit(status);
}
