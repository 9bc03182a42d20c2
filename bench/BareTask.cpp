// The irreducible work of one command-line task, for comparison with
// tavrix: start, read the packet, open the database and look the device up,
// send the bytes of a document to a TCP printer (when one is given), write
// one log row, write the answer. No checks, no framework.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: bare_task DATABASE IN OUT [PRINTER-HOST:PORT DOCUMENT-BYTES-FILE]\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::string packet((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // the device code: the text of "device"
  const size_t k = packet.find("\"device\":\"");
  const std::string code = k == std::string::npos ? "" : packet.substr(k + 10, packet.find('"', k + 10) - k - 10);

  sqlite3* db = nullptr;
  sqlite3_open(argv[1], &db);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT rid FROM adev WHERE code = ?", -1, &q, nullptr);
  sqlite3_bind_text(q, 1, code.c_str(), -1, SQLITE_TRANSIENT);
  const bool found = sqlite3_step(q) == SQLITE_ROW;
  sqlite3_finalize(q);
  if (found && argc == 6) {  // the document in one write
    std::ifstream doc(argv[5], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(doc)), std::istreambuf_iterator<char>());
    const std::string addr = argv[4];
    const size_t colon = addr.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(colon + 1))));
    inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (write(s, bytes.data(), bytes.size()) < 0) std::perror("write");
    close(s);
  }
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO log (rid,status,dt,level,tag,source,adev_id,info) "
                     "VALUES (hex(randomblob(16)),1,strftime('%Y%m%d%H%M%S000','now','localtime'),3,'ExecTask','','-',?)",
                     -1, &ins, nullptr);
  sqlite3_bind_text(ins, 1, packet.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_step(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(ins);
  sqlite3_close(db);

  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << "\xEF\xBB\xBF" << (found ? R"({"ver":4,"res":0})" : R"({"ver":4,"res":301})");
  return found ? 0 : 12;
}
