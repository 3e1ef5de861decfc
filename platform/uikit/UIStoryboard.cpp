/*
 * Turns a JSON scene file into view controllers and their views. Reader first checks the text and
 * fills UIStoryboardData, with references between scenes resolved to indexes;
 * storyboardWithNameBundle then makes every screen's class and views once, so that a bad class,
 * view or outlet is reported at load. Later, instantiateScene creates controllers from that data,
 * and loadSceneView builds a screen's view and joins its outlets and segue buttons. Cell factories
 * and segues hold the data or the storyboard, so views on screen can outlive the caller's
 * reference. The registry of view kinds is shared by all storyboards.
 */
#include "platform/uikit/UIStoryboard.h"

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UITableView.h"

namespace {

// The limit is inclusive and applies to the absolute value. readView's message spells the number
// out, so change both together.
constexpr double kMaxCoordinate = 100000;

// Views hold prototypes and prototypes hold views, so one of the two has to be declared ahead.
struct PrototypeDescription;

// One view as read from the file; which of the optional fields can be filled depends on kind. The
// frame is none only for a scene's root view that gives none, and buildView then takes its default
// frame.
struct ViewDescription {
  std::string kind;
  std::optional<CGRect> frame;
  std::int64_t tag = 0;
  std::optional<std::string> outlet;
  std::optional<std::array<double, 4>> backgroundColor;
  std::vector<ViewDescription> subviews;
  std::optional<std::string> text;         // label
  std::optional<std::string> title;        // button
  std::optional<std::string> segueTarget;  // button: the destination's scene id
  // An index into UIStoryboardData::scenes. resolveSegues sets it after all scenes are read, since
  // a button may lead to a scene further down the file.
  std::optional<std::size_t> segueScene;   // ... resolved
  std::vector<PrototypeDescription> prototypes;   // tableView
  // For a registered kind only the names of its own keys are checked; their values go unread to
  // its make function through this.
  JsonValue json;                          // the description, for registered kinds
};

struct PrototypeDescription {
  std::string reuseIdentifier;
  UITableViewCellAccessoryType accessoryType = UITableViewCellAccessoryNone;
  std::vector<ViewDescription> subviews;
};

enum class SceneType { Screen, Navigation, Tabs };

struct TabDescription {
  std::string sceneId;
  std::optional<std::string> title;
  // The 0 before resolve has run looks like a real index, so this may be used only after
  // Reader::read has succeeded. The same holds for SceneDescription::root.
  std::size_t scene = 0;
};

// The type decides which fields count: className, factories and view for a screen, rootId and root
// for a navigation scene, tabs for a tabs scene. The others keep their defaults.
struct SceneDescription {
  std::string id;
  SceneType type = SceneType::Screen;
  std::optional<std::string> storyboardIdentifier;
  std::optional<std::string> title;
  std::string className;
  // Not read from the file: storyboardWithNameBundle fills it once the class is found, and
  // instantiateScene then needs no lookup by name.
  NSClassFactories factories;
  std::optional<ViewDescription> view;
  std::string rootId;
  std::size_t root = 0;
  std::vector<TabDescription> tabs;
};

const std::set<std::string> kBuiltInKinds = {"view", "label", "button", "imageView", "tableView"};
// Accepted on every view; readView adds the keys that belong to the view's kind.
const std::set<std::string> kCommonViewKeys = {"kind", "frame", "tag", "outlet", "backgroundColor", "subviews"};

struct ViewKindRegistry {
  std::mutex mutex;
  std::map<std::string, UIStoryboardViewKind> kinds;
};

// The registry is allocated once and never deleted, so it stays usable while other static objects
// are being destroyed at exit.
ViewKindRegistry& viewKinds() {
  static auto* registry = new ViewKindRegistry();
  return *registry;
}

// Gives a copy, so the lock is released before the caller runs make. A make function that itself
// registers or looks up a kind would otherwise block on the mutex.
std::optional<UIStoryboardViewKind> registeredKind(const std::string& kind) {
  auto& registry = viewKinds();
  std::lock_guard lock(registry.mutex);
  auto it = registry.kinds.find(kind);
  if (it == registry.kinds.end()) return std::nullopt;
  return it->second;
}

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// For typeid, which needs the view itself to name its actual class; applied to the shared_ptr it
// would name the pointer type.
const UIView& viewRef(const std::shared_ptr<UIView>& view) { return *view; }

}  // namespace

// The initial index and both maps hold positions in scenes, and the cell factories hold pointers
// to prototypes inside it. Once a storyboard is in use, scenes must therefore not be reordered,
// shortened or reallocated.
struct UIStoryboardData {
  std::string name;
  std::string path;
  std::vector<SceneDescription> scenes;
  std::size_t initial = 0;
  std::map<std::string, std::size_t> byId;
  std::map<std::string, std::size_t> byIdentifier;
};

namespace {

// Reads the file's JSON into scenes, checking every key and value. The first problem ends the
// reading; its text says where it is, from the scene down to the view.
class Reader {
 public:
  explicit Reader(UIStoryboardData& data) : data_(data) {}

  bool read(const JsonValue& root);
  const std::string& problem() const { return problem_; }

