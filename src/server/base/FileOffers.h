#pragma once

#include <string>

namespace oskel::server {

// Told of every file offer ("filesend") the server relays or stores, before it goes out:
// the file service lets the addressee download the named file when its sender uploaded
// it. Called on the network thread; the recipient is thread-safe.
class FileOffers {
public:
    virtual void offered(const std::string& regFileName, const std::string& foldedSender,
                         const std::string& foldedAddressee) = 0;

protected:
    ~FileOffers() = default;
};

} // namespace oskel::server
