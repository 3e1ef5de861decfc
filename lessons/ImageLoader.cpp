#include "lessons/ImageLoader.h"

#include <utility>

#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSURLSession.h"

std::shared_ptr<ImageLoader> ImageLoader::sharedImageLoader() {
  static dispatch_once_t once;
  // Never released: the shared loader and its cache live until the process ends.
  static std::shared_ptr<ImageLoader>* shared = nullptr;
  dispatch_once(&once, [] { shared = new std::shared_ptr<ImageLoader>(std::make_shared<ImageLoader>()); });
  return *shared;
}

ImageLoader::ImageLoader() : cache_(std::make_shared<Cache>()) {}

void ImageLoader::loadImage(const std::string& urlString, Completion completion) {
  dispatch_queue_t background = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0);
  // The block holds the loader, the address text and the completion until it has run.
  dispatch_async(background, [self = shared_from_this(), urlString, completion = std::move(completion)] {
    self->loadImageInBackground(urlString, completion);
  });
}

void ImageLoader::loadImageInBackground(const std::string& urlString, const Completion& completion) {
  if (std::shared_ptr<NSData> stored = cache_->objectForKey(urlString)) {
    // A hit: the stored bytes are decoded again here, off the main thread; nothing is fetched.
    queueDelivery(UIImage::initWithData(stored), urlString, completion);
    return;
  }
  std::shared_ptr<NSURL> url = NSURL::initWithString(urlString);
  if (!url) {
    // No download can start for a text that is no URL; the caller hears none, as for a
    // download that fails, and nothing is stored.
    queueDelivery(nullptr, urlString, completion);
    return;
  }
  // The session holds the task, and with it this completion, until the completion has run;
  // the task itself is not kept.
  NSURLSession::sharedSession()
      ->dataTaskWithURLCompletionHandler(
          url, [self = shared_from_this(), urlString, completion](std::shared_ptr<NSData> data,
                                                                  std::shared_ptr<NSHTTPURLResponse> response,
                                                                  std::shared_ptr<NSError> error) {
            self->handleImageDownload(urlString, completion, std::move(data), std::move(response), std::move(error));
          })
      ->resume();
}

void ImageLoader::handleImageDownload(const std::string& urlString, const Completion& completion,
                                      std::shared_ptr<NSData> data, std::shared_ptr<NSHTTPURLResponse>,
                                      std::shared_ptr<NSError> error) {
  if (error) {
    queueDelivery(nullptr, urlString, completion);
    return;
  }
  if (data) {
    std::shared_ptr<UIImage> image = UIImage::initWithData(data);
    cache_->setObjectForKey(std::move(data), urlString);
    queueDelivery(std::move(image), urlString, completion);
  }
  // Neither bytes nor an error: nothing to store and nothing to hand over.
}

void ImageLoader::queueDelivery(std::shared_ptr<UIImage> image, const std::string& urlString, Completion completion) {
  dispatch_async(dispatch_get_main_queue(),
                 [image = std::move(image), urlString, completion = std::move(completion)] {
                   deliverImage(image, urlString, completion);
                 });
}

void ImageLoader::deliverImage(const std::shared_ptr<UIImage>& image, const std::string& urlString,
                               const Completion& completion) {
  if (completion) completion(image, urlString);
}