 private:
  // Puts the open contexts in front of the message, outermost first: with a scene "home" and a
  // label tagged 3 open, a missing frame reads: scene "home": view "label" tagged 3: key "frame"
  // is missing. It returns false so that callers can return its result directly.
  bool fail(const std::string& what) {
    std::string where;
    for (const auto& part : context_) where += part + ": ";
    problem_ = where + what;
    return false;
  }
  // Adds one part to the path for as long as it lives, and takes it off on every way out of the
  // block. It has to be a named variable, as a temporary would be gone before the next statement.
  // A failure has already copied the path into problem_ by then.
  struct Context {
    Context(Reader& r, std::string part) : reader(r) { reader.context_.push_back(std::move(part)); }
    ~Context() { reader.context_.pop_back(); }
    Reader& reader;
  };

  bool checkKeys(const JsonValue& object, const std::set<std::string>& allowed, const std::set<std::string>& more = {});
  bool readText(const JsonValue& object, const char* key, bool required, std::optional<std::string>& out);
  bool readInteger(const JsonValue& object, const char* key, std::optional<std::int64_t>& out);
  bool readNumbers(const JsonValue& object, const char* key, std::optional<std::array<double, 4>>& out);
  bool readArray(const JsonValue& object, const char* key, bool required, std::vector<JsonValue>& out);
  bool readScene(const JsonValue& scene, SceneDescription& desc);
  bool readView(const JsonValue& view, bool isRoot, bool inPrototype, ViewDescription& desc);
  bool readPrototype(const JsonValue& prototype, PrototypeDescription& desc);
  bool resolve();
  bool resolveSegues(ViewDescription& view);

  UIStoryboardData& data_;
  std::vector<std::string> context_;
  std::string problem_;
};

// The object must already be known to be a JSON object. Refusing unknown names turns a misspelt
// optional key, such as "titel", into an error instead of a silently missing value.
bool Reader::checkKeys(const JsonValue& object, const std::set<std::string>& allowed, const std::set<std::string>& more) {
  for (const auto& [key, value] : object.node()->items()) {
    if (!allowed.contains(key) && !more.contains(key)) return fail("unknown key " + inQuotes(key));
  }
  return true;
}

// An absent optional key leaves out as it was and succeeds. A key that holds null counts as
// present and fails as not being a text. An empty text is refused only when the key is required,
// so optional keys that need more are tested by the caller.
bool Reader::readText(const JsonValue& object, const char* key, bool required, std::optional<std::string>& out) {
  const auto* node = object.node();
  auto it = node->find(key);
  if (it == node->end()) {
    if (required) return fail(std::string("key ") + inQuotes(key) + " is missing");
    return true;
  }
  if (!it->is_string()) return fail(std::string("key ") + inQuotes(key) + " must be a text");
  out = it->get<std::string>();
  if (required && out->empty()) return fail(std::string("key ") + inQuotes(key) + " must not be empty");
  return true;
}

bool Reader::readInteger(const JsonValue& object, const char* key, std::optional<std::int64_t>& out) {
  const auto* node = object.node();
  auto it = node->find(key);
  if (it == node->end()) return true;
  // This has to come first: the library's is_number_integer is also true for unsigned values, and
  // reading a large one as signed would wrap. 9223372036854775807 is accepted here and
  // 9223372036854775808 is out of range.
  if (it->is_number_unsigned()) {
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return fail(std::string("key ") + inQuotes(key) + " is out of range");
    }
    out = static_cast<std::int64_t>(it->get<std::uint64_t>());
    return true;
  }
  if (!it->is_number_integer()) return fail(std::string("key ") + inQuotes(key) + " must be an integer");
  out = it->get<std::int64_t>();
  return true;
}

bool Reader::readNumbers(const JsonValue& object, const char* key, std::optional<std::array<double, 4>>& out) {
  const auto* node = object.node();
  auto it = node->find(key);
  if (it == node->end()) return true;
  const std::string name = std::string("key ") + inQuotes(key);
  if (!it->is_array() || it->size() != 4) return fail(name + " must be an array of 4 numbers");
  std::array<double, 4> numbers{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!(*it)[i].is_number()) return fail(name + " must be an array of 4 numbers");
    numbers[i] = (*it)[i].get<double>();
  }
  // Assigned only after all four elements have passed, so a failure never leaves out half filled.
  out = numbers;
  return true;
}

bool Reader::readArray(const JsonValue& object, const char* key, bool required, std::vector<JsonValue>& out) {
  auto value = jsonLookup(object, key);
  const auto* node = value.node();
  // The key is looked for in the object itself because an absent key and one that holds null must
  // differ: the first is fine when optional, the second fails the array test below.
  if (!object.node()->contains(key)) {
    if (required) return fail(std::string("key ") + inQuotes(key) + " is missing");
    return true;
  }
  if (!node || !node->is_array()) return fail(std::string("key ") + inQuotes(key) + " must be an array");
  // Elements are appended, so callers pass an empty vector. Their types are left for the caller to
  // check.
  for (std::int64_t i = 0; i < jsonCount(value); ++i) out.push_back(jsonLookup(value, i));
  return true;
}

