/*
 * Parses the server's command line and sends it to one of three places: no command runs the window
 * callback, --headless runs the services, and dept or user open the database named by the settings
 * and act through DirectoryAdmin. Args holds the words after the program name. Options and flags
 * are cut out wherever they stand past its cursor, positional words are taken in order, and done
 * rejects leftovers. All errors are thrown and turned into an exit status in one place: 2 with the
 * usage text for wrong usage, 1 for a refusal or any other failure. Passwords come from the first
 * line of the input stream.
 */
#include "app/CommandLine.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>

#include "app/HeadlessRunner.h"
#include "server/accounts/DirectoryAdmin.h"
#include "server/store/Database.h"

namespace oskel::server {

namespace {
// Printed ahead of the database error's own message when the database cannot be opened for a dept
// or user command.
constexpr const char* kCritical = "Critical error occured. Please re-install the application.";

// Thrown for wrong usage only; runServerCommandLine answers it with the usage text and exit status
// 2.
struct Usage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Callers must take options and flags before positional words. For "dept add --rights 101 Bench",
// option("--rights") first cuts "--rights 101" out, and next then yields "Bench"; calling next
// first would return "--rights" as the name.
class Args {
public:
    explicit Args(std::vector<std::string> a) : a_(std::move(a)) {}
    bool empty() const { return i_ >= a_.size(); }
    // Removes only the first match at or after the cursor, so a repeated flag stays behind and
    // done then rejects it.
    bool flag(const std::string& name)
    {
        for (std::size_t k = i_; k < a_.size(); ++k)
            if (a_[k] == name) {
                a_.erase(a_.begin() + static_cast<std::ptrdiff_t>(k));
                return true;
            }
        return false;
    }
    // Advances the cursor; what names the missing word in the usage error.
    std::string next(const char* what)
    {
        if (empty())
            throw Usage(std::string("missing ") + what);
        return a_[i_++];
    }
    // Takes the first occurrence that has a word after it, whatever that word is: "--config
    // --headless" makes "--headless" the file. A name standing last is skipped by the first loop
    // and caught by the second as lacking a value.
    std::optional<std::string> option(const std::string& name)
    {
        for (std::size_t k = i_; k + 1 < a_.size(); ++k)
            if (a_[k] == name) {
                std::string v = a_[k + 1];
                a_.erase(a_.begin() + static_cast<std::ptrdiff_t>(k), a_.begin() + static_cast<std::ptrdiff_t>(k) + 2);
                return v;
            }
        for (std::size_t k = i_; k < a_.size(); ++k)
            if (a_[k] == name)
                throw Usage(name + " needs a value");
        return std::nullopt;
    }
    // Called after every expected word is taken, so a stray trailing word is reported instead of
    // ignored.
    void done()
    {
        if (!empty())
            throw Usage("unexpected \"" + a_[i_] + "\"");
    }

private:
    std::vector<std::string> a_;
    std::size_t i_ = 0;
};

// Drops a trailing carriage return so a password typed with CRLF line ends matches one typed with
// LF. Empty input yields an empty string.
std::string firstLine(std::istream& in)
{
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Each verb reads its options, then its positional words, then calls done before changing
// anything, so wrong usage never reaches the database.
int runDept(Args& args, DirectoryAdmin& admin, std::ostream& out)
{
    const std::string verb = args.next("dept command (list, add, rights, delete)");
    if (verb == "list") {
        args.done();
        const auto dir = admin.directory();
        // Counts a department's users by comparing the pointer departmentOf returns with this
        // department's address. Every department scans all users.
        for (const auto& d : dir->departments()) {
            std::size_t users = 0;
            for (const auto& u : dir->users())
                users += dir->departmentOf(u) == &d;
            out << d.ID << '\t' << d.GroupName << '\t' << d.Rights << '\t' << users << '\n';
        }
        return 0;
    }
    if (verb == "add") {
        // Read before the name, so --rights may stand before or after it.
        const auto rights = args.option("--rights");
        const std::string name = args.next("department name");
        args.done();
        // Without --rights the department gets DirectoryAdmin's default rights.
        admin.addDepartment(name, rights.value_or(DirectoryAdmin::kNewDepartmentRights));
        return 0;
    }
    if (verb == "rights") {
        const std::string name = args.next("department name");
        const std::string rights = args.next("rights");
        args.done();
        admin.setDepartmentRights(name, rights);
        return 0;
    }
    if (verb == "delete") {
        // Both are read first so either may stand anywhere. Their conflict is checked after done,
        // so a stray word is reported first.
        const auto moveTo = args.option("--move-to");
        const bool deleteUsers = args.flag("--delete-users");
        const std::string name = args.next("department name");
        args.done();
        if (moveTo && deleteUsers)
            throw Usage("--move-to and --delete-users exclude each other");
        admin.deleteDepartment(name, moveTo, deleteUsers);
        return 0;
    }
    throw Usage("unknown dept command \"" + verb + "\"");
}

// Same order as runDept: options, positional words, done, then the action.
int runUser(Args& args, DirectoryAdmin& admin, std::istream& in, std::ostream& out)
{
    const std::string verb = args.next("user command (list, add, passwd, disable, enable, delete)");
    if (verb == "list") {
        args.done();
        const auto dir = admin.directory();
        for (const auto& u : dir->users()) {
            const Department* d = dir->departmentOf(u);
            // A user whose department is not found lists an empty department name.
            out << u.UserLog << '\t' << u.FirstName << '\t' << u.LastName << '\t' << (d ? d->GroupName : "") << '\t'
                << u.Rights << '\t' << (u.Disable ? "disabled" : "enabled") << '\n';
        }
        return 0;
    }
    if (verb == "add") {
        DirectoryAdmin::NewUser nu;
        const auto first = args.option("--first");
        const auto last = args.option("--last");
        const auto dept = args.option("--dept");
        nu.rights = args.option("--rights");
        nu.userId = args.next("user id");
        args.done();
        // --first is required; the check follows done so an unexpected word is reported first.
        if (!first)
            throw Usage("user add needs --first FIRST");
        nu.firstName = *first;
        nu.lastName = last.value_or("");
        nu.department = dept.value_or("");
        // The password is read only after the arguments pass, so wrong usage leaves standard input
        // unread.
        nu.password = firstLine(in);
        admin.addUser(nu);
        return 0;
    }
    if (verb == "passwd") {
        const std::string id = args.next("user id");
        args.done();
        admin.setPassword(id, firstLine(in));
        return 0;
    }
    if (verb == "disable" || verb == "enable") {
        const std::string id = args.next("user id");
        args.done();
        admin.setDisabled(id, verb == "disable");
        return 0;
    }
    if (verb == "delete") {
        const std::string id = args.next("user id");
        args.done();
        admin.deleteUser(id);
        return 0;
    }
    throw Usage("unknown user command \"" + verb + "\"");
}
} // namespace

// Resolves /proc/self/exe to find the program's folder. If the link cannot be read, config.ini in
// the current directory is used.
std::string defaultConfigPath()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ((ec ? std::filesystem::current_path() : exe.parent_path()) / "config.ini").string();
}

std::string serverUsage()
{
    return "Usage:\n"
           "  OskelServer [--config FILE]                 the server window\n"
           "  OskelServer [--config FILE] --headless [--log-level LEVEL]\n"
           "                                              the services without a window, until SIGINT or SIGTERM\n"
           "  OskelServer [--config FILE] dept list\n"
           "  OskelServer [--config FILE] dept add NAME [--rights R]\n"
           "  OskelServer [--config FILE] dept rights NAME R\n"
           "  OskelServer [--config FILE] dept delete NAME [--move-to OTHER | --delete-users]\n"
           "  OskelServer [--config FILE] user list\n"
           "  OskelServer [--config FILE] user add ID --first FIRST [--last LAST] [--dept NAME] [--rights R]\n"
           "  OskelServer [--config FILE] user passwd ID\n"
           "  OskelServer [--config FILE] user disable ID | enable ID | delete ID\n"
           "\n"
           "FILE defaults to config.ini beside the program; the database (oskel.db) and the upload\n"
           "folder (Files) lie beside it. \"user add\" and \"user passwd\" read the password (1 to 20\n"
           "bytes) from the first line of standard input. R is eight characters 0 or 1: voice, file,\n"
           "video, screen shot, invite, invisible, own details, message to a department or everybody;\n"
           "saving a department's rights copies them to its users. A department that still has users\n"
           "is deleted only with --move-to (they keep their rights) or --delete-users. User ids are\n"
           "unique, letters compared without regard to case.\n"
           "LEVEL is error, warning, info (every sign-in and sign-out) or debug; it overrides LogLevel\n"
           "of the settings file.\n"
           "Listings are TAB-separated. Exit status: 0 done, 1 refused, 2 wrong usage.\n";
}

// argv holds only the arguments after the program name. The window is reached through runWindow so
// that builds without one can pass an empty function.
int runServerCommandLine(const std::vector<std::string>& argv, std::istream& in, std::ostream& out, std::ostream& err,
                         const std::function<int(const std::string&)>& runWindow)
{
    try {
        Args args(argv);
        // Help is recognised only as the sole argument; elsewhere "--help" ends as an unknown
        // command or an unexpected word.
        if (argv.size() == 1 && (argv[0] == "--help" || argv[0] == "-h")) {
            out << serverUsage();
            return 0;
        }
        // --config is cut out first, from any position, so every later step sees the words without
        // it.
        const std::string config = args.option("--config").value_or(defaultConfigPath());
        // Nothing but --config (or nothing at all) means the window. Without runWindow this counts
        // as wrong usage.
        if (args.empty()) {
            if (!runWindow)
                throw Usage("the server window is not part of this build; use --headless");
            return runWindow(config);
        }
        // Taken before the command word so it may stand on either side of --headless.
        const auto logLevel = args.option("--log-level");
        const std::string command = args.next("command");
        if (command == "--headless") {
            args.done();
            std::optional<LogLevel> level;
            if (logLevel) {
                level = parseLogLevel(*logLevel);
                if (!level)
                    throw Usage("--log-level takes error, warning, info or debug");
            }
            return runHeadless(config, out, err, level);
        }
        // Dept and user commands reject --log-level, since only the headless services log.
        if (logLevel)
            throw Usage("--log-level goes with --headless");
        if (command != "dept" && command != "user")
            throw Usage("unknown command \"" + command + "\"");

        std::vector<std::string> problems;
        // Only the dept and user commands load the settings here; they supply the database's
        // location.
        const ServerSettings settings = ServerSettings::load(config, &problems);
        std::unique_ptr<Database> db;
        try {
            // Database failures exit with 1 and the critical notice, not with the usage text.
            db = Database::open(settings);
        } catch (const DatabaseError& e) {
            err << kCritical << "\n" << e.what() << "\n";
            return 1;
        }
        PasswordHasher hasher;
        DirectoryAdmin admin(*db, hasher);
        return command == "dept" ? runDept(args, admin, out) : runUser(args, admin, in, out);
    } catch (const Usage& e) {
        err << "OskelServer: " << e.what() << "\n\n" << serverUsage();
        return 2;
    } catch (const AdminRefused& e) {
        err << "OskelServer: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        err << "OskelServer: " << e.what() << "\n";
        return 1;
    }
}

} // namespace oskel::server
