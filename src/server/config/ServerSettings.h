#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "server/base/LogText.h"
#include "server/config/IniFile.h"
#include "server/config/OfflineLimits.h"
#include "server/config/SignInLimits.h"

namespace oskel::server {

struct DatabaseSettings {
    std::string Driver = "sqlite3"; // sqlite3, postgresql, odbc
    std::string Database;           // SQLite file (default "oskel.db") or PostgreSQL database name
    std::string Host;
    std::string Port;
    std::string User;
    std::string Password;
    std::string DataSource = "OskelServer"; // ODBC data source
};

// "config.ini": section "[Server Info]" with the server's keys and ours, section
// "[Database]". Every default path lies beside the settings file, and relative paths
// resolve against its folder.
struct ServerSettings {
    static constexpr const char* kSection = "Server Info";
    static constexpr const char* kDatabaseSection = "Database";

    int tcpServer = 7412;
    int ftpServer = 7416;
    int udpServer = 7418;
    std::string tempDic; // upload folder as configured; see uploadFolder()
    bool LimitFileTrans = true;
    int LimitFileSize = 3; // megabytes, 1 to 1000
    bool EncryptMsg = true;
    std::string BindAddress; // empty: all addresses
    std::string Organisation;
    int SignInTimeout = 60; // seconds
    int PasvPortMin = 50000;
    int PasvPortMax = 50100;
    int FtpIdleTimeout = 300;   // seconds
    int FileRetentionDays = 30; // 0 = never clean
    // Megabytes one user may have on the file service (what the cleaner has not removed
    // yet); 0 = no quota.
    int FtpUserQuotaMB = 1000;
    // Bounds of the offline store (0 = none): per addressee, per sender, in all, and the
    // memory that holds messages while the database takes no writes.
    std::uint64_t OfflineMaxBytes = 50'000'000;
    std::uint64_t OfflineMaxMessages = 10'000;
    std::uint64_t OfflineSenderMaxBytes = 200'000'000;
    std::uint64_t OfflineStoreMaxBytes = 4'000'000'000ULL;
    std::uint64_t OfflineQueueBytes = 64'000'000;
    // Connections that have not signed in, per source address, TCP and FTP together
    // (0 = no bound). Terminal servers and proxies put many people behind one address.
    int MaxUnsignedPerAddress = 256;
    // Key "LogLevel": error, warning, info (every sign-in and sign-out) or debug.
    server::LogLevel logLevel = server::LogLevel::Info;
    // The throttle of refused sign-ins; not read from config.ini.
    SignInLimits signInLimits;
    // Floods (0 = no limit): what one signed-in session may send per second, bytes
    // counted once per addressee, and status changes; relayed invitations per source
    // address and per addressee.
    std::uint64_t SessionBytesPerSecond = 1'000'000;
    int SessionStatusPerSecond = 5;
    int InvitesPerSecond = 20;
    DatabaseSettings database;

    std::filesystem::path baseDir; // the folder of the settings file

    // Reads `path`; a missing file gives the defaults. Values that do not parse keep
    // their defaults and are reported in `problems`; a port that is not a number is
    // reported too and makes valid() false.
    static ServerSettings load(const std::filesystem::path& path, std::vector<std::string>* problems = nullptr);
    static ServerSettings fromIni(const IniFile& ini, const std::filesystem::path& baseDir,
                                  std::vector<std::string>* problems = nullptr);
    IniFile toIni() const;
    // What the server window does at every start: writes every key into `path`, keeping
    // the keys it does not know; `tempDic` as "Files" unless it names an existing folder.
    bool save(const std::filesystem::path& path) const;

    // The SQLite file, or the PostgreSQL database name.
    std::string databaseName() const;
    // `tempDic` when that folder exists, else "Files" beside the settings file,
    // created when missing. Resolved at each call, as the file service asks per request.
    std::filesystem::path uploadFolder() const;
    std::filesystem::path resolve(const std::string& path) const;

    OfflineLimits offlineLimits() const
    {
        return {OfflineMaxBytes, OfflineMaxMessages, OfflineSenderMaxBytes, OfflineStoreMaxBytes, OfflineQueueBytes};
    }

    // Ports are numbers in 1..65535 (0: any free port, for tests).
    bool portsValid() const;
};

// "-1", "0", "True", "False" and any whole number (non-zero = true); nullopt otherwise.
std::optional<bool> parseIniBool(std::string_view text);
// Written as "-1"/"0".
std::string iniBool(bool value);

} // namespace oskel::server
