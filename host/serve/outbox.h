// What the live bench still has to send its pages. A message is kept once,
// however many pages still need it, and is let go when the last of them has
// it written. The bytes kept for all pages together, and the number of pages,
// are capped: when a cap is reached, the page furthest behind is dropped, so
// that a page that reads always gets in and the slow ones are those that fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace gh::serve {

// One WebSocket message, text or binary.
struct OutMessage {
    bool                 text = false;
    std::vector<uint8_t> bytes;
};

class Outbox {
public:
    using PageId = uint64_t;

    Outbox(size_t max_bytes, size_t max_pages) : max_bytes_(max_bytes), max_pages_(max_pages) {}

    // A page joins, with nothing queued; returns the pages dropped to make
    // room for it (at most one).
    std::vector<PageId> join(PageId page);
    // A page is gone; what only it still needed is let go.
    void leave(PageId page);

    // Queues `message` for one page, or for every page; returns the pages
    // dropped to bring the bytes kept back within the cap, furthest behind
    // first. A message queued for pages that are all dropped is let go.
    std::vector<PageId> post(PageId page, std::shared_ptr<const OutMessage> message);
    std::vector<PageId> post_all(const std::shared_ptr<const OutMessage>& message);

    // The page's oldest message, which it is to write next, or null; it
    // stays queued until pop().
    std::shared_ptr<const OutMessage> front(PageId page) const;
    void pop(PageId page);

    bool has(PageId page) const { return pages_.count(page) != 0; }
    size_t pages() const { return pages_.size(); }
    // The bytes of every message some page still needs, each counted once.
    size_t bytes() const { return bytes_; }

private:
    struct Held {
        std::shared_ptr<const OutMessage> message;
        uint64_t                          serial;       // the order of posting
        size_t                            holders = 0;  // pages that have it queued
    };
    using Queue = std::deque<std::shared_ptr<Held>>;

    void hold(Queue& queue, const std::shared_ptr<Held>& held);
    void release(const std::shared_ptr<Held>& held);
    void drop(PageId page, std::vector<PageId>& dropped);
    // The page whose oldest message was posted first; pages with nothing
    // queued come after every other, the earliest to join first.
    PageId furthest_behind() const;
    std::vector<PageId> within_cap();

    size_t                  max_bytes_, max_pages_;
    std::map<PageId, Queue> pages_;
    size_t                  bytes_ = 0;
    uint64_t                next_serial_ = 0;
};

}  // namespace gh::serve
