/*
 * Turns the INI settings file into a ServerSettings and back. fromIni() reads each known key
 * through small readers that keep the default when a key is missing, report values that do not
 * parse into the optional problems list, and clamp ranged integers that parse but fall outside
 * their range. toIni() writes every field back, and save() merges that into the file already on
 * disk, so keys it does not know survive. Paths in the settings resolve against baseDir, the
 * folder of the settings file.
 */
#include "server/config/ServerSettings.h"

#include <array>
#include <charconv>
#include <system_error>

#include "server/base/UserId.h"

namespace oskel::server {

namespace {
// One table of the offline-limit keys and their fields, shared by fromIni() and toIni() so the
// names read and the names written stay the same.
std::array<std::pair<const char*, std::uint64_t*>, 5> offlineKeys(ServerSettings& s)
{
    return {{{"OfflineMaxBytes", &s.OfflineMaxBytes},
             {"OfflineMaxMessages", &s.OfflineMaxMessages},
             {"OfflineSenderMaxBytes", &s.OfflineSenderMaxBytes},
             {"OfflineStoreMaxBytes", &s.OfflineStoreMaxBytes},
             {"OfflineQueueBytes", &s.OfflineQueueBytes}}};
}

// Accepts only a whole string of an optional minus sign and digits that fits an int: "12" gives 12
// and "-1" gives -1, while "+1", "1.5", "12x" and "" give nullopt. Values arrive already trimmed
// by IniFile.
std::optional<int> parseInt(std::string_view text)
{
    int v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty())
        return std::nullopt;
    return v;
}

void readInt(const IniFile& ini, const char* section, const char* key, int& out, int min, int max,
             std::vector<std::string>* problems)
{
    const auto text = ini.value(section, key);
    if (!text)
        return;
    const auto v = parseInt(*text);
    // A number outside the range is reported and clamped, while text that is not a number is
    // reported and keeps the default: LimitFileSize=5000 becomes 1000, and LimitFileSize=abc keeps
    // 3.
    if (!v || *v < min || *v > max) {
        if (problems)
            problems->push_back(std::string(key) + "=\"" + *text + "\" is not a number from " + std::to_string(min) +
                                " to " + std::to_string(max));
        if (v && *v < min)
            out = min;
        else if (v && *v > max)
            out = max;
        return;
    }
    out = *v;
}

// Reads an unsigned 64-bit count from the main section with no range check; "-5", "1.5" or a value
// past 2^64-1 is reported and the default kept.
void readBytes(const IniFile& ini, const char* key, std::uint64_t& out, std::vector<std::string>* problems)
{
    const auto text = ini.value(ServerSettings::kSection, key);
    if (!text)
        return;
    std::uint64_t v = 0;
    const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    if (ec != std::errc() || ptr != text->data() + text->size() || text->empty()) {
        if (problems)
            problems->push_back(std::string(key) + "=\"" + *text + "\" is not a whole number");
        return;
    }
    out = v;
}

void readBool(const IniFile& ini, const char* key, bool& out, std::vector<std::string>* problems)
{
    const auto text = ini.value(ServerSettings::kSection, key);
    if (!text)
        return;
    if (const auto v = parseIniBool(*text))
        out = *v;
    else if (problems)
        problems->push_back(std::string(key) + "=\"" + *text + "\" is not a boolean");
}

// Text values are taken as IniFile trimmed them, with no check.
void readText(const IniFile& ini, const char* section, const char* key, std::string& out)
{
    if (const auto text = ini.value(section, key))
        out = *text;
}
} // namespace

std::optional<bool> parseIniBool(std::string_view text)
{
    // Folding makes "True", "TRUE" and "true" alike. After the two words any int counts, so "-1"
    // and "2" are true, "0" is false and "yes" gives nullopt.
    if (sameUserId(text, "true"))
        return true;
    if (sameUserId(text, "false"))
        return false;
    if (const auto v = parseInt(text))
        return *v != 0;
    return std::nullopt;
}

std::string iniBool(bool value)
{
    // parseIniBool() reads both forms back, since "-1" is a non-zero number.
    return value ? "-1" : "0";
}

ServerSettings ServerSettings::load(const std::filesystem::path& path, std::vector<std::string>* problems)
{
    // A missing or unreadable file parses as an empty IniFile, so every field keeps its default;
    // baseDir is the folder of the absolute path.
    const auto ini = IniFile::load(path.string());
    return fromIni(ini ? *ini : IniFile(), std::filesystem::absolute(path).parent_path(), problems);
}

