/*
 * Joins the block decoder to the TCP connection of the base class. Received bytes go through the
 * decoder, whose events wait in inbox_ until handOver() passes them to the owner's handlers, one
 * per call. Outgoing text is queued as bytes, under the limits that sendLimits() copies over.
 */
#include "connection.h"

#include <utility>
#include <vector>

namespace panelhost::videohublink {

namespace {

link_send_limits sendLimits(const connection_limits& bounds) {
  link_send_limits l;
  l.maxQueuedBytes = bounds.maxQueuedBytes;
  l.maxQueuedEntries = bounds.maxQueuedBlocks;
  l.entries = "blocks";
  l.sendBuffer = bounds.sendBuffer;
  l.stallTime = bounds.stallTime;
  return l;
}

}  // namespace

connection::connection(asio::ip::tcp::socket socket, connection_limits bounds)
    : link_connection(std::move(socket), sendLimits(bounds)), decoder_(bounds.blocks) {}

void connection::setHandlers(handlers on) {
  on_ = std::move(on);
  onClosed(on_.closed);
}

std::string connection::readLost(const std::error_code& error) const {
  std::string why = link_connection::readLost(error);
  if (decoder_.midBlock()) {
    why += " inside a block";
  }
  return why;
}

void connection::received(const std::uint8_t* data, std::size_t n) {
  // The stream is text: the same bytes, read as characters.
  decoder_.feed(reinterpret_cast<const char*>(data), n,
                [&](videohub::event& e) { inbox_.push_back(std::move(e)); });
}

void connection::handOver() {
  // Taken out of the queue before any handler runs: dropped() clears inbox_, and the handler is
  // given a reference into this event, which must outlast the call.
  videohub::event e = std::move(inbox_.front());
  inbox_.pop_front();
  if (e.what == videohub::event::kind::fault) {
    if (on_.fault) {
      on_.fault(e.fault);
    }
  } else if (on_.block) {
    on_.block(e.value);
  }
}

void connection::send(const std::string& bytes) {
  if (!open() || bytes.empty()) {
    return;
  }
  enqueue(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace panelhost::videohublink
