/*
 * Raises this process's RLIMIT_NOFILE soft limit to its hard limit and reports the values found
 * and set.
 */
#include "server/core/OpenFilesLimit.h"

#include <sys/resource.h>

namespace oskel::server {

OpenFilesLimit raiseOpenFilesLimit()
{
    OpenFilesLimit r;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        r.failed = true;
        return r;
    }
    r.before = r.after = limit.rlim_cur;
    r.hard = limit.rlim_max;
    // Already at the hard limit: nothing is set, and after equals before.
    if (limit.rlim_cur == limit.rlim_max)
        return r;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        r.failed = true;
        return r;
    }
    r.after = limit.rlim_cur;
    return r;
}

} // namespace oskel::server
