#pragma once
// FtpTranscript: what a control session said, command by command, with the password of "PASS" written as "****",
// and the server's last reply, which every error report names. One session's; not locked (the session's thread).
#include <map>
#include <string>
#include <string_view>

namespace ftp {

class FtpTranscript {
public:
    // A command line the client sent (with or without its CRLF).
    void addCommand(std::string_view line);
    // Reply text the server sent (one or more lines).
    void addReply(std::string_view text);
    // Starts a new request: its replies are what lastReply() and lastFailureReply() tell.
    void beginRequest();

    // The whole reply to the last command, its lines joined by "\n".
    const std::string& lastReply() const { return lastReply_; }
    // The same, when it came during the current request; empty otherwise (a server gone since says nothing).
    std::string lastReplyOfRequest() const { return repliedInRequest_ ? lastReply_ : std::string(); }
    // The whole reply to the last command of this verb ("SIZE") in the current request; empty when none came.
    std::string lastReplyTo(std::string_view verb) const;
    // The last reply of the current request with a code of 400 or more; empty when there was none.
    const std::string& lastFailureReply() const { return lastFailureReply_; }
    // The session so far, one line per command ("> ...") and per reply line ("< ...").
    const std::string& text() const { return text_; }
    void clear();

    static constexpr size_t kMaximumTextBytes = 64 * 1024;

private:
    void append(std::string_view prefix, std::string_view line);

    std::string text_;
    std::string lastReply_;
    std::string lastFailureReply_;
    bool replyComplete_ = true;
    bool repliedInRequest_ = false;
    std::string currentVerb_;
    std::map<std::string, std::string, std::less<>> repliesByVerb_;
};

} // namespace ftp
