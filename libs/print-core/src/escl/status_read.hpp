// One ScannerStatus read, with the failures the idle wait tells apart.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "print_core/escl/escl_http.hpp"
#include "print_core/escl/scanner_status.hpp"

namespace tolv::escl_detail {

boost::asio::awaitable<Result<EsclScannerStatus>> read_scanner_status(EsclHttp& http,
                                                                      std::string_view base_address,
                                                                      EsclProfile profile);

}  // namespace tolv::escl_detail
