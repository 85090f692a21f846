#pragma once
// The device's outboxes: what a composer sends stays on the device as one file a message, in the outbox of its
// kind, where a person (and the tests) can read what was sent. The mail composer writes RFC 5322 files into the
// mail's outbox; a post to a social service or a text message is written here as plain text into its own outbox.
// The simulation switch "SendFails" (see MailComposeViewController.h) makes every write fail, as a full disk would.
#include "fnd/values/Value.h"

#include <optional>
#include <string>
#include <vector>

namespace mail {

inline constexpr char kPostsOutboxFolder[] = "/var/mobile/Library/Social/Outbox";
inline constexpr char kTextMessagesOutboxFolder[] = "/var/mobile/Library/SMS/Outbox";
inline constexpr char kPostExtension[] = ".txt";

// The device's mail switches (MailComposeViewController.h), empty when the file is missing or unreadable.
fnd::Value mailSimulationSettings();

// Writes `contents` as a new file (named by the time, never over another) in `folder`, made when missing: the
// file's path, or nothing with `error` saying why.
std::optional<std::string> writeOutboxFile(const std::string& folder, const std::string& contents,
                                           const char* extension, std::string& error);

// A post or a text message as sent: the service, its text as the person left it, its links and pictures' files.
struct OutboxPost {
    std::string service;
    std::string text;
    std::vector<std::string> links;
    std::vector<std::string> pictures;
};

// Records `post` in the outbox of its kind (text messages for `textMessageService`, the posts' for the others).
std::optional<std::string> recordPost(const OutboxPost& post, const std::string& textMessageService,
                                      std::string& error);

} // namespace mail
