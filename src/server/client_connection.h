#pragma once

#include "server/body_check.h"
#include "server/connection.h"
#include "server/http_request.h"
#include "server/router.h"
#include "support/serial_queue.h"
#include "support/unique_fd.h"

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vesmiro::server {

class ClientConnection;

// What a client connection asks of the server that accepted it; called on the server queue.
class ConnectionHost {
 public:
  [[nodiscard]] virtual support::SerialQueue& queue() = 0;
  // One receive buffer for every connection: all of them run on the one queue, and each
  // receive is handed to its reader before the next callback runs.
  [[nodiscard]] virtual std::vector<char>& receiveBuffer() = 0;
  // Decides on a request once its header is complete, before any of its body is held: answers
  // and returns none to refuse it, or returns the longest body it may bring.
  [[nodiscard]] virtual std::optional<std::int64_t> admit(ClientConnection& connection,
                                                          std::string_view headerText) = 0;
  // A check to follow the body of an admitted LAN upload while it arrives, if there is one.
  [[nodiscard]] virtual std::unique_ptr<BodyCheck> checkBody(std::string_view headerText) = 0;
  // Answers a request that came in whole.
  virtual void route(const std::shared_ptr<ClientConnection>& connection, std::string headerText,
                     std::string body, std::unique_ptr<BodyCheck> check) = 0;
  virtual void headerArrived(ClientConnection& connection) = 0;
  // A LAN connection no longer counts against the LAN limits.
  virtual void leftLan(ClientConnection& connection) = 0;
  virtual void closed(ClientConnection& connection) = 0;

 protected:
  ~ConnectionHost() = default;
};

struct BodyTimeouts {
  // A body that brings nothing new for this long, or is not whole by the second time, is cut
  // off.
  std::chrono::milliseconds idle;
  std::chrono::milliseconds total;
};

// One accepted connection and its chain of receive and send callbacks, all on the server
// queue: it reads one request, hands it on, sends the one answer and closes. It owns its
// descriptor; the queue's event loop watches it only while the connection has to wait.
class ClientConnection final : public Connection,
                               public std::enable_shared_from_this<ClientConnection> {
 public:
  // `alive` tells, from other threads, whether `host` (and its queue) still exists.
  ClientConnection(ConnectionHost& host, std::weak_ptr<ConnectionHost> alive, support::UniqueFd fd,
                   asio::ip::tcp protocol, bool lan, std::uint64_t id, BodyTimeouts bodyTimeouts);
  ~ClientConnection() override;

  // Any thread.
  void send(std::string bytes) override;
  void sendPieces(std::vector<std::string> pieces) override;
  void cancel() override;

  // Reads the request. It has usually arrived by the time the connection is accepted, so this
  // reads at once and waits for readiness only when nothing is there yet.
  void start();
  // A LAN connection from `peer` has `headerTime` for its header, then the rest of `lifetime`
  // for the whole upload.
  void limitLanLife(asio::ip::address peer, std::chrono::milliseconds headerTime,
                    std::chrono::milliseconds lifetime);
  // Leaves the LAN limits, when the request was refused or is handed on.
  void leaveLan();
  void close();

  [[nodiscard]] std::uint64_t id() const { return id_; }
  // Came in through the LAN listener.
  [[nodiscard]] bool lan() const { return lan_; }
  [[nodiscard]] const asio::ip::address& peer() const { return peer_; }

 private:
  template <typename Work>
  void onQueue(Work work);
  std::optional<std::size_t> receiveNow(char* into, std::size_t maximum, std::error_code& error);
  asio::ip::tcp::socket& watched();
  void receive(std::size_t maximum);
  void received(std::size_t maximum, std::error_code error);
  void receiveAndStep(std::size_t maximum, std::error_code error);
  void answerOutOfMemory();
  std::optional<std::int64_t> admit(std::string_view headerText);
  void startBody();
  void armBodyTimer();
  void watchLanLife();
  void write(std::string bytes, std::vector<std::string> pieces);
  [[nodiscard]] const std::string& pieceAt(std::size_t index) const;
  void pump();
  void waitUntilWritable();
  void finishAfterSend();
  void drain();

  ConnectionHost& host_;
  std::weak_ptr<ConnectionHost> alive_;
  support::UniqueFd fd_;
  asio::ip::tcp protocol_;
  // Watches `fd_` once the connection had to wait; released before the descriptor closes.
  std::optional<asio::ip::tcp::socket> socket_;
  bool lan_;
  std::uint64_t id_;
  BodyTimeouts bodyTimeouts_;

  RequestReader reader_;
  bool waitingForHeader_ = true;
  std::string lanHeaderText_;             // of an admitted upload, until its body check is made
  std::unique_ptr<BodyCheck> bodyCheck_;  // follows an admitted LAN body while it arrives
  bool bodyStarted_ = false;
  std::optional<asio::steady_timer> bodyTimer_;  // cuts off a body that stalls or takes too long
  std::chrono::steady_clock::time_point lastArrival_;
  std::chrono::steady_clock::time_point bodyDeadline_;

  bool inLanSet_ = false;                        // counted against the LAN limits
  std::optional<asio::steady_timer> lifeTimer_;  // ends a LAN connection that lives too long
  std::chrono::steady_clock::time_point lifeEnd_;
  asio::ip::address peer_;  // of a LAN connection

  std::string outgoing_;
  std::vector<std::string> morePieces_;  // the rest of an answer sent in pieces
  std::size_t piece_ = 0;                // the piece being sent
  std::size_t sent_ = 0;                 // bytes of that piece sent
  bool writing_ = false;
  std::optional<asio::steady_timer> drainTimer_;
  std::size_t drained_ = 0;
  bool closed_ = false;
};

}  // namespace vesmiro::server
