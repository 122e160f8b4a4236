// Loopback TCP for tests: a free port, a blocking client with bounded waits, and the event
// loop run while a client talks to the network in a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "FreePort.h"
#include "TestNetwork.h"

namespace loopback {

using namespace std::chrono_literals;

// Longest a client waits for a reply before the test fails; far above any real reply time.
constexpr auto CLIENT_TIMEOUT = 15s;
// Upper bound of a whole exchange; the event loop is stopped after it in any case.
constexpr auto EXCHANGE_DEADLINE = 60s;

// One client connection on loopback, with blocking sends and bounded waits for the reply.
class LoopbackClient {
  public:
    explicit LoopbackClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
        timeval tv{static_cast<time_t>(CLIENT_TIMEOUT / 1s), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~LoopbackClient() { close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    void send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
            sent += static_cast<size_t>(n);
        }
    }

    // True when nothing arrives (and the connection stays open) for `time`.
    bool staysQuiet(std::chrono::milliseconds time) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(time.count())) == 0;
    }

    // Everything until the server closes the connection.
    std::string readAll() {
        std::string data;
        char chunk[65536];
        while (true) {
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n == 0) return data;
            if (n < 0)
                throw std::runtime_error(std::string("receive failed after ") +
                                         std::to_string(data.size()) +
                                         " bytes: " + std::strerror(errno));
            data.append(chunk, static_cast<size_t>(n));
        }
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Runs the event loop while `client` runs in a thread of its own; returns once the client is
// done and the loop has stopped. A failure of either side is rethrown here.
inline void serveWhile(TestNetwork& net, const std::function<void()>& client) {
    std::atomic<bool> done{false};
    std::exception_ptr clientFailure;
    auto deadline = std::chrono::steady_clock::now() + EXCHANGE_DEADLINE;
    net.env().onIdle = [&] { return done || std::chrono::steady_clock::now() > deadline; };
    std::thread thread([&] {
        try {
            client();
        } catch (...) {
            clientFailure = std::current_exception();
        }
        done = true;
    });
    std::exception_ptr loopFailure;
    try {
        net.sim().run();
    } catch (...) {
        loopFailure = std::current_exception();
    }
    thread.join();
    if (loopFailure) std::rethrow_exception(loopFailure);
    if (clientFailure) std::rethrow_exception(clientFailure);
}

// One connection: sends the request in one piece, returns the whole reply.
inline std::string exchange(TestNetwork& net, int port, const std::string& request) {
    std::string reply;
    serveWhile(net, [&] {
        LoopbackClient client(port);
        client.send(request);
        reply = client.readAll();
    });
    return reply;
}

}  // namespace loopback
