/*
 * Keeps a capped log of a control session and sorts the server's replies by request and by command
 * verb. addCommand sets the verb under which addReply files each finished reply, so commands and
 * replies have to arrive in the order they crossed the connection. beginRequest empties the
 * per-request answers but leaves the log and the last reply.
 */
#include "FtpTranscript.h"

namespace ftp {

namespace {

constexpr std::string_view kPasswordCommand = "PASS ";
constexpr std::string_view kMaskedPassword = "PASS ****";

std::string_view trimmedLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

// Given a joined multi-line reply, this judges the code of its first line.
bool isFailureCode(std::string_view reply) {
    return reply.size() >= 3 && reply[0] >= '4' && reply[0] <= '6';
}

} // namespace

// The limit is tested before appending, so the line that crosses it is kept whole and later ones
// are dropped.
void FtpTranscript::append(std::string_view prefix, std::string_view line) {
    if (text_.size() > kMaximumTextBytes) return;
    text_.append(prefix).append(line).push_back('\n');
}

void FtpTranscript::addCommand(std::string_view line) {
    line = trimmedLine(line);
    // The password never leaves the client, not even into its own transcript.
    if (line.size() >= kPasswordCommand.size() && line.substr(0, kPasswordCommand.size()) == kPasswordCommand) {
        line = kMaskedPassword;
    }
    append("> ", line);
    // Even if the previous reply broke off midway, the next line then starts lastReply_ afresh.
    replyComplete_ = true;
    currentVerb_ = std::string(line.substr(0, line.find(' ')));
}

void FtpTranscript::addReply(std::string_view text) {
    repliedInRequest_ = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimmedLine(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        append("< ", line);
        // "230-Welcome" clears the old reply and leaves this one open; "230 Done" is then joined
        // to it and completes it.
        if (replyComplete_) lastReply_.clear();
        if (!lastReply_.empty()) lastReply_.push_back('\n');
        if (lastReply_.size() < kMaximumTextBytes) lastReply_.append(line);
        // "123-" opens a multi-line reply, "123 " ends one.
        replyComplete_ = line.size() >= 4 && line[3] == ' ';
        if (line.size() == 3) replyComplete_ = true;
        if (replyComplete_ && isFailureCode(lastReply_)) lastFailureReply_ = lastReply_;
        // A later reply to the same verb replaces the earlier one, as a closing "226" does an
        // opening "150".
        if (replyComplete_) repliesByVerb_[currentVerb_] = lastReply_;
    }
}

void FtpTranscript::beginRequest() {
    repliedInRequest_ = false;
    lastFailureReply_.clear();
    repliesByVerb_.clear();
}

std::string FtpTranscript::lastReplyTo(std::string_view verb) const {
    const auto found = repliesByVerb_.find(verb);
    return found == repliesByVerb_.end() ? std::string() : found->second;
}

void FtpTranscript::clear() {
    text_.clear();
    lastReply_.clear();
    lastFailureReply_.clear();
    repliesByVerb_.clear();
    replyComplete_ = true;
}

} // namespace ftp
