// Boost.Beast and Asio, header-only, in this one translation unit.
#include "host/serve/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>

#include "host/base/files.h"
#include "host/base/text.h"
#include "host/serve/json.h"
#include "host/serve/outbox.h"
#include "host/serve/stop_signals.h"
#include "host/serve/web_files.h"

namespace gh::serve {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// What is kept for the pages to read, each message once however many need
// it, and how many pages there may be; past either, the page furthest behind
// is dropped. Four whole pictures of the largest panel fit.
constexpr size_t kMaxQueuedBytes = 256u << 20;
constexpr size_t kMaxPages = 32;
// A page that connects gets the whole picture in bands of at most this many
// bytes, the next made once the last is written.
constexpr size_t kPieceBytes = 1u << 20;
// Beast closes a connection whose message exceeds this; up to it, a message
// longer than kMaxMessageBytes gets a clear error instead.
constexpr size_t kReadLimit = 4 * kMaxMessageBytes;
constexpr size_t kMaxRequestHeader = 16 * 1024;

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

// The bound address as a Host header names it: an IPv6 address in brackets,
// "[::1]", each address written the one way a browser writes it.
std::string address_as_host(const std::string& bind) {
    beast::error_code ec;
    const net::ip::address address = net::ip::make_address(bind, ec);
    if (ec) return base::lower(bind);
    return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

std::vector<std::string> allowed_hosts(const ServerOptions& o, uint16_t port) {
    const std::string p = ":" + std::to_string(port);
    std::vector<std::string> out = {address_as_host(o.bind) + p, "localhost" + p};
    if (o.bind_given)
        for (const std::string& h : o.allow_hosts) out.push_back(base::lower(h) + p);
    return out;
}

// Letters, digits and "-._~" as they are; every other byte as %XX.
std::string percent_encoded(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX turned back into its byte; anything else, '+' included, as it is.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const int high = i + 2 < text.size() && text[i] == '%' ? hex_digit(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high << 4 | low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Each piece of `text` between separators, with the blanks around it dropped.
template <typename F>
void each_piece(std::string_view text, char separator, F&& f) {
    while (!text.empty()) {
        const size_t end = text.find(separator);
        std::string_view piece = text.substr(0, end);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
        f(piece);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// Whether the `token` query parameter of the target is the secret.
bool query_carries(std::string_view target, std::string_view secret) {
    const size_t question = target.find('?');
    if (question == std::string_view::npos) return false;
    bool found = false;
    each_piece(target.substr(question + 1), '&', [&](std::string_view pair) {
        constexpr std::string_view kName = "token=";
        if (pair.starts_with(kName) && base::same_secret(percent_decoded(pair.substr(kName.size())), secret)) found = true;
    });
    return found;
}

class Server;

// One page's WebSocket: it reads the page's messages, and writes what the
// outbox holds for it, one message at a time, in order.
class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(tcp::socket socket, Server& server, Outbox::PageId id) : ws_(std::move(socket)), server_(server), id_(id) {}
    void start(http::request<http::string_body> request);
    // Writes what is queued for the page, unless a write is under way.
    void wake();
    // Writes what is queued for the page, then closes its socket as a
    // server going away does.
    void finish();
    void close();
    Outbox::PageId id() const { return id_; }

    // The page's first picture: the next band's window and first row, and
    // the band being written, whose end asks for the next.
    size_t            next_piece_window = 0;
    int               next_piece_row = -1;
    const OutMessage* piece = nullptr;

private:
    void write_next();
    void read_next();

    websocket::stream<beast::tcp_stream> ws_;
    Server&                              server_;
    const Outbox::PageId                 id_;
    beast::flat_buffer                   buffer_;
    bool                                 open_ = false;
    bool                                 writing_ = false;
    bool                                 finishing_ = false;
};

std::shared_ptr<const OutMessage> text_message(std::string text) {
    return std::make_shared<const OutMessage>(OutMessage{true, std::vector<uint8_t>(text.begin(), text.end())});
}
std::shared_ptr<const OutMessage> binary_message(std::vector<uint8_t> bytes) {
    return std::make_shared<const OutMessage>(OutMessage{false, std::move(bytes)});
}

class Server {
public:
    Server(LivePanel& panel, const ServerOptions& options)
        : panel_(panel), options_(options), acceptor_(io_), signals_(io_, SIGINT, SIGTERM), timer_(io_),
          art_timer_(io_) {
        watch_stop_signals();
    }

    bool listen(std::string& error) {
        beast::error_code ec;
        const auto address = net::ip::make_address(options_.bind, ec);
        if (ec) return error = "--bind " + options_.bind + ": not an IP address", false;
        const tcp::endpoint endpoint(address, options_.port);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec) return error = "cannot listen on " + options_.bind + ":" + std::to_string(options_.port) + ": " + ec.message(), false;
        port_ = acceptor_.local_endpoint().port();
        return true;
    }

    void run() {
        if (options_.bind_given)
            std::fprintf(stderr, "gaugehost: warning: --bind %s lets other machines drive this bench and write its panel.cfg\n",
                         options_.bind.c_str());
        std::printf("gaugehost serve: open %s\n", bench_url(options_, port_).c_str());
        std::fflush(stdout);
        signals_.async_wait([this](beast::error_code, int) { stop(); });
        accept();
        next_tick_ = std::chrono::steady_clock::now();
        schedule();
        watch_art();
        io_.run();
    }

    uint16_t port() const { return port_; }
    const ServerOptions& options() const { return options_; }
    Outbox& outbox() { return outbox_; }
    Outbox::PageId new_page_id() { return next_page_++; }

    // A page connected: it gets the panel as it stands, its picture in
    // bands, then every cycle.
    void joined(const std::shared_ptr<WsSession>& s) {
        if (stopping_) return s->close();
        drop(outbox_.join(s->id()), "the page furthest behind, to make room: at most " + std::to_string(kMaxPages) + " pages");
        sessions_[s->id()] = s;
        post(*s, text_message(panel_.hello()));
        s->next_piece_window = 0;
        s->next_piece_row = 0;
        next_piece(*s);
    }
    void left(const WsSession& s) {
        outbox_.leave(s.id());
        sessions_.erase(s.id());
        if (stopping_ && sessions_.empty()) io_.stop();
    }

    // The band of the page's first picture after the one it has written,
    // drawn from the picture as it is now: every window's, the first
    // window's first.
    void next_piece(WsSession& s) {
        s.piece = nullptr;
        const size_t windows = panel_.panel().window_count();
        while (!stopping_ && s.next_piece_row >= 0 && s.next_piece_window < windows &&
               s.next_piece_row >= panel_.panel().picture(s.next_piece_window).height) {
            ++s.next_piece_window;
            s.next_piece_row = 0;
        }
        if (stopping_ || s.next_piece_row < 0 || s.next_piece_window >= windows) {
            s.next_piece_row = -1;
            return;
        }
        int next_row = 0;
        auto piece = binary_message(panel_.picture_rows(s.next_piece_window, s.next_piece_row, kPieceBytes, next_row));
        s.piece = piece.get();
        s.next_piece_row = next_row;
        post(s, std::move(piece));
    }

    void received(const std::shared_ptr<WsSession>& from, std::string_view text) {
        if (stopping_) return;  // the work is kept already; nothing changes any more
        Message message;
        if (auto why = parse_message(text, message)) {
            post(*from, text_message(error_message(*why)));
            return;
        }
        const bool was_paused = panel_.paused();
        const uint32_t old_rate = panel_.rate();
        Reply reply = panel_.apply(message);
        for (auto& t : reply.to_sender) post(*from, text_message(std::move(t)));
        for (auto& t : reply.to_all) broadcast(text_message(std::move(t)));
        for (auto& frame : reply.frames) broadcast(binary_message(std::move(frame)));
        if (reply.run_cycle) tick();
        if (was_paused != panel_.paused() || old_rate != panel_.rate()) {
            timer_.cancel();
            next_tick_ = std::chrono::steady_clock::now();
            schedule();
        }
    }

    void refuse_binary(WsSession& from) {
        post(from, text_message(error_message("binary messages are not accepted; send JSON text")));
    }

private:
    void accept();
    void read_request(std::shared_ptr<beast::tcp_stream> stream);

    void post(WsSession& to, std::shared_ptr<const OutMessage> message) {
        drop(outbox_.post(to.id(), std::move(message)), "a page that fell behind");
        to.wake();
    }
    void broadcast(const std::shared_ptr<const OutMessage>& message) {
        drop(outbox_.post_all(message), "a page that fell behind");
        for (const auto& [id, s] : std::map(sessions_)) s->wake();
    }
    // Closes pages the outbox let go to stay within its caps.
    void drop(const std::vector<Outbox::PageId>& pages, const std::string& which) {
        for (Outbox::PageId id : pages) {
            const auto at = sessions_.find(id);
            if (at == sessions_.end()) continue;
            std::fprintf(stderr, "gaugehost serve: dropped %s (%zu MB kept for %zu pages, at most %zu MB)\n",
                         which.c_str(), outbox_.bytes() >> 20, outbox_.pages(), kMaxQueuedBytes >> 20);
            at->second->close();
        }
    }

    // One panel cycle and what it sends.
    void tick() {
        const std::vector<std::string> stopped = panel_.cycle();
        for (auto& frame : panel_.frames(false)) broadcast(binary_message(std::move(frame)));
        for (const std::string& t : stopped) broadcast(text_message(t));
        if (auto v = panel_.values()) broadcast(text_message(std::move(*v)));
        if (auto s = panel_.sound()) broadcast(binary_message(std::move(*s)));
    }

    // Cycles keep to the rate's time grid, so the rate holds on average even
    // when a cycle runs late.
    void schedule() {
        if (stopping_ || panel_.paused()) return;
        const auto period = std::chrono::nanoseconds(1'000'000'000LL / panel_.rate());
        next_tick_ += period;
        const auto now = std::chrono::steady_clock::now();
        if (next_tick_ < now - 4 * period) next_tick_ = now;  // far behind: start the grid again
        timer_.expires_at(next_tick_);
        timer_.async_wait([this](beast::error_code ec) {
            if (ec || stopping_ || panel_.paused()) return;
            tick();
            schedule();
        });
    }

    // Once a second, paused or not: art folders given with --art that
    // changed reload the panel with their art.
    void watch_art() {
        art_timer_.expires_after(std::chrono::seconds(1));
        art_timer_.async_wait([this](beast::error_code ec) {
            if (ec || stopping_) return;
            Reply reply = panel_.poll_art();
            for (auto& t : reply.to_all) broadcast(text_message(std::move(t)));
            for (auto& frame : reply.frames) broadcast(binary_message(std::move(frame)));
            watch_art();
        });
    }

    // A stop signal: no more cycles, art reloads or pages; the work that is
    // open is kept and the pages are told, each page gets what is queued for
    // it, then its socket closes. A page too slow for that is cut off after
    // a while.
    void stop() {
        if (stopping_) return;
        stopping_ = true;
        beast::error_code ec;
        acceptor_.close(ec);
        timer_.cancel();
        art_timer_.cancel();
        const LivePanel::KeptWork kept = panel_.keep_work();
        for (const std::string& line : kept.said) std::fprintf(stderr, "gaugehost serve: %s\n", line.c_str());
        broadcast(text_message(kept.message));
        for (const auto& [id, s] : std::map(sessions_)) s->finish();
        deadline_.expires_after(std::chrono::seconds(2));
        deadline_.async_wait([this](beast::error_code) {
            for (const auto& [id, s] : std::map(sessions_)) s->close();
            io_.stop();
        });
        if (sessions_.empty()) io_.stop();
    }

    LivePanel&                                              panel_;
    ServerOptions                                           options_;
    net::io_context                                         io_{1};
    tcp::acceptor                                           acceptor_;
    net::signal_set                                         signals_;
    net::steady_timer                                       timer_;
    net::steady_timer                                       art_timer_;
    net::steady_timer                                       deadline_{io_};  // of the pages' last writes when stopping
    std::chrono::steady_clock::time_point                   next_tick_;
    Outbox                                                  outbox_{kMaxQueuedBytes, kMaxPages};
    std::map<Outbox::PageId, std::shared_ptr<WsSession>>    sessions_;
    Outbox::PageId                                          next_page_ = 1;
    uint16_t                                                port_ = 0;
    bool                                                    stopping_ = false;

    friend class HttpSession;
};

http::response<http::string_body> plain(const http::request<http::string_body>& req, http::status status,
                                        std::string body) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(false);
    res.body() = std::move(body) + "\n";
    res.prepare_payload();
    return res;
}

// The answer to a plain HTTP request: one of the page's files, by name only.
// `cookie`, when not empty, is set with it.
http::response<http::string_body> answer(const http::request<http::string_body>& req, const std::string& cookie) {
    if (req.method() != http::verb::get && req.method() != http::verb::head)
        return plain(req, http::status::method_not_allowed, "only GET is served");
    std::string_view target = view(req.target());
    target = target.substr(0, target.find('?'));
    if (target == "/") target = "/index.html";
    for (size_t i = 0; i < kWebFileCount; ++i)
        if (kWebFiles[i].path == target) {
            http::response<http::string_body> res{http::status::ok, req.version()};
            res.set(http::field::content_type, std::string(kWebFiles[i].type));
            res.set(http::field::cache_control, "no-store");
            res.set("X-Content-Type-Options", "nosniff");
            res.set("Content-Security-Policy", "default-src 'self'; connect-src 'self'; worker-src blob:; script-src 'self' blob:");
            // The page's address holds the secret: it goes nowhere else.
            res.set("Referrer-Policy", "no-referrer");
            if (!cookie.empty()) res.set(http::field::set_cookie, cookie);
            res.keep_alive(req.keep_alive());
            if (req.method() == http::verb::get) res.body() = std::string(kWebFiles[i].body);
            res.prepare_payload();
            if (req.method() == http::verb::head) res.content_length(kWebFiles[i].body.size());
            return res;
        }
    return plain(req, http::status::not_found, "not found");
}

void Server::accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (stopping_) return;
        if (!ec) read_request(std::make_shared<beast::tcp_stream>(std::move(socket)));
        accept();
    });
}

void Server::read_request(std::shared_ptr<beast::tcp_stream> stream) {
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto parser = std::make_shared<http::request_parser<http::string_body>>();
    parser->header_limit(kMaxRequestHeader);
    parser->body_limit(kMaxMessageBytes);
    stream->expires_after(std::chrono::seconds(30));
    http::async_read(*stream, *buffer, *parser, [this, stream, buffer, parser](beast::error_code ec, size_t) {
        if (stopping_) return;
        auto reply = [this, stream, buffer](http::response<http::string_body> res) {
            auto owned = std::make_shared<http::response<http::string_body>>(std::move(res));
            http::async_write(*stream, *owned, [this, stream, buffer, owned](beast::error_code ec, size_t) {
                if (ec || stopping_ || !owned->keep_alive()) {
                    beast::error_code ignored;
                    stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
                    return;
                }
                read_request(stream);
            });
        };
        if (ec == http::error::header_limit) {
            http::request<http::string_body> unread;
            return reply(plain(unread, http::status::request_header_fields_too_large,
                               "request headers of more than " + std::to_string(kMaxRequestHeader / 1024) + " KiB"));
        }
        if (ec) return;
        http::request<http::string_body> req = parser->release();
        const auto hosts = req.equal_range(http::field::host);
        if (std::distance(hosts.first, hosts.second) > 1)
            return reply(plain(req, http::status::bad_request, "more than one Host header"));
        // Only pages of this bench may reach it: a page of another site can
        // make the browser send requests here, but not with this Host or Origin.
        const std::string_view host = view(req[http::field::host]);
        if (!host_allowed(options_, port_, host))
            return reply(plain(req, http::status::forbidden, "Host \"" + std::string(host.substr(0, 100)) + "\" is not this bench"));
        // And only its owner: another user of this machine can send any Host
        // and Origin, but does not know the secret.
        std::vector<std::string_view> cookies;
        const auto cookie_fields = req.equal_range(http::field::cookie);
        for (auto at = cookie_fields.first; at != cookie_fields.second; ++at) cookies.push_back(view(at->value()));
        if (!carries_secret(view(req.target()), cookies, options_.secret, port_))
            return reply(plain(req, http::status::forbidden,
                               "this bench answers only its owner: open the address that gaugehost serve printed"));
        if (websocket::is_upgrade(req)) {
            const std::string_view origin = view(req[http::field::origin]);
            const std::string_view target = view(req.target());
            if (target.substr(0, target.find('?')) != "/ws" || !origin_allowed(options_, port_, origin))
                return reply(plain(req, http::status::forbidden, "WebSocket from Origin \"" + std::string(origin.substr(0, 100)) + "\" refused"));
            stream->expires_never();
            std::make_shared<WsSession>(stream->release_socket(), *this, new_page_id())->start(std::move(req));
            return;
        }
        // Loaded through the printed address, the page keeps the secret as a
        // cookie for its own requests that follow: its files and its socket.
        const std::string cookie = query_carries(view(req.target()), options_.secret)
                                       ? secret_cookie_name(port_) + "=" + percent_encoded(options_.secret) +
                                             "; Path=/; HttpOnly; SameSite=Strict"
                                       : std::string();
        reply(answer(req, cookie));
    });
}

void WsSession::start(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kReadLimit);
    ws_.auto_fragment(false);
    auto self = shared_from_this();
    auto req = std::make_shared<http::request<http::string_body>>(std::move(request));
    ws_.async_accept(*req, [self, req](beast::error_code ec) {
        if (ec) return;
        self->open_ = true;
        self->server_.joined(self);
        self->read_next();
    });
}

