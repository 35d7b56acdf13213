#include "k_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "k_file_ptr.h"
#include "k_str.h"

namespace {

/* The folder part of path, for opening it to commit a rename. */
std::string folder_of(const char *path) {
    const char *slash = strrchr(path, '/');
    if (!slash) return ".";
    if (slash == path) return "/";
    return std::string(path, slash - path);
}

/* Commits a rename in path's folder; a folder that cannot be opened or synced is not an error
   for the caller (some file systems refuse fsync on folders). */
void sync_folder(const char *path) {
    const int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

/* The new file "<prefix><pid>-<counter>-<nanoseconds><suffix>" in the folder dirfd, made with
   O_EXCL and O_NOFOLLOW: an existing name or a link is never opened, and a taken name, or a file
   that has gained a second link by the time it is looked at, is passed over for a fresh one. The
   descriptor, or -1 with errno set. */
int create_unique_at(int dirfd, const std::string &prefix, const char *suffix, mode_t mode, std::string *name) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < K_FILE_TEMP_TRIES; ++attempt) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        char tail[K_FILE_TEMP_TAIL_MAX];
        snprintf(tail, sizeof tail, "%ld-%u-%lx", (long)getpid(), counter.fetch_add(1), (unsigned long)ts.tv_nsec);
        *name = prefix + tail + suffix;
        const int fd = openat(dirfd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (k_file_single_link(fd)) return fd;
        /* Linked elsewhere between its making and now: whoever holds that link would see what is
           written. Only this name goes; theirs is theirs. */
        unlinkat(dirfd, name->c_str(), 0);
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

/* Removes a temporary file keeping the errno of the failure that led here. */
void remove_keep_errno(const std::string &name) {
    const int err = errno;
    unlink(name.c_str());
    errno = err;
}

/* The pid of "<stem>.tmp-<pid>-<unique>" (the last infix counts), or 0 when the name has another
   shape; *stem_len is the stem's length. */
pid_t temp_owner(const char *name, size_t *stem_len) {
    const char *infix = strstr(name, K_FILE_TEMP_INFIX);
    for (const char *next = infix; next; next = strstr(next + 1, K_FILE_TEMP_INFIX)) infix = next;
    if (!infix || infix == name) return 0;
    const char *digits = infix + strlen(K_FILE_TEMP_INFIX), *p = digits;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits || p - digits > 9 || *p != '-' || !p[1]) return 0;
    *stem_len = static_cast<size_t>(infix - name);
    return static_cast<pid_t>(strtol(digits, nullptr, 10));
}

/* The pid of "<prefix><pid>-<unique><suffix>", or 0 when the name has another shape. */
pid_t part_owner(const char *name, const char *prefix, const char *suffix) {
    const size_t len = strlen(name), pre = strlen(prefix), suf = strlen(suffix);
    if (len <= pre + suf || strncmp(name, prefix, pre) != 0 || strcmp(name + len - suf, suffix) != 0) return 0;
    const char *digits = name + pre, *p = digits, *end = name + len - suf;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    if (p == digits || p - digits > 9 || p + 1 >= end || *p != '-') return 0;
    return static_cast<pid_t>(strtol(digits, nullptr, 10));
}

/* Removes the regular file name of the folder dirfd (shown as folder/name) when its writer, owner,
   is no longer running; true when it did. A running writer (this process or another program in
   the same folder) keeps its file, and a link or a folder of that name is left alone. */
bool remove_if_stale(int dirfd, const char *folder, const char *name, pid_t owner) {
    if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) return false;
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || unlinkat(dirfd, name, 0) != 0)
        return false;
    k_log(LOG_INFO, "removed %s/%s, left by process %ld in the middle of a save", folder, name, static_cast<long>(owner));
    return true;
}

