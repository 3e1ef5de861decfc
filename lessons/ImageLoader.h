// The image loader: fetches the picture at a network address without holding up the main
// thread, and keeps the downloaded bytes in memory by address text, so that an address whose
// bytes have arrived is not fetched again while they stay in the cache.
//
// One shared instance serves the whole program (sharedImageLoader). Every request looks its
// address up on the global queue of background priority, downloads on a miss through the
// shared URL session, stores whatever bytes arrive (also when they are no image, whatever the
// response's status) and hands the decoded image, or none, to its completion on the main
// queue. Images are decoded off the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSCache.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSHTTPURLResponse.h"
#include "platform/media/UIImage.h"

class ImageLoader : public std::enable_shared_from_this<ImageLoader> {
 public:
  // What a request hands over on the main queue: the image decoded from the address's bytes
  // (nullptr when there are none or they are no image) and the address text exactly as it
  // was asked for.
  using Completion = std::function<void(std::shared_ptr<UIImage> image, const std::string& urlString)>;
  // Downloaded bytes by address text; keys match character for character.
  using Cache = NSCache<std::string, NSData>;

  // The shared loader, made on first use under a once-guard (first use from several threads
  // at once still makes one) and kept until the process ends.
  static std::shared_ptr<ImageLoader> sharedImageLoader();

  // Queues a request for the image at urlString and returns at once; completion is called
  // once, on the main queue, unless the download ends with neither bytes nor an error. Every
  // call is a request of its own: requests are neither merged nor cancellable. Safe from any
  // thread. The loader must be owned by a std::shared_ptr (each request holds it).
  void loadImage(const std::string& urlString, Completion completion);

  // A new loader with a new, empty cache (no count or cost limit).
  ImageLoader();

  // The cache, made with the loader and never replaced. Safe to use from any thread.
  const std::shared_ptr<Cache>& cache() const { return cache_; }

  // What a request does when its download ends, on the URL session's callback queue; the
  // first case that applies is taken:
  //  - an error: hands over none, stores nothing (bytes that came with it included);
  //  - bytes (an empty body included): decodes them, stores them under urlString whatever the
  //    response, and hands over the image or none;
  //  - neither: stores nothing and hands nothing over, so completion is never called.
  // The response is not read.
  void handleImageDownload(const std::string& urlString, const Completion& completion, std::shared_ptr<NSData> data,
                           std::shared_ptr<NSHTTPURLResponse> response, std::shared_ptr<NSError> error);

 private:
  // The look-up on the background queue: a hit decodes the stored bytes and hands them over;
  // a miss starts the download.
  void loadImageInBackground(const std::string& urlString, const Completion& completion);
  // Queues the hand-over deliverImage of image (or none) on the main queue.
  void queueDelivery(std::shared_ptr<UIImage> image, const std::string& urlString, Completion completion);
  // The hand-over, on the main queue: calls completion with image and urlString.
  static void deliverImage(const std::shared_ptr<UIImage>& image, const std::string& urlString,
                           const Completion& completion);

  const std::shared_ptr<Cache> cache_;
};
