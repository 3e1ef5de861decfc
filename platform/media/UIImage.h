// An image decoded from PNG or JPEG bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSObject.h"
#include "platform/media/CGImage.h"

class UIImage : public NSObject {
 public:
  // The largest width and height accepted. Bytes whose header claims more are refused before
  // any pixel memory is set aside, so no input can make the decoder allocate gigabytes.
  static constexpr int kMaxDimension = 4096;

  // The image decoded from PNG or JPEG bytes (told apart by their signature); nullptr for
  // nullptr, for bytes that are no image, for empty, damaged or cut-off images, and for images
  // larger than kMaxDimension in either direction. Safe to call from any thread.
  static std::shared_ptr<UIImage> initWithData(const std::shared_ptr<NSData>& data);
  static std::shared_ptr<UIImage> initWithData(std::span<const std::uint8_t> bytes);

  // The main bundle's image "name.png", else "name.jpg", else "name.jpeg"; nullptr when none
  // of them is there or the file found does not decode.
  static std::shared_ptr<UIImage> imageNamed(const std::string& name);

  CGImageRef CGImage() const { return bitmap_; }
  int width() const { return bitmap_->width; }
  int height() const { return bitmap_->height; }

 private:
  explicit UIImage(CGImageRef bitmap) : bitmap_(std::move(bitmap)) {}
  static std::shared_ptr<UIImage> withBitmap(CGImageRef bitmap);

  CGImageRef bitmap_;  // never nullptr
};
