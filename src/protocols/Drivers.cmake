# Every driver of the hub, one line each (see cmake/TavrixDriver.cmake).
tavrix_driver(maria SOURCES protocols/fiscal/ProtMaria.cpp TEST protocols/MariaTest.cpp FUZZ maria_answer)
tavrix_driver(excellio SOURCES protocols/fiscal/ProtExcellio.cpp TEST protocols/ExcellioTest.cpp FUZZ excellio_answer)
tavrix_driver(unis SOURCES protocols/fiscal/ProtUnisFP.cpp TEST protocols/UnisTest.cpp FUZZ unis_answer)
tavrix_driver(escpos
  SOURCES protocols/printers/EscPos.cpp protocols/printers/ProtDefaultESCPOS.cpp protocols/printers/ProtXPrinter.cpp
  TEST protocols/PrinterTest.cpp)
tavrix_driver(android
  SOURCES protocols/payment/ProtAndroidPay.cpp protocols/printers/ProtAndroidPrinters.cpp
  TEST protocols/AndroidDriversTest.cpp)
tavrix_driver(ics SOURCES protocols/fiscal/ProtICS.cpp TEST protocols/ICSTest.cpp FUZZ ics_answer)
tavrix_driver(scales
  SOURCES protocols/scales/ScalesProtocols.cpp protocols/scales/ProtCAS.cpp protocols/scales/ProtSerialScales.cpp
          protocols/scales/ProtICSScalesWiFi.cpp
  TEST protocols/ScalesProtocolsTest.cpp FUZZ scales_frame)
tavrix_driver(gerahttp
  SOURCES protocols/fiscal/HttpRegister.cpp protocols/fiscal/ProtGeraHTTP.cpp
  TEST protocols/GeraHTTPTest.cpp FUZZ gera_answer)
tavrix_driver(bbvweb SOURCES protocols/fiscal/ProtBBVWeb.cpp TEST protocols/BBVWebTest.cpp FUZZ bbv_answer)
tavrix_driver(privat SOURCES protocols/payment/ProtPrivat.cpp TEST protocols/PrivatTest.cpp FUZZ privat_answer)
tavrix_driver(move2xxx SOURCES protocols/payment/ProtMove2xxx.cpp TEST protocols/Move2xxxTest.cpp FUZZ move2xxx_answer)
tavrix_driver(ereceipt SOURCES protocols/fiscal/ProtEReceipt.cpp protocols/fiscal/EUSigner.cpp
  TEST protocols/EReceiptTest.cpp FUZZ ereceipt_answer)
tavrix_driver(privatingenico SOURCES protocols/payment/ProtPrivatIngenico.cpp TEST protocols/PrivatIngenicoTest.cpp)
tavrix_driver(desktop SOURCES protocols/printers/DocPicture.cpp protocols/printers/ProtDesktop.cpp
  TEST protocols/DesktopTest.cpp)
tavrix_driver(pinelabs SOURCES protocols/payment/ProtPineLabsWeb.cpp TEST protocols/PineLabsTest.cpp FUZZ pinelabs_answer)
