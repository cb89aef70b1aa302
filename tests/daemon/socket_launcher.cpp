// Starts a program the way a service manager's socket activation does: makes
// the listening Unix socket PATH, hands it on as descriptor 3 with LISTEN_FDS
// and LISTEN_PID set, and becomes the program.
//
//   socket_launcher PATH PROGRAM [ARGUMENT...]
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: socket_launcher PATH PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof address.sun_path) {
        std::fputs("socket_launcher: path too long\n", stderr);
        return 2;
    }
    std::strcpy(address.sun_path, argv[1]);
    unlink(argv[1]);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 128) != 0) {
        std::perror("socket_launcher");
        return 1;
    }
    if (fd != 3) {
        if (dup2(fd, 3) < 0) {
            std::perror("socket_launcher: dup2");
            return 1;
        }
        close(fd);
    }
    setenv("LISTEN_FDS", "1", 1);
    setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
    setenv("LISTEN_FDNAMES", "attrdriverd.socket", 1);
    execv(argv[2], argv + 2);
    std::perror("socket_launcher: exec");
    return 127;
}