// Reads all scenes first and resolves the references between them at the end, so scenes can stand
// in any order in the file. On failure data_ may be partly filled and must be dropped.
bool Reader::read(const JsonValue& root) {
  if (!root.node() || !root.node()->is_object()) return fail("the top level must be an object");
  if (!checkKeys(root, {"initialScene", "scenes"})) return false;
  std::optional<std::string> initial;
  if (!readText(root, "initialScene", true, initial)) return false;
  std::vector<JsonValue> scenes;
  if (!readArray(root, "scenes", true, scenes)) return false;
  if (scenes.empty()) return fail("key \"scenes\" must not be empty");
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    SceneDescription desc;
    if (!readScene(scenes[i], desc)) return false;
    if (data_.byId.contains(desc.id)) return fail("two scenes have the id " + inQuotes(desc.id));
    if (desc.storyboardIdentifier && data_.byIdentifier.contains(*desc.storyboardIdentifier)) {
      return fail("two scenes have the storyboard identifier " + inQuotes(*desc.storyboardIdentifier));
    }
    // The index i is also the position desc gets in data_.scenes, because each pass of the loop
    // either appends one scene or ends the reading.
    data_.byId[desc.id] = i;
    if (desc.storyboardIdentifier) data_.byIdentifier[*desc.storyboardIdentifier] = i;
    data_.scenes.push_back(std::move(desc));
  }
  auto it = data_.byId.find(*initial);
  if (it == data_.byId.end()) return fail("the initial scene " + inQuotes(*initial) + " does not exist");
  data_.initial = it->second;
  return resolve();
}

bool Reader::readScene(const JsonValue& scene, SceneDescription& desc) {
  if (!scene.node() || !scene.node()->is_object()) return fail("a scene must be an object");
  std::optional<std::string> id;
  // The id is needed before the context can be opened, since it names the scene there. For that
  // reason the inner message is put in brackets behind a general one.
  if (!readText(scene, "id", true, id)) return fail("a scene has no id (" + problem_ + ")");
  desc.id = *id;
  Context context(*this, "scene " + inQuotes(desc.id));
  std::optional<std::string> type;
  if (!readText(scene, "type", false, type)) return false;
  if (!readText(scene, "storyboardIdentifier", false, desc.storyboardIdentifier)) return false;
  if (!readText(scene, "title", false, desc.title)) return false;
  const std::set<std::string> common = {"id", "type", "storyboardIdentifier", "title"};
  // A scene without a type is a screen. Each branch passes its own extra keys to checkKeys, so
  // "root" on a screen or "class" on a tabs scene is refused.
  if (!type || *type == "screen") {
    desc.type = SceneType::Screen;
    if (!checkKeys(scene, common, {"class", "view"})) return false;
    std::optional<std::string> className;
    if (!readText(scene, "class", true, className)) return false;
    desc.className = *className;
    if (scene.node()->contains("view")) {
      ViewDescription view;
      if (!readView(jsonLookup(scene, "view"), true, false, view)) return false;
      desc.view = std::move(view);
    }
    std::set<std::string> outlets;
    // Outlet names are unique within a scene.
    std::function<bool(const ViewDescription&)> collect = [&](const ViewDescription& view) {
      // The set spans the whole view tree, so a name used at the top and again three levels down
      // is refused. Outlets are connected by name, and a second view would compete for the same
      // one. Prototypes need no visit, as their views cannot have outlets.
      if (view.outlet && !outlets.insert(*view.outlet).second) return fail("two views connect the outlet " + inQuotes(*view.outlet));
      for (const auto& sub : view.subviews) {
        if (!collect(sub)) return false;
      }
      return true;
    };
    if (desc.view && !collect(*desc.view)) return false;
  } else if (*type == "navigation") {
    desc.type = SceneType::Navigation;
    if (!checkKeys(scene, common, {"root"})) return false;
    std::optional<std::string> root;
    if (!readText(scene, "root", true, root)) return false;
    // Only the id is kept here; whether that scene exists and is a screen is checked in resolve,
    // when all scenes are known.
    desc.rootId = *root;
  } else if (*type == "tabs") {
    desc.type = SceneType::Tabs;
    if (!checkKeys(scene, common, {"tabs"})) return false;
    std::vector<JsonValue> tabs;
    if (!readArray(scene, "tabs", true, tabs)) return false;
    if (tabs.empty()) return fail("key \"tabs\" must not be empty");
    for (const auto& tab : tabs) {
      if (!tab.node() || !tab.node()->is_object()) return fail("a tab must be an object");
      if (!checkKeys(tab, {"scene", "title"})) return false;
      TabDescription tabDesc;
      std::optional<std::string> sceneId;
      if (!readText(tab, "scene", true, sceneId)) return false;
      tabDesc.sceneId = *sceneId;
      if (!readText(tab, "title", false, tabDesc.title)) return false;
      desc.tabs.push_back(std::move(tabDesc));
    }
  } else {
    return fail("unknown scene type " + inQuotes(*type) + " (screen, navigation or tabs)");
  }
  return true;
}

