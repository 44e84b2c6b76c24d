// What the IPP lab tests share: one trust store per test process (registered once, as the
// application does at start-up), a runtime to run the client's tasks, and a print ticket.
#pragma once

#include <gtest/gtest.h>

#include "print_core/model/print_ticket.hpp"
#include "print_core/net/runtime.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_trust.hpp"

namespace ipp_lab {

using tolv_test::lab_trust_store;

// A runtime of its own for each task: its threads end with it, before the process's TLS
// library is torn down.
template <class T>
T run(tolv::Awaitable<T> task) {
  tolv::Runtime runtime(tolv::RuntimeOptions{2, 2});
  return runtime.block_on(std::move(task));
}

inline tolv::PrintTicket lab_ticket() {
  tolv::PrintTicket ticket;
  ticket.file_path = "/tmp/lab.pdf";
  ticket.copies = 1;
  ticket.sides = "one-sided";
  ticket.media = "iso_a4_210x297mm";
  ticket.color_mode = "auto";
  ticket.orientation = 3;
  return ticket;
}

inline const std::string kLabPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

}  // namespace ipp_lab
