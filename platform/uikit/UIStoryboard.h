// Storyboards: the screens of the application, their views and how they lead to each other,
// read from a JSON file "<Name>.storyboard" in a bundle. The format is described in
// platform/uikit/STORYBOARD.md.
//
// Loading checks the whole file: every scene's class is made once through the class
// registry (initWithCoder:) and its views built, so that unknown classes, unknown view kinds,
// outlets the class does not declare or of the wrong kind, bad references and malformed
// values fail the load with a message that names the file and the problem. Those check
// objects are dropped at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSClass.h"
#include "platform/json/JsonValue.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

struct UIStoryboardData;

// What a scene of a storyboard declares, for checks of the storyboard.
struct UIStoryboardSceneInfo {
  std::string sceneId;
  // "screen", "navigation" or "tabs".
  std::string type;
  // The class of a screen scene (empty for containers).
  std::string className;
  std::optional<std::string> storyboardIdentifier;
  // The outlets the scene connects and the reuse identifiers of its tables' cell prototypes.
  std::vector<std::string> outlets;
  std::vector<std::string> prototypeReuseIdentifiers;
};

class UIStoryboard : public NSObject {
 public:
  // The storyboard "<name>.storyboard" of bundle (nullptr: the main bundle). nullptr when it
  // is missing or fails its checks; the message (file and problem) goes to *error when given,
  // else to the platform log.
  static std::shared_ptr<UIStoryboard> storyboardWithNameBundle(const std::string& name,
                                                                const std::shared_ptr<NSBundle>& bundle,
                                                                std::string* error = nullptr);

  // A new view controller of the initial scene (with the containers' children).
  std::shared_ptr<UIViewController> instantiateInitialViewController();
  // A new view controller of the scene with that storyboard identifier; nullptr (and a log
  // line) when there is none.
  std::shared_ptr<UIViewController> instantiateViewControllerWithIdentifier(const std::string& identifier);
  // A new view controller of the scene with that scene id; nullptr when there is none.
  std::shared_ptr<UIViewController> instantiateViewControllerWithSceneId(const std::string& sceneId);

  const std::string& name() const;
  // The file's path.
  const std::string& path() const;
  std::vector<UIStoryboardSceneInfo> scenes() const;

  // Internal: made by storyboardWithNameBundle only.
  explicit UIStoryboard(std::shared_ptr<const UIStoryboardData> data);

 private:
  friend class UIViewController;
  // Builds the scene's views for viewController, connects its outlets and its segues.
  std::shared_ptr<UIView> loadSceneView(std::size_t scene, UIViewController& viewController);
  std::shared_ptr<UIViewController> instantiateScene(std::size_t scene);

  std::shared_ptr<const UIStoryboardData> data_;
};

// The coder a storyboard hands to a screen's initWithCoder: constructor.
class UIStoryboardCoder : public NSCoder {
 public:
  UIStoryboardCoder(std::shared_ptr<UIStoryboard> storyboard, std::size_t scene, std::optional<std::string> title)
      : storyboard_(std::move(storyboard)), scene_(scene), title_(std::move(title)) {}
  const std::shared_ptr<UIStoryboard>& storyboard() const { return storyboard_; }
  std::size_t scene() const { return scene_; }
  const std::optional<std::string>& title() const { return title_; }

 private:
  std::shared_ptr<UIStoryboard> storyboard_;
  std::size_t scene_;
  std::optional<std::string> title_;
};

// A kind of view that storyboards can make, besides the built-in "view", "label", "button",
// "imageView" and "tableView". The storyboard reads the keys common to every view itself
// ("kind", "frame", "tag", "outlet", "backgroundColor", "subviews") and applies them after
// the view is made; make reads the kind's own keys, listed in ownKeys (any other key is an
// error). make gives nullptr with problem set for a description it refuses. It runs on the
// main thread, once for the load check and once per instantiation.
struct UIStoryboardViewKind {
  std::function<std::shared_ptr<UIView>(CGRect frame, const JsonValue& description, std::string& problem)> make;
  std::vector<std::string> ownKeys;
};

// Registers a kind under its name (e.g. "webView"); gives false and changes nothing for a
// built-in kind's name or an empty factory. A later registration of the same name replaces
// the earlier one. Safe from any thread; storyboards loaded afterwards can use it.
bool UIStoryboardRegisterViewKind(const std::string& kind, UIStoryboardViewKind viewKind);