// Reads one view and, by recursion, its subviews. isRoot makes the frame optional. inPrototype is
// handed down the whole subtree and bars outlets and segues: a cell can be built many times, while
// those belong to the one view controller of the scene.
bool Reader::readView(const JsonValue& view, bool isRoot, bool inPrototype, ViewDescription& desc) {
  if (!view.node() || !view.node()->is_object()) return fail("a view must be an object");
  desc.json = view;
  std::optional<std::string> kind;
  if (!readText(view, "kind", true, kind)) return false;
  desc.kind = *kind;
  std::set<std::string> own;
  if (desc.kind == "label") {
    own = {"text"};
  } else if (desc.kind == "button") {
    own = {"title", "segue"};
  } else if (desc.kind == "tableView") {
    own = {"prototypes"};
  } else if (!kBuiltInKinds.contains(desc.kind)) {
    // A kind has to be registered before a storyboard that uses it is loaded, or the file is
    // refused here.
    auto registered = registeredKind(desc.kind);
    if (!registered) return fail("unknown view kind " + inQuotes(desc.kind));
    own.insert(registered->ownKeys.begin(), registered->ownKeys.end());
  }
  std::optional<std::int64_t> tag;
  if (!readInteger(view, "tag", tag)) return false;
  desc.tag = tag.value_or(0);
  // The context is made of the kind and the tag, so problems with those two are reported under the
  // parent's path. A tag of 0 is left out of the text.
  Context context(*this, "view " + inQuotes(desc.kind) + (desc.tag ? " tagged " + decimalText(desc.tag) : ""));
  if (!checkKeys(view, kCommonViewKeys, own)) return false;

  std::optional<std::array<double, 4>> frame;
  if (!readNumbers(view, "frame", frame)) return false;
  if (frame) {
    // All four numbers pass the size test before the sign test. Negative origins are allowed:
    // [-10, 0, 50, 20] passes, [0, 0, -1, 20] does not.
    for (double v : *frame) {
      if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) return fail("the frame's numbers must lie within -100000 and 100000");
    }
    if ((*frame)[2] < 0 || (*frame)[3] < 0) return fail("the frame's width and height must not be negative");
    desc.frame = CGRectMake((*frame)[0], (*frame)[1], (*frame)[2], (*frame)[3]);
  } else if (!isRoot) {
    return fail("key \"frame\" is missing");
  }
  if (!readNumbers(view, "backgroundColor", desc.backgroundColor)) return false;
  if (desc.backgroundColor) {
    for (double v : *desc.backgroundColor) {
      // Written as a negated range test so that a NaN, which fails every comparison, is refused
      // too.
      if (!(v >= 0 && v <= 1)) return fail("the background colour's components must lie within 0 and 1");
    }
  }
  if (!readText(view, "outlet", false, desc.outlet)) return false;
  // Needed because readText accepts an empty text for an optional key.
  if (desc.outlet && desc.outlet->empty()) return fail("key \"outlet\" must not be empty");
  if (desc.outlet && inPrototype) return fail("a view in a cell prototype cannot connect an outlet");

  if (desc.kind == "label" && !readText(view, "text", false, desc.text)) return false;
  if (desc.kind == "button") {
    if (!readText(view, "title", false, desc.title)) return false;
    if (view.node()->contains("segue")) {
      if (inPrototype) return fail("a button in a cell prototype cannot have a segue");
      auto segue = jsonLookup(view, "segue");
      if (!segue.node() || !segue.node()->is_object()) return fail("key \"segue\" must be an object");
      Context segueContext(*this, "segue");
      if (!checkKeys(segue, {"kind", "destination"})) return false;
      std::optional<std::string> segueKind;
      if (!readText(segue, "kind", true, segueKind)) return false;
      if (*segueKind != "show") return fail("unknown segue kind " + inQuotes(*segueKind) + " (show)");
      // Holds the scene id as written; resolveSegues turns it into segueScene.
      if (!readText(segue, "destination", true, desc.segueTarget)) return false;
    }
  }
  if (desc.kind == "tableView") {
    std::vector<JsonValue> prototypes;
    if (!readArray(view, "prototypes", false, prototypes)) return false;
    std::set<std::string> identifiers;
    for (const auto& prototype : prototypes) {
      PrototypeDescription prototypeDesc;
      if (!readPrototype(prototype, prototypeDesc)) return false;
      // buildView registers one cell factory for each identifier, so within a table they must
      // differ. Two tables may use the same one.
      if (!identifiers.insert(prototypeDesc.reuseIdentifier).second) {
        return fail("two cell prototypes have the reuse identifier " + inQuotes(prototypeDesc.reuseIdentifier));
      }
      desc.prototypes.push_back(std::move(prototypeDesc));
    }
  }
  std::vector<JsonValue> subviews;
  if (!readArray(view, "subviews", false, subviews)) return false;
  for (const auto& subview : subviews) {
    ViewDescription sub;
    if (!readView(subview, false, inPrototype, sub)) return false;
    desc.subviews.push_back(std::move(sub));
  }
  return true;
}

// Reads one cell layout of a table. Its views are read as non-root, so each needs a frame, and as
// part of a prototype.
bool Reader::readPrototype(const JsonValue& prototype, PrototypeDescription& desc) {
  if (!prototype.node() || !prototype.node()->is_object()) return fail("a cell prototype must be an object");
  std::optional<std::string> identifier;
  if (!readText(prototype, "reuseIdentifier", true, identifier)) return fail("a cell prototype has no reuse identifier (" + problem_ + ")");
  desc.reuseIdentifier = *identifier;
  Context context(*this, "cell prototype " + inQuotes(desc.reuseIdentifier));
  if (!checkKeys(prototype, {"reuseIdentifier", "accessoryType", "subviews"})) return false;
  std::optional<std::int64_t> accessory;
  if (!readInteger(prototype, "accessoryType", accessory)) return false;
  // Tested before the cast below, which would turn any number into the enum type without
  // complaint. An absent key gives 0, no accessory.
  if (accessory && *accessory != UITableViewCellAccessoryNone && *accessory != UITableViewCellAccessoryDisclosureIndicator) {
    return fail("key \"accessoryType\" must be 0 or 1");
  }
  desc.accessoryType = static_cast<UITableViewCellAccessoryType>(accessory.value_or(0));
  std::vector<JsonValue> subviews;
  if (!readArray(prototype, "subviews", false, subviews)) return false;
  for (const auto& subview : subviews) {
    ViewDescription sub;
    if (!readView(subview, false, true, sub)) return false;
    desc.subviews.push_back(std::move(sub));
  }
  // Each tag other than 0 finds one view of the cell.
  std::set<std::int64_t> tags;
  std::function<bool(const ViewDescription&)> collect = [&](const ViewDescription& view) {
    // Tag 0 is the default and may repeat. Any other may occur once in the whole prototype, nested
    // views included, because code finds a cell's views by tag; another prototype may use it
    // again.
    if (view.tag != 0 && !tags.insert(view.tag).second) return fail("two views have the tag " + decimalText(view.tag));
    for (const auto& sub : view.subviews) {
      if (!collect(sub)) return false;
    }
    return true;
  };
  for (const auto& sub : desc.subviews) {
    if (!collect(sub)) return false;
  }
  return true;
}

