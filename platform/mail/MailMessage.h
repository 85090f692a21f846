#pragma once
// A mail as the composer holds it, and its RFC 5322 text: a multipart/mixed MIME message with the body first and
// the attachments in the order given. Header values from outside (subject, addresses, file names) are encoded or
// refused, so that none can add a header or a part.
#include "fnd/text/Date.h"

#include <string>
#include <vector>

namespace mail {

struct MailAttachment {
    std::string data;
    std::string mimeType;
    std::string fileName;
};

struct MailMessage {
    std::string from;
    std::vector<std::string> toRecipients;
    std::string subject;
    std::string body;
    bool bodyIsHTML = false;
    std::vector<MailAttachment> attachments;
};

// Whether an address can stand in a header as it is: one "@", no white space, controls or list delimiters.
bool isPlainAddress(const std::string& address);

// The message's text with CRLF line ends. Addresses that are not plain are left out; a MIME type that is not
// "type/subtype" becomes "application/octet-stream".
std::string rfc5322Text(const MailMessage& message, fnd::Date date);

} // namespace mail