void WsSession::read_next() {
    auto self = shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, size_t) {
        if (ec) return self->close();
        if (!self->ws_.got_text()) {
            self->server_.refuse_binary(*self);
        } else {
            const std::string text = beast::buffers_to_string(self->buffer_.data());
            self->server_.received(self, text);
        }
        self->buffer_.consume(self->buffer_.size());
        if (self->open_) self->read_next();
    });
}

void WsSession::wake() {
    if (open_ && !writing_) write_next();
}

void WsSession::finish() {
    finishing_ = true;
    wake();
}

void WsSession::write_next() {
    std::shared_ptr<const OutMessage> message = server_.outbox().front(id_);
    if (!message && finishing_) {
        writing_ = true;
        auto self = shared_from_this();
        ws_.async_close(websocket::close_code::going_away, [self](beast::error_code) { self->close(); });
        return;
    }
    if (!message) return;
    writing_ = true;
    ws_.text(message->text);
    auto self = shared_from_this();
    // The message is kept alive by this handler however the outbox drops it.
    ws_.async_write(net::buffer(message->bytes), [self, message](beast::error_code ec, size_t) {
        self->writing_ = false;
        if (ec) return self->close();
        self->server_.outbox().pop(self->id_);
        if (message.get() == self->piece) self->server_.next_piece(*self);
        self->wake();
    });
}