// The second pass: turns scene ids into indexes and checks the type of each scene referred to.
bool Reader::resolve() {
  // Only reports whether the id was found, leaving the wording to the caller, who knows what kind
  // of reference it was.
  auto find = [&](const std::string& id, std::size_t& out) {
    auto it = data_.byId.find(id);
    if (it == data_.byId.end()) return false;
    out = it->second;
    return true;
  };
  for (auto& scene : data_.scenes) {
    Context context(*this, "scene " + inQuotes(scene.id));
    if (scene.type == SceneType::Navigation) {
      if (!find(scene.rootId, scene.root)) return fail("the root scene " + inQuotes(scene.rootId) + " does not exist");
      // Together with the tab rule below this bounds the nesting at tabs, navigation, screen.
      // instantiateScene recurses along these references, so it goes at most three levels deep and
      // a scene can never contain itself.
      if (data_.scenes[scene.root].type != SceneType::Screen) {
        return fail("the root scene " + inQuotes(scene.rootId) + " must be a screen");
      }
    }
    for (auto& tab : scene.tabs) {
      if (!find(tab.sceneId, tab.scene)) return fail("the tab scene " + inQuotes(tab.sceneId) + " does not exist");
      if (data_.scenes[tab.scene].type == SceneType::Tabs) {
        return fail("the tab scene " + inQuotes(tab.sceneId) + " must be a screen or a navigation scene");
      }
    }
    if (scene.view && !resolveSegues(*scene.view)) return false;
  }
  return true;
}

bool Reader::resolveSegues(ViewDescription& view) {
  if (view.segueTarget) {
    auto it = data_.byId.find(*view.segueTarget);
    if (it == data_.byId.end()) return fail("the segue destination " + inQuotes(*view.segueTarget) + " does not exist");
    // A show segue pushes its destination onto a navigation controller, which refuses another
    // navigation controller.
    if (data_.scenes[it->second].type != SceneType::Screen) {
      return fail("the segue destination " + inQuotes(*view.segueTarget) + " must be a screen");
    }
    view.segueScene = it->second;
  }
  // Prototypes are not visited, since readView allows no segue in them.
  for (auto& sub : view.subviews) {
    if (!resolveSegues(sub)) return false;
  }
  return true;
}

// Records the parser's message for bytes that are not JSON.
class SyntaxCheck : public nlohmann::json_sax<nlohmann::json> {
 public:
  // These events keep nothing and return true so that parsing goes on; only parse_error records
  // something.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    message = error.what();
    if (auto end = message.find("] "); message.starts_with("[json.exception") && end != std::string::npos) {
      message = message.substr(end + 2);
    }
    return false;
  }
  std::string message;
};

// Called after jsonParseDocument has refused the bytes, to find out why. It parses them again only
// for the message; if this pass records none, the second text is given.
std::string syntaxProblem(std::string_view bytes) {
  SyntaxCheck check;
  nlohmann::json::sax_parse(bytes, &check, nlohmann::json::input_format_t::json, false);
  if (!check.message.empty()) return "malformed JSON: " + check.message;
  return "malformed JSON (nested too deeply, or holding a NUL byte)";
}

// The view tree of a description. Outlets and segue buttons are collected for the caller.
struct Built {
  // Both lists follow the order of building, a parent before its subviews. They are kept apart
  // from the views because connecting them takes a view controller, which buildView does not know.
  std::vector<std::pair<std::string, std::shared_ptr<UIView>>> outlets;
  std::vector<std::pair<std::shared_ptr<UIButton>, std::size_t>> segues;
  std::string problem;    // a registered kind's refusal
  bool checking = false;  // the load check: prototypes are built once too
};

// buildCell and buildView call each other, so one is declared ahead.
std::shared_ptr<UIView> buildView(const std::shared_ptr<const UIStoryboardData>& data, const ViewDescription& desc,
                                  CGRect defaultFrame, Built& built);

std::shared_ptr<UITableViewCell> buildCell(const std::shared_ptr<const UIStoryboardData>& data,
                                           const PrototypeDescription& prototype, Built& built) {
  auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, prototype.reuseIdentifier);
  cell->setAccessoryType(prototype.accessoryType);
  auto content = cell->contentView();
  // The empty rectangle is only a filler: readView demands a frame on every view except a scene's
  // root.
  for (const auto& sub : prototype.subviews) content->addSubview(buildView(data, sub, CGRect{}, built));
  return cell;
}