/* The download sweep of one folder, adopting dirfd, and of the folders below it to depth. */
int sweep_below(int dirfd, const std::string &folder, const char *prefix, const char *suffix, int depth) {
    DIR *d = fdopendir(dirfd);
    if (!d) {
        close(dirfd);
        return 0;
    }
    int removed = 0;
    while (struct dirent *ent = readdir(d)) {
        const char *name = ent->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        if (remove_if_stale(dirfd, folder.c_str(), name, part_owner(name, prefix, suffix))) {
            removed++;
            continue;
        }
        if (depth <= 0 || (ent->d_type != DT_DIR && ent->d_type != DT_UNKNOWN)) continue;
        /* O_NOFOLLOW: a link to a folder elsewhere is not a folder of this tree. */
        const int sub = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) removed += sweep_below(sub, folder + "/" + name, prefix, suffix, depth - 1);
    }
    closedir(d);
    return removed;
}

struct Bytes {
    const void *data;
    size_t len;
};

int write_bytes(int fd, void *user) {
    const Bytes *b = static_cast<const Bytes *>(user);
    return k_file_write_all(fd, b->data, b->len);
}

}  // namespace

int k_file_write_all(int fd, const void *data, size_t len) {
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        const ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return FALSE;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return TRUE;
}

FILE *k_file_write_stream(int fd) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return NULL;
    FILE *f = fdopen(copy, "wb");
    if (!f) {
        const int err = errno;
        close(copy);
        errno = err;
    }
    return f;
}

int k_file_replace_with(const char *path, mode_t mode, K_FILE_WRITER writer, void *user) {
    if (!path || !path[0] || !writer) {
        errno = EINVAL;
        return K_FILE_REPLACE_NO_TEMP;
    }
    /* lstat: a link standing at path is replaced, and lends no permission bits. A device, a pipe
       or a socket is never a saved file: its entry stays. */
    struct stat old;
    const bool exists = lstat(path, &old) == 0;
    if (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode) && !S_ISDIR(old.st_mode)) {
        errno = ENOTSUP;
        return K_FILE_REPLACE_NO_TEMP;
    }
    const bool keep = (mode & K_FILE_KEEP_MODE) && exists && S_ISREG(old.st_mode);
    std::string tmp;
    /* A kept mode is set once the file is made; until then only its owner may read it. */
    const int fd = create_unique_at(AT_FDCWD, std::string(path) + K_FILE_TEMP_INFIX, "", keep ? 0600 : (mode & 07777), &tmp);
    if (fd < 0) return K_FILE_REPLACE_NO_TEMP;
    errno = 0;
    if ((keep && fchmod(fd, old.st_mode & 07777) != 0) || writer(fd, user) != TRUE) {
        if (errno == 0) errno = EIO;
        remove_keep_errno(tmp);
        const int err = errno;
        close(fd);
        errno = err;
        return K_FILE_REPLACE_FAILED;
    }
    return k_file_commit_temp(fd, AT_FDCWD, tmp.c_str(), path) ? K_FILE_REPLACED : K_FILE_REPLACE_FAILED;
}

int k_file_commit_temp(int fd, int dirfd, const char *temp, const char *path) {
    if (fd < 0 || !temp || !path) {
        if (fd >= 0) close(fd);
        errno = EINVAL;
        return FALSE;
    }
    /* On disk before it takes the name: after a power cut the name holds the old bytes or the new
       ones, never an empty file. A file linked elsewhere while it was written has its bytes there
       too: never kept. */
    struct stat made;
    int err = 0;
    if (fsync(fd) != 0 || fstat(fd, &made) != 0)
        err = errno;
    else if (!k_file_single_link(fd))
        err = EMLINK;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && renameat(dirfd, temp, dirfd, path) != 0) err = errno;
    if (err != 0) {
        unlinkat(dirfd, temp, 0);
        errno = err;
        return FALSE;
    }
    if (dirfd == AT_FDCWD)
        sync_folder(path);
    else
        (void)fsync(dirfd); /* as sync_folder: a folder that refuses it is no error */
    /* A second name given between the check and the rename would share the bytes with whoever
       made it, from now on: the file loses the name it just took. */
    struct stat now;
    if (fstatat(dirfd, path, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != made.st_dev || now.st_ino != made.st_ino)
        return TRUE; /* a later save (or someone else) has replaced it already, as a rename may */
    if (now.st_nlink != 1) {
        unlinkat(dirfd, path, 0);
        errno = EMLINK;
        return FALSE;
    }
    return TRUE;
}

