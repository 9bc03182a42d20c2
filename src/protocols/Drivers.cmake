# Every driver of the hub, one line each (see cmake/TavrixDriver.cmake).
tavrix_driver(maria SOURCES protocols/fiscal/ProtMaria.cpp TEST protocols/MariaTest.cpp FUZZ maria_answer)
tavrix_driver(escpos
  SOURCES protocols/printers/EscPos.cpp protocols/printers/ProtDefaultESCPOS.cpp protocols/printers/ProtXPrinter.cpp
  TEST protocols/PrinterTest.cpp)
tavrix_driver(privat SOURCES protocols/payment/ProtPrivat.cpp TEST protocols/PrivatTest.cpp FUZZ privat_answer)
tavrix_driver(move2xxx SOURCES protocols/payment/ProtMove2xxx.cpp TEST protocols/Move2xxxTest.cpp FUZZ move2xxx_answer)
