// Translation of a scan ticket into the eSCL ScanSettings document of a client profile. Pure:
// nothing is sent here.
#pragma once

#include <string>
#include <string_view>

#include "print_core/escl/profile.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/model/scan_ticket.hpp"
#include "print_core/result.hpp"

namespace tolv {

// The MIME type requested for a ticket format ("pdf" and "" depend on the profile); PNG and
// unknown formats are refused.
Result<std::string_view> escl_document_format(EsclProfile profile, std::string_view format);

// The source asks for both sides ("duplex" anywhere, any case).
bool source_is_duplex(std::string_view source);
// The source is the glass ("platen", "flatbed" or "glass" anywhere, any case).
bool source_is_platen(std::string_view source);

// The ScanRegions block of the profile for an A4 page (2480 x 3508 three-hundredths of an inch).
std::string a4_scan_region(EsclProfile profile);

// The whole document; it never ends with a line feed.
Result<std::string> build_scan_settings_xml(const ScanTicket& ticket, EsclProfile profile, bool duplex);

}  // namespace tolv
