# Every driver of the hub, one line each (see cmake/TavrixDriver.cmake).
tavrix_driver(maria SOURCES protocols/fiscal/ProtMaria.cpp TEST protocols/MariaTest.cpp FUZZ maria_answer)
tavrix_driver(escpos
  SOURCES protocols/printers/EscPos.cpp protocols/printers/ProtDefaultESCPOS.cpp protocols/printers/ProtXPrinter.cpp
  TEST protocols/PrinterTest.cpp)
tavrix_driver(gerahttp
  SOURCES protocols/fiscal/HttpRegister.cpp protocols/fiscal/ProtGeraHTTP.cpp
  TEST protocols/GeraHTTPTest.cpp FUZZ gera_answer)
tavrix_driver(bbvweb SOURCES protocols/fiscal/ProtBBVWeb.cpp TEST protocols/BBVWebTest.cpp FUZZ bbv_answer)
