# Every driver of the hub, one line each (see cmake/TavrixDriver.cmake).
tavrix_driver(maria SOURCES protocols/fiscal/ProtMaria.cpp TEST protocols/MariaTest.cpp FUZZ maria_answer)
tavrix_driver(escpos
  SOURCES protocols/printers/EscPos.cpp protocols/printers/ProtDefaultESCPOS.cpp protocols/printers/ProtXPrinter.cpp
  TEST protocols/PrinterTest.cpp)
tavrix_driver(ereceipt SOURCES protocols/fiscal/ProtEReceipt.cpp protocols/fiscal/EUSigner.cpp
  TEST protocols/EReceiptTest.cpp FUZZ ereceipt_answer)