// Makes the view by kind, then applies what all kinds share, then adds the subviews. It always
// gives a view: when a kind fails, a plain one takes its place, so the rest of the tree is still
// built, and the first problem is left in built for the caller to report or log.
std::shared_ptr<UIView> buildView(const std::shared_ptr<const UIStoryboardData>& data, const ViewDescription& desc,
                                  CGRect defaultFrame, Built& built) {
  const CGRect frame = desc.frame.value_or(defaultFrame);
  std::shared_ptr<UIView> view;
  if (desc.kind == "view") {
    view = std::make_shared<UIView>(frame);
  } else if (desc.kind == "label") {
    auto label = std::make_shared<UILabel>(frame);
    label->setText(desc.text);
    view = label;
  } else if (desc.kind == "button") {
    auto button = std::make_shared<UIButton>(frame);
    button->setTitleForState(desc.title, UIControlStateNormal);
    // Set only for a button whose segue has been resolved. The segue object is made later, in
    // loadSceneView, where the source view controller is known.
    if (desc.segueScene) built.segues.emplace_back(button, *desc.segueScene);
    view = button;
  } else if (desc.kind == "imageView") {
    view = std::make_shared<UIImageView>(frame);
  } else if (desc.kind == "tableView") {
    auto table = std::make_shared<UITableView>(frame);
    for (const auto& prototype : desc.prototypes) {
      // The factory keeps the storyboard's data alive and points into it.
      std::shared_ptr<const PrototypeDescription> kept(data, &prototype);
      table->registerCellFactoryForCellReuseIdentifier(
          [kept, data]() {
            // A fresh collector for each cell. Dropping its lists loses nothing, as views in a
            // prototype have neither outlets nor segues; only a problem is worth logging.
            Built cellBuilt;
            auto cell = buildCell(data, *kept, cellBuilt);
            if (!cellBuilt.problem.empty()) NSLog("UIStoryboard: " + data->path + ": " + cellBuilt.problem);
            return cell;
          },
          prototype.reuseIdentifier);
    }
    view = table;
  } else if (auto registered = registeredKind(desc.kind)) {
    std::string problem;
    view = registered->make(frame, desc.json, problem);
    if (!view) {
      // The first problem wins; later ones do not overwrite it.
      if (built.problem.empty()) {
        built.problem = "view " + inQuotes(desc.kind) + ": " + (problem.empty() ? std::string("refused by its kind") : problem);
      }
      view = std::make_shared<UIView>(frame);
    }
  } else {
    // The kind was known when the file was read; it has been unregistered since.
    if (built.problem.empty()) built.problem = "unknown view kind " + inQuotes(desc.kind);
    view = std::make_shared<UIView>(frame);
  }
  view->setTag(desc.tag);
  if (desc.backgroundColor) {
    const auto& c = *desc.backgroundColor;
    view->setBackgroundColor(std::make_shared<UIColor>(c[0], c[1], c[2], c[3]));
  }
  // Recorded after the kind has been settled, so for a refused view the outlet is paired with the
  // plain replacement.
  if (desc.outlet) built.outlets.emplace_back(*desc.outlet, view);
  for (const auto& sub : desc.subviews) view->addSubview(buildView(data, sub, CGRect{}, built));
  if (built.checking && desc.kind == "tableView" && built.problem.empty()) {
    // The load check builds one cell of every prototype too.
    for (const auto& prototype : desc.prototypes) {
      // A separate collector, so that the cell's problem can be given the prototype's name in
      // front. The cell itself is dropped.
      Built cellBuilt;
      buildCell(data, prototype, cellBuilt);
      if (!cellBuilt.problem.empty()) {
        built.problem = "cell prototype " + inQuotes(prototype.reuseIdentifier) + ": " + cellBuilt.problem;
        break;
      }
    }
  }
  return view;
}

// The target of a segue's button: instantiates the destination and pushes it.
class UIStoryboardShowSegue : public NSObject {
 public:
  UIStoryboardShowSegue(std::shared_ptr<UIStoryboard> storyboard, std::string destination,
                        std::weak_ptr<UIViewController> source)
      : storyboard_(std::move(storyboard)), destination_(std::move(destination)), source_(std::move(source)) {}

  // Runs on each tap and instantiates the destination anew, so going back and tapping again shows
  // a new view controller.
  void perform(const std::shared_ptr<UIButton>&) {
    // The source is held weakly because it stores this segue in its segueActions_; a strong
    // reference back would keep both alive for ever.
    auto source = source_.lock();
    if (!source) return;
    // Asked for at the time of the tap, since the source may be placed in a navigation controller
    // after its view was built.
    auto navigation = source->navigationController();
    if (!navigation) {
      NSLog("UIStoryboard: the show segue to " + inQuotes(destination_) +
            " starts in a screen without a navigation controller; nothing is shown");
      return;
    }
    if (auto destination = storyboard_->instantiateViewControllerWithSceneId(destination_)) {
      navigation->pushViewControllerAnimated(destination, true);
    }
  }

 private:
  std::shared_ptr<UIStoryboard> storyboard_;
  std::string destination_;
  std::weak_ptr<UIViewController> source_;
};

}  // namespace

