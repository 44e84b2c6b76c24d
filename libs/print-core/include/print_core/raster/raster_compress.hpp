// The row compression that PWG Raster and URF share: each row once with a repeat count for
// identical rows that follow, its pixels as repeat runs and literal runs of up to 128.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tolv {

// Appends the compressed rows of one page; appends nothing when the sizes overflow or are
// zero or `pixels` is shorter than the page. bytes_per_pixel is 1 or 3 in practice (any
// value from 1 to 16 works).
void compress_raster_lines(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> pixels,
                           std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel);

// The builds of the compression: the baseline one every processor of the architecture runs,
// and one for x86-64 processors with AVX2 and the bit instructions.
enum class RasterBuild : std::uint8_t { Baseline, Wide };

// Whether the compression runs the baseline build instead of the one for this processor's
// instruction set (the default): for tests, which check both.
void use_baseline_raster_build(bool baseline);

// The build the compression runs now: the wide one where the processor has it, unless the
// baseline one was asked for.
RasterBuild raster_build_in_use();

}  // namespace tolv
