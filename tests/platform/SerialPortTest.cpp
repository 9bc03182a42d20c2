// A serial port is held by one program at a time, and lets go completely
// when closed.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Paths.h"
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


// The ports the device editor offers: sorted, and the emulator's link in the
// data folder among them.
TEST(SerialPortList, SortedWithTheEmulatorsLink) {
  char tmpl[] = "/tmp/tavrix-ports-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  const std::string link = DataDir(true) + "/COMTav";
  std::ofstream(link).put('x');
  const auto ports = TSerialPort::ListPorts();
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
  EXPECT_NE(std::find(ports.begin(), ports.end(), link), ports.end());
  for (const auto& p : ports) EXPECT_TRUE(p.rfind("/dev/", 0) == 0 || p == link) << p;
  std::filesystem::remove_all(root);
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tavrix::platform
