# Every driver of the hub, one line each (see cmake/TavrixDriver.cmake).
tavrix_driver(maria SOURCES protocols/fiscal/ProtMaria.cpp TEST protocols/MariaTest.cpp FUZZ maria_answer SIM MariaSim.cpp)
tavrix_driver(excellio SOURCES protocols/fiscal/ProtExcellio.cpp TEST protocols/ExcellioTest.cpp FUZZ excellio_answer SIM ExcellioSim.cpp)
tavrix_driver(unis SOURCES protocols/fiscal/ProtUnisFP.cpp TEST protocols/UnisTest.cpp FUZZ unis_answer SIM UnisSim.cpp)
tavrix_driver(escpos
  SOURCES protocols/printers/EscPos.cpp protocols/printers/ProtDefaultESCPOS.cpp protocols/printers/ProtXPrinter.cpp
  TEST protocols/PrinterTest.cpp SIM EscPosSim.cpp)
tavrix_driver(android
  SOURCES protocols/payment/ProtAndroidPay.cpp protocols/printers/ProtAndroidPrinters.cpp
  TEST protocols/AndroidDriversTest.cpp)
tavrix_driver(ics SOURCES protocols/fiscal/ProtICS.cpp TEST protocols/ICSTest.cpp FUZZ ics_answer SIM ICSSim.cpp)
tavrix_driver(scales
  SOURCES protocols/scales/ScalesProtocols.cpp protocols/scales/ScaleProt.cpp protocols/scales/ProtCAS.cpp protocols/scales/ProtSerialScales.cpp
          protocols/scales/ProtICSScalesWiFi.cpp
  TEST protocols/ScalesProtocolsTest.cpp FUZZ scales_frame SIM ScaleSim.cpp)
tavrix_driver(gerahttp
  SOURCES protocols/fiscal/HttpRegister.cpp protocols/fiscal/ProtGeraHTTP.cpp
  TEST protocols/GeraHTTPTest.cpp FUZZ gera_answer SIM GeraHttpSim.cpp)
tavrix_driver(bbvweb SOURCES protocols/fiscal/ProtBBVWeb.cpp TEST protocols/BBVWebTest.cpp FUZZ bbv_answer SIM BBVSim.cpp)
tavrix_driver(privat SOURCES protocols/payment/ProtPrivat.cpp TEST protocols/PrivatTest.cpp FUZZ privat_answer SIM PaymentSim.cpp)
# The Move/2xxx terminal's simulator shares PaymentSim.cpp with POSsvc's.
tavrix_driver(move2xxx SOURCES protocols/payment/ProtMove2xxx.cpp TEST protocols/Move2xxxTest.cpp FUZZ move2xxx_answer)
tavrix_driver(ereceipt SOURCES protocols/fiscal/ProtEReceipt.cpp protocols/fiscal/EUSigner.cpp
  TEST protocols/EReceiptTest.cpp FUZZ ereceipt_answer SIM FiscalServerSim.cpp)
tavrix_driver(privatingenico SOURCES protocols/payment/ProtPrivatIngenico.cpp TEST protocols/PrivatIngenicoTest.cpp)
tavrix_driver(desktop SOURCES protocols/printers/DocPicture.cpp protocols/printers/ProtDesktop.cpp
  TEST protocols/DesktopTest.cpp)
tavrix_driver(pinelabs SOURCES protocols/payment/ProtPineLabsWeb.cpp TEST protocols/PineLabsTest.cpp FUZZ pinelabs_answer SIM PineLabsSim.cpp)
