#pragma once
// ftp::Session: one FTP control session on libcurl, kept open between requests (the connection stays in the
// session's own cache), with listings, single commands, sizes and binary transfers. Every request runs on the
// calling thread and is driven in 5 ms steps, so that abort() (from any other thread) stops a transfer within one
// step; an aborted or broken transfer drops the connection, and the next request logs in again.
//
// A cached control connection that has been idle is tried with a NOOP before it is used again: a server may drop a
// session from its loop without closing it (the packaged pyftpdlib does so in active mode when another session of
// the same client quits), and a command sent there would wait out the whole reply limit. A connection that does not
// answer the NOOP within a few seconds is dropped, and the request logs in anew.
//
// Each failure comes back with its kind, judged from libcurl's code and the server's reply code (FtpReply.h), and a
// report for the log that names what failed and the server's last reply ("550 No such file or directory."). Paths are absolute ("/Tessaly/iPhone"); a path or command holding CR, LF or NUL is refused before
// anything is sent. The password travels only in the login and never reaches the transcript or a report.
#include "FtpReply.h"
#include "FtpTranscript.h"
#include "FtpTypes.h"

#include "fnd/Result.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ftp {

class Session {
public:
    using ProgressHandler = std::function<void(const TransferCounters& counters)>;
    // Called (on the request's thread) about once a second while a request has heard nothing from the server for
    // longer than kQuietSeconds, with the seconds waited.
    using WaitingHandler = std::function<void(double seconds)>;

    static constexpr double kQuietSeconds = 3;
    // An idle connection is tried before use after this long, and given this long to answer.
    static constexpr double kIdleBeforeProbeSeconds = 1;
    static constexpr double kProbeSeconds = 3;

    explicit Session(SessionSettings settings);
    // Closes the session (QUIT) when it is open.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Connects and logs in.
    Outcome<void> open();
    // The last request reached the server and left the control connection open.
    bool isConnected() const { return connected_; }
    void close();

    // The entries of a folder (MLSD, or LIST where the server lacks it), "." and ".." left out.
    Outcome<std::vector<ListEntry>> list(const std::string& folder);
    // One control command (MKD, RMD, DELE, ...); its reply.
    Outcome<std::string> command(const std::string& line);
    // Several commands in order (RNFR then RNTO); stops at the first refused one.
    Outcome<std::string> commands(const std::vector<std::string>& lines);
    // The server's size of a file in bytes (SIZE, in binary type).
    Outcome<int64_t> size(const std::string& path);
    // Stores a local file as `remotePath`; `progress` is called at every step of the transfer.
    Outcome<void> store(const std::string& localPath, const std::string& remotePath, const ProgressHandler& progress);
    // Fetches `remotePath` into `localPath`, which gets the whole file or keeps what it held.
    Outcome<void> retrieve(const std::string& remotePath, const std::string& localPath,
                               const ProgressHandler& progress);

    // Stops the request in progress at once (any thread), also one waiting for a reply, and every later request
    // of the session until resume(): one operation's requests all fail after a cancel, whenever it came.
    void abort();
    // Lets the next request run again (at the start of an operation).
    void resume() { aborted_ = false; }
    bool isAborted() const { return aborted_; }
    // The last request gave up because the server stopped answering or moving bytes for the stall limit.
    bool lastRequestStalled() const { return stalled_; }
    void setWaitingHandler(WaitingHandler handler) { waiting_ = std::move(handler); }

    const FtpTranscript& transcript() const { return transcript_; }
    const SessionSettings& settings() const { return settings_; }

    static constexpr size_t kMaximumListingBytes = size_t{16} << 20;

private:
    struct Handles;
    enum class Body { None, Listing, Upload, Download };

    // Sets the options every request shares; `path` is the absolute remote path the URL names ("" for the root).
    Outcome<void> prepare(const std::string& path, bool folder);
    // Drives the prepared request to its end, in steps, reporting progress; libcurl's code when it failed
    // (CURLE_ABORTED_BY_CALLBACK for an abort).
    fnd::Result<void, int> perform(const ProgressHandler& progress, bool upload);
    // Before a request: a connection idle for a while that does not answer a NOOP in time is dropped.
    void dropSilentConnection();
    // Ends every socket of the session at once, so that nothing of libcurl waits on them any more.
    void shutDownSockets();
    void trackSocket(int fd, bool open);
    // The failure of the request that libcurl ended with `code`: `what` failed, with libcurl's words and the server's
    // last reply, judged by the codes (FtpReply.h).
    enum class Request { Command, Upload, Read };
    fnd::Failure<Failure> failure(const std::string& what, int code, Request request = Request::Command) const;
    // A request on `path` refused with a 550 whose words do not say why (vsftpd's bare reply, a server in another
    // language): missing when the folder that holds the path is gone, or, where the request needs the path itself
    // (`needsPath`: a listing, a deletion, a size), when the holder's listing lacks it.
    // The holder's listing is checked so in turn: a path whose holders went is missing, whatever their depth.
    Failure checkedRefusal(const std::string& path, bool needsPath, Failure refused);
    Outcome<std::string> commands(const std::vector<std::string>& lines, Request request);
    std::string baseUrl() const;

    SessionSettings settings_;
    std::unique_ptr<Handles> handles_;
    FtpTranscript transcript_;
    std::atomic<bool> aborted_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> stalled_{false};
    // A request is between its start and its end: an abort then ends its sockets.
    std::atomic<bool> busy_{false};
    // When the last request ended (steady seconds); 0 before the first.
    double lastRequestEnd_ = 0;
    WaitingHandler waiting_;
    // When the server last said or sent anything during the running request (steady seconds).
    std::atomic<double> lastHeard_{0};
    std::mutex socketsLock_;
    std::set<int> sockets_;
    // The control connection's socket while it is open (the request's thread only).
    int controlSocket_ = -1;
    // The last request failed because the server's certificate or host name did not verify.
    bool untrustedPeer_ = false;
};

// Whether a path or command may be sent on the control connection: no CR, LF or NUL.
bool isSendableText(const std::string& text);

// The size a "213 <bytes>" reply to SIZE gives; negative for any other reply (or a negative size).
int64_t sizeOfReply(std::string_view reply);

} // namespace ftp
