/*
 * Puts outgoing messages on disk, one file for each. A post is laid out as header lines, an empty
 * line and its text, then goes the same way as contents that arrive ready made: the failure switch
 * is read, the folder made if needed, a new file created and only then filled. A failure comes
 * back as nullopt with the reason in the caller's error string, which success leaves untouched.
 */
#include "mail/Outbox.h"

#include "mail/MailComposeViewController.h"

#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/Date.h"
#include "fnd/threads/Clock.h"
#include "fnd/values/PropertyList.h"

namespace mail {

namespace {

constexpr size_t kMaxSimulationFileBytes = 64 * 1024;
constexpr char kServiceHeader[] = "Service: ";
constexpr char kDateHeader[] = "Date: ";
constexpr char kLinkHeader[] = "Link: ";
constexpr char kPictureHeader[] = "Picture: ";

// One header line: a line break in a value from outside would start a header of its own.
std::string headerLine(const char* name, std::string value) {
    // A space takes the place of each break, so the words around it stay apart: "a\nb" becomes "a
    // b". The value is a copy, and the caller's string keeps its breaks.
    for (char& c : value)
        if (c == '\n' || c == '\r' || c == '\0') c = ' ';
    return name + value + "\n";
}

} // namespace

fnd::Value mailSimulationSettings() {
    if (!fnd::fileExists(kSimulationFile)) return fnd::Value::dictionary();
    try {
        fnd::PlistLimits limits;
        limits.maxBytes = kMaxSimulationFileBytes;
        return fnd::readPropertyListFile(kSimulationFile, limits);
    } catch (const std::exception& error) {
        FND_LOG(fnd::format("<%@> unreadable (%s)", kSimulationFile, error.what()));
        return fnd::Value::dictionary();
    }
}

std::optional<std::string> writeOutboxFile(const std::string& folder, const std::string& contents,
                                           const char* extension, std::string& error) {
    // The settings are read again at each write, so a changed switch counts from the next one. The
    // test comes before the folder and file are made, so a simulated failure leaves nothing
    // behind.
    if (mailSimulationSettings()[kSendFailsKey].asBool()) {
        error = "the message could not be written";
        return std::nullopt;
    }
    if (!fnd::isDirectory(folder)) {
        if (auto made = fnd::createFolders(folder); !made) {
            error = made.error().text;
            return std::nullopt;
        }
    }
    const fnd::Date now(fnd::Clock::shared().wallTime());
    // The seconds lose their fraction, so 1000.9 gives the prefix "1000-". Messages of the same
    // second share it and differ in the part that makes the name unique.
    auto file = fnd::createUniqueFile(
        fnd::joinPath(folder, fnd::format("%lld-", static_cast<long long>(now.timeIntervalSince1970()))), extension);
    if (!file) {
        error = file.error().text;
        return std::nullopt;
    }
    // The file already exists here, so after a failed write it is removed, or a reader could find
    // an empty or partial message. The caller gets the write's error, whatever the removal
    // returns.
    if (auto written = fnd::overwriteFile(file.value(), contents); !written) {
        error = written.error().text;
        (void)fnd::removeFile(file.value());
        return std::nullopt;
    }
    return file.value();
}

std::optional<std::string> recordPost(const OutboxPost& post, const std::string& textMessageService,
                                      std::string& error) {
    const fnd::Date now(fnd::Clock::shared().wallTime());
    std::string contents = headerLine(kServiceHeader, post.service) +
                           headerLine(kDateHeader, std::to_string(static_cast<long long>(now.timeIntervalSince1970())));
    for (const auto& link : post.links) contents += headerLine(kLinkHeader, link);
    for (const auto& picture : post.pictures) contents += headerLine(kPictureHeader, picture);
    // The text keeps its line breaks: after the empty line, even a line like "Link: x" is text and
    // no header.
    contents += "\n" + post.text + "\n";
    const char* folder = post.service == textMessageService ? kTextMessagesOutboxFolder : kPostsOutboxFolder;
    auto written = writeOutboxFile(folder, contents, kPostExtension, error);
    if (written) FND_LOG(fnd::format("Post queued in <%@>", *written));
    return written;
}

} // namespace mail
