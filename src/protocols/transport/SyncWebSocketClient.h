// A WebSocket client (RFC 6455) for drivers that poll: received text
// messages queue up on the client's own reading thread and the task thread
// takes them one at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tavrix {

class TSyncWebSocketClient {
 public:
  using TLogMethod = std::function<void(const std::string&)>;

  explicit TSyncWebSocketClient(TLogMethod ALogMethod);
  ~TSyncWebSocketClient();
  TSyncWebSocketClient(const TSyncWebSocketClient&) = delete;
  TSyncWebSocketClient& operator=(const TSyncWebSocketClient&) = delete;

  // "ws://host:port/route"; true when connected within ATimeOut ms.
  bool Connect(const std::string& AUrl, int ATimeOut);
  // A clean close; true when it was not connected.
  bool Disconnect(int ATimeOut);
  // One text frame. Throws std::runtime_error "Connection lost" when the
  // connection dropped.
  void Send(const std::string& AText);
  // The oldest queued message, or the empty text. Throws like Send.
  void CheckMessage(std::string& AMessage);
  bool Connected() const;

  // The largest message taken (terminals answer in a few hundred bytes);
  // a larger one ends the connection and the next call throws
  // EAnswerTooLarge. Messages waiting to be taken are bounded as well.
  static constexpr size_t CMaxMessageBytes = 1u << 20;
  static constexpr size_t CMaxQueuedBytes = 8u << 20;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

}  // namespace tavrix
