#pragma once

#include <cstdint>

#include "server/base/Directory.h"

namespace oskel::server {
class RoutedMessage;
}

namespace oskel::server {

// One message waiting in a connection's send queue. The bytes are composed once and
// shared by every connection they go to.
struct OutItem {
    SharedBytes bytes;
    std::int64_t storedRowId = 0; // a row of the offline store, deleted once handed over
    // A message that goes to another connection or the store if this one closes; the
    // bytes share its lifetime (they are its bytes), so it lives as long as the item.
    const RoutedMessage* routed = nullptr;
};

} // namespace oskel::server