bool UIStoryboardRegisterViewKind(const std::string& kind, UIStoryboardViewKind viewKind) {
  // Built-in names are refused because buildView tests them first and a registered kind of that
  // name would never be used. Without a make function there would be nothing to call.
  if (kind.empty() || kBuiltInKinds.contains(kind) || !viewKind.make) return false;
  auto& registry = viewKinds();
  std::lock_guard lock(registry.mutex);
  // A second registration of the same name replaces the first. It also takes effect for
  // storyboards already loaded, as buildView looks the kind up each time.
  registry.kinds[kind] = std::move(viewKind);
  return true;
}

UIStoryboard::UIStoryboard(std::shared_ptr<const UIStoryboardData> data) : data_(std::move(data)) {}

std::shared_ptr<UIStoryboard> UIStoryboard::storyboardWithNameBundle(const std::string& name,
                                                                     const std::shared_ptr<NSBundle>& bundle,
                                                                     std::string* error) {
  // Any failure gives nullptr and one message, written to error when the caller passes it and to
  // the log otherwise. Without a bundle the main bundle is searched.
  PLATFORM_ASSERT_MAIN_THREAD();
  auto source = bundle ? bundle : NSBundle::mainBundle();
  const std::string fileName = name + ".storyboard";
  auto report = [&](const std::string& where, const std::string& problem) -> std::shared_ptr<UIStoryboard> {
    const std::string message = where + ": " + problem;
    if (error) {
      *error = message;
    } else {
      NSLog("UIStoryboard: " + message);
    }
    return nullptr;
  };

  auto path = source->pathForResource(name, "storyboard");
  if (!path) return report(source->bundlePath() + "/" + fileName, "no such file in the bundle");
  auto bytes = NSData::initWithContentsOfFile(*path);
  if (!bytes) return report(*path, "the file cannot be read");
  auto document = jsonParseDocument(bytes->view());
  // The bytes are parsed a second time only on this failure path.
  if (!document) return report(*path, syntaxProblem(bytes->view()));

  auto data = std::make_shared<UIStoryboardData>();
  data->name = name;
  data->path = *path;
  // Reader needs the data writable; the storyboard made from it further down sees it as const.
  Reader reader(*data);
  if (!reader.read(jsonFromObject(document))) return report(*path, reader.problem());

  // The classes and views of every screen scene, checked by making them once.
  auto storyboard = std::make_shared<UIStoryboard>(data);
  for (std::size_t i = 0; i < data->scenes.size(); ++i) {
    auto& scene = data->scenes[i];
    // Navigation and tabs scenes name no class and have no view; their references were checked by
    // resolve.
    if (scene.type != SceneType::Screen) continue;
    const std::string where = "scene " + inQuotes(scene.id);
    auto factories = NSClassFromString(scene.className);
    if (!factories) return report(*path, where + ": class " + inQuotes(scene.className) + " is not registered");
    if (!factories->initWithCoder) {
      return report(*path, where + ": class " + inQuotes(scene.className) + " has no initWithCoder: constructor");
    }
    // The storyboard shares this data, so it sees the factories as they are filled in, scene by
    // scene. instantiateScene calls them without a test and relies on this loop having completed.
    scene.factories = *factories;
    UIStoryboardCoder coder(storyboard, i, scene.title);
    // The constructor of each screen's class thus runs once during loading, and the object is
    // dropped at the end of this pass. Such constructors must cope with being made without ever
    // being shown.
    auto viewController = std::dynamic_pointer_cast<UIViewController>(factories->initWithCoder(coder));
    if (!viewController) return report(*path, where + ": class " + inQuotes(scene.className) + " is not a view controller");
    if (!scene.view) continue;
    Built built;
    // Makes buildView try the cell prototypes too. Otherwise a faulty one would show only when a
    // table first asks for the cell.
    built.checking = true;
    buildView(data, *scene.view, UIScreen::mainScreen()->bounds(), built);
    if (!built.problem.empty()) return report(*path, where + ": " + built.problem);
      for (const auto& [outlet, view] : built.outlets) {
      // Asked before connecting, to tell an undeclared outlet from one that is declared with
      // another view class. The class name also goes into the second message.
      auto className = viewController->outletClassName(outlet);
      if (!className) {
        return report(*path, where + ": outlet " + inQuotes(outlet) + " is not declared by class " + scene.className);
      }
      if (!viewController->connectOutlet(outlet, view)) {
        const UIView& shown = viewRef(view);
        return report(*path, where + ": outlet " + inQuotes(outlet) + " of class " + scene.className + " takes a " +
                                 *className + ", but the view is a " + demangledTypeName(typeid(shown)));
      }
    }
  }
  return storyboard;
}

std::shared_ptr<UIViewController> UIStoryboard::instantiateInitialViewController() {
  PLATFORM_ASSERT_MAIN_THREAD();
  return instantiateScene(data_->initial);
}

std::shared_ptr<UIViewController> UIStoryboard::instantiateViewControllerWithIdentifier(const std::string& identifier) {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto it = data_->byIdentifier.find(identifier);
  if (it == data_->byIdentifier.end()) {
    NSLog("UIStoryboard: " + data_->path + " has no scene with the storyboard identifier " + inQuotes(identifier));
    return nullptr;
  }
  return instantiateScene(it->second);
}

std::shared_ptr<UIViewController> UIStoryboard::instantiateViewControllerWithSceneId(const std::string& sceneId) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Unlike an unknown storyboard identifier, an unknown scene id gives nullptr without a log line.
  auto it = data_->byId.find(sceneId);
  if (it == data_->byId.end()) return nullptr;
  return instantiateScene(it->second);
}

