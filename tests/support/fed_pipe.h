// A pipe that a thread fills with test bytes, for the client's standard
// input: the upload tests' source of a body whose length is not known.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>

#include "read_all.h"

// A pipe that a thread fills with `content` and then closes; the client
// reads the other end as its standard input.
struct fed_pipe {
    int read_end = -1;
    std::thread writer;
    explicit fed_pipe(std::string content) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_end = ends[0];
        writer = std::thread([fd = ends[1], content = std::move(content)] {
            // A client that stops reading must not end the test by SIGPIPE.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            write_all(fd, content);
            close(fd);
        });
    }
    // Once the client holds the read end, the writer learns of its exit.
    void release_read_end() {
        if (read_end >= 0) close(read_end);
        read_end = -1;
    }
    ~fed_pipe() {
        release_read_end();
        writer.join();
    }
};
