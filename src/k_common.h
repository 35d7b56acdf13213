/* Process services and small system services. Processes: start a program detached, start it and
   wait (optionally cancellable), a one-way pipe to its input or from its output, a run with its
   combined output captured under a byte and a time limit, a shell command's output through
   popen, and opening a path with the desktop's default application. Stands in for the Windows
   process, pipe and job-object calls with posix_spawnp (argv, never a re-parsed command line),
   /bin/sh -c for the shell forms, a process group for the job and xdg-open. The quoted command
   line is still built to measure the 32,767-character limit the Windows form has. Utilities:
   host and program identity, file existence, a path's extension, an environment dump (secrets
   masked), a fatal exit, and a string made of character arguments. No state is kept. */
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "k_log.h"
#include "k_str.h"

#define K_CMDLINE_MAX 32767          /* characters of a command line, terminator not counted */
#define K_SPAWN_PROGRAM_NAME_MAX 256 /* K_SPAWN_PIPE.program, terminator included */
#define K_CAPTURE_CHUNK 8192         /* initial output size and largest single read of a capture */
#define K_CAPTURE_POLL_MSECS 50      /* longest wait between two checks of a capture */
#define K_SPAWN_CANCEL_POLL_MSECS 100
#define K_POPEN_BUF_MAX 65536
#define K_EXIT_MESSAGE_MAX 1024
#define K_UNKNOWN_HOST_NAME "Unknown_Host_Name"

/* Capture flags */
#define K_CAPTURE_TIMED_OUT 1 /* stopped at the time limit */
#define K_CAPTURE_TRUNCATED 2 /* output past the byte limit was read and dropped */

/* One open pipe to or from a started program; made by k_spawn_pipe_open(_read), freed by
   k_spawn_pipe_close. */
struct K_SPAWN_PIPE {
    int pipe;                                /* the caller's end; close-on-exec */
    pid_t process;
    int read_mode;                           /* 0: the caller writes the program's input; 1: reads its output */
    char program[K_SPAWN_PROGRAM_NAME_MAX];  /* for messages */
};

/* Command line: appends arg quoted (blank-separated, backslashes doubled before a quote and at
   the end) to line, which holds *len characters; FALSE when the result would pass K_CMDLINE_MAX. */
int k_append_quoted_arg(char *line, size_t *len, const char *arg);

/* args: NULL-terminated further arguments (the program not repeated), or NULL. */
int k_spawn_detached(const char *program, const char *const *args);   /* own session, reaped by a thread */
int k_spawn_wait_cancel(const char *program, const char *const *args, int *exit_code, int *cancel);
int k_spawn_wait(const char *program, const char *const *args, int *exit_code); /* TRUE for exit code 0 */
K_SPAWN_PIPE *k_spawn_pipe_open(const char *program, const char *const *args, const char *path);
K_SPAWN_PIPE *k_spawn_pipe_open_read(const char *program, const char *const *args, const char *path);
K_SPAWN_PIPE *_k_spawn_pipe_start(const char *program, const char *const *args, const char *path, int read_mode);
long k_spawn_pipe_read(K_SPAWN_PIPE *sp, void *buffer, size_t len);        /* bytes (0 at end) or -1 */
int k_spawn_pipe_write(K_SPAWN_PIPE *sp, const void *buffer, size_t len);  /* all of it; a reader gone is
                                                                              FALSE, never SIGPIPE */
int k_spawn_pipe_close(K_SPAWN_PIPE **sp, int kill, int *exit_code);

/* Captures: msecs <= 0 no time limit, limit 0 no byte limit; output and errors interleaved.
   TRUE only when the program ran to its end with exit code 0. */
int k_spawn_capture(const char *program, const char *const *args, int msecs, size_t limit, K_STR **out,
                    int *exit_code, int *flags);
int k_shell_capture(const char *command, int msecs, size_t limit, K_STR **out, int *exit_code, int *flags);
int _k_capture_run(const char *name, const char *program, char *const *argv, int msecs, size_t limit, K_STR **out,
                   int *exit_code, int *flags);
int k_popen(const char *command, size_t read_buf_size, K_STR **out, int *exit_code); /* line ends removed */
int k_open_with_default(const char *path); /* xdg-open path; TRUE when it accepted it */

/* Utilities */
int k_get_host_name(char *dst, size_t len);       /* FALSE leaves "Unknown_Host_Name" cut to len - 1 */
int k_file_exists(const char *path);              /* opens for reading and is not a folder */
char *k_get_program_dir(void);                    /* heap copy, caller frees; NULL on failure */
char *k_get_program_name(void);
const char *k_get_file_extension(const char *path); /* ".gz" of "a.tar.gz"; "" when none */
int log_environment(int level);                   /* one "env: NAME=VALUE" line each; secrets as NAME=*** */
[[noreturn]] void k_exit_with_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
char *k_chars_to_str(char *buf, int c, ...);      /* the characters up to a 0 argument; returns buf */
