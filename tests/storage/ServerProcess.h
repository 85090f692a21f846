#pragma once
// What the tests' server programs (FTP daemons, WebDAV servers) and their set-up tools share: a child started in a
// process group of its own, run to its end or ended with what it forked, a loopback port to give a server, and
// whether it answers there yet.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <vector>

namespace tessaly::testing {

// Starts a program in a process group of its own, so that a kill of the group reaches what it forked; `quiet` sends
// its output to /dev/null. Between fork and exec the child makes only system calls, as a child of a process with
// threads should.
inline pid_t spawnServerProcess(const std::vector<std::string>& arguments, bool quiet) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (quiet) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid > 0) setpgid(pid, pid);
    return pid;
}

// Runs a program (its output to /dev/null) to its end; its exit status, -1 when a signal ended it.
inline int runProgram(const std::vector<std::string>& arguments) {
    const pid_t pid = spawnServerProcess(arguments, true);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends `signal` to the process group a started program leads and waits for the program to end.
inline void endProcessGroup(pid_t pid, int signal) {
    if (pid <= 0) return;
    ::kill(-pid, signal);
    waitpid(pid, nullptr, 0);
}

// A loopback port nobody listens on at the moment of asking (0 when none could be had).
inline int freeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(probe);
    return port;
}

// Whether something accepts connections on the loopback port.
inline bool acceptsConnections(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

} // namespace tessaly::testing