void WsSession::close() {
    if (!open_) return;
    open_ = false;
    server_.left(*this);
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
}

}  // namespace

bool make_secret(std::string& secret, std::string& error) {
    uint8_t bytes[32];
    if (!base::random_bytes(bytes, sizeof bytes, error)) return false;
    secret.clear();
    for (uint8_t b : bytes) secret += base::hex(b, 2).substr(2);
    return true;
}

bool read_secret_file(const std::string& path, std::string& secret, std::string& error) {
    constexpr size_t kShortest = 32, kLongest = 256;
    std::vector<uint8_t> bytes;
    if (!base::read_input_file(path, 64 * 1024, "a token file", bytes, error)) return error = "--token-file " + error, false;
    std::string line(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t{'\n'}));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool printable = std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (!printable || line.size() < kShortest || line.size() > kLongest) {
        error = "--token-file " + path + ": the first line must be " + std::to_string(kShortest) + " to " +
                std::to_string(kLongest) + " printable ASCII characters" +
                (printable ? " (it has " + std::to_string(line.size()) + ")" : " (it holds another byte)");
        return false;
    }
    secret = std::move(line);
    return true;
}

std::string bench_url(const ServerOptions& options, uint16_t port) {
    return "http://" + address_as_host(options.bind) + ":" + std::to_string(port) + "/?token=" +
           percent_encoded(options.secret);
}

