#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

// Writes all of data to fd, going on after a signal; false with errno set otherwise (EIO where
// the file takes nothing more).
inline bool writeAllTo(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return false;
        }
        data += put;
        size -= std::size_t(put);
    }
    return true;
}
