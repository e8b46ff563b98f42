#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "server/store/Database.h"
#include "server/store/OfflineQuota.h"

namespace oskel::server {

// One row of T_UNDELIVEMSG: a message, group message or file offer waiting for one
// receiver. A row read back from the store carries its group message body in MSG and
// MEMBERS.
struct StoredMessage {
    std::int64_t ID = 0; // insertion order; 0 before it is stored
    std::string SENDERID;
    std::string SENDERNAME;
    std::string RECEIVERID;
    std::string RECEIVERNAME;
    std::string MSGTYPE; // "MSG", "MULTIMSG" or "FILE"
    std::string SENDTIME;
    std::string MSG;
    std::string FILENAME;
    std::string REGFILENAME;
    std::string MultiChatID;
    std::string MEMBERS;
    std::int64_t BODYID = 0; // the T_UNDELIVEBODY row with MEMBERS and MSG; 0: none

    bool operator==(const StoredMessage&) const = default;
};

// One row of T_UNDELIVEBODY: the member list and text of a group message, stored once
// and referred to by the row of each addressee.
struct StoredBody {
    std::int64_t ID = 0;
    std::string MEMBERS;
    std::string MSG;
};

// The bytes of the row's own text columns (without a body it refers to).
std::uint64_t rowBytes(const StoredMessage& row);

class OfflineStore {
public:
    explicit OfflineStore(Database& db) : db_(db) {}

    // All bodies and rows in one transaction; throws when the database refuses
    // (nothing stored).
    void insert(const std::vector<StoredBody>& bodies, const std::vector<StoredMessage>& rows);
    void insert(const std::vector<StoredMessage>& rows) { insert({}, rows); }

    // A page of the receiver's rows after `afterId`, in insertion order (user ids
    // compared with ASCII folding), with their bodies and costs: rows while their costs
    // fit `maxBytes` (at least one when `atLeastOne`), out of at most `maxRows` read.
    struct Page {
        std::vector<StoredMessage> rows;
        std::vector<StoredCost> costs;
        std::int64_t lastId = 0; // where the next page starts
        bool more = false;       // rows may follow
    };
    Page fetchPage(std::string_view receiverId, std::int64_t afterId, std::uint64_t maxBytes, bool atLeastOne,
                   std::size_t maxRows);
    // Every row of the receiver (tests and tools).
    std::vector<StoredMessage> fetch(std::string_view receiverId);
    // Deletes the rows and the bodies that no row refers to any more, in one transaction.
    void remove(const std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& bodies = {});
    // Deletes every row of the receiver and the bodies left without rows, inside the
    // caller's transaction.
    void removeAllFor(std::string_view receiverId);
    long long count();
    long long bodyCount();
    // The file names (REGFILENAME) that stored file offers still name.
    std::unordered_set<std::string> offeredFileNames();
    // Each stored file offer: its file name and its addressee (folded).
    void
    forEachFileOffer(const std::function<void(const std::string& regFileName, const std::string& receiverId)>& each);
    // The cost of every stored row.
    void forEachCost(const std::function<void(const StoredCost&)>& each);

    struct Conversion {
        std::size_t converted = 0;
        std::size_t leftAsTheyWere = 0; // texts that did not decipher
        std::size_t cut = 0;            // texts cut so that their cipher form fits 65,535 bytes
    };
    // Enciphers (or deciphers) the MSG of every "MSG" and "MULTIMSG" row and of every
    // group message body in one transaction and records the new state in T_META.
    // "FILE" rows stay as they are.
    Conversion convertTexts(bool encipher);
    // The state recorded in T_META; when none is recorded yet, `assumed` is recorded.
    bool textsEnciphered(bool assumed);

private:
    void removeRows(const std::vector<long long>& ids, const std::vector<long long>& bodies);

    Database& db_;
};

} // namespace oskel::server