// Creates the view controller of one scene, calling itself for the scenes inside it. A screen's
// view is not built here: the coder carries the index, and loadSceneView takes that index when the
// view is wanted.
std::shared_ptr<UIViewController> UIStoryboard::instantiateScene(std::size_t index) {
  const auto& scene = data_->scenes[index];
  // Needs the storyboard to be owned by a shared_ptr, as the one from storyboardWithNameBundle is.
  // The controllers made here receive this reference.
  auto me = sharedAs<UIStoryboard>();
  std::shared_ptr<UIViewController> viewController;
  switch (scene.type) {
    case SceneType::Screen: {
      UIStoryboardCoder coder(me, index, scene.title);
      viewController = std::dynamic_pointer_cast<UIViewController>(scene.factories.initWithCoder(coder));
      break;
    }
    case SceneType::Navigation: {
      auto navigation = std::make_shared<UINavigationController>();
      // Pushed without animation, as this is the root of a controller not yet shown. If the root
      // cannot be made, the push is refused with a log line and the stack stays empty.
      navigation->pushViewControllerAnimated(instantiateScene(scene.root), false);
      viewController = navigation;
      break;
    }
    case SceneType::Tabs: {
      auto tabs = std::make_shared<UITabBarController>();
      std::vector<std::shared_ptr<UIViewController>> children;
      for (const auto& tab : scene.tabs) {
        auto child = instantiateScene(tab.scene);
        // A tab whose controller cannot be made is left out, so later tabs move up by one.
        if (!child) continue;
        child->tabBarItem()->setTitle(tab.title);
        children.push_back(child);
      }
      tabs->setViewControllers(children);
      viewController = tabs;
      break;
    }
  }
  if (!viewController) return nullptr;
  // Container controllers are made without a coder, so the storyboard and the title are set
  // directly. A screen was offered both through its coder.
  if (scene.type != SceneType::Screen) {
    viewController->storyboard_ = me;
    viewController->title_ = scene.title;
  }
  return viewController;
}

// Builds the view of a screen for an existing view controller, then connects its outlets and
// segues. Problems are only logged at this point, and a view is returned in every case.
std::shared_ptr<UIView> UIStoryboard::loadSceneView(std::size_t index, UIViewController& viewController) {
  const auto& scene = data_->scenes[index];
  const CGRect screen = UIScreen::mainScreen()->bounds();
  // A screen described without a view gets a plain one of the screen's size.
  if (!scene.view) return std::make_shared<UIView>(screen);
  Built built;
  // The screen's rectangle is used when the root view gives no frame. It is read now, so a root
  // without a frame follows the size at this moment, not the one at load.
  auto view = buildView(data_, *scene.view, screen, built);
  if (!built.problem.empty()) NSLog("UIStoryboard: " + data_->path + ": scene " + inQuotes(scene.id) + ": " + built.problem);
  for (const auto& [outlet, outletView] : built.outlets) {
    if (!viewController.connectOutlet(outlet, outletView)) {
      NSLog("UIStoryboard: " + data_->path + ": scene " + inQuotes(scene.id) + ": outlet " + inQuotes(outlet) +
            " cannot be connected");
    }
  }
  // Empty if the view controller is not owned by a shared_ptr at this point; its segues then do
  // nothing when tapped.
  auto source = std::static_pointer_cast<UIViewController>(viewController.weak_from_this().lock());
  for (const auto& [button, destination] : built.segues) {
    // Each button gets its own segue object. It is given the scene id, which is unique in the
    // file, and holds the storyboard strongly, so the destination can be made even after the
    // caller has let the storyboard go.
    auto segue = std::make_shared<UIStoryboardShowSegue>(sharedAs<UIStoryboard>(), data_->scenes[destination].id, source);
    button->addTargetActionForControlEvents(segue, &UIStoryboardShowSegue::perform, UIControlEventTouchUpInside);
    // Stored with the view controller so that the target lives as long as the controller, whatever
    // the button keeps of it.
    viewController.segueActions_.push_back(segue);
  }
  return view;
}

// The returned reference points into the shared data and is valid only while something holds that
// data.
const std::string& UIStoryboard::name() const { return data_->name; }
const std::string& UIStoryboard::path() const { return data_->path; }

// Lists the scenes in file order, without creating any view controller or view.
std::vector<UIStoryboardSceneInfo> UIStoryboard::scenes() const {
  std::vector<UIStoryboardSceneInfo> infos;
  for (const auto& scene : data_->scenes) {
    UIStoryboardSceneInfo info;
    info.sceneId = scene.id;
    info.type = scene.type == SceneType::Screen ? "screen" : scene.type == SceneType::Navigation ? "navigation" : "tabs";
    // Empty for navigation and tabs scenes, which name no class.
    info.className = scene.className;
    info.storyboardIdentifier = scene.storyboardIdentifier;
    // Goes through the tree with each parent before its subviews, so the outlets come in the order
    // they are written. It is a std::function because a lambda held in auto cannot call itself by
    // name.
    std::function<void(const ViewDescription&)> walk = [&](const ViewDescription& view) {
      if (view.outlet) info.outlets.push_back(*view.outlet);
      for (const auto& prototype : view.prototypes) info.prototypeReuseIdentifiers.push_back(prototype.reuseIdentifier);
      for (const auto& sub : view.subviews) walk(sub);
    };
    if (scene.view) walk(*scene.view);
    infos.push_back(std::move(info));
  }
  return infos;
}
