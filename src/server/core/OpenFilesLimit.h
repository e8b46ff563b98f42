#pragma once

#include <cstdint>

namespace oskel::server {

// The open-files limit of this process. Every connection costs a descriptor; a server
// left at a soft limit of 1,024 (the usual default) runs out long before the machine does.
struct OpenFilesLimit {
    std::uint64_t before = 0; // the soft limit found
    std::uint64_t after = 0;  // the soft limit now
    std::uint64_t hard = 0;
    bool failed = false; // the raise was refused
};

// Raises the soft limit to the hard limit.
OpenFilesLimit raiseOpenFilesLimit();

} // namespace oskel::server