int k_file_replace(const char *path, const void *data, size_t len, mode_t mode) {
    if (!data && len > 0) {
        errno = EINVAL;
        return K_FILE_REPLACE_NO_TEMP;
    }
    Bytes bytes = {data ? data : "", len};
    return k_file_replace_with(path, mode, write_bytes, &bytes);
}

int k_file_remove_stale_temps(const char *dir, const char *name) {
    __k_assert(dir, return 0);
    DIR *d = opendir(dir);
    if (!d) return 0;
    int removed = 0;
    while (struct dirent *ent = readdir(d)) {
        size_t stem = 0;
        const pid_t owner = temp_owner(ent->d_name, &stem);
        if (owner <= 0 || (name && (strlen(name) != stem || strncmp(ent->d_name, name, stem) != 0))) continue;
        if (remove_if_stale(dirfd(d), dir, ent->d_name, owner)) removed++;
    }
    closedir(d);
    return removed;
}

int k_file_remove_stale_temps_below(const char *dir, const char *prefix, const char *suffix) {
    __k_assert(dir && prefix && suffix, return 0);
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? 0 : sweep_below(fd, dir, prefix, suffix, K_FILE_SWEEP_DEPTH);
}

int k_file_create_temp(int dirfd, const char *prefix, const char *suffix, mode_t mode, char *name, size_t name_size) {
    if (!prefix || !suffix || !name || strlen(prefix) + strlen(suffix) + K_FILE_TEMP_TAIL_MAX > name_size) {
        errno = name ? ENAMETOOLONG : EINVAL;
        return -1;
    }
    std::string made;
    const int fd = create_unique_at(dirfd, prefix, suffix, mode, &made);
    if (fd >= 0) memcpy(name, made.c_str(), made.size() + 1);
    return fd;
}

int k_file_single_link(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 ? TRUE : FALSE;
}

int k_file_rename_noreplace(const char *from, const char *to) {
    __k_assert(from && to, return FALSE);
    int rc = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    /* A file system without the flag: a hard link takes the name only when it is free. */
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        rc = link(from, to);
        if (rc == 0) unlink(from);
    }
    return rc == 0 ? TRUE : FALSE;
}

/* The scan */

void k_free_file_info(void *ptr) {
    __k_assert(ptr, return);
    K_FILE_INFO *info = static_cast<K_FILE_INFO *>(ptr);
    free(info->name);
    free(info);
}

int k_file_info_cmp(const void *a, const void *b) {
    if (!a) return -1;
    if (!b) return 1;
    const K_FILE_INFO *x = static_cast<const K_FILE_INFO *>(a);
    const K_FILE_INFO *y = static_cast<const K_FILE_INFO *>(b);
    if (x->mtime != y->mtime) return x->mtime < y->mtime ? -1 : 1;
    if (x->secondary != y->secondary) return x->secondary < y->secondary ? -1 : 1;
    return 0;
}

void k_file_info_set_time(K_FILE_INFO *info, const struct stat *st) {
    if (!info || !st) return;
    info->mtime = static_cast<int64_t>(st->st_mtime);
    info->secondary = 0;
}

char *k_path_join(const char *dir, const char *name) {
    if (!dir || !name) return NULL;
    const size_t n = strlen(dir);
    const bool bare = n == 0 || dir[n - 1] == '/' || dir[n - 1] == '\\';
    char *out = NULL;
    if (k::asprintf(&out, bare ? "%s%s" : "%s/%s", dir, name) < 0) return NULL;
    return out;
}

