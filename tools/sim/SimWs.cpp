// The WebSocket server of the simulators: the one unit that includes
// Boost.Beast for the server side.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/socket.h>

#include <list>

#include "platform/Net.h"
#include "tools/sim/SimCore.h"

namespace tavrix::sim {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// The accept thread in Run, one thread per client in Serve, and the callers of Targets, Received,
// Push and DropClients all share this state. Targets, Received, Clients and each client's Ws
// pointer are guarded by Lock.
struct TWsServer::TImpl {
  THandler Handler;
  platform::TTcpListener Listener;
  std::atomic<bool> Stopping{false};
  mutable std::mutex Lock;
  std::vector<std::string> Targets, Received;
  // Clients are kept in a std::list, so the reference each client thread captures stays valid
  // while more clients are appended.
  struct TClient {
    int Fd;
    std::shared_ptr<websocket::stream<tcp::socket>> Ws;
    std::mutex WriteLock;
    std::thread Thread;
  };
  std::list<TClient> Clients;
  std::thread Thread;

  TImpl(THandler H, std::uint16_t APort) : Handler(std::move(H)), Listener(APort) {}

  // WriteLock stops a handler reply from Serve and a Push from another thread from interleaving
  // frames. Write errors go into ec and are not reported.
  void Send(TClient& c, const std::string& text) {
    std::lock_guard g(c.WriteLock);
    beast::error_code ec;
    c.Ws->text(true);
    c.Ws->write(net::buffer(text), ec);
  }

  // Wraps the accepted descriptor in a socket of this thread's own io_context. It reads the HTTP
  // upgrade request itself so the target can be recorded, then accepts the WebSocket. In the loop
  // each text message is recorded, and every reply the handler returns is sent back in order.
  void Serve(TClient& c) {
    net::io_context io;
    try {
      tcp::socket sock(io);
      sock.assign(tcp::v4(), c.Fd);
      {
        std::lock_guard g(Lock);
        // Created under Lock because Push reads Ws from other threads.
        c.Ws = std::make_shared<websocket::stream<tcp::socket>>(std::move(sock));
      }
      beast::flat_buffer buf;
      http::request<http::string_body> req;
      http::read(c.Ws->next_layer(), buf, req);
      {
        std::lock_guard g(Lock);
        Targets.emplace_back(req.target());
      }
      c.Ws->accept(req);
      for (;;) {
        beast::flat_buffer msg;
        c.Ws->read(msg);
        const std::string text = beast::buffers_to_string(msg.data());
        {
          std::lock_guard g(Lock);
          Received.push_back(text);
        }
        for (const auto& reply : Handler(text)) Send(c, reply);
      }
    } catch (const std::exception&) {
      // the client went away, or the test dropped it
    }
    // The stream belongs to this thread's io_context: it goes before the context does.
    std::lock_guard g(Lock);
    c.Ws.reset();
    // With Fd at -1, DropClients no longer calls shutdown on this descriptor once the socket that
    // owned it is gone.
    c.Fd = -1;
  }

  // Accept waits at most 100 ms, so Stopping is checked regularly. A negative descriptor means no
  // client came in that time.
  void Run() {
    while (!Stopping) {
      const int fd = Listener.Accept(100);
      if (fd < 0) continue;
      std::lock_guard g(Lock);
      Clients.emplace_back();
      TClient& c = Clients.back();
      c.Fd = fd;
      c.Thread = std::thread([this, &c] {
        DeviceThreadStarts();
        Serve(c);
      });
    }
  }
};

TWsServer::TWsServer(THandler AHandler, std::uint16_t APort) : F(std::make_unique<TImpl>(std::move(AHandler), APort)) {
  F->Thread = std::thread([this] {
    DeviceThreadStarts();
    F->Run();
  });
}

TWsServer::~TWsServer() { Stop(); }
std::uint16_t TWsServer::Port() const { return F->Listener.Port(); }

std::vector<std::string> TWsServer::Targets() const {
  std::lock_guard g(F->Lock);
  return F->Targets;
}

std::vector<std::string> TWsServer::Received() const {
  std::lock_guard g(F->Lock);
  return F->Received;
}

void TWsServer::Push(const std::string& AText) {
  std::lock_guard g(F->Lock);
  for (auto& c : F->Clients)
    if (c.Ws && c.Ws->is_open()) F->Send(c, AText);
}

void TWsServer::DropClients() {
  std::lock_guard g(F->Lock);
  for (auto& c : F->Clients)
    if (c.Fd >= 0) shutdown(c.Fd, SHUT_RDWR);
}

void TWsServer::Stop() {
  // exchange lets only the first call do the work, so the destructor's call after an explicit Stop
  // returns at once.
  if (F->Stopping.exchange(true)) return;
  // The accept thread is joined first, so no client can be added after DropClients.
  if (F->Thread.joinable()) F->Thread.join();
  // Shutting the descriptors down makes the blocking read in Serve throw, so each client thread
  // ends and can be joined.
  DropClients();
  std::list<TImpl::TClient> clients;
  {
    std::lock_guard g(F->Lock);
    // Swapped out under Lock and joined without it, because each finishing Serve takes Lock to
    // reset its stream.
    clients.swap(F->Clients);
  }
  for (auto& c : clients)
    if (c.Thread.joinable()) c.Thread.join();
  F->Listener.Close();
}

}  // namespace tavrix::sim
