// libFuzzer target: a server's control replies as the session's transcript takes them (multi-line replies, the
// reply to each verb, the last failure) and the SIZE reply read as a size.
#include "FuzzInput.h"

#include "storage/ftp/protocol/FtpSession.h"
#include "storage/ftp/protocol/FtpTranscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzzing::text(data, size);
    // Each piece is one reply as curl hands it over, answering the commands in turn.
    static const char* const commands[] = {"USER anonymous", "PASS secret", "PWD", "TYPE I", "SIZE /a", "MLSD", "QUIT"};
    ftp::FtpTranscript transcript;
    transcript.beginRequest();
    size_t turn = 0;
    for (const std::string& reply : fuzzing::pieces(bytes, '\x01')) {
        transcript.addCommand(commands[turn++ % std::size(commands)]);
        transcript.addReply(reply);
        ftp::sizeOfReply(transcript.lastReplyTo("SIZE"));
        if (transcript.lastReply().size() > 2 * ftp::FtpTranscript::kMaximumTextBytes + reply.size()) {
            fuzzing::broken("the last reply grows without bound");
        }
    }
    // A server may echo anything; only the client's own command lines ("> ...") must never hold the password.
    const std::string lines = "\n" + transcript.text();
    if (lines.find("\n> PASS secret") != std::string::npos) fuzzing::broken("the password reached the transcript");
    if (transcript.text().size() > ftp::FtpTranscript::kMaximumTextBytes + bytes.size() + 64) {
        fuzzing::broken("the transcript grows without bound");
    }
    ftp::sizeOfReply(bytes);
    return 0;
}