int k_scan_dir(const char *dir, LIST *result, int recurse) {
    __k_assert(dir, return FALSE);
    __k_assert(result, return FALSE);
    DIR *d = opendir(dir);
    if (!d) {
        k_log(LOG_ERR, "cannot open directory: %s, %s", dir, strerror(errno));
        return FALSE;
    }
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(d);
        if (!entry) break;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        char *path = k_path_join(dir, entry->d_name);
        if (!path) {
            k_log(LOG_ERR, "malloc failed building path for %s/%s", dir, entry->d_name);
            closedir(d);
            return FALSE;
        }
        struct stat st;
        if (lstat(path, &st) != 0) {
            k_log(LOG_ERR, "unable to stat %s, %s", path, strerror(errno));
        } else if (S_ISDIR(st.st_mode)) {
            if (recurse && !k_scan_dir(path, result, recurse)) k_log(LOG_ERR, "error while recursively scanning %s", path);
        } else if (S_ISREG(st.st_mode)) {
            K_FILE_INFO *file = NULL;
            K_ALLOC(file, K_FILE_INFO, 1);
            if (file) {
                file->name = path;
                path = NULL;
                k_file_info_set_time(file, &st);
                if (!list_push_sorted(result, file, k_file_info_cmp, k_free_file_info)) k_free_file_info(file);
            }
        }
        free(path);
    }
    const int err = errno;
    closedir(d);
    if (err != 0) {
        k_log(LOG_ERR, "readdir failed for %s: %s", dir, strerror(err));
        return FALSE;
    }
    return TRUE;
}

/* Reading and comparing */

int k_file_read_bounded(const char *path, size_t cap, char **out_buf, size_t *out_len) {
    __k_assert(path, return FALSE);
    char **out = out_buf;
    __k_assert(out && out_len, return FALSE);
    *out_buf = NULL;
    *out_len = 0;
    K_FILE_PTR f(fopen(path, "rb"));
    if (!f) {
        k_log(LOG_ERR, "k_file_read_bounded: cannot open %s: %s", path, strerror(errno));
        return FALSE;
    }
    if (fseeko(f.get(), 0, SEEK_END) != 0) return FALSE;
    const off_t size = ftello(f.get());
    if (size < 0) return FALSE;
    if (static_cast<uint64_t>(size) > cap) {
        k_log(LOG_ERR, "k_file_read_bounded: %s is %ld bytes, over the %zu cap", path, (long)size, cap);
        return FALSE;
    }
    if (fseeko(f.get(), 0, SEEK_SET) != 0) {
        k_log(LOG_ERR, "k_file_read_bounded: cannot seek back to the start of %s: %s", path, strerror(errno));
        return FALSE;
    }
    unsigned char *buf = NULL;
    K_ALLOC(buf, unsigned char, static_cast<size_t>(size) + 1);
    if (!buf) return FALSE;
    if (fread(buf, 1, static_cast<size_t>(size), f.get()) != static_cast<size_t>(size)) {
        k_log(LOG_ERR, "k_file_read_bounded: short read on %s", path);
        free(buf);
        return FALSE;
    }
    buf[size] = 0;
    *out_buf = reinterpret_cast<char *>(buf);
    *out_len = static_cast<size_t>(size);
    return TRUE;
}

int k_file_same_content(const char *a, const char *b) {
    __k_assert(a, return FALSE);
    __k_assert(b, return FALSE);
    K_FILE_PTR fa(fopen(a, "rb"));
    if (!fa) return FALSE;
    K_FILE_PTR fb(fopen(b, "rb"));
    if (!fb) return FALSE;
    std::unique_ptr<unsigned char, decltype(&free)> x(nullptr, free), y(nullptr, free);
    unsigned char *px = NULL, *py = NULL;
    K_ALLOC(px, unsigned char, K_FILE_BLOCK_SIZE);
    x.reset(px);
    __k_assert(px, return FALSE);
    K_ALLOC(py, unsigned char, K_FILE_BLOCK_SIZE);
    y.reset(py);
    __k_assert(py, return FALSE);
    for (;;) {
        const size_t na = fread(px, 1, K_FILE_BLOCK_SIZE, fa.get());
        const size_t nb = fread(py, 1, K_FILE_BLOCK_SIZE, fb.get());
        if (na != nb || memcmp(px, py, na) != 0) return FALSE;
        if (na < K_FILE_BLOCK_SIZE) return ferror(fa.get()) || ferror(fb.get()) ? FALSE : TRUE;
    }
}

