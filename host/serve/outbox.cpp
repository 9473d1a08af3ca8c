/*
 * Keeps a queue of shared Held entries for each page, whose holder counts decide when a message's
 * bytes enter and leave the total. Posting goes through hold() and then within_cap(), which may
 * drop pages, even the one posted to. Both pop() and drop() give bytes back through release().
 */
#include "host/serve/outbox.h"

namespace gh::serve {

std::vector<Outbox::PageId> Outbox::join(PageId page) {
    std::vector<PageId> dropped;
    if (pages_.count(page)) return dropped;
    if (!pages_.empty() && pages_.size() >= max_pages_) drop(furthest_behind(), dropped);
    pages_[page];
    return dropped;
}

void Outbox::leave(PageId page) {
    std::vector<PageId> ignored;
    drop(page, ignored);
}

void Outbox::hold(Queue& queue, const std::shared_ptr<Held>& held) {
    if (held->holders++ == 0) bytes_ += held->message->bytes.size();
    queue.push_back(held);
}

void Outbox::release(const std::shared_ptr<Held>& held) {
    if (--held->holders == 0) bytes_ -= held->message->bytes.size();
}

void Outbox::drop(PageId page, std::vector<PageId>& dropped) {
    const auto at = pages_.find(page);
    if (at == pages_.end()) return;
    for (const auto& held : at->second) release(held);
    pages_.erase(at);
    dropped.push_back(page);
}

// Serials grow within a queue, so comparing the fronts is enough. On a tie, or with all queues
// empty, the lowest id wins. Needs at least one page.
Outbox::PageId Outbox::furthest_behind() const {
    PageId worst = pages_.begin()->first;
    uint64_t oldest = UINT64_MAX;
    for (const auto& [page, queue] : pages_)
        if (!queue.empty() && queue.front()->serial < oldest) {
            oldest = queue.front()->serial;
            worst = page;
        }
    return worst;
}

// Dropping a page may free nothing while others hold its messages, hence the loop. With a cap of
// 100, pages 1 and 2 sharing 60 bytes and page 2 holding 50 more, dropping 1 leaves 110, so 2 goes
// too.
std::vector<Outbox::PageId> Outbox::within_cap() {
    std::vector<PageId> dropped;
    while (bytes_ > max_bytes_ && !pages_.empty()) drop(furthest_behind(), dropped);
    return dropped;
}

std::vector<Outbox::PageId> Outbox::post(PageId page, std::shared_ptr<const OutMessage> message) {
    const auto at = pages_.find(page);
    if (at == pages_.end()) return {};
    hold(at->second, std::make_shared<Held>(Held{std::move(message), next_serial_++}));
    return within_cap();
}

std::vector<Outbox::PageId> Outbox::post_all(const std::shared_ptr<const OutMessage>& message) {
    if (pages_.empty()) return {};
    const auto held = std::make_shared<Held>(Held{message, next_serial_++});
    for (auto& [page, queue] : pages_) hold(queue, held);
    return within_cap();
}

std::shared_ptr<const OutMessage> Outbox::front(PageId page) const {
    const auto at = pages_.find(page);
    if (at == pages_.end() || at->second.empty()) return nullptr;
    return at->second.front()->message;
}

void Outbox::pop(PageId page) {
    const auto at = pages_.find(page);
    if (at == pages_.end() || at->second.empty()) return;
    // Must precede pop_front(), which destroys the queue element this reference points to.
    release(at->second.front());
    at->second.pop_front();
}

}  // namespace gh::serve
