#pragma once
// A mail the program asks the control centre to offer (Supervisor::sendEmail): body, subject, recipients and the
// files to attach, each with its MIME type and the name shown.
#include <string>
#include <vector>

namespace tessaly {

struct MailAttachmentRequest {
    std::string filePath;
    std::string type;
    std::string name;
};

struct MailRequest {
    std::string emailBody;
    std::string subject;
    std::vector<std::string> toRecipients;
    std::vector<MailAttachmentRequest> fileAttachments;
};

// The vCard that carries the current session by mail, in the program's temporary folder; removed when the
// composer closes.
inline constexpr char kSessionVCardFileName[] = "BackUp Tessaly.vcf";
inline constexpr char kVCardMimeType[] = "text/x-vcard";

} // namespace tessaly
