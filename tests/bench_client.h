// The live bench from outside, as a page or another process on this machine
// meets it: `gaugehost serve` started in the background on a free port, raw
// HTTP requests to it, and a plain WebSocket client that reads, or does not.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace gh::test {

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
}

// A connected TCP socket to the bench, or -1.
inline int connect_to(const std::string& address, uint16_t port) {
    const bool v6 = address.find(':') != std::string::npos;
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage where{};
    socklen_t length = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&where);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&where);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        length = sizeof *a;
    }
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&where), length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Up to `size` bytes within `timeout`; fewer when the peer closes or time runs out.
inline std::string receive(int fd, size_t size, std::chrono::milliseconds timeout) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// `request` sent as it is; the answer, up to the peer closing (every answer
// to a request with "Connection: close" ends so).
inline std::string http_exchange(const std::string& address, uint16_t port, const std::string& request) {
    const int fd = connect_to(address, port);
    if (fd < 0) return "(no connection)";
    send_all(fd, request.data(), request.size());
    std::string answer = receive(fd, 1 << 20, std::chrono::seconds(5));
    close(fd);
    return answer;
}

// The status line of an answer: "HTTP/1.1 403 Forbidden".
inline std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

struct ServeRun {
    int         exit_code = -1;
    std::string out, err;
};

// `gaugehost serve ARGS --port 0`, running until stop().
class RunningBench {
public:
    explicit RunningBench(const std::vector<std::string>& args) {
        base_ = ::testing::TempDir() + "bench_" + std::to_string(::getpid()) + "_" + std::to_string(++count());
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<std::string> all = {GAUGEHOST, "serve", "--port", "0"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            freopen((base_ + ".out").c_str(), "w", stdout);
            freopen((base_ + ".err").c_str(), "w", stderr);
            execv(GAUGEHOST, argv.data());
            _exit(127);
        }
        for (int i = 0; i < 1000 && url.empty(); ++i) {
            const std::string out = slurp(base_ + ".out");
            if (const size_t at = out.find("http://"); at != std::string::npos && out.find('\n', at) != std::string::npos)
                url = out.substr(at, out.find('\n', at) - at);
            else if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            } else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (url.empty()) return;
        const size_t colon = url.rfind(':', url.find("/?"));
        port = static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
        token = url.substr(url.find("?token=") + 7);
        host = url.substr(7, colon - 7);
    }
    ~RunningBench() {
        if (pid_ > 0) stop();
    }

    bool started() const { return !url.empty(); }
    pid_t pid() const { return pid_; }
    std::string err() const { return slurp(base_ + ".err"); }

    // GET `target` with the bench's own Host, and `headers` (each ending in CRLF).
    std::string get(const std::string& target, const std::string& headers = "") const {
        return http_exchange(address(), port,
                             "GET " + target + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\n" +
                                 headers + "Connection: close\r\n\r\n");
    }
    std::string address() const { return host.front() == '[' ? host.substr(1, host.size() - 2) : host; }
    std::string cookie() const { return "Cookie: gaugehost-" + std::to_string(port) + "=" + token + "\r\n"; }

    // Sends `signal` `times` times, then waits for the exit (at most 30 s).
    ServeRun stop(int signal = SIGTERM, int times = 1) {
        ServeRun r;
        if (pid_ > 0) {
            for (int i = 0; i < times; ++i) kill(pid_, signal);
            int status = 0;
            for (int i = 0; i < 3000 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                ADD_FAILURE() << "gaugehost serve did not stop within 30 s";
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
        }
        r.out = slurp(base_ + ".out");
        r.err = slurp(base_ + ".err");
        std::remove((base_ + ".out").c_str());
        std::remove((base_ + ".err").c_str());
        return r;
    }

    std::string url, token, host;
    uint16_t    port = 0;

private:
    static int& count() {
        static int n = 0;
        return n;
    }
    std::string base_;
    pid_t       pid_ = -1;
};

// One page's WebSocket, spoken by hand: text messages out, masked as a
// browser masks them, and messages in, read only when asked.
class PageSocket {
public:
    struct Message {
        int         opcode = 0;  // 1 text, 2 binary, 8 close; 0: none came
        std::string payload;
    };

    ~PageSocket() { close_now(); }

