/*
 * Thin wrappers over the system calls; SOCK_CLOEXEC applies at creation, leaving no moment for
 * another thread's fork and exec.
 */
#include "net/Sockets.h"

#include <sys/socket.h>
#include <unistd.h>

namespace net {

int openSocket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

void shutDownSocket(int socket) { ::shutdown(socket, SHUT_RDWR); }

int closeSocket(int socket) { return ::close(socket); }

} // namespace net
