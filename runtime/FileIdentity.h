// What tells whether two names open the same file.
#pragma once

#include <sys/types.h>

namespace rtl {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

}  // namespace rtl
