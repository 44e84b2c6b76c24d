// Types of display-images.mjs for the front end's tests.
export interface RgbaImage {
  width: number;
  height: number;
  rgba: Uint8Array;
}
export function encodePng(width: number, height: number, rgba: Uint8Array): Uint8Array;
export function decodePng(bytes: Uint8Array): RgbaImage;
export function shrink(image: RgbaImage, height: number): RgbaImage;
export function displayCopy(source: Uint8Array, heightPx: number): Uint8Array;
export function displayImages(heightsPx: Record<string, number>): unknown;
