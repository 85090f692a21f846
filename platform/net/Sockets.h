#pragma once
// The few socket calls that a client driving its own connections needs (libcurl asks its user to open and close
// them): opening one that no command the program runs inherits, ending one at once from another thread, closing.
namespace net {

// A socket of the given family, type and protocol, closed on exec; -1 when none could be made.
int openSocket(int family, int type, int protocol);
// Ends both directions of the socket at once: whoever waits on it wakes, and it stays open until closeSocket().
void shutDownSocket(int socket);
// 0 on success.
int closeSocket(int socket);

} // namespace net
