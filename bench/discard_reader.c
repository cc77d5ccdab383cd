/* The sender's limit: fetches URL from 127.0.0.1:PORT and discards the reply
 * in the kernel (recv with MSG_TRUNC), so nothing is copied to user space. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s PORT URL\n", argv[0]);
        return 2;
    }
    struct sockaddr_in address = {.sin_family = AF_INET,
                                  .sin_port = htons((unsigned short)atoi(argv[1]))};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (struct sockaddr *)&address, sizeof address) != 0) return 1;
    char head[5120];
    int length = snprintf(head, sizeof head, "GET %s HTTP/1.0\r\nAccept: */*\r\n\r\n", argv[2]);
    if (write(fd, head, (size_t)length) != length) return 1;
    static char buffer[1 << 20];
    long long total = 0;
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, MSG_TRUNC)) > 0) total += n;
    close(fd);
    fprintf(stderr, "%lld\n", total);
    return 0;
}