ServerSettings ServerSettings::fromIni(const IniFile& ini, const std::filesystem::path& baseDir,
                                       std::vector<std::string>* problems)
{
    ServerSettings s;
    s.baseDir = baseDir;
    // A port outside 1..65535 is marked -1 so that portsValid() refuses to start.
    for (auto [key, port] : {std::pair{"tcpServer", &s.tcpServer}, std::pair{"ftpServer", &s.ftpServer},
                             std::pair{"udpServer", &s.udpServer}}) {
        const auto text = ini.value(kSection, key);
        if (!text)
            continue;
        const auto v = parseInt(*text);
        // Example: tcpServer=0 or tcpServer=70000 is marked -1 and reported, and portsValid() then
        // refuses; a missing key keeps the default.
        if (!v || *v < 1 || *v > 65535) {
            *port = -1;
            if (problems)
                problems->push_back(std::string(key) + "=\"" + *text + "\" is not a port number");
        } else {
            *port = *v;
        }
    }
    readText(ini, kSection, "tempDic", s.tempDic);
    readBool(ini, "LimitFileTrans", s.LimitFileTrans, problems);
    readInt(ini, kSection, "LimitFileSize", s.LimitFileSize, 1, 1000, problems);
    readBool(ini, "EncryptMsg", s.EncryptMsg, problems);
    readText(ini, kSection, "BindAddress", s.BindAddress);
    readText(ini, kSection, "Organisation", s.Organisation);
    readInt(ini, kSection, "SignInTimeout", s.SignInTimeout, 1, 86400, problems);
    readInt(ini, kSection, "PasvPortMin", s.PasvPortMin, 1, 65535, problems);
    readInt(ini, kSection, "PasvPortMax", s.PasvPortMax, 1, 65535, problems);
    readInt(ini, kSection, "FtpIdleTimeout", s.FtpIdleTimeout, 1, 86400, problems);
    readInt(ini, kSection, "FileRetentionDays", s.FileRetentionDays, 0, 36500, problems);
    readInt(ini, kSection, "FtpUserQuotaMB", s.FtpUserQuotaMB, 0, 100'000'000, problems);
    // Each offline bound is read through a pointer into s, so the table writes the field directly.
    for (auto [key, value] : offlineKeys(s))
        readBytes(ini, key, *value, problems);
    readInt(ini, kSection, "MaxUnsignedPerAddress", s.MaxUnsignedPerAddress, 0, 1'000'000, problems);
    // An unknown level name is reported, and the default level stays.
    if (const auto text = ini.value(kSection, "LogLevel")) {
        if (const auto level = parseLogLevel(*text))
            s.logLevel = *level;
        else if (problems)
            problems->push_back("LogLevel=\"" + *text + "\" is not error, warning, info or debug");
    }

    // Flood limits.
    readBytes(ini, "SessionBytesPerSecond", s.SessionBytesPerSecond, problems);
    readInt(ini, kSection, "SessionStatusPerSecond", s.SessionStatusPerSecond, 0, 1'000'000, problems);
    readInt(ini, kSection, "InvitesPerSecond", s.InvitesPerSecond, 0, 1'000'000, problems);

    // The database keys come from their own section and are taken as text without checks.
    auto& d = s.database;
    readText(ini, kDatabaseSection, "Driver", d.Driver);
    readText(ini, kDatabaseSection, "Database", d.Database);
    readText(ini, kDatabaseSection, "Host", d.Host);
    readText(ini, kDatabaseSection, "Port", d.Port);
    readText(ini, kDatabaseSection, "User", d.User);
    readText(ini, kDatabaseSection, "Password", d.Password);
    readText(ini, kDatabaseSection, "DataSource", d.DataSource);
    return s;
}

