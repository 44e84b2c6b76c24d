// The product's own words, one text each wherever they are shown. The diagnostics bundle of
// the back end carries the same two texts as `brand` and `tagline`.
export const PRODUCT_NAME = "Tolv Ubo QX Halvedorn";
export const MAKER_NAME = "TOLV Institute";
export const TAGLINE = "Local printing and scanning, no cloud";