std::string secret_cookie_name(uint16_t port) { return "gaugehost-" + std::to_string(port); }

bool carries_secret(std::string_view target, const std::vector<std::string_view>& cookie_headers,
                    std::string_view secret, uint16_t port) {
    if (secret.empty()) return false;
    bool found = query_carries(target, secret);
    const std::string name = secret_cookie_name(port) + "=";
    for (std::string_view header : cookie_headers)
        each_piece(header, ';', [&](std::string_view cookie) {
            if (cookie.starts_with(name) && base::same_secret(percent_decoded(cookie.substr(name.size())), secret))
                found = true;
        });
    return found;
}

bool host_allowed(const ServerOptions& options, uint16_t port, std::string_view host) {
    const std::string wanted = base::lower(host);
    for (const std::string& h : allowed_hosts(options, port))
        if (wanted == h) return true;
    return false;
}

bool origin_allowed(const ServerOptions& options, uint16_t port, std::string_view origin) {
    const std::string wanted = base::lower(origin);
    for (const std::string& h : allowed_hosts(options, port))
        if (wanted == "http://" + h) return true;
    return false;
}

bool run_server(LivePanel& panel, const ServerOptions& options, std::string& error,
                const std::function<void()>& stopped) {
    Server server(panel, options);
    if (!server.listen(error)) return false;
    server.run();
    hold_stop_signals();
    stopped();
    return true;
}

}  // namespace gh::serve
