/*
 * Reads and writes the table of undelivered messages and the table of group bodies that those rows
 * may share. insert writes the new bodies, then their rows, with bulk statements inside one
 * transaction. fetchPage reads one addressee's rows in key order in bounded pages, joins the
 * bodies back in and returns each row's cost so the caller can count it out of the quota. remove
 * and removeAllFor delete rows together with any listed body that no row still refers to, and
 * forEachCost feeds the quota at start. textsEnciphered and convertTexts keep all stored texts in
 * one form, which is recorded in T_META.
 */
#include "server/store/OfflineStore.h"

#include <soci/soci.h>

#include <algorithm>
#include <cstdint>

#include "protocol/PasswordCipher.h"
#include "protocol/Utf8Text.h"
#include "server/base/UserId.h"
#include "server/store/MetaTable.h"

namespace oskel::server {

namespace {
constexpr std::size_t kMaxStoredText = 65535;

// The longest plain text whose cipher form fits 65,535 bytes.
constexpr std::size_t maxPlainForCipher()
{
    // Counts down from the bound until the enciphered length of n plain bytes is at most the
    // bound.
    std::size_t n = kMaxStoredText;
    while (protocol::cipherTextLength(n) > kMaxStoredText)
        --n;
    return n;
}
} // namespace

// The row's own size is the sum of the byte lengths of its text fields; ID and BODYID are not
// counted. For a row that refers to a body, MEMBERS and MSG here are the row's own columns, not
// the body's.
std::uint64_t rowBytes(const StoredMessage& r)
{
    return r.SENDERID.size() + r.SENDERNAME.size() + r.RECEIVERID.size() + r.RECEIVERNAME.size() + r.MSGTYPE.size() +
           r.SENDTIME.size() + r.MSG.size() + r.FILENAME.size() + r.REGFILENAME.size() + r.MultiChatID.size() +
           r.MEMBERS.size();
}

void OfflineStore::insert(const std::vector<StoredBody>& bodies, const std::vector<StoredMessage>& rows)
{
    // With no rows, nothing is written, not even the bodies.
    if (rows.empty())
        return;
    auto& sql = db_.sql();
    soci::transaction tr(sql);
    // Bodies go in first, with IDs chosen by the caller, so that the rows inserted after them can
    // name them in BODYID.
    if (!bodies.empty()) {
        std::vector<long long> ids;
        std::vector<std::string> members, texts;
        for (const auto& b : bodies) {
            ids.push_back(b.ID);
            members.push_back(b.MEMBERS);
            texts.push_back(b.MSG);
        }
        sql << "INSERT INTO T_UNDELIVEBODY (ID, MEMBERS, MSG) VALUES (:i, :m, :t)", soci::use(ids), soci::use(members),
            soci::use(texts);
    }
    std::vector<std::string> sender, senderName, receiver, receiverName, type, time, msg, file, regFile, group, members;
    std::vector<long long> body;
    // A BODYID of 0 is written as NULL through the indicator vector.
    std::vector<soci::indicator> bodyNull;
    for (auto* v :
         {&sender, &senderName, &receiver, &receiverName, &type, &time, &msg, &file, &regFile, &group, &members})
        v->reserve(rows.size());
    for (const auto& r : rows) {
        sender.push_back(r.SENDERID);
        senderName.push_back(r.SENDERNAME);
        receiver.push_back(r.RECEIVERID);
        receiverName.push_back(r.RECEIVERNAME);
        type.push_back(r.MSGTYPE);
        time.push_back(r.SENDTIME);
        msg.push_back(r.MSG);
        file.push_back(r.FILENAME);
        regFile.push_back(r.REGFILENAME);
        group.push_back(r.MultiChatID);
        members.push_back(r.MEMBERS);
        body.push_back(r.BODYID);
        bodyNull.push_back(r.BODYID ? soci::i_ok : soci::i_null);
    }
    sql << "INSERT INTO T_UNDELIVEMSG (SENDERID, SENDERNAME, RECEIVERID, RECEIVERNAME, MSGTYPE, SENDTIME, MSG, "
           "FILENAME, REGFILENAME, MultiChatID, MEMBERS, BODYID) VALUES (:a, :b, :c, :d, :e, :f, :g, :h, :i, :j, :k, "
           ":l)",
        soci::use(sender), soci::use(senderName), soci::use(receiver), soci::use(receiverName), soci::use(type),
        soci::use(time), soci::use(msg), soci::use(file), soci::use(regFile), soci::use(group), soci::use(members),
        soci::use(body, bodyNull);
    // Bodies and rows commit together; if any statement throws, the transaction is rolled back
    // when it is destroyed uncommitted.
    tr.commit();
}

OfflineStore::Page OfflineStore::fetchPage(std::string_view receiverId, std::int64_t afterId, std::uint64_t maxBytes,
                                           bool atLeastOne, std::size_t maxRows)
{
    // UPPER() narrows the rows through the index; the exact rule (ASCII letters folded,
    // every other byte exact) is applied here, whatever the database's UPPER() does.
    // The numbers are ours and written into the statement.
    const std::string& key = db_.undeliveredKey();
    // lastId starts at afterId, so a page with nothing taken lets the caller resume from the same
    // point.
    Page page;
    page.lastId = afterId;
    std::uint64_t bytes = 0;
    std::size_t read = 0;
    bool cut = false;
    const std::string folded = foldUserId(receiverId);
    // The key column is named by the database, and the LIMIT is at least 1 even when maxRows is 0.
    db_.forEachRow("SELECT m." + key +
                       ", m.SENDERID, m.SENDERNAME, m.RECEIVERID, m.RECEIVERNAME, m.MSGTYPE, m.SENDTIME, m.MSG, "
                       "m.FILENAME, m.REGFILENAME, m.MultiChatID, m.MEMBERS, m.BODYID, b.MEMBERS, b.MSG "
                       "FROM T_UNDELIVEMSG m LEFT JOIN T_UNDELIVEBODY b ON b.ID = m.BODYID "
                       "WHERE UPPER(m.RECEIVERID) = UPPER(:r) AND m." +
                       key + " > " + std::to_string(afterId) + " ORDER BY m." + key + " LIMIT " +
                       std::to_string(std::max<std::size_t>(maxRows, 1)),
                   {std::string(receiverId)}, [&](const Database::TextRow& r) {
                       // read counts every row returned, including rows skipped after a cut or by
                       // the exact match, so that `more` can tell a full LIMIT from the end of the
                       // rows.
                       ++read;
                       if (cut)
                           return;
                       StoredMessage m;
                       m.ID = Database::integer(r[0]);
                       m.SENDERID = r[1];
                       m.SENDERNAME = r[2];
                       m.RECEIVERID = r[3];
                       m.RECEIVERNAME = r[4];
                       m.MSGTYPE = r[5];
                       m.SENDTIME = r[6];
                       m.MSG = r[7];
                       m.FILENAME = r[8];
                       m.REGFILENAME = r[9];
                       m.MultiChatID = r[10];
                       m.MEMBERS = r[11];
                       m.BODYID = Database::integer(r[12]);
                       // The cost is worked out before the body's texts replace the row's own
                       // MEMBERS and MSG, so rowBytes counts only the row's columns and bodyBytes
                       // the joined body, the same split that forEachCost reads from SQL.
                       StoredCost cost{foldUserId(m.RECEIVERID), foldUserId(m.SENDERID), rowBytes(m), m.BODYID,
                                       m.BODYID ? r[13].size() + r[14].size() : 0};
                       if (m.BODYID) {
                           m.MEMBERS = r[13];
                           m.MSG = r[14];
                       }
                       if (cost.addressee != folded) { // UPPER() matched, the exact rule does not
                           // Rows that fail the exact match still move lastId forward, so the next
                           // page does not read them again.
                           page.lastId = m.ID;
                           return;
                       }
                       const std::uint64_t size = cost.rowBytes + cost.bodyBytes;
                       // When atLeastOne is set, the first row of a page is taken whatever its
                       // size, so a row larger than maxBytes still lets the reader move on. For
                       // example, with maxBytes 1000 and rows of 600 and 500, the first row is
                       // taken, the second sets cut, and the page ends with more set to true.
                       if (bytes + size > maxBytes && !(atLeastOne && page.rows.empty())) {
                           // After a cut the remaining rows are only counted, and lastId stays at
                           // the last row taken, so the next page starts with the row that did not
                           // fit.
                           cut = true;
                           return;
                       }
                       bytes += size;
                       page.lastId = m.ID;
                       page.rows.push_back(std::move(m));
                       page.costs.push_back(std::move(cost));
                   });
    // more is also true when exactly maxRows rows came back and none remain; the caller then reads
    // one empty page.
    page.more = cut || read >= std::max<std::size_t>(maxRows, 1);
    return page;
}

// Reads every row for the addressee in pages of up to 1024 rows with no byte bound, each page
// starting after the previous page's lastId, until a page reports no more.
std::vector<StoredMessage> OfflineStore::fetch(std::string_view receiverId)
{
    std::vector<StoredMessage> out;
    std::int64_t after = 0;
    for (;;) {
        Page page = fetchPage(receiverId, after, UINT64_MAX, true, 1024);
        for (auto& m : page.rows)
            out.push_back(std::move(m));
        after = page.lastId;
        if (!page.more)
            return out;
    }
}

void OfflineStore::removeRows(const std::vector<long long>& ids, const std::vector<long long>& bodies)
{
    auto& sql = db_.sql();
    // Each row is deleted by its key in one bulk statement.
    if (!ids.empty())
        sql << "DELETE FROM T_UNDELIVEMSG WHERE " + db_.undeliveredKey() + " = :id", soci::use(ids);
    if (!bodies.empty())
        sql << "DELETE FROM T_UNDELIVEBODY WHERE ID = :b AND NOT EXISTS (SELECT 1 FROM T_UNDELIVEMSG WHERE BODYID = "
               ":c)",
            soci::use(bodies), soci::use(bodies);
}

void OfflineStore::remove(const std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& bodies)
{
    // With no row IDs nothing is done, not even for the bodies.
    if (ids.empty())
        return;
    std::vector<long long> keys(ids.begin(), ids.end());
    std::vector<long long> bodyKeys(bodies.begin(), bodies.end());
    // Body IDs are sorted, made distinct and cleared of 0, so each body is tried once and rows
    // without a body add nothing.
    std::sort(bodyKeys.begin(), bodyKeys.end());
    bodyKeys.erase(std::unique(bodyKeys.begin(), bodyKeys.end()), bodyKeys.end());
    bodyKeys.erase(std::remove(bodyKeys.begin(), bodyKeys.end(), 0), bodyKeys.end());
    // remove wraps the deletions in a transaction of its own; removeAllFor does not, and runs
    // under whatever transaction the caller holds, if any.
    soci::transaction tr(db_.sql());
    removeRows(keys, bodyKeys);
    tr.commit();
}

void OfflineStore::removeAllFor(std::string_view receiverId)
{
    std::vector<long long> ids, bodies;
    // Candidates are narrowed with UPPER() and then checked with sameUserId, the exact rule, as in
    // fetchPage.
    db_.forEachRow("SELECT " + db_.undeliveredKey() +
                       ", RECEIVERID, BODYID FROM T_UNDELIVEMSG WHERE UPPER(RECEIVERID) = UPPER(:r)",
                   {std::string(receiverId)}, [&](const Database::TextRow& r) {
                       if (!sameUserId(r[1], receiverId))
                           return;
                       ids.push_back(Database::integer(r[0]));
                       if (const long long b = Database::integer(r[2]))
                           bodies.push_back(b);
                   });
    std::sort(bodies.begin(), bodies.end());
    bodies.erase(std::unique(bodies.begin(), bodies.end()), bodies.end());
    removeRows(ids, bodies);
}

long long OfflineStore::count()
{
    long long n = 0;
    db_.sql() << "SELECT COUNT(*) FROM T_UNDELIVEMSG", soci::into(n);
    return n;
}

std::unordered_set<std::string> OfflineStore::offeredFileNames()
{
    std::unordered_set<std::string> out;
    // A FILE row with a NULL REGFILENAME adds an empty name to the set.
    soci::rowset<std::string> rs =
        (db_.sql().prepare << "SELECT COALESCE(REGFILENAME, '') FROM T_UNDELIVEMSG WHERE MSGTYPE = 'FILE'");
    for (const auto& n : rs)
        out.insert(n);
    return out;
}

void OfflineStore::forEachFileOffer(
    const std::function<void(const std::string& regFileName, const std::string& receiverId)>& each)
{
    // Receiver ids are handed over folded, the same form in which FileAccessTable keeps user ids.
    db_.forEachRow(
        "SELECT REGFILENAME, RECEIVERID FROM T_UNDELIVEMSG WHERE MSGTYPE = 'FILE' AND REGFILENAME IS NOT NULL", {},
        [&](const Database::TextRow& r) { each(r[0], foldUserId(r[1])); });
}

long long OfflineStore::bodyCount()
{
    long long n = 0;
    db_.sql() << "SELECT COUNT(*) FROM T_UNDELIVEBODY", soci::into(n);
    return n;
}

void OfflineStore::forEachCost(const std::function<void(const StoredCost&)>& each)
{
    // Builds one SQL sum of the byte lengths of the same text columns that rowBytes adds up, each
    // written in the database's own byteLength form, so the counts loaded at start are split the
    // way fetchPage splits them in memory.
    std::string rowLength;
    for (const char* c : {"SENDERID", "SENDERNAME", "RECEIVERID", "RECEIVERNAME", "MSGTYPE", "SENDTIME", "MSG",
                          "FILENAME", "REGFILENAME", "MultiChatID", "MEMBERS"})
        rowLength += (rowLength.empty() ? "" : " + ") + db_.byteLength(std::string("m.") + c);
    db_.forEachRow("SELECT m.RECEIVERID, m.SENDERID, m.BODYID, " + rowLength + ", " + db_.byteLength("b.MEMBERS") +
                       " + " + db_.byteLength("b.MSG") +
                       " FROM T_UNDELIVEMSG m LEFT JOIN T_UNDELIVEBODY b ON b.ID = m.BODYID",
                   {}, [&](const Database::TextRow& r) {
                       const std::int64_t body = Database::integer(r[2]);
                       // The joined body's length is used only when BODYID is non-zero; otherwise
                       // bodyBytes is 0.
                       each({foldUserId(r[0]), foldUserId(r[1]), static_cast<std::uint64_t>(Database::integer(r[3])),
                             body, body ? static_cast<std::uint64_t>(Database::integer(r[4])) : 0});
                   });
}

// The first call on a store with no recorded state records `assumed` and returns it; after that
// the recorded value decides, and anything other than "1" is read as plain.
bool OfflineStore::textsEnciphered(bool assumed)
{
    MetaTable meta(db_);
    const std::string state = meta.get("texts_enciphered");
    if (state.empty()) {
        meta.set("texts_enciphered", assumed ? "1" : "0");
        return assumed;
    }
    return state == "1";
}

// Rewrites the texts of plain message rows and of all bodies into one form, and records that form
// in T_META, all inside one transaction, so a failure leaves both the texts and the record as they
// were.
OfflineStore::Conversion OfflineStore::convertTexts(bool encipher)
{
    Conversion result;
    auto& sql = db_.sql();
    soci::transaction tr(sql);
    std::vector<long long> ids;
    std::vector<std::string> texts;
    const auto convert = [&](const Database::TextRow& r) {
        const std::string& text = r[1];
        std::string converted;
        if (encipher) {
            std::string_view plain = text;
            // A text whose cipher would not fit is first cut at a UTF-8 boundary to the longest
            // length that fits, and counted in result.cut.
            if (plain.size() > maxPlainForCipher()) {
                plain = protocol::cutUtf8(plain, maxPlainForCipher());
                ++result.cut;
            }
            converted = protocol::encipherText(plain);
        } else {
            const auto plain = protocol::decipherText(text);
            // A text that does not decipher is left as it is and counted; it is not written back.
            if (!plain) {
                ++result.leftAsTheyWere;
                return;
            }
            converted = *plain;
        }
        ids.push_back(Database::integer(r[0]));
        texts.push_back(std::move(converted));
    };
    // A row that refers to a body has an empty MSG of its own.
    db_.forEachRow("SELECT " + db_.undeliveredKey() +
                       ", MSG FROM T_UNDELIVEMSG WHERE (MSGTYPE = 'MSG' OR MSGTYPE = 'MULTIMSG') AND BODYID IS NULL",
                   {}, convert);
    // Only the rows that were converted are updated, with one bulk statement per table.
    if (!ids.empty())
        sql << "UPDATE T_UNDELIVEMSG SET MSG = :m WHERE " + db_.undeliveredKey() + " = :id", soci::use(texts),
            soci::use(ids);
    result.converted = ids.size();
    // The same lambda and vectors are reused for the body table once cleared, so converted counts
    // the rows of both tables.
    ids.clear();
    texts.clear();
    db_.forEachRow("SELECT ID, MSG FROM T_UNDELIVEBODY", {}, convert);
    if (!ids.empty())
        sql << "UPDATE T_UNDELIVEBODY SET MSG = :m WHERE ID = :id", soci::use(texts), soci::use(ids);
    result.converted += ids.size();
    MetaTable(db_).set("texts_enciphered", encipher ? "1" : "0");
    tr.commit();
    return result;
}

} // namespace oskel::server
