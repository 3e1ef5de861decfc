// The layer behind a view: what the view draws as its content.
#pragma once

#include "platform/foundation/NSObject.h"
#include "platform/media/CGImage.h"

class CALayer : public NSObject {
 public:
  CALayer() = default;

  // The bitmap shown as the layer's content, stretched over the view; nullptr for none.
  // Main thread only.
  void setContents(CGImageRef contents);
  CGImageRef contents() const;

 private:
  CGImageRef contents_;
};
