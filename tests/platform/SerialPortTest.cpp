// A serial port is held by one program at a time, and lets go completely
// when closed.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <string>

#include "platform/SerialPort.h"

namespace tavrix::platform {
namespace {

// The line's exclusive flag, read through the pseudo-terminal's own peer
// descriptor (which stays open, as a simulator's or a real port's would).
int Exclusive(const TPty& APty) {
  int on = -1;
  EXPECT_EQ(ioctl(APty.PeerFd(), TIOCGEXCL, &on), 0);
  return on;
}

TEST(SerialPortExclusive, SecondOpenIsBusyUntilTheFirstCloses) {
  TPty pty;
  TSerialPort first, second;
  first.Open(pty.PeerPath());
  EXPECT_EQ(Exclusive(pty), 1);
  try {
    second.Open(pty.PeerPath());
    ADD_FAILURE() << "a second open of a held port succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), pty.PeerPath() + ": the port is busy (another program has it open)");
  }
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(Exclusive(pty), 1);  // the refused open left the holder's flag alone

  first.Close();
  EXPECT_EQ(Exclusive(pty), 0);
  second.Open(pty.PeerPath());
  EXPECT_TRUE(second.IsOpen());
}

// Without clearing, the flag outlives the close on a line whose other end
// stays open, and every later open by a non-root program fails.
TEST(SerialPortExclusive, FlagIsClearedHoweverThePortCloses) {
  TPty pty;
  {
    TSerialPort port;
    port.Open(pty.PeerPath());
    port.Close();
  }
  EXPECT_EQ(Exclusive(pty), 0) << "Close";
  {
    TSerialPort port;
    port.Open(pty.PeerPath());
  }
  EXPECT_EQ(Exclusive(pty), 0) << "destructor";
}

}  // namespace
}  // namespace tavrix::platform
