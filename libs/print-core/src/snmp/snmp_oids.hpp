// The MIB objects of the printer probe (SNMPv2-MIB, Host Resources MIB, Printer MIB).
#pragma once

#include <string_view>
#include <vector>

#include "print_core/snmp/snmp_codec.hpp"

namespace tolv {

// The default read-only community of SNMP v2c.
inline constexpr std::string_view kSnmpCommunity = "public";

struct SnmpOids {
  SnmpOid sys_descr;               // sysDescr.0
  SnmpOid hr_device_type;          // hrDeviceType.1
  SnmpOid hr_device_descr;         // hrDeviceDescr.1
  SnmpOid prt_serial_number;       // prtGeneralSerialNumber.1
  SnmpOid hr_device_printer;       // the hrDeviceType value of a printer
  std::vector<SnmpOid> languages;  // prtInterpreterLangFamily.1.1 to .1.6
};

const SnmpOids& snmp_oids();

}  // namespace tolv
