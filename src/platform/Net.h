// TCP sockets with deadlines: connect, write all, read an exact count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::platform {

using TBytes = std::vector<std::uint8_t>;

class TTcpClient {
 public:
  TTcpClient() = default;
  ~TTcpClient();
  TTcpClient(const TTcpClient&) = delete;
  TTcpClient& operator=(const TTcpClient&) = delete;

  // Throws std::runtime_error with the system's message ("Connection refused",
  // "Connection timed out" when ATimeOutMs passes).
  void Connect(const std::string& AHost, std::uint16_t APort, int ATimeOutMs);
  bool Connected() const { return FFd >= 0; }
  int Fd() const { return FFd; }
  void Write(const std::uint8_t* AData, size_t ACount);
  // Reads exactly ACount bytes. False when ATimeOutMs passes first (the bytes
  // read so far are discarded); throws when the peer closes or on an error.
  bool ReadExact(TBytes& AOut, size_t ACount, int ATimeOutMs);
  void Close() noexcept;

 private:
  int FFd = -1;
};

// A listening loopback socket for simulators and tests.
class TTcpListener {
 public:
  // Port 0 picks a free port.
  explicit TTcpListener(std::uint16_t APort = 0, const std::string& AHost = "127.0.0.1");
  ~TTcpListener();
  TTcpListener(const TTcpListener&) = delete;
  TTcpListener& operator=(const TTcpListener&) = delete;
  std::uint16_t Port() const { return FPort; }
  // The accepted descriptor, or -1 when ATimeOutMs passes or the listener closes.
  int Accept(int ATimeOutMs);
  void Close() noexcept;

 private:
  int FFd = -1;
  std::uint16_t FPort = 0;
};

// Helpers on any descriptor, all with deadlines and no busy waiting.
// Waits until the descriptor is readable; false on time-out, and with
// AWakeOnCancel also as soon as the process's cancel request is raised.
bool WaitReadable(int AFd, int ATimeOutMs, bool AWakeOnCancel = false);
// Reads what is there (up to AMax) after waiting at most ATimeOutMs; 0 on
// time-out (or a cancel, as above), -1 when the peer closed. Throws on errors.
long ReadSome(int AFd, std::uint8_t* ABuf, size_t AMax, int ATimeOutMs, bool AWakeOnCancel = false);
void WriteAll(int AFd, const std::uint8_t* AData, size_t ACount);
void CloseFd(int AFd) noexcept;

}  // namespace tavrix::platform