    // Opens /ws with the bench's Origin and `headers`; the answer's status line.
    std::string open(const RunningBench& bench, const std::string& headers) {
        fd_ = connect_to(bench.address(), bench.port);
        if (fd_ < 0) return "(no connection)";
        const std::string hostport = bench.host + ":" + std::to_string(bench.port);
        const std::string request = "GET /ws HTTP/1.1\r\nHost: " + hostport +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                    "Origin: http://" + hostport + "\r\n" + headers + "\r\n";
        send_all(fd_, request.data(), request.size());
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const std::string more = receive(fd_, 1, std::chrono::seconds(5));
            if (more.empty()) break;
            head += more;
        }
        return status_of(head);
    }

    bool send_text(const std::string& text) {
        std::string frame;
        frame += static_cast<char>(0x81);
        if (text.size() < 126) {
            frame += static_cast<char>(0x80 | text.size());
        } else {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(text.size() >> 8);
            frame += static_cast<char>(text.size() & 0xFF);
        }
        const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(reinterpret_cast<const char*>(mask), 4);
        for (size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
        return send_all(fd_, frame.data(), frame.size());
    }

    // The next message, or opcode 0 when none came within `timeout`.
    Message read(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        Message m;
        const std::string head = receive(fd_, 2, timeout);
        if (head.size() < 2) return m;
        uint64_t length = static_cast<uint8_t>(head[1]) & 0x7F;
        if (length >= 126) {
            const std::string more = receive(fd_, length == 126 ? 2 : 8, timeout);
            length = 0;
            for (char c : more) length = length << 8 | static_cast<uint8_t>(c);
        }
        m.payload = receive(fd_, static_cast<size_t>(length), timeout);
        if (m.payload.size() == length) m.opcode = static_cast<uint8_t>(head[0]) & 0x0F;
        return m;
    }

    // Messages until one of the type (a JSON text message's "type") comes,
    // which is returned; binary messages go to `binary` when given.
    std::string read_until(const std::string& type, std::vector<std::string>* binary = nullptr,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const std::string wanted = "{\"type\":\"" + type + "\"";
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            Message m = read(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
            if (m.opcode == 0 || m.opcode == 8) return {};
            if (m.opcode == 2 && binary) binary->push_back(std::move(m.payload));
            if (m.opcode == 1 && m.payload.rfind(wanted, 0) == 0) return m.payload;
        }
        return {};
    }

    void close_now() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    // Asks the system to buffer little for this socket, so that a page that
    // never reads holds back the bench's writes soon.
    void read_little() {
        const int bytes = 16 * 1024;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// A page that reads everything as it comes, on a thread of its own, and
// keeps the text messages and the frames' headers and rectangles.
class ReadingPage {
public:
    struct Frame {
        int              width = 0, height = 0, flags = 0;
        std::vector<int> rects;  // x, y, w, h of each
    };

    std::string open(const RunningBench& bench) {
        const std::string status = socket_.open(bench, bench.cookie());
        if (status.find(" 101 ") != std::string::npos)
            reader_ = std::thread([this] {
                for (;;) {
                    PageSocket::Message m = socket_.read(std::chrono::seconds(60));
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (m.opcode == 0 || m.opcode == 8) {
                        closed_ = true;
                        return;
                    }
                    if (m.opcode == 1) texts_.push_back(std::move(m.payload));
                    if (m.opcode == 2 && m.payload.size() >= 16 && m.payload[0] == 1) frames_.push_back(frame_of(m.payload));
                }
            });
        return status;
    }
    ~ReadingPage() {
        socket_.close_now();
        if (reader_.joinable()) reader_.join();
    }
    bool send_text(const std::string& text) { return socket_.send_text(text); }

    // Waits until `done` holds of what has come, or the page closed, or 30 s passed.
    template <typename F>
    bool wait(F&& done) {
        for (int i = 0; i < 3000; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (done(texts_, frames_)) return true;
                if (closed_) return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool closed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

private:
    static Frame frame_of(const std::string& m) {
        const auto u16 = [&](size_t at) { return static_cast<uint8_t>(m[at]) | static_cast<uint8_t>(m[at + 1]) << 8; };
        Frame f{u16(8), u16(10), u16(14), {}};
        size_t at = 16;
        for (int n = u16(12); n > 0 && at + 8 <= m.size(); --n) {
            const int w = u16(at + 4), h = u16(at + 6);
            f.rects.insert(f.rects.end(), {u16(at), u16(at + 2), w, h});
            at += 8 + 4u * static_cast<size_t>(w) * h;
        }
        return f;
    }

    PageSocket               socket_;
    std::thread              reader_;
    std::mutex               mutex_;
    std::vector<std::string> texts_;
    std::vector<Frame>       frames_;
    bool                     closed_ = false;
};

}  // namespace gh::test
