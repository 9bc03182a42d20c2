// The one unit that includes Boost.Beast for the client side.
#include "protocols/transport/SyncWebSocketClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "protocols/transport/HTTPHelper.h"

namespace tavrix {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Hides Boost.Beast from the header. All socket work runs on the one Io thread; the task thread
// posts work to it and waits on promises. Lock guards the queue, the byte count and the three
// flags shared between the two threads.
struct TSyncWebSocketClient::TImpl {
  TLogMethod Log;
  net::io_context Io;
  // Keeps Io.run() from returning while no read or write is pending, so the thread lives from the
  // first Connect until StopThread resets it.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> Work;
  std::thread Thread;
  tcp::resolver Resolver{Io};
  std::optional<websocket::stream<beast::tcp_stream>> Ws;
  beast::flat_buffer Buffer;

  mutable std::mutex Lock;
  std::deque<std::string> FMessageQueue;
  bool FConnected = false;
  bool FIsExpectedDisconnect = false;
  // A message, or the messages waiting, beyond the limit: reading stopped.
  bool FTooLarge = false;
  // Bytes counted against CMaxQueuedBytes; CheckMessage subtracts each message it takes.
  size_t FQueuedBytes = 0;

  void L(const std::string& AText) const {
    if (Log) Log("[WSClient] " + AText);
  }

  void StartThread() {
    // A second call while the thread is still joinable starts nothing. An exception thrown out of
    // a handler ends the thread after it is logged.
    if (Thread.joinable()) return;
    Work.emplace(net::make_work_guard(Io));
    Thread = std::thread([this] {
      try {
        Io.run();
      } catch (const std::exception& e) {
        L(std::string("Exception: ") + e.what());
      }
    });
  }

  void StopThread() {
    Work.reset();
    Io.stop();
    // A thread cannot join itself (std::system_error), so a stop reached from a handler on the Io
    // thread leaves the join out.
    if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id()) Thread.join();
  }

  void OnDisconnect(const std::string& ACode) {
    bool expected;
    {
      std::lock_guard g(Lock);
      // Only the first call after a connection logs. A read error followed by Disconnect therefore
      // reports once, and FIsExpectedDisconnect, which only Disconnect sets, decides whether it is
      // logged as unexpected.
      if (!FConnected) return;
      FConnected = false;
      expected = FIsExpectedDisconnect;
    }
    L("Disconnected; Code: " + ACode);
    if (!expected) L("IsNotExpectedDisconnect");
  }

  void ReadNext() {
    // Each completion either ends the chain on an error or queues the text and starts the next
    // read, so at most one async_read is ever in flight.
    Ws->async_read(Buffer, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        // Raised by read_message_max(CMaxMessageBytes) from Connect. The flag makes the next Send
        // or CheckMessage throw EAnswerTooLarge.
        if (ec == websocket::error::message_too_big) {
          std::lock_guard g(Lock);
          FTooLarge = true;
        }
        // An aborted read and a closed stream are how a close ends, whether we asked for it or the
        // peer closed normally, so neither is logged as an error.
        if (ec != net::error::operation_aborted && ec != websocket::error::closed) L("Error: " + ec.message());
        OnDisconnect(std::to_string(Ws->reason().code));
        return;
      }
      std::string text = beast::buffers_to_string(Buffer.data());
      Buffer.consume(Buffer.size());
      bool flooded;
      {
        std::lock_guard g(Lock);
        FQueuedBytes += text.size();
        // With 7.5 MiB waiting, a 1 MiB message makes 8.5 MiB, above the 8 MiB limit: that message
        // is not queued and the connection is dropped.
        flooded = FQueuedBytes > CMaxQueuedBytes;
        if (flooded) FTooLarge = true;
        else FMessageQueue.push_back(text);
      }
      L("Message: " + BoundedText(text));
      if (flooded) {
        // a peer that sends faster than the task takes is not read on
        L("Error: more than " + std::to_string(CMaxQueuedBytes) + " bytes of messages waiting");
        // Closes the TCP socket directly, with no WebSocket close handshake, and no further read
        // is started.
        beast::get_lowest_layer(*Ws).close();
        OnDisconnect("flood");
        return;
      }
      ReadNext();
    });
  }

  void CheckConnection() const {
    bool connected, tooLarge;
    {
      std::lock_guard g(Lock);
      connected = FConnected;
      tooLarge = FTooLarge;
    }
    // Checked before the connection state, so a link ended by an oversized message reports
    // EAnswerTooLarge rather than "Connection lost".
    if (tooLarge) throw EAnswerTooLarge(CMaxMessageBytes);
    if (!connected) {
      L("Connection lost");
      throw std::runtime_error("Connection lost");
    }
  }
};

TSyncWebSocketClient::TSyncWebSocketClient(TLogMethod ALogMethod) : F(std::make_unique<TImpl>()) {
  F->Log = std::move(ALogMethod);
}

TSyncWebSocketClient::~TSyncWebSocketClient() {
  try {
    // Disconnect returns at once when not connected. The thread is stopped before Ws is destroyed
    // so that no handler touches it afterwards, and nothing is thrown out of the destructor.
    Disconnect(1000);
    F->StopThread();
    F->Ws.reset();
    F->L("Free");
  } catch (const std::exception& e) {
    F->L(std::string("Free Error: ") + e.what());
  }
}

