#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "server/base/UnsignedConnections.h"
#include "server/files/FtpHost.h"
#include "server/files/UniqueFd.h"

namespace oskel::server {

// One control connection of the file service and its data connections: the commands
// clients use (USER, PASS, TYPE, PORT/EPRT, PASV/EPSV, STOR, SIZE, REST, RETR, ABOR,
// QUIT) and the few more that real clients send first. Transfers stream between the
// socket and the file; the control connection stays readable meanwhile, so ABOR stops a
// transfer at once. A transfer that moves less than kMinProgress bytes in FtpIdleTimeout
// seconds is ended.
class FtpSession : public std::enable_shared_from_this<FtpSession> {
public:
    static constexpr std::uint64_t kMinProgress = 1024;

    // `unsignedSlot` counts the connection until it signs in; null: its address has too
    // many such connections, and the session only says so and closes.
    FtpSession(FtpHost& service, asio::ip::tcp::socket control,
               std::shared_ptr<UnsignedConnections::Slot> unsignedSlot);

    void start();
    void stop();

    // A name the service serves: not empty, no path separator, no "..", no NUL or
    // control character, at most 255 bytes.
    static bool servableName(std::string_view name)
    {
        if (name.empty() || name.size() > 255 || name == "." || name.find("..") != std::string_view::npos)
            return false;
        for (unsigned char c : name)
            if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
                return false;
        return true;
    }

private:
    enum class Auth { NeedUser, NeedPass, Checking, SignedIn };
    enum class Transfer { None, Opening, Retr, Stor };

    void readCommand();
    void handleLine(std::string line);
    void command(const std::string& verb, const std::string& arg);
    void reply(const std::string& text);
    void writeNext();
    void touch();
    void watchProgress();
    void close();

    void onPass(const std::string& password);
    void checkPassword(const std::string& password, std::shared_ptr<SignInThrottle::Ticket> ticket);
    void onPort(const std::string& arg, bool extended);
    void onPassive(bool extended);
    void onRetr(const std::string& name);
    void onStor(const std::string& name);
    void onSize(const std::string& name);
    void onAbor();

    // Opens the data connection (passive: accepts; active: connects), then `next`.
    void openData(std::function<void()> next);
    // Accepts on the passive port until the client of this session connects.
    void acceptData(std::function<void()> next);
    void retrStep();
    void storStep();
    void endTransfer(const std::string& finalReply);
    void failTransfer(const std::string& finalReply);
    void releaseData();
    std::optional<std::filesystem::path> pathFor(const std::string& name);

    FtpHost& service_;
    asio::ip::tcp::socket control_;
    asio::ip::address peer_;
    asio::streambuf input_;
    std::deque<std::string> output_;
    bool writing_ = false;
    bool closing_ = false;
    asio::steady_timer idle_;
    asio::steady_timer delay_;
    asio::steady_timer signInDeadline_;
    asio::steady_timer progress_;
    std::shared_ptr<UnsignedConnections::Slot> unsignedSlot_;

    Auth auth_ = Auth::NeedUser;
    std::string user_;
    std::string folded_; // the signed-in user's folded id
    std::string rights_;
    std::uint64_t restOffset_ = 0;

    std::unique_ptr<asio::ip::tcp::acceptor> passive_;
    std::unique_ptr<asio::ip::tcp::acceptor> accepting_; // passive, waiting for the client
    std::optional<asio::ip::tcp::endpoint> active_;
    std::unique_ptr<asio::ip::tcp::socket> data_;
    Transfer transfer_ = Transfer::None;
    UniqueFd file_; // the file being sent or received
    std::filesystem::path storPath_;
    std::string storName_;
    bool storing_ = false;           // storPath_ is ours until the upload completes
    std::uint64_t moved_ = 0;        // bytes of the current transfer
    std::uint64_t movedAtCheck_ = 0; // at the last progress check
    std::uint64_t fileOffset_ = 0;
    std::uint64_t fileEnd_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t limit_ = 0; // bytes, 0 = none
    std::vector<std::uint8_t> buffer_;
    std::deque<std::string> waiting_; // commands that came during a transfer
};

} // namespace oskel::server