/* Writing */

int k_file_copy_verified(const char *from, const char *to, uint64_t *out_bytes) {
    __k_assert(from, return FALSE);
    __k_assert(to, return FALSE);
    if (out_bytes) *out_bytes = 0;
    struct stat st;
    /* Any entry of that name, a dangling link included, is left alone. */
    if (lstat(to, &st) == 0) {
        k_log(LOG_ERR, "k_file_copy_verified: %s exists, not replaced", to);
        return FALSE;
    }
    unsigned char *block = NULL;
    K_ALLOC(block, unsigned char, K_FILE_BLOCK_SIZE);
    if (!block) return FALSE;
    std::unique_ptr<unsigned char, decltype(&free)> block_owner(block, free);
    K_FILE_PTR in(fopen(from, "rb"));
    if (!in) {
        k_log(LOG_ERR, "k_file_copy_verified: cannot open %s: %s", from, strerror(errno));
        return FALSE;
    }
    std::string part;
    const int fd = create_unique_at(AT_FDCWD, std::string(to) + ".part-", "", 0666, &part);
    if (fd < 0) {
        k_log(LOG_ERR, "k_file_copy_verified: cannot open %s: %s", (std::string(to) + ".part").c_str(), strerror(errno));
        return FALSE;
    }
    auto fail = [&](int open_fd) {
        if (open_fd >= 0) close(open_fd);
        unlink(part.c_str());
        return FALSE;
    };
    uint64_t total = 0;
    for (;;) {
        const size_t n = fread(block, 1, K_FILE_BLOCK_SIZE, in.get());
        if (n > 0 && !k_file_write_all(fd, block, n)) {
            k_log(LOG_ERR, "k_file_copy_verified: writing %s: %s", part.c_str(), strerror(errno));
            return fail(fd);
        }
        total += n;
        if (n < K_FILE_BLOCK_SIZE) break;
    }
    if (ferror(in.get())) {
        k_log(LOG_ERR, "k_file_copy_verified: reading %s: %s", from, strerror(errno));
        return fail(fd);
    }
    if (fsync(fd) != 0) return fail(fd);
    if (close(fd) != 0) return fail(-1);
    if (!k_file_same_content(from, part.c_str())) {
        k_log(LOG_ERR, "k_file_copy_verified: the copy of %s does not match it", from);
        return fail(-1);
    }
    /* The name is taken only if it is still free: a file made there meanwhile is kept. */
    if (!k_file_rename_noreplace(part.c_str(), to)) {
        k_log(LOG_ERR, "k_file_copy_verified: cannot name %s: %s", to, strerror(errno));
        return fail(-1);
    }
    sync_folder(to);
    if (out_bytes) *out_bytes = total;
    return TRUE;
}

int k_file_write_atomic(const char *path, const void *data, size_t len) {
    __k_assert(path, return FALSE);
    if (!data && len > 0) {
        k_log(LOG_ERR, "k_file_write_atomic: NULL data with len %zu", len);
        return FALSE;
    }
    const int rc = k_file_replace(path, data ? data : "", len, 0666);
    if (rc == K_FILE_REPLACE_NO_TEMP) {
        k_log(LOG_ERR, "k_file_write_atomic: cannot create %s: %s", (std::string(path) + K_FILE_TEMP_INFIX "*").c_str(),
              strerror(errno));
    }
    return rc == K_FILE_REPLACED ? TRUE : FALSE;
}

int k_file_free_space(const char *path, uint64_t *out_bytes) {
    __k_assert(path, return FALSE);
    uint64_t *bytes = out_bytes;
    __k_assert(bytes, return FALSE);
    *out_bytes = 0;
    struct statvfs vfs;
    if (statvfs(path, &vfs) != 0) {
        k_log(LOG_ERR, "cannot read the free space of %s (error %lu)", path, (unsigned long)errno);
        return FALSE;
    }
    *out_bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return TRUE;
}
