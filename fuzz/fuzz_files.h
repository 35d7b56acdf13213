/* For fuzz targets that hand their input to a file loader: writing the input as a whole file, and
   checking that a fixed text field of a loaded record is terminated. */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

/* Writes size bytes as the whole file at path (created or emptied, mode 0600); false on any
   failure or a short write. */
inline bool fuzz_write_file(const std::string &path, const uint8_t *data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0 && done == size;
}

/* True when the fixed field holds its terminating zero. */
template <size_t N> bool fuzz_terminated(const char (&field)[N]) { return memchr(field, '\0', N) != nullptr; }
