// PNG and JPEG decoding of print images: the kind is read from the data's
// signature, as the print job does, and the decoder tried for every kind.

#include "FuzzSupport.h"
#include "platform/ImageDecoder.h"
#include "printing/ImageFormat.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qrl::bytes image_data(reinterpret_cast<const char*>(data), size);
  uint32_t width = 0, height = 0;
  const int32_t detected = qrl::detect_image_format(image_data);
  const bool sized = qrl::read_image_size(image_data, detected, width, height);
  // A smaller pixel limit than the agent's keeps each run fast; the limit is
  // the same code whatever its value.
  const uint64_t max_pixels = 1 << 20;
  for (int32_t format : {qrl::image_format_png, qrl::image_format_jpeg}) {
    qrl::platform::DecodedImage image;
    std::string error;
    if (!qrl::platform::decode_image(image_data, format, max_pixels, image, error)) {
      if (error.empty()) {
        qrl::fuzz::fail("decoding failed without a reason");
      }
      continue;
    }
    if (uint64_t(image.width) * image.height != image.pixels.size() ||
        image.pixels.size() > max_pixels)
      qrl::fuzz::fail("%u x %u pixels decoded into %zu", image.width, image.height,
                      image.pixels.size());
    // The size read from the header is the size decoded.
    if (format == detected && sized && (width != image.width || height != image.height))
      qrl::fuzz::fail("header says %u x %u, decoded %u x %u", width, height, image.width,
                      image.height);
  }
  return 0;
}
