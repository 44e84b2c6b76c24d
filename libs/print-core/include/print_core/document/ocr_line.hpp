// One line of text recognised on a scanned page, as the on-device OCR reports it.
#pragma once

#include <string>

namespace tolv {

struct OcrLine {
  std::string text;
  float x = 0;       // start of the baseline, fraction of the page width from the left
  float y = 0;       // the baseline, fraction of the page height from the bottom
  float width = 0;   // fraction of the page width
  float height = 0;  // fraction of the page height; sets the font size

  friend bool operator==(const OcrLine&, const OcrLine&) = default;
};

}  // namespace tolv