bool TSyncWebSocketClient::Connected() const {
  std::lock_guard g(F->Lock);
  return F->FConnected;
}

bool TSyncWebSocketClient::Connect(const std::string& AUrl, int ATimeOut) {
  // ws://host[:port][/route]
  std::string rest = AUrl;
  if (rest.rfind("ws://", 0) == 0) rest = rest.substr(5);
  const size_t slash = rest.find('/');
  const std::string hostPort = rest.substr(0, slash);
  const std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
  const size_t colon = hostPort.rfind(':');
  const std::string host = hostPort.substr(0, colon);
  const std::string port = colon == std::string::npos ? "80" : hostPort.substr(colon + 1);

  // A new stream replaces any stream left from an earlier Connect.
  F->Ws.emplace(F->Io);
  F->Ws->read_message_max(CMaxMessageBytes);
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto result = done->get_future();
  auto finish = [done](beast::error_code ec) {
    try {
      // A second set_value would throw std::future_error; swallowing it keeps a late completion
      // from escaping a handler and ending the Io thread.
      done->set_value(ec);
    } catch (const std::future_error&) {
    }
  };
  beast::get_lowest_layer(*F->Ws).expires_after(std::chrono::milliseconds(ATimeOut));
  F->Resolver.async_resolve(host, port, [this, finish, hostPort, target](beast::error_code resolved,
                                                                          tcp::resolver::results_type r) {
    if (resolved) return finish(resolved);
    beast::get_lowest_layer(*F->Ws).async_connect(r, [this, finish, hostPort, target](beast::error_code connected,
                                                                                       tcp::endpoint) {
      if (connected) return finish(connected);
      // The stream's deadline guards the TCP connect only. From the handshake on, Beast's
      // suggested client time-outs apply instead.
      beast::get_lowest_layer(*F->Ws).expires_never();
      F->Ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
      F->Ws->async_handshake(hostPort, target, [finish](beast::error_code shaken) { finish(shaken); });
    });
  });
  F->StartThread();
  // The 200 ms margin lets the stream's own deadline fire first. On a time-out the cancel is
  // posted so the stream is touched only on the Io thread.
  if (result.wait_for(std::chrono::milliseconds(ATimeOut + 200)) != std::future_status::ready) {
    net::post(F->Io, [this] { beast::get_lowest_layer(*F->Ws).cancel(); });
    F->L("Error: connect timed out");
    return false;
  }
  const beast::error_code ec = result.get();
  if (ec) {
    F->L("Error: " + ec.message());
    return false;
  }
  {
    std::lock_guard g(F->Lock);
    F->FConnected = true;
    F->FIsExpectedDisconnect = false;
  }
  F->L("Connected");
  // Reading begins only after FConnected is set, so a message that fails at once still finds a
  // connection to mark as lost.
  net::post(F->Io, [this] { F->ReadNext(); });
  return true;
}

void TSyncWebSocketClient::Send(const std::string& AText) {
  F->CheckConnection();
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto result = done->get_future();
  net::post(F->Io, [this, done, AText] {
    beast::error_code ec;
    // Marks outgoing frames as text rather than binary. The write is synchronous, run on the Io
    // thread while this thread waits on the promise.
    F->Ws->text(true);
    F->Ws->write(net::buffer(AText), ec);
    done->set_value(ec);
  });
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) throw std::runtime_error("Send timed out");
  if (const beast::error_code ec = result.get()) throw std::runtime_error(ec.message());
  F->L("Send: " + BoundedText(AText));
}

void TSyncWebSocketClient::CheckMessage(std::string& AMessage) {
  F->CheckConnection();
  std::lock_guard g(F->Lock);
  // Never waits for a message: the caller gets empty text when the queue is empty.
  AMessage.clear();
  if (!F->FMessageQueue.empty()) {
    AMessage = std::move(F->FMessageQueue.front());
    F->FMessageQueue.pop_front();
    F->FQueuedBytes -= AMessage.size();
  }
}

bool TSyncWebSocketClient::Disconnect(int ATimeOut) {
  {
    std::lock_guard g(F->Lock);
    if (!F->FConnected) return true;
    // Set before the close starts, so OnDisconnect does not log the end as unexpected.
    F->FIsExpectedDisconnect = true;
  }
  // Give the peer a moment to finish what it is sending.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto result = done->get_future();
  net::post(F->Io, [this, done] {
    F->Ws->async_close(websocket::close_code::normal, [done](beast::error_code ec) {
      try {
        done->set_value(ec);
      } catch (const std::future_error&) {
      }
    });
  });
  bool ok = false;
  if (result.wait_for(std::chrono::milliseconds(ATimeOut)) == std::future_status::ready) {
    const beast::error_code ec = result.get();
    if (ec) F->L("Disconnect Error: " + ec.message());
    ok = !ec;
  }
  if (!ok) F->L("Disconnect FAIL");
  // The connection counts as gone whether or not the close handshake finished within ATimeOut.
  F->OnDisconnect(std::to_string(static_cast<int>(websocket::close_code::normal)));
  F->StopThread();
  return ok;
}

}  // namespace tavrix
