// A view that shows one image.
#pragma once

#include <memory>

#include "platform/media/UIImage.h"
#include "platform/uikit/UIView.h"

class UIImageView : public UIView {
 public:
  using UIView::UIView;

  // The image shown; nullptr (the default) shows nothing.
  std::shared_ptr<UIImage> image() const;
  void setImage(std::shared_ptr<UIImage> image);

 private:
  std::shared_ptr<UIImage> image_;
};