IniFile ServerSettings::toIni() const
{
    IniFile ini;
    ini.set(kSection, "tcpServer", std::to_string(tcpServer));
    ini.set(kSection, "ftpServer", std::to_string(ftpServer));
    ini.set(kSection, "udpServer", std::to_string(udpServer));
    ini.set(kSection, "tempDic", tempDic);
    ini.set(kSection, "LimitFileTrans", iniBool(LimitFileTrans));
    ini.set(kSection, "LimitFileSize", std::to_string(LimitFileSize));
    ini.set(kSection, "EncryptMsg", iniBool(EncryptMsg));
    ini.set(kSection, "BindAddress", BindAddress);
    ini.set(kSection, "Organisation", Organisation);
    ini.set(kSection, "SignInTimeout", std::to_string(SignInTimeout));
    ini.set(kSection, "PasvPortMin", std::to_string(PasvPortMin));
    ini.set(kSection, "PasvPortMax", std::to_string(PasvPortMax));
    ini.set(kSection, "FtpIdleTimeout", std::to_string(FtpIdleTimeout));
    ini.set(kSection, "FileRetentionDays", std::to_string(FileRetentionDays));
    ini.set(kSection, "FtpUserQuotaMB", std::to_string(FtpUserQuotaMB));
    // The const_cast only lets the shared table be reused; the fields are read through it, never
    // written.
    for (auto [key, value] : offlineKeys(const_cast<ServerSettings&>(*this)))
        ini.set(kSection, key, std::to_string(*value));
    ini.set(kSection, "MaxUnsignedPerAddress", std::to_string(MaxUnsignedPerAddress));
    ini.set(kSection, "LogLevel", logLevelName(logLevel));
    // Flood limits.
    ini.set(kSection, "SessionBytesPerSecond", std::to_string(SessionBytesPerSecond));
    ini.set(kSection, "SessionStatusPerSecond", std::to_string(SessionStatusPerSecond));
    ini.set(kSection, "InvitesPerSecond", std::to_string(InvitesPerSecond));
    ini.set(kDatabaseSection, "Driver", database.Driver);
    ini.set(kDatabaseSection, "Database", database.Database);
    ini.set(kDatabaseSection, "Host", database.Host);
    ini.set(kDatabaseSection, "Port", database.Port);
    ini.set(kDatabaseSection, "User", database.User);
    ini.set(kDatabaseSection, "Password", database.Password);
    ini.set(kDatabaseSection, "DataSource", database.DataSource);
    return ini;
}

bool ServerSettings::save(const std::filesystem::path& path) const
{
    // Starting from the file on disk keeps keys and sections that toIni() does not produce; a
    // missing file starts empty.
    IniFile ini = IniFile::load(path.string()).value_or(IniFile{});
    ServerSettings written = *this;
    std::error_code ec;
    // Only the written copy changes, and this object keeps tempDic as set. An empty tempDic, or
    // one that resolves to no existing folder, is written as "Files".
    if (tempDic.empty() || !std::filesystem::is_directory(resolve(tempDic), ec))
        written.tempDic = "Files";
    ini.merge(written.toIni());
    return ini.save(path.string());
}

std::filesystem::path ServerSettings::resolve(const std::string& path) const
{
    const std::filesystem::path p(path);
    // Relative paths join baseDir: "data/x.db" with baseDir /srv/oskel gives /srv/oskel/data/x.db.
    // Absolute paths are kept as they are.
    return p.is_absolute() ? p : baseDir / p;
}

std::string ServerSettings::databaseName() const
{
    // The driver name is compared exactly. Only "sqlite3" gets a file path, resolved against
    // baseDir, and it defaults to oskel.db beside the settings file.
    if (database.Driver == "sqlite3")
        return resolve(database.Database.empty() ? "oskel.db" : database.Database).string();
    return database.Database.empty() ? "oskel" : database.Database;
}

std::filesystem::path ServerSettings::uploadFolder() const
{
    std::error_code ec;
    if (!tempDic.empty()) {
        const auto configured = resolve(tempDic);
        // An is_directory error goes into ec and counts as not a folder, so the fallback is used.
        if (std::filesystem::is_directory(configured, ec))
            return configured;
    }
    const auto files = baseDir / "Files";
    // create_directories reports errors through ec, and the path is returned whether or not it now
    // exists.
    std::filesystem::create_directories(files, ec);
    return files;
}

bool ServerSettings::portsValid() const
{
    // 0 (any free port) is only ever set by a program, such as a test; a settings file
    // that gives 0 is refused when read.
    for (int p : {tcpServer, ftpServer, udpServer})
        if (p < 0 || p > 65535)
            return false;
    // The -1 that fromIni() sets for a bad port falls below 0 and is refused above.
    return true;
}

} // namespace oskel::server
